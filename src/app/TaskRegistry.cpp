#include "TaskRegistry.h"

#include "shell/AppContext.h"
#include "shell/TaskWindows.h"

#if __has_include("tuning/Form1.h")
#include "tuning/Form1.h"
#define CALIBRIX_HAS_TUNING 1
#endif
#if __has_include("config/Form3.h")
#include "config/Form3.h"
#define CALIBRIX_HAS_CONFIG 1
#endif
#if __has_include("faults/Form4.h")
#include "faults/Form4.h"
#define CALIBRIX_HAS_FAULTS 1
#endif
#if __has_include("params/Form5.h")
#include "params/Form5.h"
#define CALIBRIX_HAS_PARAMS 1
#endif

void registerTaskWindows(AppContext &ctx)
{
    [[maybe_unused]] AppContext *c = &ctx;
#ifdef CALIBRIX_HAS_TUNING
    ctx.tasks.setFactory(TaskKind::CurrentTuning, [c] { return new Form1(*c); });
#endif
#ifdef CALIBRIX_HAS_CONFIG
    ctx.tasks.setFactory(TaskKind::SystemConfig, [c] { return new Form3(*c); });
#endif
#ifdef CALIBRIX_HAS_FAULTS
    ctx.tasks.setFactory(TaskKind::ErrCheck, [c] { return new Form4(*c); });
#endif
#ifdef CALIBRIX_HAS_PARAMS
    ctx.tasks.setFactory(TaskKind::Parameters, [c] { return new Form5(*c); });
#endif
}
