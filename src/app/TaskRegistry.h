#pragma once

struct AppContext;
class TuningSession;

// Gives the task-window rule a factory for each task window.
// Current Tuning gets `tuning`, the session's captures.
void registerTaskWindows(AppContext &ctx, TuningSession &tuning);
// The same with the session of the context, made when first asked for.
void registerTaskWindows(AppContext &ctx);
