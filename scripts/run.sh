#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program with COM1 mapped
# to the simulated drive.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALIBRIX_TESTS=OFF -DCALIBRIX_BENCH=OFF
cmake --build build-run -j"$(nproc)"
exec ./build-run/src/app/calibrix --simulated-drive "$@"
