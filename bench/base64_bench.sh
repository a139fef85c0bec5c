#!/usr/bin/env bash
# Builds the optimised library and runs the composer benchmark: EncodeFileBase64 beside
# coreutils' "base64 -w 76" on a 64 MiB file, and a message with that file attached composed
# into a discarding sink (time and peak resident memory).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build/release --target letterdove_compose_bench > /dev/null
exec taskset -c 0 build/release/bench/letterdove_compose_bench "${1:-64}"
