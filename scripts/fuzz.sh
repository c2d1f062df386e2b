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
    rss=4096
    timeout=10
    extra=()
    if [ "$name" = project_fuzz ]; then
        # The small project files of the tests are its seeds; one input may
        # open a whole track in the editor, drive it and export it, within
        # 60 s and 2 GB (a seed takes about 3 s and 600 MB on a quiet machine
        # and over 10 s on a busy one; the limit is there to catch a hang).
        # note: the grand prix and the hill climb take 7-33 s each in this
        # instrumented build, so they stay out; mutations of the kart and the
        # figure eight reach the same code. The process-wide caches grow with
        # new textures, which would make libFuzzer run nearly every input
        # twice to look for leaks; the unit tests look for leaks instead.
        seeds="build/fuzz/seeds-$name"
        rm -rf "$seeds"
        mkdir -p "$seeds"
        cp tests/data/kart.vorbell tests/data/figure_eight.vorbell tests/data/hostile/*.vorbell "$seeds"/
        rss=2048
        timeout=60
        extra=(-dict=fuzz/project_fuzz.dict -detect_leaks=0)
    fi
    echo "fuzzing $name for ${seconds}s"
    "build/fuzz/$name" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" -print_final_stats=1 \
        "${extra[@]}" "$work" ${seeds:+$( [ -d "$seeds" ] && echo "$seeds")} 2>&1 | tail -n 15
done
