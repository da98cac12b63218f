/*
 * Finds the login password by trying the environment first and a terminal prompt second. The
 * sources are passed in as functions, so the choice between them is separate from the system calls
 * that carry it out.
 */
#include "cli/Password.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace
{
// Reads one line from the terminal with its echo off, and puts the echo back
// whatever happens (end of input included).
std::optional<QString> askWithoutEcho(const QString &prompt)
{
    // Opening the terminal itself keeps the prompt out of redirected standard output.
    FILE *tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return std::nullopt;
    const int fd = fileno(tty);
    termios saved{};
    const bool haveSettings = tcgetattr(fd, &saved) == 0;
    if (haveSettings) {
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        // With ECHO off, ECHONL still echoes the Enter key, so later output starts on a new line.
        // TCSAFLUSH also drops anything typed before the prompt.
        quiet.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt.toLocal8Bit().constData(), tty);
    std::fflush(tty);
    char buf[256];
    const char *line = std::fgets(buf, sizeof buf, tty);
    if (haveSettings)
        tcsetattr(fd, TCSAFLUSH, &saved);
    std::fclose(tty);
    if (!line)
        return std::nullopt;
    QString text = QString::fromLocal8Bit(line);
    // Enter alone leaves an empty text, which counts as a typed password; only end of input or a
    // read error gives nothing.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    // The buffer held the password: it goes before the function returns.
    std::fill(std::begin(buf), std::end(buf), '\0');
    return text;
}
} // namespace

Password::Sources Password::systemSources()
{
    Sources s;
    s.environment = []() -> std::optional<QString> {
        // Tested apart from the value, so a variable set to an empty text is still used and no
        // prompt appears.
        if (!qEnvironmentVariableIsSet(EnvironmentVariable))
            return std::nullopt;
        return qEnvironmentVariable(EnvironmentVariable);
    };
    // Standard input is what is tested, so a run with piped input gets an error instead of waiting
    // at a prompt.
    s.haveTerminal = [] { return isatty(STDIN_FILENO) == 1; };
    s.ask = askWithoutEcho;
    return s;
}

std::optional<QString> Password::obtain(const Sources &sources, const QString &prompt, QString *error)
{
    if (sources.environment)
        if (const std::optional<QString> fromEnv = sources.environment())
            return fromEnv;
    if (!sources.haveTerminal || !sources.haveTerminal() || !sources.ask) {
        *error = QStringLiteral("no password: set %1 (there is no terminal to ask on)")
                     .arg(QLatin1String(EnvironmentVariable));
        return std::nullopt;
    }
    if (const std::optional<QString> typed = sources.ask(prompt))
        return typed;
    *error = QStringLiteral("no password was typed");
    return std::nullopt;
}
