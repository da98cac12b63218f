#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The sanitizer build is made with clang, which install-deps.sh installs: at
# -O0 with both sanitizers it compiles this tree in about 60 % of GCC's time.
# A compiler named in CXX is used instead; the program's own build (run.sh,
# the Debian package) stays with the system's default compiler.
compiler=()
if [ -z "${CXX:-}" ] && command -v clang++ >/dev/null; then
  compiler=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)
fi
cmake -S . -B build-ci -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCALIBRIX_SANITIZE=ON "${compiler[@]}"
cmake --build build-ci -j"$(nproc)"
cd build-ci
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$(nproc)"
