/*
 * Drives the Com Config window and the main window around it against a simulated port, drive and
 * host device list, and checks both what the user sees and what goes out on the line. Each test
 * builds its own MainWindowFixture, so no port, link or window state passes from one test to the
 * next. The host's device list is held by reference: a test changes it and then makes the program
 * look again. Message boxes are recorded by the scripted prompter, where a test reads their texts
 * or hooks in while one is up. A device source must be declared before the fixture that uses it,
 * so that it outlives the fixture.
 */
#include "FakePortInfoSource.h"
#include "MainWindowFixture.h"

#include "link/OpenFailure.h"
#include "link/Registers.h"
#include "shell/DeviceWatch.h"

#include <QCheckBox>
#include <QLabel>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

// QTest::addColumn and QFETCH carry values in a QVariant, so the enum needs a metatype. The macro
// has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(SimFault)

namespace
{
// Keeps the second half of each written pair, the byte, and drops the first, which the fast link
// test compares to see whether bytes left together.
QByteArray writtenBytes(const SimPort &port)
{
    QByteArray out;
    for (const auto &b : port.written())
        out.append(char(b.second));
    return out;
}
// First line of the box for an open that came to nothing. The tests append a newline and the cause
// and compare the whole text, so a change of wording or punctuation here fails them.
const QString kNotFound = QStringLiteral("Com Not found! Please confirm connection and reconnect!");

// A host whose devices take as long to list as the test wants: each look
// says it has started, then waits (on the worker thread) for the test to let it answer.
class GatedPortInfoSource final : public PortInfoSource
{
public:
    ~GatedPortInfoSource() override { gate.release(100); }
    // Counts the look in "asked" before it blocks, so a test can see a look that has begun but not
    // ended. One permit on "gate" lets one look finish. The list is read after the wait, so what
    // counts is its content when the gate opens.
    QList<PortInfo> ports() const override
    {
        asked.release();
        gate.acquire();
        return devices;
    }
    // The look has to run off the window thread for this source: ports() blocks until the test
    // opens the gate, and on the window thread the test would never get that far.
    bool slow() const override { return true; }

    QList<PortInfo> devices;
    // Nothing acquires from this semaphore, so available() is the total number of looks started so
    // far. Both semaphores are mutable because ports() is const.
    mutable QSemaphore asked;
    mutable QSemaphore gate;
};
} // namespace

