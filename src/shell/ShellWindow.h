#pragma once

#include "shell/ChildWindow.h"

#include <QPointer>
#include <QPushButton>

// A window of the shell (Com Config, Log In, User Password, the information
// windows): closing unloads it (it is deleted), Esc closes it like its
// close box, and Enter presses its default button, as in a dialog.
class ShellWindow : public ChildWindow
{
    Q_OBJECT
public:
    explicit ShellWindow(ModbusLink *link, QWidget *parent = nullptr);

    // The button Enter presses wherever the focus is in the window (unless
    // the focused control uses Enter itself); none by default.
    void setDefaultButton(QPushButton *button);
    QPushButton *defaultButton() const { return defaultButton_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPointer<QPushButton> defaultButton_;
};
