#!/usr/bin/env bash
# Builds the optimised library and runs the quoted-printable benchmark: QuotedPrintableSink
# beside Perl's MIME::QuotedPrint and a plain copy, on 64 MiB of German and of Russian text.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build/release --target letterdove_qp_bench > /dev/null
exec taskset -c 0 build/release/bench/letterdove_qp_bench "${1:-64}"
