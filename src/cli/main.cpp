// calibrix-cli: the drive link without windows, for scripts and for
// provisioning many drives at once. See --help.

#include "cli/Commands.h"
#include "cli/ExitCode.h"
#include "cli/Provision.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

namespace
{
// Every message on standard error, named by the drive it is about when it
// comes from a drive's thread. Frames are already masked by the link.
void logToStderr(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QString label = threadLogLabel();
    const QByteArray line =
        (QStringLiteral("calibrix-cli: ") + (label.isEmpty() ? QString() : label + QStringLiteral(": ")) +
         (context.category && qstrcmp(context.category, "default") != 0
              ? QString::fromLatin1(context.category) + QStringLiteral(": ")
              : QString()) +
         message + QLatin1Char('\n'))
            .toLocal8Bit();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("calibrix-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALIBRIX_VERSION));
    qInstallMessageHandler(logToStderr);

    const ParseOutcome parsed = parseCommandLine(QCoreApplication::arguments());
    if (!parsed.request) {
        if (parsed.exitCode == ExitCode::Ok) {
            std::fputs(parsed.text.toLocal8Bit().constData(), stdout);
            return ExitCode::Ok;
        }
        std::fprintf(stderr, "calibrix-cli: %s\nSee calibrix-cli --help.\n", parsed.text.toLocal8Bit().constData());
        return parsed.exitCode;
    }
    // The link's own warnings (a port that does not open) are told by the
    // commands in their words; --trace shows them and every frame.
    QLoggingCategory::setFilterRules(parsed.request->trace ? QStringLiteral("calibrix.link.frames.debug=true")
                                                           : QStringLiteral("calibrix.link.frames.warning=false"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    Commands commands(*parsed.request, out, err, Password::systemSources(), stderr, isatty(STDERR_FILENO) == 1);
    return commands.run();
}
