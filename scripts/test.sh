#!/usr/bin/env bash
# Installs what is needed, builds vorbell and runs every test:
#   - unit tests in a Debug build under AddressSanitizer + UndefinedBehaviorSanitizer,
#     the viewport's pixel tests among them (in a virtual X server, xvfb-run -a),
#   - a Release build of the benchmarks, so they keep compiling, with the
#     test-drive tests, which must give the same bits as the Debug build,
#   - a short run of each libFuzzer target (FUZZ_SECONDS per target, 0 skips).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORBELL_SANITIZE=ON
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build/asan --output-on-failure -j "$jobs"

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBELL_TESTS=OFF -DVORBELL_BENCH=ON \
    -DVORBELL_DRIVE_TESTS=ON
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
