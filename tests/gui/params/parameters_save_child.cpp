// A Parameters Configuration window that saves its parameters over an
// existing file while the process may not write past the first bytes of any
// file (RLIMIT_FSIZE with SIGXFSZ ignored: the write past the limit is cut
// short, the next one fails with EFBIG), as on a full disk. Prints the
// message boxes shown, as JSON, on stdout.
//
// Usage: parameters_save_child <file>

#include "ParametersFixture.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

namespace
{
// Smaller than any parameter file.
constexpr rlim_t kFileSizeLimit = 64;
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: parameters_save_child <file>\n");
        return 2;
    }
    const QString target = QString::fromLocal8Bit(argv[1]);

    ParametersFixture f;
    if (!f.open())
        return 3;
    f.click("readdata");
    if (!f.w || !f.w->dataShown())
        return 4;
    f.rig.prompter.boxes.clear();

    rlimit normal{};
    if (getrlimit(RLIMIT_FSIZE, &normal) != 0)
        return 5;
    rlimit small = normal;
    small.rlim_cur = kFileSizeLimit;
    std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &small) != 0)
        return 5;
    f.dialogs.saveAnswers = {target};
    f.w->findChild<QAction *>(QStringLiteral("Toolbar1_2"))->trigger();
    setrlimit(RLIMIT_FSIZE, &normal); // the window's own files at closing

    QJsonArray boxes;
    for (const ScriptedPrompter::Box &b : f.rig.prompter.boxes)
        boxes.append(QJsonObject{{QStringLiteral("title"), b.title}, {QStringLiteral("text"), b.text}});
    std::fputs(QJsonDocument(boxes).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
