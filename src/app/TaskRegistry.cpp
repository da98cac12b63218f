#include "TaskRegistry.h"

#include "config/SystemConfigWindow.h"
#include "faults/ErrCheckWindow.h"
#include "params/ParametersWindow.h"
#include "shell/AppContext.h"
#include "shell/TaskWindows.h"
#include "tuning/CurrentTuningWindow.h"

void registerTaskWindows(AppContext &ctx)
{
    AppContext *c = &ctx;
    ctx.tasks.setFactory(TaskKind::CurrentTuning, [c] { return new CurrentTuningWindow(*c); });
    ctx.tasks.setFactory(TaskKind::SystemConfig, [c] { return new SystemConfigWindow(*c); });
    ctx.tasks.setFactory(TaskKind::ErrCheck, [c] { return new ErrCheckWindow(*c); });
    ctx.tasks.setFactory(TaskKind::Parameters, [c] { return new ParametersWindow(*c); });
}
