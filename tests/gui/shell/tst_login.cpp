/*
 * Drives the Log In window against a simulated drive and checks what it reads, what it shows, whom
 * it admits and how it behaves when the link fails or is busy. A test that starts with pressOpen
 * finds a probe request ahead of the four Log In reads, while one that calls rig.openPort sees the
 * Log In reads alone, so the expected request counts differ by one. The window compares a typed
 * password with the values it read while loading, so drive registers have to be set before the
 * port is opened.
 */
#include "MainWindowFixture.h"

#include "link/Registers.h"

#include <QLabel>

namespace
{
// Takes the register address from bytes 2 and 3 of a request, high byte first, after the device
// address and the function code. The quint8 casts keep a signed char from spreading its sign bit:
// the bytes 00 FC give 252, whereas FC taken as -4 would give 0xFFFC. The frame needs at least
// four bytes.
quint16 requestedRegister(const QByteArray &frame)
{
    return quint16(quint8(frame[2]) << 8 | quint8(frame[3]));
}
const QString kWrong = QStringLiteral("The password is not correct, please enter again");
const QString kLost = QStringLiteral("Please check connection and restart！");
} // namespace

class TstLogIn : public QObject
{
    Q_OBJECT
private slots:
    // Each row sets the four registers, picks an account, types a text and states the labels and
    // the verdict expected. Firmware counts in tenths and a zero tenth is not shown: 12 gives
    // V1.2, 105 gives V10.5 and 10 gives just V1.
    void readsIdentifiesAndAdmits_data()
    {
        QTest::addColumn<int>("model");
        QTest::addColumn<int>("firmware");
        QTest::addColumn<int>("userPw");
        QTest::addColumn<int>("adminPw");
        QTest::addColumn<int>("account"); // 0 User, 1 Administrator
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("modelShown");
        QTest::addColumn<QString>("firmwareShown");
        QTest::addColumn<bool>("admitted");

        QTest::newRow("user, VX140 V1.2") << 88 << 12 << 1234 << 8888 << 0 << "1234"
                                          << "VX140"
                                          << "V1.2" << true;
        QTest::newRow("administrator") << 88 << 12 << 1234 << 8888 << 1 << "8888"
                                       << "VX140"
                                       << "V1.2" << true;
        QTest::newRow("VX110, V1") << 85 << 10 << 1234 << 8888 << 0 << "1234"
                                   << "VX110"
                                   << "V1" << true;
        QTest::newRow("VX120") << 86 << 12 << 1234 << 8888 << 0 << "1234"
                               << "VX120"
                               << "V1.2" << true;
        QTest::newRow("VX130") << 87 << 12 << 1234 << 8888 << 0 << "1234"
                               << "VX130"
                               << "V1.2" << true;
        QTest::newRow("VX150, V10.5") << 89 << 105 << 1234 << 8888 << 0 << "1234"
                                      << "VX150"
                                      << "V10.5" << true;
        // A model code outside 85 to 89 leaves the model label empty but does not stop the login.
        QTest::newRow("unknown model 90, V12.3") << 90 << 123 << 1234 << 8888 << 0 << "1234"
                                                 << ""
                                                 << "V12.3" << true;
        QTest::newRow("firmware 0") << 88 << 0 << 1234 << 8888 << 0 << "1234"
                                    << "VX140"
                                    << "V0" << true;
        // An empty box counts as the number 0, so it is admitted when the stored password is 0 and
        // refused in the next row, where it is 1234.
        QTest::newRow("empty box, password 0") << 88 << 12 << 0 << 8888 << 0 << ""
                                               << "VX140"
                                               << "V1.2" << true;
        QTest::newRow("empty box, password 1234") << 88 << 12 << 1234 << 8888 << 0 << ""
                                                  << "VX140"
                                                  << "V1.2" << false;
        // Leading blanks and zeros are skipped and reading stops at the first letter, so this text
        // counts as 1234.
        QTest::newRow("blanks, zeros, trailing letters") << 88 << 12 << 1234 << 8888 << 0 << "  01234abc"
                                                         << "VX140"
                                                         << "V1.2" << true;
        // The fraction is kept in the comparison: 1234.5 is not cut down to 1234, so it is
        // refused.
        QTest::newRow("fractional") << 88 << 12 << 1234 << 8888 << 0 << "1234.5"
                                    << "VX140"
                                    << "V1.2" << false;
        QTest::newRow("negative") << 88 << 12 << 1234 << 8888 << 0 << "-1234"
                                  << "VX140"
                                  << "V1.2" << false;
        // Both passwords lie above 32767. Register values must be taken as unsigned, because 65535
        // read as a signed 16-bit number would be -1 and never equal the typed text.
        QTest::newRow("unsigned high value") << 88 << 12 << 40000 << 65535 << 1 << "65535"
                                             << "VX140"
                                             << "V1.2" << true;
        QTest::newRow("administrator given the user password") << 88 << 12 << 1234 << 8888 << 1 << "1234"
                                                               << "VX140"
                                                               << "V1.2" << false;
        QTest::newRow("user given the administrator password") << 88 << 12 << 1234 << 8888 << 0 << "8888"
                                                               << "VX140"
                                                               << "V1.2" << false;
        // With equal passwords the chosen account alone decides the rights, so this login must
        // still leave User Password enabled.
        QTest::newRow("administrator, both passwords equal") << 88 << 12 << 4321 << 4321 << 1 << "4321"
                                                             << "VX140"
                                                             << "V1.2" << true;
    }
    void readsIdentifiesAndAdmits()
    {
        QFETCH(int, model);
        QFETCH(int, firmware);
        QFETCH(int, userPw);
        QFETCH(int, adminPw);
        QFETCH(int, account);
        QFETCH(QString, typed);
        QFETCH(QString, modelShown);
        QFETCH(QString, firmwareShown);
        QFETCH(bool, admitted);
        MainWindowFixture s;
        s.rig.drive.setValue(Reg::ModelCode, quint16(model));
        s.rig.drive.setValue(Reg::Firmware, quint16(firmware));
        s.rig.drive.setValue(Reg::UserPassword, quint16(userPw));
        s.rig.drive.setValue(Reg::AdminPassword, quint16(adminPw));
        s.pressOpen();

        // A QPointer turns null when the window is deleted, which lets the admitted branch below
        // wait for the window to go without touching a dangling pointer.
        QPointer<LogInWindow> w = s.main.logIn();
        QVERIFY(w && !w->loading() && w->isEnabled());
        QCOMPARE(w->windowTitle(), QStringLiteral("Log In"));
        QCOMPARE(w->size(), QSize(twips(4800), twips(2160)));
        // The probe, then the four reads in order, one register each.
        const QList<QByteArray> &requests = s.rig.drive.requests();
        QCOMPARE(requests.size(), 5);
        QList<quint16> order;
        // Starts at 1 to step over the probe. Bytes 4 and 5 hold the register count, so 0001 shows
        // that the registers are read singly and not as one block.
        for (int i = 1; i < requests.size(); ++i) {
            QCOMPARE(quint8(requests[i][1]), Reg::FnRead);
            QCOMPARE(requests[i].mid(4, 2), QByteArray::fromHex("0001"));
            order << requestedRegister(requests[i]);
        }
        QCOMPARE(order, (QList<quint16>{192, 252, 251, 253}));
        QCOMPARE(s.child<QLabel>(w, "Label4")->text(), modelShown);
        QCOMPARE(s.child<QLabel>(w, "Label6")->text(), firmwareShown);
        QCOMPARE(s.child<QComboBox>(w, "Combo1")->currentText(), QStringLiteral("User"));
        QCOMPARE(s.child<QLineEdit>(w, "Text1")->echoMode(), QLineEdit::Password);

        s.main.setUserPasswordEnabled(account == 0); // so that a user login visibly turns it off
        s.logIn(account, typed);
        if (admitted) {
            QVERIFY(s.rig.prompter.boxes.isEmpty());
            // The window may be deleted only when control returns to the event loop, hence the
            // retrying check here instead of a plain one.
            QTRY_VERIFY(!w);
            QVERIFY(s.action("I_test")->isEnabled());
            QVERIFY(s.main.toolbarButton(4)->isEnabled());
            QCOMPARE(s.action("SetPassWord")->isEnabled(), account == 1);
        } else {
            QCOMPARE(s.rig.prompter.texts(), QStringList{kWrong});
            QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Prompt！"));
            QVERIFY(w && w->isVisible());
            // A refused text is cleared, so the second attempt below has to type it again.
            QCOMPARE(s.child<QLineEdit>(w, "Text1")->text(), QString());
            QVERIFY(!s.action("I_test")->isEnabled());
            QVERIFY(!s.main.toolbarButton(4)->isEnabled());
            // The user may try again without limit; the close box leaves everything off.
            s.logIn(account, typed);
            QCOMPARE(s.rig.prompter.boxes.size(), 2);
            QVERIFY(MainWindowFixture::frameOf(w)->close());
            QVERIFY(!s.action("I_test")->isEnabled());
            QVERIFY(!s.main.toolbarButton(4)->isEnabled());
        }
        // Nothing more went to the drive: passwords are read once, when the window loads.
        QCOMPARE(requests.size(), 5);
    }

