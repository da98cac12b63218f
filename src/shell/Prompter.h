#pragma once

#include <QString>

enum class MsgIcon { None, Information, Exclamation, Critical, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

// Every message box of the program goes through this seam, so tests can
// read each box's text and title and answer it.
class Prompter
{
public:
    virtual ~Prompter() = default;
    virtual MsgResult show(const QString &text, const QString &title, MsgButtons buttons = MsgButtons::Ok,
                           MsgIcon icon = MsgIcon::None) = 0;
};
