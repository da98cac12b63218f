#pragma once

#include "shell/ChildWindow.h"

// A window of the shell (Com Config, Log In, User Password, the information
// windows): closing unloads it (it is deleted), and Esc closes it like its
// close box.
class ShellWindow : public ChildWindow
{
    Q_OBJECT
public:
    explicit ShellWindow(ModbusLink *link, QWidget *parent = nullptr);
};
