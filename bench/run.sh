#!/usr/bin/env bash
# Start-up benchmark of the simulated travonel against static C references.
# Usage: bench/run.sh [RUNS]   (after cmake --build build; default 500 runs)
# BENCH_COURT=1: a few runs, to show that the benchmark still works (CI);
# BENCH_BUILD: the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD:-build}"
runs="${1:-500}"
[ -n "${BENCH_COURT:-}" ] && runs=5
out="$build/bench"
prog="$build/carte_simulee/travonel"
for f in "$prog" "$out/rien" "$out/pause_ligne" "$out/bench"; do
    [ -x "$f" ] || { echo "$f missing: build first (cmake -S . -B build && cmake --build build)" >&2; exit 2; }
done
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "== nea 0 against a no-op"
"$out/bench" "$runs" "$out/rien" -- "$prog" nea 0
echo "== ead 1 against a 1 ms sleep and one write"
CARTE_SIMULEE=30D=02 "$out/bench" "$runs" "$out/pause_ligne" -- "$prog" ead 1
