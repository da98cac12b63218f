#pragma once

#include "shell/LinkProfileMemory.h"
#include "shell/ShellWindow.h"

#include <QPointer>

class DeviceWatch;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
struct AppContext;

// Com Config: chooses the serial port, opens or closes it, and after
// opening checks with a one-register read (the probe) that a drive answers.
// On success it hides itself and says so (the main window then opens Log
// In); closing the port, or finding it closed, says so too. Below the
// choice it describes the device behind the chosen entry, and the port
// list's drop-down names each entry's device; both follow the devices as
// they come and go while the window is shown.
class ComConfigWindow : public ShellWindow
{
    Q_OBJECT
public:
    ComConfigWindow(AppContext &ctx, DeviceWatch &devices, QWidget *parent = nullptr);
    ~ComConfigWindow() override;

    // The chosen port list entry (COMn) and the line settings text.
    quint8 portNo() const { return PortNo; }
    QString portSettings() const { return PortSettings; }

    // The command behind openPort.
    void openPortClicked();
    // Shows the port closed: "Open", the port list free (a port found
    // closed, such as a lost device's, is told by portClosed).
    void showPortState();
    // The device of entry `com` went away and is back: the entry is chosen,
    // the device panel says so, and Open has the focus.
    void offerReopen(int com);
    int reopenOffered() const { return reopenOffer_; }

signals:
    // A drive answered the probe on the port just opened.
    void portOpened();
    // The port was closed from here, or found closed (an unplugged adapter).
    void portClosed();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void selectPort(int index);
    void selectBaud(int index);
    void openWhenFree();
    void openAndProbe();
    void failed(Sequence &s, const QString &cause);
    void showDevices();
    void showFastChoice();
    QString chosenDevice() const;
    LinkProfileMemory fastMemory() const;

    AppContext &ctx_;
    DeviceWatch &devices_;
    QPointer<DeviceWatch> watchAlive_;
    quint8 PortNo = 1;
    QString PortSettings;
    QComboBox *portList_ = nullptr;
    QComboBox *baudList_ = nullptr;
    QPushButton *openPort_ = nullptr;
    QLabel *details_ = nullptr;
    QCheckBox *fastLink_ = nullptr;
    bool fastForAll_ = false; // the program was started with --fast-link
    int reopenOffer_ = 0;
};
