/*
 * Drives the window that changes the user password against a simulated drive, with a scripted
 * prompter standing in for message boxes. Apart from the layout test, which builds the window
 * alone, the tests log in through the main window, fill Text2 and Text3 and click Command1. They
 * then compare the prompts shown, the frames the drive received and whether the window went away.
 * Logging in talks to the drive too, so recorded requests are cleared before a test counts its
 * own.
 */
#include "MainWindowFixture.h"

#include "link/Registers.h"

#include <QLabel>
#include <QScopeGuard>

namespace
{
// Prompts are compared whole, so the full-width comma and exclamation marks and the leading blank
// in kDone all count.
const QString kForm = QStringLiteral("Password length or character is not correct");
const QString kMismatch = QStringLiteral("Enter the password is incorrect，please enter again");
const QString kConfirm = QStringLiteral("Confirm to modify user password！");
const QString kDone = QStringLiteral(" The modification completed");

// Picks out the write frames by their second byte, the function code, so that reads sent around a
// write don't upset the counts. Each recorded frame must have at least two bytes.
QList<QByteArray> writes(const SimDrive &drive)
{
    QList<QByteArray> out;
    for (const QByteArray &r : drive.requests())
        if (quint8(r[1]) == Reg::FnWrite)
            out << r;
    return out;
}
} // namespace

class TstUserPassword : public QObject
{
    Q_OBJECT

    // Logged in as Administrator, with the User Password window open.
    static UserPasswordWindow *openWindow(MainWindowFixture &s)
    {
        s.connectAndLogIn(1, QStringLiteral("8888"));
        s.action("SetPassWord")->trigger();
        // The window is deleted after a finished or failed write, so a caller that waits for its
        // end must hold this in a QPointer.
        return s.main.userPassword();
    }

private slots:
    // "Password confirm:" and the other captions show whole, beside the
    // picture and before their boxes, at the usual font and at larger ones.
    void captionsShowWhole_data()
    {
        QTest::addColumn<double>("fontScale");
        QTest::newRow("usual font") << 1.0;
        // The floating 4.0 matters: 4 / 3 in integers is 1 and would repeat the first row.
        QTest::newRow("a third larger") << 4.0 / 3;
        QTest::newRow("half as large again") << 1.5;
    }
    void captionsShowWhole()
    {
        QFETCH(double, fontScale);
        const QFont usual = QApplication::font();
        // A failed QVERIFY returns at once, so the guard is what puts the font back for the tests
        // that follow. It is declared before the window and therefore runs after the window is
        // destroyed.
        const auto restore = qScopeGuard([&] { QApplication::setFont(usual); });
        QFont font = usual;
        font.setPointSizeF(usual.pointSizeF() * fontScale);
        // Set before the window is built, so that its layout is worked out with the scaled font.
        QApplication::setFont(font);

        TestRig rig;
        UserPasswordWindow w(rig.ctx);
        w.show();
        const auto at = [&](const char *name) { return w.findChild<QWidget *>(QLatin1String(name))->geometry(); };
        // geometry() is relative to a widget's parent, so the overlap checks below hold only while
        // these widgets and the captions are direct children of the window.
        const QList<QRect> others{at("Image1"), at("Text2"), at("Text3"), at("Label5")};
        QList<QRect> captions;
        for (const char *name : {"Label1", "Label2", "Label3"}) {
            auto *label = w.findChild<QLabel *>(QLatin1String(name));
            const QRect r = label->geometry();
            if (label->wordWrap()) {
                // Enough height for the wrapped lines isn't proof enough: text wraps at blanks, so
                // a single word wider than the label would still be cut. Each word is therefore
                // measured by itself as well.
                QVERIFY2(label->heightForWidth(r.width()) <= r.height(), name);
                for (const QString &word : label->text().split(QLatin1Char(' ')))
                    QVERIFY2(label->fontMetrics().horizontalAdvance(word) <= r.width(), name);
            } else {
                QVERIFY2(
                    label->sizeHint().width() <= r.width(),
                    qPrintable(QStringLiteral("%1: %2 in %3").arg(name).arg(label->sizeHint().width()).arg(r.width())));
            }
            QVERIFY2(w.rect().contains(r), name);
            // Captions already checked join the list, so Label3 is tested against the four other
            // widgets and against Label1 and Label2, and each pair of captions is compared once.
            for (const QRect &o : others + captions)
                QVERIFY2(!r.intersects(o), qPrintable(QStringLiteral("%1 %2,%3 %4x%5 meets %6,%7 %8x%9")
                                                          .arg(name)
                                                          .arg(r.x())
                                                          .arg(r.y())
                                                          .arg(r.width())
                                                          .arg(r.height())
                                                          .arg(o.x())
                                                          .arg(o.y())
                                                          .arg(o.width())
                                                          .arg(o.height())));
            captions << r;
        }
        QCOMPARE(w.findChild<QLabel *>(QStringLiteral("Label3"))->text(), QStringLiteral("Password confirm:"));
    }

