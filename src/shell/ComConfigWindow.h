#pragma once

#include "shell/ShellWindow.h"

class MainWindow;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
struct AppContext;

// Com Config: chooses the serial port, opens or closes it, and after
// opening checks with a one-register read (the probe) that a drive answers.
// On success it hides itself and the Log In window takes over.
class ComConfigWindow : public ShellWindow
{
    Q_OBJECT
public:
    ComConfigWindow(AppContext &ctx, MainWindow &main, QWidget *parent = nullptr);

    quint8 PortNo = 1;
    QString PortSettings;

    // The command behind openPort.
    void openPortClicked();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void selectPort(int index);
    void selectBaud(int index);
    void openAndProbe();
    void failed();
    void showPortState();

    AppContext &ctx_;
    MainWindow &main_;
    QComboBox *ports_ = nullptr;
    QComboBox *bauds_ = nullptr;
    QPushButton *openPort_ = nullptr;
};
