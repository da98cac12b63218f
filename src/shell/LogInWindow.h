#pragma once

#include "shell/ShellWindow.h"

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct AppContext;

// Log In: reads the drive's passwords, firmware version and model code, and
// admits "User" or "Administrator". The passwords live only in the drive and
// in this window while it is open; they are never logged or shown, nor
// handed out. What became of the login is told by signals.
class LogInWindow : public ShellWindow
{
    Q_OBJECT
public:
    explicit LogInWindow(AppContext &ctx, QWidget *parent = nullptr);

    // The load sequence: any earlier login abandoned, "User" selected, then
    // the four reads (once no other window's sequence holds the link).
    void load();
    // True until the reads have finished or been abandoned.
    bool loading() const { return loading_; }

    // The command behind Command1.
    void okClicked();

signals:
    // A load started: the login that was is no longer valid.
    void loginAbandoned();
    void loggedIn(bool administrator);
    // The window closed with nobody logged in.
    void closedWithoutLogin();
    // The reads are over: the model code and firmware value read (nothing
    // for a register that was not read).
    void identified(std::optional<quint16> model, std::optional<quint16> firmware);

protected:
    bool closing() override;

private:
    void readAll();
    // Up to 12 attempts; the unsigned value read, or nothing after the twelfth failure.
    std::optional<quint16> readRegister(quint16 reg);

    AppContext &ctx_;
    QString UserPw;
    QString AdminPw;
    bool LoggedIn = false;
    QLabel *model_ = nullptr;
    QLabel *firmware_ = nullptr;
    QComboBox *account_ = nullptr;
    QLineEdit *password_ = nullptr;
    QPushButton *ok_ = nullptr;
    bool loading_ = false;
};
