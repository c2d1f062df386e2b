#!/usr/bin/env bash
# Installs what is needed, builds vorbell and opens its window:
#   bash scripts/run.sh [project files] [--look x,z,distance,yaw,pitch]
# Without a display the window opens on a virtual one (xvfb-run).
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"

bash "$root/scripts/install-deps.sh"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S "$root" -B "$root/build/run" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBELL_TESTS=OFF >/dev/null
cmake --build "$root/build/run" -j "$(nproc)" --target vorbell

# File arguments stay relative to where the script was started.
cd "$here"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1920x1200x24" "$root/build/run/vorbell" "$@"
fi
exec "$root/build/run/vorbell" "$@"