// Qt Test runs the private slots one after the other. A slot whose name ends in _data is not a
// test itself: it fills the table for the slot of the same name, which then runs once per row.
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
        // Taller than the frame by the device panel below it.
        QCOMPARE(w->size(), QSize(twips(4950), twips(5400)));
        // The size is taken from the window itself but the position from its frame, since the
        // frame is what gets placed and carries the title bar buttons checked below.
        QCOMPARE(MainWindowFixture::frameOf(w)->pos(), QPoint(twips(4500), twips(1500)));
        QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));
        QVERIFY(!(MainWindowFixture::frameOf(w)->windowFlags() &
                  (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

        auto *ports = s.child<QComboBox>(w, "Combo1_0");
        auto *bauds = s.child<QComboBox>(w, "Combo1_1");
        QStringList entries;
        for (int i = 0; i < ports->count(); ++i) {
            entries << ports->itemText(i);
            // The item data is the COM number, one more than the index: index 0 holds 1 for COM1,
            // index 11 holds 12 for COM12.
            QCOMPARE(ports->itemData(i).toInt(), i + 1);
        }
        QCOMPARE(entries.size(), 12);
        QCOMPARE(entries.first(), QStringLiteral("COM1"));
        QCOMPARE(entries.last(), QStringLiteral("COM12"));
        // Each entry tells which device it stands for.
        QVERIFY(ports->itemData(0, Qt::ToolTipRole).toString().contains(QStringLiteral("sim:drive")));
        // An entry stays in the list without a device behind it, so the list keeps its twelve
        // entries whatever the host has.
        QCOMPARE(ports->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("no device"));
        QCOMPARE(ports->currentText(), QStringLiteral("COM1"));
        QVERIFY(ports->isEnabled() && !ports->isEditable());

        QStringList rates;
        for (int i = 0; i < bauds->count(); ++i)
            rates << bauds->itemText(i);
        QCOMPARE(rates, (QStringList{"9600", "19200", "38400"}));
        QCOMPARE(bauds->currentText(), QStringLiteral("38400"));
        // Three rates are listed, but the locked list leaves 38400 as the one in effect.
        QVERIFY(!bauds->isEnabled());

        QCOMPARE(w->portNo(), quint8(1));
        // Baud rate, parity, data bits and stop bits in one string. The next test checks that the
        // same four values reach the port.
        QCOMPARE(w->portSettings(), QStringLiteral("38400,n,8,2"));
        QCOMPARE(s.child<QPushButton>(w, "openPort")->text(), QStringLiteral("Open"));
        QCOMPARE(s.child<QLabel>(w, "Label1_0")->text(), QStringLiteral("Serial Port:"));
        QCOMPARE(s.child<QLabel>(w, "Label1_1")->text(), QStringLiteral("Baud   Rate:"));

        // portNo() follows the selection without the port being opened: index 6 gives COM7.
        ports->setCurrentIndex(6);
        QCOMPARE(w->portNo(), quint8(7));
    }

    // Follows one successful open from end to end: line settings to the port, the probe to the
    // drive, Com Config hidden, Log In shown.
    void freshOpenProbesAndHandsOverToLogIn()
    {
        MainWindowFixture s;
        s.pressOpen();
        // The probe is a Modbus RTU read: address 01, function 03, start register 0000, count
        // 0001, then the CRC 84 0A. Taking the first eight bytes keeps the check to the probe,
        // whatever is sent after it.
        QCOMPARE(writtenBytes(s.rig.port).left(8), QByteArray::fromHex("010300000001840A"));
        QCOMPARE(s.rig.port.device(), QStringLiteral("sim:drive"));
        const LineSettings line = s.rig.port.settings();
        QCOMPARE(line.baud, 38400);
        QCOMPARE(line.parity, 'n');
        QCOMPARE(line.dataBits, 8);
        QCOMPARE(line.stopBits, 2);
        // The rate in thousands with the fraction dropped: 38400 / 1000 = 38.4, kept as 38.
        QCOMPARE(s.rig.link.BaudK(), qint16(38));
        QVERIFY(s.rig.prompter.boxes.isEmpty());

        ComConfigWindow *w = s.main.comConfig();
        // The window is hidden, not deleted: the pointer stays valid, and the menu action further
        // down brings back the same object.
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

    // Reading the host's devices waits for the window's first paint and runs
    // beside the window thread; Com Config says it is looking, and an Open
    // pressed meanwhile goes ahead with the entry's device once it is known.
    void hostDevicesAreLookedAtAfterTheFirstPaint()
    {
        // Declared ahead of the fixture because the worker thread calls into it for as long as a
        // look is running.
        GatedPortInfoSource host;
        host.devices = {FakePortInfoSource::usb(QStringLiteral("sim:usb0"), QStringLiteral("A1"))};
        struct Release {
            GatedPortInfoSource &h;
            ~Release() { h.gate.release(100); } // never leave the worker waiting
        } release{host};
        // With an empty map no entry is fixed beforehand, so COM1 gets its device from the host
        // list alone.
        MainWindowFixture s(host, PortMap{});
        QCOMPARE(host.asked.available(), 0); // nothing read before the window is up
        QVERIFY(!s.main.devices().hasLooked());
        // The wait runs the event loop, which lets the window paint and the look start. The look
        // then stands at the gate until the test releases it.
        QTRY_COMPARE(host.asked.available(), 1);

        s.action("comConfiguration")->trigger();
        ComConfigWindow *w = s.main.comConfig();
        auto *details = s.child<QLabel>(w, "PortDetails");
        auto *ports = s.child<QComboBox>(w, "Combo1_0");
        auto *open = s.child<QPushButton>(w, "openPort");
        QCOMPARE(details->text(), QStringLiteral("Looking for this computer's serial devices; COM1 shows its device "
                                                 "as soon as they are known."));
        QCOMPARE(ports->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("looking for devices…"));
        QCOMPARE(host.asked.available(), 1); // showing the window did not start a second look

        // COM1 has no known device yet, so the click can neither open the port nor fail. The
        // button locks, no box appears, and the open stays pending.
        open->click();
        QVERIFY(!open->isEnabled());
        QVERIFY(!s.rig.port.isOpen());
        QVERIFY(s.rig.prompter.boxes.isEmpty());

        // The spy is connected before the gate opens, so the end of the look cannot slip past
        // before wait() begins.
        QSignalSpy looked(&s.main.devices(), &DeviceWatch::looked);
        host.gate.release();
        QVERIFY(looked.wait(10000));
        QVERIFY(s.main.devices().hasLooked());
        // No second click was made: the end of the look carried the pending open through to the
        // port and on to Log In.
        QCOMPARE(s.rig.port.device(), QStringLiteral("sim:usb0"));
        QVERIFY(s.rig.prompter.boxes.isEmpty());
        QVERIFY(!w->isVisible());
        QVERIFY(s.main.logIn() && s.main.logIn()->isVisible());
        QCOMPARE(ports->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("sim:usb0 · USB Serial"));
    }

    // The fixed message, and below it why the open came to nothing and what to do.
    void openFailures_data()
    {
        QTest::addColumn<int>("com");
        // Carried as an int and cast back in the test, so this enum needs no metatype declaration.
        QTest::addColumn<int>("openError"); // OpenError::Kind
        QTest::addColumn<bool>("drivePresent");
        QTest::addColumn<QString>("group"); // the device's group; empty: not known
        QTest::addColumn<bool>("groupMayUse");
        QTest::addColumn<bool>("userListed");
        QTest::addColumn<QString>("holder"); // the program that has the device; empty: not known
        QTest::addColumn<QString>("cause");
        const int none = int(OpenError::Kind::None);
        const int denied = int(OpenError::Kind::PermissionDenied);
        const int busy = int(OpenError::Kind::Busy);
        const int missing = int(OpenError::Kind::Missing);
        // The three permission rows differ in two flags. If the group may use the device and the
        // user is not listed, the advice is to join the group; if the user is listed, to log in
        // again; if the group may not use it, to ask the administrator.
        QTest::newRow("not in the device's group")
            << 1 << denied << true << "dialout" << true << false << ""
            << "Permission denied for /dev/ttyUSB0: your user is not in the group \"dialout\" that may use it. Run "
               "\"sudo usermod -aG dialout $USER\", then log out and in again.";
        QTest::newRow("joined the group, not logged in again")
            << 1 << denied << true << "dialout" << true << true << ""
            << "Permission denied for /dev/ttyUSB0: your user was added to the group \"dialout\", but this login "
               "does not have it yet. Log out and in again.";
        QTest::newRow("only the owner may use it")
            << 1 << denied << true << "root" << false << false << ""
            << "Permission denied for /dev/ttyUSB0: only its owner may use it. Ask the administrator to give it to a "
               "group such as \"dialout\" and to add your user to that group.";
        // The process number 4242 in the text comes from the holders callback in the test below,
        // so the two must be changed together.
        QTest::newRow("held by another program")
            << 1 << busy << true << "" << false << false << "minicom"
            << "/dev/ttyUSB0 is busy: another program has it open (minicom, process 4242). Close it there, then "
               "open the port again.";
        QTest::newRow("held, the holder unknown")
            << 1 << busy << true << "" << false << false << ""
            << "/dev/ttyUSB0 is busy: another program has it open, which one could not be found out. Close it, "
               "then open the port again.";
        QTest::newRow("unplugged") << 1 << missing << true << "" << false << false << ""
                                   << "/dev/ttyUSB0 is not there: is the adapter unplugged? Plug it in, then open "
                                      "the port again.";
        // Here the port opens without error and the failure comes afterwards, from the probe that
        // gets no reply.
        QTest::newRow("no drive answers")
            << 1 << none << false << "" << false << false << ""
            << "/dev/ttyUSB0 opened, but no drive answered at 38400 baud: check the cable, that the drive is "
               "powered, and that it answers at address 1.";
        // The host's single device stands at COM1, so COM5 is empty. Open error and drive are both
        // in order in this row, which leaves the entry as the sole reason for the failure.
        QTest::newRow("entry without a device")
            << 5 << none << true << "" << false << false << ""
            << "COM5 stands for no serial device of this computer: choose an entry that shows one.";
    }
    // Sets up the facts, the port error and the drive for one row, presses Open, and expects a
    // single box, after which the window is ready for another try.
    void openFailures()
    {
        QFETCH(int, com);
        QFETCH(int, openError);
        QFETCH(bool, drivePresent);
        QFETCH(QString, group);
        QFETCH(bool, groupMayUse);
        QFETCH(bool, userListed);
        QFETCH(QString, holder);
        QFETCH(QString, cause);
        FakePortInfoSource host;
        host.devices = {FakePortInfoSource::usb(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("A1"))};
        MainWindowFixture s(host, PortMap());
        // The facts a cause line needs, as the system would tell them.
        OpenFailure::FactSource facts;
        // An empty group in the row, or another device, yields nullopt, which stands for facts
        // that could not be found out.
        facts.group = [&](const QString &device) -> std::optional<OpenFailure::GroupFacts> {
            if (group.isEmpty() || device != QLatin1String("/dev/ttyUSB0"))
                return std::nullopt;
            return OpenFailure::GroupFacts{group, groupMayUse, userListed, false};
        };
        // An empty list means that the holder is unknown; the cause then says that it could not be
        // found out instead of naming a program.
        facts.holders = [&](const QString &device) {
            QList<OpenFailure::Holder> out;
            if (!holder.isEmpty() && device == QLatin1String("/dev/ttyUSB0"))
                out.append({4242, holder});
            return out;
        };
        // The context takes a pointer to a local object whose callbacks refer to the row's
        // variables, so all of these must still exist when Open is pressed.
        s.rig.ctx.openFacts = &facts;
        s.rig.port.setOpenError({OpenError::Kind(openError), 0});
        if (!drivePresent)
            s.rig.drive.injectFault(SimFault::NoReply);
        s.action("comConfiguration")->trigger();
        ComConfigWindow *w = s.main.comConfig();
        auto *button = s.child<QPushButton>(w, "openPort");
        // The list counts from 0 and COM numbers from 1: COM5 is index 4.
        s.child<QComboBox>(w, "Combo1_0")->setCurrentIndex(com - 1);
        // Starts as true so that the check below fails if no box is ever shown. The hook runs
        // while the box is up and records whether Open could be pressed a second time at that
        // moment.
        bool enabledDuringClick = true;
        s.rig.prompter.onShow = [&](const ScriptedPrompter::Box &) { enabledDuringClick = button->isEnabled(); };
        QTest::mouseClick(button, Qt::LeftButton);

        // Comparing the whole list also proves that exactly one box was shown.
        QCOMPARE(s.rig.prompter.texts(), QStringList{kNotFound + QLatin1Char('\n') + cause});
        QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Com Err!"));
        QCOMPARE(s.rig.prompter.boxes[0].icon, MsgIcon::Exclamation);
        QCOMPARE(s.rig.prompter.boxes[0].buttons, MsgButtons::Ok);
        QVERIFY(!enabledDuringClick);
        // Also holds for the row where the open itself succeeded: a port on which no drive answers
        // is closed again.
        QVERIFY(!s.rig.port.isOpen());
        QCOMPARE(button->text(), QStringLiteral("Open"));
        QVERIFY(button->isEnabled());
        QVERIFY(s.child<QComboBox>(w, "Combo1_0")->isEnabled());
        QVERIFY(w->isVisible());
        QVERIFY(!s.main.logIn());
        if (!drivePresent) {
            // Every poll up to the limit was made: the request went out once, the reply never came.
            QVERIFY(s.rig.link.ErrCount() > 10);
            QCOMPARE(s.rig.drive.requests().size(), 1);
        }
    }

    // "Fast link": the probe goes out in one write, and the choice is kept
    // for the device into the next session.
    void fastLinkIsKeptPerDevice()
    {
        // The two fixtures below stand for two sessions of the program. The settings file is all
        // they share, so a choice that survives must have gone through it.
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("calibrix.ini")), QSettings::IniFormat);
        {
            MainWindowFixture s;
            // Put in place before Com Config is first shown, because the check box takes its state
            // for the chosen device from these settings.
            s.rig.ctx.settings = &settings;
            s.action("comConfiguration")->trigger();
            ComConfigWindow *w = s.main.comConfig();
            auto *fast = s.child<QCheckBox>(w, "FastLink");
            QCOMPARE(fast->text(), QStringLiteral("Fast link"));
            QVERIFY(!fast->isChecked() && fast->isEnabled());
            QTest::mouseClick(fast, Qt::LeftButton);
            QVERIFY(fast->isChecked());
            QTest::mouseClick(s.child<QPushButton>(w, "openPort"), Qt::LeftButton);

            QVERIFY(s.rig.link.fastProfile());
            const auto &bytes = s.rig.port.written();
            // Guards the access to bytes[7] further down.
            QVERIFY(bytes.size() >= 8);
            QCOMPARE(writtenBytes(s.rig.port).left(8), QByteArray::fromHex("010300000001840A"));
            // The first and the eighth byte of the probe carry the same stamp, so the whole
            // request left in one write.
            QCOMPARE(bytes[7].first, bytes[0].first); // no pause between the bytes
            QVERIFY(s.main.logIn());

            s.action("comConfiguration")->trigger();
            QVERIFY(fast->isChecked() && !fast->isEnabled()); // the profile in use
            // While the port is open the same button closes it, which unlocks the check box again.
            QTest::mouseClick(s.child<QPushButton>(w, "openPort"), Qt::LeftButton);
            QVERIFY(fast->isEnabled());
            auto *ports = s.child<QComboBox>(w, "Combo1_0");
            // COM2 has no device, so the box shows clear there. Going back to COM1 restores the
            // tick, which shows that the choice belongs to the device and not to the window.
            ports->setCurrentIndex(1);
            QVERIFY(!fast->isChecked());
            ports->setCurrentIndex(0);
            QVERIFY(fast->isChecked());
        }
        // The device name is part of the key with its colon percent-encoded: "sim:drive" becomes
        // "sim%3Adrive". Being the only key, it also shows that the visit to COM2 stored nothing.
        QCOMPARE(settings.allKeys(), QStringList{QStringLiteral("link/fastProfile/sim%3Adrive")});
        {
            MainWindowFixture s;
            s.rig.ctx.settings = &settings;
            s.action("comConfiguration")->trigger();
            QVERIFY(s.child<QCheckBox>(s.main.comConfig(), "FastLink")->isChecked());
            // Nobody ticks the box in this session: the stored choice alone makes the probe go out
            // in one write.
            s.pressOpen();
            QCOMPARE(s.rig.port.written()[7].first, s.rig.port.written()[0].first);
        }
    }

    // A drive that stays silent in the fast profile: the cause says which profile asked.
    void fastLinkWithoutAnswerIsTold()
    {
        MainWindowFixture s;
        s.rig.drive.injectFault(SimFault::NoReply);
        s.action("comConfiguration")->trigger();
        ComConfigWindow *w = s.main.comConfig();
        QTest::mouseClick(s.child<QCheckBox>(w, "FastLink"), Qt::LeftButton);
        QTest::mouseClick(s.child<QPushButton>(w, "openPort"), Qt::LeftButton);
        // The usual cause for a silent drive comes first, and the line about the profile is added
        // after it.
        QCOMPARE(s.rig.prompter.texts(),
                 QStringList{kNotFound +
                             QStringLiteral("\nsim:drive opened, but no drive answered at 38400 baud: check the "
                                            "cable, that the drive is powered, and that it answers at address 1.\n"
                                            "It was asked in the fast link profile: clear \"Fast link\" and open "
                                            "again to use the drive's standard pacing.")});
        QCOMPARE(s.rig.prompter.boxes[0].title, QStringLiteral("Com Err!"));
        QVERIFY(!s.rig.port.isOpen());
    }

    // The chosen entry's device is described without hovering, and the
    // list follows the devices as they come and go while the window is shown.
    void portDetailsFollowTheHostDevices()
    {
        FakePortInfoSource host;
        PortInfo ftdi = FakePortInfoSource::usb(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("A1"));
        ftdi.description = QStringLiteral("FT232R USB UART");
        ftdi.manufacturer = QStringLiteral("FTDI");
        host.devices = {ftdi, FakePortInfoSource::builtIn(QStringLiteral("/dev/ttyS0"))};
        PortMap pinned;
        // COM4 is fixed to the simulated drive, so the host's devices have to be placed around it:
        // the adapter at COM1 and the built-in port at COM2.
        pinned.map(4, QStringLiteral("sim:drive"), QStringLiteral("simulated drive"));
        MainWindowFixture s(host, pinned);
        s.action("comConfiguration")->trigger();
        ComConfigWindow *w = s.main.comConfig();
        auto *details = s.child<QLabel>(w, "PortDetails");
        auto *ports = s.child<QComboBox>(w, "Combo1_0");
        QVERIFY(details->isVisible());
        QCOMPARE(details->text(), QStringLiteral("Device: /dev/ttyUSB0\nDescription: FT232R USB UART\nManufacturer: "
                                                 "FTDI\nSerial number: A1\nUSB ID: 0403:6001"));
        QCOMPARE(ports->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB0 · FT232R USB UART"));
        QCOMPARE(ports->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(ports->itemData(3, Qt::ToolTipRole).toString(), QStringLiteral("sim:drive · simulated drive"));
        QCOMPARE(ports->itemData(4, Qt::ToolTipRole).toString(), QStringLiteral("no device"));
        ports->setCurrentIndex(1);
        // Fields that the host does not know are left out, so a built-in port shows its device
        // line alone.
        QCOMPARE(details->text(), QStringLiteral("Device: /dev/ttyS0"));
        ports->setCurrentIndex(2);
        QCOMPARE(details->text(), QStringLiteral("COM3 stands for no serial device of this computer."));
        ports->setCurrentIndex(0);

        // The adapter is pulled: its entry waits for it.
        auto *poll = s.main.devices().findChild<QTimer *>(QStringLiteral("devicePoll"));
        QVERIFY(poll && poll->isActive());
        host.devices = {FakePortInfoSource::builtIn(QStringLiteral("/dev/ttyS0"))};
        // QTimer::timeout is a private signal that other code cannot emit, so it is invoked by
        // name. This makes the look happen now, without waiting for the interval.
        QMetaObject::invokeMethod(poll, "timeout");
        QVERIFY(details->text().endsWith(QStringLiteral("\nUnplugged: waiting for it to come back.")));
        QCOMPARE(ports->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB0 · unplugged"));

        // It comes back under another name, and a new adapter comes: the
        // first keeps its entry by its serial number, the new one takes a free entry.
        ftdi.device = QStringLiteral("/dev/ttyUSB3");
        // The new adapter is listed first, so list order cannot be what keeps the old one at COM1.
        // With COM1 held by serial number A1, COM2 by the built-in port and COM4 fixed, B2 lands
        // at COM3.
        host.devices = {FakePortInfoSource::usb(QStringLiteral("/dev/ttyUSB1"), QStringLiteral("B2")), ftdi,
                        FakePortInfoSource::builtIn(QStringLiteral("/dev/ttyS0"))};
        QMetaObject::invokeMethod(poll, "timeout");
        QVERIFY(details->text().startsWith(QStringLiteral("Device: /dev/ttyUSB3\n")));
        QCOMPARE(ports->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS0"));
        QCOMPARE(ports->itemData(2, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB1 · USB Serial"));
        QCOMPARE(ports->itemData(3, Qt::ToolTipRole).toString(), QStringLiteral("sim:drive · simulated drive"));

        // Hidden, the window does not poll; shown again, it looks at once.
        MainWindowFixture::frameOf(w)->hide();
        QVERIFY(!poll->isActive());
        // Takes out ttyUSB1, the first in the list, while the window is hidden. No timeout is
        // invoked afterwards, so the "unplugged" text below can come only from the look made on
        // showing.
        host.devices.removeFirst();
        s.action("comConfiguration")->trigger();
        QVERIFY(poll->isActive());
        QCOMPARE(ports->itemData(2, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyUSB1 · unplugged"));
    }

    // The open port's device goes away: the program is back in the "port
    // closed" state at once and says so once; when the device is back, Com
    // Config offers it, and Enter opens it, probes and logs in as usual.
    void lostDeviceIsOfferedAgainWhenItComesBack()
    {
        FakePortInfoSource host;
        PortInfo ftdi = FakePortInfoSource::usb(QStringLiteral("/dev/ttyUSB0"), QStringLiteral("A1"));
        ftdi.description = QStringLiteral("FT232R USB UART");
        host.devices = {ftdi};
        MainWindowFixture s(host, PortMap());
        auto *port = s.child<QLabel>(&s.main, "Panel3");
        auto *drive = s.child<QLabel>(&s.main, "Panel4");
        s.connectAndLogIn(1, QStringLiteral("8888"));
        QCOMPARE(port->text(), QStringLiteral("COM1: /dev/ttyUSB0 (FT232R USB UART)"));
        QCOMPARE(drive->text(), QStringLiteral("VX140 V1.2 · Administrator"));
        // Toolbar buttons 2 to 5 serve as the mark of a logged-in session: enabled here, disabled
        // once the device is lost.
        for (int n = 2; n <= 5; ++n)
            QVERIFY(s.main.toolbarButton(n)->isEnabled());

        // Unplugged in the middle of a read.
        host.devices.clear();
        // The host list is emptied before the read fails, so a look made in answer to the failure
        // already finds the device gone.
        s.rig.drive.injectFault(SimFault::Vanish, 1);
        s.rig.prompter.boxes.clear();
        s.main.showLogIn();
        // The failed read has to end and let go of the link before the state is checked;
        // processEvents() then delivers what is still queued.
        QTRY_VERIFY(!s.rig.link.isHeld() && !s.rig.link.inTransaction());
        QCoreApplication::processEvents();
        QVERIFY(!s.rig.port.isOpen());
        for (int n = 2; n <= 5; ++n)
            QVERIFY(!s.main.toolbarButton(n)->isEnabled());
        QVERIFY(port->text().isEmpty() && drive->text().isEmpty());
        const QString lost = QStringLiteral("The serial device of COM1 (/dev/ttyUSB0) went away, and the port is "
                                            "closed.\nWhen it is back, Com Config offers to open it again.");
        // Counts this one text, not the boxes, so a message from the failed read itself may stand
        // beside it.
        QCOMPARE(s.rig.prompter.texts().count(lost), 1);
        QCOMPARE(s.rig.prompter.boxes.last().title, QStringLiteral("Com Err!"));
        // Holds the COM number whose device is awaited, and goes back to 0 once the device has
        // been offered again.
        QCOMPARE(s.main.lostEntry(), 1);

        // Looks while it is away change nothing; then it is back.
        auto *poll = s.main.devices().findChild<QTimer *>(QStringLiteral("devicePoll"));
        // Com Config is not shown here, and still the poll runs: a lost entry keeps it going,
        // since otherwise the return of the device would not be noticed.
        QVERIFY(poll->isActive());
        QMetaObject::invokeMethod(poll, "timeout");
        QVERIFY(!s.main.comConfig() || !s.main.comConfig()->isVisible());
        host.devices = {ftdi};
        QMetaObject::invokeMethod(poll, "timeout");
        ComConfigWindow *w = s.main.comConfig();
        // The window comes up by itself on the look that finds the device, with the lost entry
        // chosen.
        QVERIFY(w && w->isVisible());
        QCOMPARE(w->portNo(), quint8(1));
        QCOMPARE(s.child<QPushButton>(w, "openPort")->text(), QStringLiteral("Open"));
        QVERIFY(s.child<QLabel>(w, "PortDetails")
                    ->text()
                    .endsWith(QStringLiteral("\nIt is back: press Open to connect again.")));
        QCOMPARE(s.main.lostEntry(), 0);

        // Forgets the requests of the first session, so that first() below is the new probe.
        s.rig.drive.clearRequests();
        // focusWidget() is null when no window of the program has the focus, as can happen on a
        // test machine; the key then goes to the window itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w, Qt::Key_Return);
        QVERIFY(s.rig.port.isOpen());
        QCOMPARE(s.rig.drive.requests().first(), QByteArray::fromHex("010300000001840A"));
        QVERIFY(s.main.logIn());
        QCOMPARE(port->text(), QStringLiteral("COM1: /dev/ttyUSB0 (FT232R USB UART)"));
        s.logIn(1, QStringLiteral("8888"));
        QCOMPARE(drive->text(), QStringLiteral("VX140 V1.2 · Administrator"));
        QVERIFY(s.main.toolbarButton(3)->isEnabled());
    }

    // An empty message means that no box is expected. The two Chinese texts report a failed CRC
    // check and a failed check of device number and function code.
    void replyThatFailsItsChecksStillFindsTheDrive_data()
    {
        QTest::addColumn<SimFault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad CRC") << SimFault::BadCrc << QStringLiteral("接收CRC失败！");
        QTest::newRow("wrong address") << SimFault::WrongAddress << QStringLiteral("接收设备号功能码失败！");
        QTest::newRow("extra bytes") << SimFault::ExtraBytes << QString();
    }
    // A damaged reply still proves that a drive is there, so the open goes through to Log In. This
    // differs from silence, which closes the port.
    void replyThatFailsItsChecksStillFindsTheDrive()
    {
        QFETCH(SimFault, fault);
        QFETCH(QString, message);
        MainWindowFixture s;
        s.rig.drive.injectFault(fault, 1);
        // Both start as true, so a box that never appears fails the checks. They show that the
        // message comes before the handover: no Log In yet, and Open still locked.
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

    // After a close the toolbar buttons are disabled, but the menu entries stay enabled and answer
    // with a message instead of opening their task.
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
            // Cleared on each round, so the comparison below sees the box of this entry alone.
            s.rig.prompter.boxes.clear();
            QAction *a = s.action(name);
            QVERIFY2(a->isEnabled(), name);
            a->trigger();
            QCOMPARE(s.rig.prompter.texts(), QStringList{"Please configure COM first!"});
            // This title ends in a full-width exclamation mark, unlike "Com Err!" in the tests
            // above; the comparison is exact.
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
        // A QPointer turns null when its object is deleted, which is how the test sees that
        // closing, unlike hiding, destroys the window.
        QPointer<ComConfigWindow> first = s.main.comConfig();
        // Locking the list stops the user but not a call from code. COM4 is chosen here so that
        // COM1 in the second window cannot be a leftover.
        s.child<QComboBox>(first, "Combo1_0")->setCurrentIndex(3);
        QVERIFY(MainWindowFixture::frameOf(first)->close());
        // The deletion needs the event loop to run, hence the wait in place of a plain check.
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
            // Holds the link for this block only. The click locks the button but sends nothing,
            // and the end of the block frees the link for the waiting probe.
            LinkHold hold(s.rig.link);
            button->click();
            QVERIFY(!button->isEnabled());
            QVERIFY(s.rig.drive.requests().isEmpty());
        }
        QTRY_VERIFY(s.main.logIn());
        // A link in use is no failure to the user: the open is late, but no box is shown.
        QVERIFY(s.rig.prompter.boxes.isEmpty());
        QCOMPARE(s.rig.drive.requests().first(), QByteArray::fromHex("010300000001840A"));
    }
};

// Supplies main() with an application object and runs the tests. The moc file is included below
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same translation
// unit.
QTEST_MAIN(TstComConfig)
#include "tst_comconfig.moc"
