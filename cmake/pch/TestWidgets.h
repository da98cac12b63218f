// Precompiled once per build for the test programs with windows.
#pragma once
#include "Test.h"
#include "Widgets.h"
