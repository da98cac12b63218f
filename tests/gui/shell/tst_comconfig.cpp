#include "MainWindowFixture.h"

#include "link/Registers.h"

#include <QLabel>

Q_DECLARE_METATYPE(SimFault)

namespace
{
QByteArray writtenBytes(const SimPort &port)
{
    QByteArray out;
    for (const auto &b : port.written())
        out.append(char(b.second));
    return out;
}
const QString kNotFound = QStringLiteral("Com Not found! Please confirm connection and reconnect!");
} // namespace

class TstComConfig : public QObject
{
    Q_OBJECT
private slots:
    void loadsWithComOneAndTheFixedBaudRate()
    {
        MainWindowFixture s;
        s.action("comConfiguration")->trigger();
        ComConfigWindow *w = s.main.comConfig();
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->windowTitle(), QStringLiteral("Com Config"));
        QCOMPARE(w->size(), QSize(twips(4950), twips(3840)));
        QCOMPARE(MainWindowFixture::frameOf(w)->pos(), QPoint(twips(4500), twips(1500)));
        QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(!(MainWindowFixture::frameOf(w)->windowFlags() &
                  (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        auto *ports = s.child<QComboBox>(w, "Combo1_0");
        auto *bauds = s.child<QComboBox>(w, "Combo1_1");
        QStringList entries;
        for (int i = 0; i < ports->count(); ++i) {
            entries << ports->itemText(i);
            QCOMPARE(ports->itemData(i).toInt(), i + 1);
        }
        QCOMPARE(entries.size(), 12);
        QCOMPARE(entries.first(), QStringLiteral("COM1"));
        QCOMPARE(entries.last(), QStringLiteral("COM12"));
        // Each entry tells which device it stands for.
        QVERIFY(ports->itemData(0, Qt::ToolTipRole).toString().contains(QStringLiteral("sim:drive")));
        QCOMPARE(ports->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("no device"));
        QCOMPARE(ports->currentText(), QStringLiteral("COM1"));
        QVERIFY(ports->isEnabled() && !ports->isEditable());

        QStringList rates;
        for (int i = 0; i < bauds->count(); ++i)
            rates << bauds->itemText(i);
        QCOMPARE(rates, (QStringList{"9600", "19200", "38400"}));
        QCOMPARE(bauds->currentText(), QStringLiteral("38400"));
        QVERIFY(!bauds->isEnabled());

        QCOMPARE(w->portNo(), quint8(1));
        QCOMPARE(w->portSettings(), QStringLiteral("38400,n,8,2"));
        QCOMPARE(s.child<QPushButton>(w, "openPort")->text(), QStringLiteral("Open"));
        QCOMPARE(s.child<QLabel>(w, "Label1_0")->text(), QStringLiteral("Serial Port:"));
        QCOMPARE(s.child<QLabel>(w, "Label1_1")->text(), QStringLiteral("Baud   Rate:"));

        ports->setCurrentIndex(6);
        QCOMPARE(w->portNo(), quint8(7));
    }

    void freshOpenProbesAndHandsOverToLogIn()
    {
        MainWindowFixture s;
        s.pressOpen();
        QCOMPARE(writtenBytes(s.rig.port).left(8), QByteArray::fromHex("010300000001840A"));
        QCOMPARE(s.rig.port.device(), QStringLiteral("sim:drive"));
        const LineSettings line = s.rig.port.settings();
        QCOMPARE(line.baud, 38400);
        QCOMPARE(line.parity, 'n');
        QCOMPARE(line.dataBits, 8);
        QCOMPARE(line.stopBits, 2);
        QCOMPARE(s.rig.link.BaudK, qint16(38));
        QVERIFY(s.rig.prompter.boxes.isEmpty());

        ComConfigWindow *w = s.main.comConfig();
        QVERIFY(w && !w->isVisible() && !MainWindowFixture::frameOf(w)->isVisible());
        QVERIFY(s.main.logIn() && s.main.logIn()->isVisible());
        QVERIFY(s.main.toolbarButton(1)->isEnabled());

        // Shown again it is as it was: "Close", the port list locked.
        s.action("comConfiguration")->trigger();
        QCOMPARE(s.main.comConfig(), w);
        QVERIFY(w->isVisible());
        QCOMPARE(s.child<QPushButton>(w, "openPort")->text(), QStringLiteral("Close"));
        QVERIFY(!s.child<QComboBox>(w, "Combo1_0")->isEnabled());
    }

    void openFailures_data()
    {
        QTest::addColumn<int>("com");
        QTest::addColumn<bool>("openFails");
        QTest::addColumn<bool>("drivePresent");
        QTest::newRow("no drive answers") << 1 << false << false;
        QTest::newRow("port held elsewhere") << 1 << true << true;
        QTest::newRow("entry without a device") << 5 << false << true;
    }
    void openFailures()
    {
        QFETCH(int, com);
        QFETCH(bool, openFails);
        QFETCH(bool, drivePresent);
        MainWindowFixture s;
        s.rig.port.setOpenFails(openFails);
        if (!drivePresent)
            s.rig.drive.injectFault(SimFault::NoReply);
        s.action("comConfiguration")->trigger();
        ComConfigWindow *w = s.main.comConfig();
        auto *button = s.child<QPushButton>(w, "openPort");
        s.child<QComboBox>(w, "Combo1_0")->setCurrentIndex(com - 1);
        bool enabledDuringClick = true;
        s.rig.prompter.onShow = [&](const ScriptedPrompter::Box &) { enabledDuringClick = button->isEnabled(); };
        button->click();

        QCOMPARE(s.rig.prompter.texts(), QStringList{kNotFound});
        QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Com Err!"));
        QCOMPARE(s.rig.prompter.boxes[0].icon, MsgIcon::Exclamation);
        QCOMPARE(s.rig.prompter.boxes[0].buttons, MsgButtons::Ok);
        QVERIFY(!enabledDuringClick);
        QVERIFY(!s.rig.port.isOpen());
        QCOMPARE(button->text(), QStringLiteral("Open"));
        QVERIFY(button->isEnabled());
        QVERIFY(s.child<QComboBox>(w, "Combo1_0")->isEnabled());
        QVERIFY(w->isVisible());
        QVERIFY(!s.main.logIn());
        if (!drivePresent) {
            // Every poll up to the limit was made: the request went out once, the reply never came.
            QVERIFY(s.rig.link.ErrCount > 10);
            QCOMPARE(s.rig.drive.requests().size(), 1);
        }
    }

    void replyThatFailsItsChecksStillFindsTheDrive_data()
    {
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad CRC") << SimFault::BadCrc << QStringLiteral("接收CRC失败！");
        QTest::newRow("wrong address") << SimFault::WrongAddress << QStringLiteral("接收设备号功能码失败！");
        QTest::newRow("extra bytes") << SimFault::ExtraBytes << QString();
    }
    void replyThatFailsItsChecksStillFindsTheDrive()
    {
        QFETCH(SimFault, fault);
        QFETCH(QString, message);
        MainWindowFixture s;
        s.rig.drive.injectFault(fault, 1);
        bool logInOpenAtMessage = true;
        bool buttonEnabledAtMessage = true;
        s.rig.prompter.onShow = [&](const ScriptedPrompter::Box &) {
            logInOpenAtMessage = s.main.logIn() != nullptr;
            buttonEnabledAtMessage = s.child<QPushButton>(s.main.comConfig(), "openPort")->isEnabled();
        };
        s.pressOpen();
        if (message.isEmpty()) {
            QVERIFY(s.rig.prompter.boxes.isEmpty());
        } else {
            QCOMPARE(s.rig.prompter.texts(), QStringList{message});
            QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("通讯故障！"));
            QVERIFY(!logInOpenAtMessage);
            QVERIFY(!buttonEnabledAtMessage);
        }
        QVERIFY(s.rig.port.isOpen());
        QVERIFY(s.main.logIn());
        QVERIFY(!s.main.comConfig()->isVisible());
    }

    void closeLeavesMenusToRefuse()
    {
        MainWindowFixture s;
        s.connectAndLogIn(0, QStringLiteral("1234"));
        for (int n = 2; n <= 5; ++n)
            QVERIFY(s.main.toolbarButton(n)->isEnabled());

        s.action("comConfiguration")->trigger();
        auto *button = s.child<QPushButton>(s.main.comConfig(), "openPort");
        button->click();
        QVERIFY(!s.rig.port.isOpen());
        QCOMPARE(button->text(), QStringLiteral("Open"));
        QVERIFY(button->isEnabled());
        QVERIFY(s.child<QComboBox>(s.main.comConfig(), "Combo1_0")->isEnabled());
        for (int n = 2; n <= 5; ++n)
            QVERIFY(!s.main.toolbarButton(n)->isEnabled());

        for (const char *name : {"displaypara", "I_test", "P_test", "ErrCheck"}) {
            s.rig.prompter.boxes.clear();
            QAction *a = s.action(name);
            QVERIFY2(a->isEnabled(), name);
            a->trigger();
            QCOMPARE(s.rig.prompter.texts(), QStringList{"Please configure COM first!"});
            QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Com Error！"));
        }
        QVERIFY(!s.rig.ctx.tasks.taskOpen());
    }

    void closedWindowLoadsAfreshNextTime()
    {
        MainWindowFixture s;
        s.pressOpen();
        s.main.logIn()->close();
        s.action("comConfiguration")->trigger();
        QPointer<ComConfigWindow> first = s.main.comConfig();
        s.child<QComboBox>(first, "Combo1_0")->setCurrentIndex(3);
        QVERIFY(MainWindowFixture::frameOf(first)->close());
        QTRY_VERIFY(!first);
        // The port stays as it was; the new window shows it and selects COM1 again.
        QVERIFY(s.rig.port.isOpen());
        s.action("comConfiguration")->trigger();
        ComConfigWindow *second = s.main.comConfig();
        QCOMPARE(second->portNo(), quint8(1));
        QCOMPARE(s.child<QPushButton>(second, "openPort")->text(), QStringLiteral("Close"));
        QVERIFY(!s.child<QComboBox>(second, "Combo1_0")->isEnabled());
    }

    void probeWaitsForAHeldLink()
    {
        MainWindowFixture s;
        s.action("comConfiguration")->trigger();
        auto *button = s.child<QPushButton>(s.main.comConfig(), "openPort");
        {
            LinkHold hold(s.rig.link);
            button->click();
            QVERIFY(!button->isEnabled());
            QVERIFY(s.rig.drive.requests().isEmpty());
        }
        QTRY_VERIFY(s.main.logIn());
        QVERIFY(s.rig.prompter.boxes.isEmpty());
        QCOMPARE(s.rig.drive.requests().first(), QByteArray::fromHex("010300000001840A"));
    }
};

QTEST_MAIN(TstComConfig)
#include "tst_comconfig.moc"
