#pragma once

#include "shell/Prompter.h"

#include <QList>
#include <functional>

// Records every message box and answers it from a script (Ok, or Yes for a
// question, when the script is empty). A hook can act while a box is "up".
class ScriptedPrompter final : public Prompter
{
public:
    struct Box {
        QString text;
        QString title;
        MsgButtons buttons;
        MsgIcon icon;
    };

    MsgResult show(const QString &text, const QString &title, MsgButtons buttons, MsgIcon icon) override
    {
        boxes.append({text, title, buttons, icon});
        if (onShow)
            onShow(boxes.last());
        if (!answers.isEmpty())
            return answers.takeFirst();
        return (buttons == MsgButtons::YesNo || buttons == MsgButtons::YesNoCancel) ? MsgResult::Yes : MsgResult::Ok;
    }

    QStringList texts() const
    {
        QStringList out;
        for (const Box &b : boxes)
            out << b.text;
        return out;
    }

    QList<Box> boxes;
    QList<MsgResult> answers;
    std::function<void(const Box &)> onShow;
};
