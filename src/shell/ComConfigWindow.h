#pragma once

#include "link/PortMap.h"
#include "shell/ShellWindow.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
struct AppContext;

// Com Config: chooses the serial port, opens or closes it, and after
// opening checks with a one-register read (the probe) that a drive answers.
// On success it hides itself and says so (the main window then opens Log
// In); closing the port, or finding it closed, says so too.
class ComConfigWindow : public ShellWindow
{
    Q_OBJECT
public:
    ComConfigWindow(AppContext &ctx, const PortMap &ports, QWidget *parent = nullptr);

    // The chosen port list entry (COMn) and the line settings text.
    quint8 portNo() const { return PortNo; }
    QString portSettings() const { return PortSettings; }

    // The command behind openPort.
    void openPortClicked();

signals:
    // A drive answered the probe on the port just opened.
    void portOpened();
    // The port was closed from here, or found closed (an unplugged adapter).
    void portClosed();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void selectPort(int index);
    void selectBaud(int index);
    void openAndProbe();
    void failed();
    void showPortState();

    AppContext &ctx_;
    const PortMap ports_;
    quint8 PortNo = 1;
    QString PortSettings;
    QComboBox *portList_ = nullptr;
    QComboBox *baudList_ = nullptr;
    QPushButton *openPort_ = nullptr;
};
