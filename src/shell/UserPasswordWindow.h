#pragma once

#include "shell/ShellWindow.h"

class QLineEdit;
class QPushButton;
struct AppContext;

// User Password: an administrator sets the password of the "User" login,
// a four-digit number written to the drive's register 192.
class UserPasswordWindow : public ShellWindow
{
    Q_OBJECT
public:
    explicit UserPasswordWindow(AppContext &ctx, QWidget *parent = nullptr);

    // The command behind Command1 ("Apply").
    void applyClicked();

private:
    void write(quint16 number);

    AppContext &ctx_;
    QLineEdit *password_ = nullptr;
    QLineEdit *confirm_ = nullptr;
    QPushButton *apply_ = nullptr;
};
