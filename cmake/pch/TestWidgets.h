// Precompiled once per build for the test programs with windows.
#pragma once
#include "Widgets.h"
#include "Test.h"
