#!/usr/bin/env bash
# The lab page's free fall timed again and again while eight `yes` processes
# keep the machine busy: how many falls come through, how many are marked,
# and that no g off by more than 1 % is ever shown as sound. A measurement of
# what a busy machine does to the recorder, so a benchmark, not a test.
# Usage: bench/labo_sous_charge.sh [FALLS]   (after cmake --build build;
# default 20 falls). BENCH_COURT=1: 4 falls, to show that it still works
# (CI); BENCH_BUILD: the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD:-build}"
chutes="${1:-20}"
[ -n "${BENCH_COURT:-}" ] && chutes=4
[ -x "$build/carte_simulee/travonel_acquisition" ] || {
  echo "$build/carte_simulee/travonel_acquisition missing: build first (cmake -S . -B build && cmake --build build)" >&2
  exit 2
}
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the load"
TRAVONEL_SOUS_CHARGE=1 TRAVONEL_CHUTES="$chutes" TRAVONEL_DOSSIER="$PWD/$build/carte_simulee" \
  TRAVONEL_GRAPHIQUE="$PWD/$build/labo/graphique" MPLBACKEND=Agg PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -m pytest -q -s -p no:cacheprovider python/tests/test_labo_sous_charge.py
