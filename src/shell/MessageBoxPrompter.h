#pragma once

#include "shell/Prompter.h"

class QWidget;

// Message boxes on screen, modal, over the program's main window.
class MessageBoxPrompter final : public Prompter
{
public:
    explicit MessageBoxPrompter(QWidget *parent = nullptr) : parent_(parent) {}
    void setParent(QWidget *parent) { parent_ = parent; }
    MsgResult show(const QString &text, const QString &title, MsgButtons buttons, MsgIcon icon) override;

private:
    QWidget *parent_;
};