    // With no reply to any request, loading still ends by itself, with one message and not one for
    // each attempt or register.
    void unreadableDriveGivesOneMessage()
    {
        MainWindowFixture s;
        s.rig.openPort();
        s.rig.drive.injectFault(SimFault::NoReply);
        s.action("load")->trigger();
        LogInWindow *w = s.main.logIn();
        QVERIFY(w && !w->loading());
        QCOMPARE(s.rig.prompter.texts(), QStringList{kLost});
        QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Com Error！"));
        QVERIFY(s.rig.access.LinkIdle());
        // Twelve attempts at register 192; the other registers are not tried.
        QCOMPARE(s.rig.drive.requests().size(), 12);
        for (const QByteArray &r : s.rig.drive.requests())
            QCOMPARE(requestedRegister(r), quint16(192));
        QCOMPARE(s.child<QLabel>(w, "Label4")->text(), QString());
        QCOMPARE(s.child<QLabel>(w, "Label6")->text(), QString());
        // A password that was not read matches nothing, not even an empty box.
        s.rig.drive.clearFault();
        s.logIn(0, QString());
        s.logIn(0, QStringLiteral("1234"));
        QCOMPARE(s.rig.prompter.texts(), (QStringList{kLost, kWrong, kWrong}));
        QVERIFY(s.main.logIn());
    }

