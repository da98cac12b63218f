#pragma once

#include "shell/Prompter.h"

// A prompter for benchmarks: answers OK and counts what the link would have
// shown, so that a run can say how many messages a timing hides.
class CountingPrompter final : public Prompter
{
public:
    MsgResult show(const QString &, const QString &, MsgButtons, MsgIcon) override
    {
        ++shown;
        return MsgResult::Ok;
    }
    int shown = 0;
};
