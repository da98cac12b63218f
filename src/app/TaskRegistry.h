#pragma once

struct AppContext;

// Gives the task-window rule a factory for each task window.
void registerTaskWindows(AppContext &ctx);