    // Losing the adapter ends the reads differently from silence: the request that meets the loss
    // is the last one, so two are seen in all and not a run of retries, and the port ends up
    // closed.
    void unpluggedWhileReading()
    {
        MainWindowFixture s;
        s.rig.openPort();
        // The adapter goes once the first register has been answered.
        QTimer unplug;
        unplug.setInterval(0);
        // A timer of interval 0 fires on each pass of the event loop, so this runs while the
        // trigger below is still waiting for its replies. It stops after injecting the fault once,
        // otherwise the same count could inject it again.
        connect(&unplug, &QTimer::timeout, &unplug, [&] {
            if (s.rig.drive.requests().size() == 1) {
                s.rig.drive.injectFault(SimFault::Vanish, 1);
                unplug.stop();
            }
        });
        unplug.start();
        s.action("load")->trigger();
        LogInWindow *w = s.main.logIn();
        QVERIFY(w && !w->loading() && w->isEnabled());
        QCOMPARE(s.rig.prompter.texts(), QStringList{kLost});
        QVERIFY(!s.rig.port.isOpen());
        QCOMPARE(s.child<QLabel>(w, "Label6")->text(), QString());
        QCOMPARE(s.rig.drive.requests().size(), 2);

        // The program carries on, and Com Config tells the port's real state.
        QVERIFY(MainWindowFixture::frameOf(w)->close());
        s.action("comConfiguration")->trigger();
        QCOMPARE(s.child<QPushButton>(s.main.comConfig(), "openPort")->text(), QStringLiteral("Open"));
        QVERIFY(s.child<QComboBox>(s.main.comConfig(), "Combo1_0")->isEnabled());
        // No login took place, so the command is enabled by hand to reach the check for an open
        // port behind it.
        s.action("I_test")->setEnabled(true);
        s.action("I_test")->trigger();
        QCOMPARE(s.rig.prompter.texts().last(), QStringLiteral("Please configure COM first!"));
    }

