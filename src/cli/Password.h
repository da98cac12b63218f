#pragma once

#include <QString>
#include <functional>
#include <optional>

// Where the login password comes from: the environment variable
// CALIBRIX_PASSWORD, else a prompt on the terminal with echo off. Never an
// argument, so it never shows in the process list; never printed or logged.
namespace Password
{
inline constexpr char EnvironmentVariable[] = "CALIBRIX_PASSWORD";

struct Sources {
    std::function<std::optional<QString>()> environment;              // the variable, when set
    std::function<bool()> haveTerminal;                               // a terminal to ask on
    std::function<std::optional<QString>(const QString &prompt)> ask; // typed without echo; nothing on end of input
};

// The process's own: the real environment and the controlling terminal.
Sources systemSources();

// The password, or nothing with the reason in `error`.
std::optional<QString> obtain(const Sources &sources, const QString &prompt, QString *error);
} // namespace Password
