#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-ci -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCALIBRIX_SANITIZE=ON
cmake --build build-ci -j"$(nproc)"
cd build-ci
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
