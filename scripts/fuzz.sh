#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given seconds
# on its seed corpus in fuzz/corpus/<target>. Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
if [ "$seconds" = "0" ]; then
    exit 0
fi

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORBELL_TESTS=OFF -DVORBELL_FUZZ=ON
cmake --build build/fuzz -j "$(nproc)"

for src in fuzz/*_fuzz.cpp; do
    [ -e "$src" ] || continue
    name=$(basename "$src" .cpp)
    work="build/fuzz/corpus-$name"
    mkdir -p "$work"
    seeds="fuzz/corpus/$name"
    echo "fuzzing $name for ${seconds}s"
    "build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        "$work" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} 2>&1 | tail -n 15
done
