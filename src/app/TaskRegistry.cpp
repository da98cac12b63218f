/*
 * Registers the functions that build four kinds of task window from the application context. The
 * two public overloads differ only in how CurrentTuning gets its session, and both leave the other
 * three kinds to registerOthers().
 */
#include "TaskRegistry.h"

#include "config/SystemConfigWindow.h"
#include "faults/ErrCheckWindow.h"
#include "params/ParametersWindow.h"
#include "shell/AppContext.h"
#include "shell/TaskWindows.h"
#include "tuning/CurrentTuningWindow.h"

namespace
{
void registerOthers(AppContext &ctx)
{
    // The factories keep this pointer and run later, so the context must outlive them.
    AppContext *c = &ctx;
    ctx.tasks.setFactory(TaskKind::SystemConfig, [c] { return new SystemConfigWindow(*c); });
    ctx.tasks.setFactory(TaskKind::ErrCheck, [c] { return new ErrCheckWindow(*c); });
    ctx.tasks.setFactory(TaskKind::Parameters, [c] { return new ParametersWindow(*c); });
}
} // namespace

void registerTaskWindows(AppContext &ctx, TuningSession &tuning)
{
    AppContext *c = &ctx;
    // Held as a bare pointer as well: the caller keeps ownership of the session.
    TuningSession *t = &tuning;
    ctx.tasks.setFactory(TaskKind::CurrentTuning, [c, t] { return new CurrentTuningWindow(*c, *t); });
    registerOthers(ctx);
}

void registerTaskWindows(AppContext &ctx)
{
    AppContext *c = &ctx;
    // Current Tuning finds the session in the context as it opens.
    ctx.tasks.setFactory(TaskKind::CurrentTuning, [c] { return new CurrentTuningWindow(*c); });
    registerOthers(ctx);
}
