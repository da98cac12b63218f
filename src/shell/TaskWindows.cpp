/*
 * Hands one slot to the task windows in turn. open claims it by setting TaskOpen before the
 * factory runs, then has the window placed, announced and loaded. Later requests are turned away
 * until windowClosed or reset frees the slot.
 */
#include "shell/TaskWindows.h"

#include "link/SerialPort.h"
#include "shell/Prompter.h"
#include "shell/Texts.h"

TaskWindows::TaskWindows(SerialPort &port, Prompter &prompter, QObject *parent)
    : QObject(parent), port_(port), prompter_(prompter)
{
}

void TaskWindows::setFactory(TaskKind kind, Factory factory)
{
    factories_[size_t(kind)] = std::move(factory);
}

void TaskWindows::reset()
{
    TaskOpen = false;
    WinOpen.fill(false);
}

void TaskWindows::open(TaskKind kind)
{
    if (!port_.isOpen()) {
        prompter_.show(Texts::ConfigureComFirst, Texts::ComErrorTitle);
        return;
    }
    if (TaskOpen) {
        // Asking again for the window that has already loaded is ignored without a prompt.
        if (!WinOpen[size_t(kind)])
            prompter_.show(Texts::CloseOtherWindowFirst, Texts::PromptBangTitle);
        return;
    }
    const Factory &make = factories_[size_t(kind)];
    if (!make)
        return;
    TaskOpen = true;
    TaskWindow *w = make();
    current_ = w;
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (host_)
        host_(w);
    else
        w->show();
    emit windowOpened(w);
    // Loading comes last because the window may close itself from there.
    w->load();
}

void TaskWindows::windowLoaded(TaskKind kind)
{
    WinOpen[size_t(kind)] = true;
}

void TaskWindows::windowClosed(TaskKind kind)
{
    WinOpen[size_t(kind)] = false;
    TaskOpen = false;
}