    void apply_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<bool>("yes");
        // The prompts expected, in order; apply() also reads from this whether the question is
        // reached at all.
        QTest::addColumn<QStringList>("messages");
        // Looked at only when nothing is written, since otherwise the window and its boxes are
        // gone.
        QTest::addColumn<bool>("boxesKept");
        QTest::addColumn<int>("written"); // 0: nothing written, the window stays

        QTest::newRow("same, confirmed") << "4321"
                                         << "4321" << true << QStringList{kConfirm, kDone} << false << 4321;
        // 1000 and 9999 are the ends of the accepted range; a leading zero, as in 0123, is refused
        // although it has four digits.
        QTest::newRow("lowest") << "1000"
                                << "1000" << true << QStringList{kConfirm, kDone} << false << 1000;
        QTest::newRow("highest") << "9999"
                                 << "9999" << true << QStringList{kConfirm, kDone} << false << 9999;
        QTest::newRow("same, not confirmed") << "4321"
                                             << "4321" << false << QStringList{kConfirm} << true << 0;
        QTest::newRow("leading zero") << "0123"
                                      << "0123" << true << QStringList{kForm} << true << 0;
        QTest::newRow("three digits") << "123"
                                      << "123" << true << QStringList{kForm} << true << 0;
        QTest::newRow("five digits") << "12345"
                                     << "12345" << true << QStringList{kForm} << true << 0;
        QTest::newRow("decimal point") << "12.3"
                                       << "12.3" << true << QStringList{kForm} << true << 0;
        QTest::newRow("letter") << "12a4"
                                << "12a4" << true << QStringList{kForm} << true << 0;
        QTest::newRow("blank") << " 1234"
                               << " 1234" << true << QStringList{kForm} << true << 0;
        QTest::newRow("empty") << ""
                               << "" << true << QStringList{kForm} << true << 0;
        // "432" is both malformed and different from "4321"; the form message shows that form is
        // checked before equality.
        QTest::newRow("confirmation malformed") << "4321"
                                                << "432" << true << QStringList{kForm} << true << 0;
        // A mismatch empties both boxes, while a malformed entry or a declined question leaves
        // them as typed.
        QTest::newRow("different") << "4321"
                                   << "4322" << true << QStringList{kMismatch} << false << 0;
    }
    void apply()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirm);
        QFETCH(bool, yes);
        QFETCH(QStringList, messages);
        QFETCH(bool, boxesKept);
        QFETCH(int, written);
        MainWindowFixture s;
        QPointer<UserPasswordWindow> w = openWindow(s);
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("User Password"));
        QCOMPARE(w->size(), QSize(twips(4680), twips(2970)));
        QCOMPARE(s.child<QLineEdit>(w, "Text2")->echoMode(), QLineEdit::Password);
        QCOMPARE(s.child<QLineEdit>(w, "Text3")->echoMode(), QLineEdit::Password);
        s.rig.drive.clearRequests();
        s.rig.prompter.answers = {yes ? MsgResult::Yes : MsgResult::No};
        // Rows that stop before the question leave no unused answer in the script.
        if (!messages.contains(kConfirm))
            s.rig.prompter.answers.clear();

        s.child<QLineEdit>(w, "Text2")->setText(password);
        s.child<QLineEdit>(w, "Text3")->setText(confirm);
        s.child<QPushButton>(w, "Command1")->click();

        QCOMPARE(s.rig.prompter.texts(), messages);
        for (const ScriptedPrompter::Box &b : s.rig.prompter.boxes) {
            if (b.text == kConfirm) {
                QCOMPARE(b.title, QStringLiteral("Prompt"));
                QCOMPARE(b.buttons, MsgButtons::YesNo);
                QCOMPARE(b.icon, MsgIcon::Information);
            } else {
                QCOMPARE(b.title, QStringLiteral("Prompt！"));
                QCOMPARE(b.buttons, MsgButtons::Ok);
            }
        }
        if (written) {
            const QList<QByteArray> frames = writes(s.rig.drive);
            QCOMPARE(frames.size(), 1);
            // Register 192 is 00 C0, and the value follows high byte first: 4321 is 10 E1. Taking
            // six bytes leaves the CRC out.
            QCOMPARE(frames[0].left(6), QByteArray::fromHex("010600C0") + char(written >> 8) + char(written & 0xFF));
            QCOMPARE(s.rig.drive.readValue(Reg::UserPassword), quint16(written));
            // The window goes only once events are processed, so this waits instead of checking at
            // once.
            QTRY_VERIFY(!w);
            return;
        }
        // A refused or declined change must send nothing at all, not even a read.
        QVERIFY(s.rig.drive.requests().isEmpty());
        QVERIFY(w && w->isVisible());
        QCOMPARE(s.child<QLineEdit>(w, "Text2")->text(), boxesKept ? password : QString());
        QCOMPARE(s.child<QLineEdit>(w, "Text3")->text(), boxesKept ? confirm : QString());
    }

    void changedPasswordTakesEffectAtTheNextLogIn()
    {
        MainWindowFixture s;
        UserPasswordWindow *w = openWindow(s);
        s.child<QLineEdit>(w, "Text2")->setText(QStringLiteral("5678"));
        s.child<QLineEdit>(w, "Text3")->setText(QStringLiteral("5678"));
        s.child<QPushButton>(w, "Command1")->click();
        // No answer was scripted here; kDone after the question shows it was taken as a yes.
        QCOMPARE(s.rig.prompter.texts(), (QStringList{kConfirm, kDone}));
        // Cleared so that the counts below cover only the log-ins.
        s.rig.prompter.boxes.clear();

        s.action("load")->trigger();
        s.logIn(0, QStringLiteral("1234"));
        QCOMPARE(s.rig.prompter.texts(), QStringList{"The password is not correct, please enter again"});
        QVERIFY(s.main.logIn());
        s.logIn(0, QStringLiteral("5678"));
        // Still the one box from the refused 1234: logging in with 5678 added none.
        QCOMPARE(s.rig.prompter.boxes.size(), 1);
        QTRY_VERIFY(!s.main.logIn());
        QVERIFY(s.action("I_test")->isEnabled());
    }

    void lostDriveEndsAfterTwelveAttempts()
    {
        MainWindowFixture s;
        QPointer<UserPasswordWindow> w = openWindow(s);
        s.rig.drive.clearRequests();
        // Starts as false so that the check at the end proves the failure path sets it back to
        // true.
        s.rig.access.setLinkIdle(false);
        // Given no count, the fault outlasts the whole run of attempts.
        s.rig.drive.injectFault(SimFault::NoReply);
        s.child<QLineEdit>(w, "Text2")->setText(QStringLiteral("5678"));
        s.child<QLineEdit>(w, "Text3")->setText(QStringLiteral("5678"));
        s.child<QPushButton>(w, "Command1")->click();
        QCOMPARE(s.rig.prompter.texts(), (QStringList{kConfirm, "Please check connection and restart！"}));
        QCOMPARE(s.rig.prompter.boxes[1].title, QStringLiteral("Com Error！"));
        // The drive records requests it doesn't answer, so every attempt shows up here.
        QCOMPARE(writes(s.rig.drive).size(), 12);
        QVERIFY(s.rig.access.LinkIdle());
        QTRY_VERIFY(!w);
    }

    void writeWaitsWhileAnotherWindowHoldsTheLink()
    {
        MainWindowFixture s;
        QPointer<UserPasswordWindow> w = openWindow(s);
        s.rig.drive.clearRequests();
        s.child<QLineEdit>(w, "Text2")->setText(QStringLiteral("2468"));
        s.child<QLineEdit>(w, "Text3")->setText(QStringLiteral("2468"));
        {
            LinkHold held(s.rig.link);
            s.child<QPushButton>(w, "Command1")->click();
            // Gives a write that failed to wait the time to show itself while the link is still
            // held.
            s.rig.link.DelayMs(30);
            QVERIFY(s.rig.drive.requests().isEmpty());
            // Command1 stays disabled while the write waits, so a second click can't start
            // another.
            QVERIFY(!s.child<QPushButton>(w, "Command1")->isEnabled());
        }
        // The hold ended with the block above, which lets the waiting write go out.
        QTRY_VERIFY(!w);
        QCOMPARE(s.rig.drive.readValue(Reg::UserPassword), quint16(2468));
        // Zero shows that the write waited for the link and was not tried and turned away
        // meanwhile.
        QCOMPARE(s.rig.link.refusedCount(), 0);
    }
};

QTEST_MAIN(TstUserPassword)
#include "tst_userpassword.moc"