    void readsWaitWhileAnotherWindowHoldsTheLink()
    {
        MainWindowFixture s;
        s.rig.openPort();
        // Turned on first, so that the check below can tell that loading turned them off.
        s.main.setTaskCommandsEnabled(true);
        QPointer<LogInWindow> w;
        {
            // Holds the link until the end of this block. The trigger then returns with the window
            // still loading and disabled, and nothing may reach the drive until the hold is
            // released.
            LinkHold held(s.rig.link);
            s.action("load")->trigger();
            w = s.main.logIn();
            QVERIFY(w && w->loading() && !w->isEnabled());
            // Loading turned the task commands off at once.
            QVERIFY(!s.action("P_test")->isEnabled());
            s.rig.link.DelayMs(50);
            QVERIFY(s.rig.drive.requests().isEmpty());
        }
        QTRY_VERIFY(!w->loading());
        QCOMPARE(s.rig.drive.requests().size(), 4);
        // No refusals means the reads waited for the link, rather than trying it while held and
        // being turned away.
        QCOMPARE(s.rig.link.refusedCount(), 0);
        QCOMPARE(s.child<QLabel>(w, "Label4")->text(), QStringLiteral("VX140"));
        QVERIFY(s.rig.prompter.boxes.isEmpty());
    }

    // A second Log In command while the window is open must reuse the same object and send no
    // reads, since fresh reads would also turn the task commands off and on around it.
    void showingAgainOnlyBringsItForward()
    {
        MainWindowFixture s;
        s.pressOpen();
        LogInWindow *w = s.main.logIn();
        s.rig.drive.clearRequests();
        s.action("load")->trigger();
        QCOMPARE(s.main.logIn(), w);
        QVERIFY(s.rig.drive.requests().isEmpty());
        QCOMPARE(s.main.findChildren<LogInWindow *>().size(), 1);
    }

    void closeAskedDuringTheReadsWaitsForThem()
    {
        MainWindowFixture s;
        s.rig.openPort();
        // Three lost replies keep the window loading long enough for the timer below to ask for
        // the close in the middle of the reads.
        s.rig.drive.injectFault(SimFault::NoReply, 3);
        QPointer<LogInWindow> w;
        // Starts as true so that the test also fails if the timer never gets to ask for the close.
        bool closedEarly = true;
        QTimer closer;
        closer.setInterval(0);
        connect(&closer, &QTimer::timeout, &closer, [&] {
            if (!s.main.logIn())
                return;
            w = s.main.logIn();
            closedEarly = MainWindowFixture::frameOf(w)->close();
            closer.stop();
        });
        closer.start();
        s.action("load")->trigger();
        QVERIFY(!closedEarly);
        QTRY_VERIFY(!w);
        // The refused close is remembered, not lost: all four reads finish after the three
        // unanswered attempts, seven requests in all, and then the window goes without being asked
        // again.
        QCOMPARE(s.rig.drive.requests().size(), 3 + 4);
        QVERIFY(!s.action("I_test")->isEnabled());
    }
};

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TstLogIn)
#include "tst_login.moc"
