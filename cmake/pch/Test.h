// Precompiled once per build for the test programs without windows.
#pragma once
#include "Core.h"
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
