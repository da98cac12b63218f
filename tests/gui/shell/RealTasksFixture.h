#pragma once

#include "MainWindowFixture.h"
#include "TaskRegistry.h"

#include "link/Registers.h"

// Requests in a readable form: "R192x1" reads one register from 192,
// "W2=0" writes 0 to register 2.
inline QStringList ops(const QList<QByteArray> &frames)
{
    QStringList out;
    for (const QByteArray &f : frames) {
        const int reg = quint8(f[2]) << 8 | quint8(f[3]);
        const int data = quint8(f[4]) << 8 | quint8(f[5]);
        out << (quint8(f[1]) == Reg::FnRead ? QStringLiteral("R%1x%2") : QStringLiteral("W%1=%2")).arg(reg).arg(data);
    }
    return out;
}

// The main window with the program's own task windows, logged in as
// Administrator (so every command of the shell is enabled).
struct RealTasksFixture : MainWindowFixture {
    RealTasksFixture()
    {
        registerTaskWindows(rig.ctx);
        connectAndLogIn(1, QStringLiteral("8888"));
        // The Log In window that just closed goes now, so that names find the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rig.drive.clearRequests();
        rig.prompter.boxes.clear();
    }

    // The visible workspace window whose content is named `name`.
    QWidget *shown(const QString &name) const
    {
        for (QMdiSubWindow *sub : main.workspace()->subWindowList())
            if (sub->isVisible() && sub->widget() && sub->widget()->objectName() == name)
                return sub->widget();
        return nullptr;
    }
};
