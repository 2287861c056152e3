#!/usr/bin/env bash
# Benchmark of photogate timing (travonel_acquisition --chrono) on the
# simulated card (after cmake --build build). Prints: the passes per second
# and the worst gap between two passes, with a fixed card and with a model,
# and the processor time the watch takes, with and without --resolution;
# then the time from an edge of a model (at a known instant of the real-time
# clock) to its row on the pipe (bench/latence_front.cpp).
# Usage: bench/chrono.sh [SECONDS] [EDGES]   (default 5 s per watch, 200 edges)
# BENCH_COURT=1: every measure once, briefly, to show that the benchmark
# still works (CI); BENCH_BUILD: the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD:-build}"
secondes="${1:-5}" fronts="${2:-200}"
[ -n "${BENCH_COURT:-}" ] && secondes=0.2 fronts=6
out="$build/bench"
acq="$build/carte_simulee/travonel_acquisition"
for f in "$acq" "$out/processeur" "$out/latence_front"; do
    [ -x "$f" ] || { echo "$f missing: build first (cmake -S . -B build && cmake --build build)" >&2; exit 2; }
done
export LC_ALL=C
unset CARTE_SIMULEE_TRACE
travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT
printf 'eb0 = carre(1, 10)\n' >"$travail/carre.txt"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"

# One watch: its summary, and the wall and processor time it took.
veille() {
    local titre="$1" carte="$2"
    shift 2
    read -r mur cpu < <(CARTE_SIMULEE="$carte" "$out/processeur" "$travail/fronts.csv" \
        "$acq" --chrono -d "${secondes}s" "$@" 2>"$travail/bilan")
    bilan=$(sed 's/^travonel_acquisition : //' "$travail/bilan")
    echo "$titre: $bilan; processor $(awk -v c="$cpu" -v m="$mur" 'BEGIN { printf "%.0f", 100 * c / m }') % of one core"
}

echo "== passes per second and worst gap, ${secondes} s each (as run here: real-time priority if granted)"
veille "fixed card, eb0" "304=00" eb0
veille "fixed card, eb0 and eb8" "304=00,314=00" eb0 eb8
veille "model (10 Hz square), eb0" "modele:$travail/carre.txt" eb0
veille "model, --resolution 100us" "modele:$travail/carre.txt" --resolution 100us eb0
veille "model, --resolution 1ms" "modele:$travail/carre.txt" --resolution 1ms eb0
if command -v setpriv >/dev/null && command -v prlimit >/dev/null && [ -z "${BENCH_COURT:-}" ]; then
    export CARTE_SIMULEE="modele:$travail/carre.txt"
    read -r mur cpu < <(prlimit --rtprio=0 -- setpriv --bounding-set=-sys_nice --inh-caps=-all -- \
        "$out/processeur" "$travail/fronts.csv" "$acq" --chrono -d "${secondes}s" eb0 2>"$travail/bilan")
    unset CARTE_SIMULEE
    echo "model, ordinary priority: $(sed 's/^travonel_acquisition : //' "$travail/bilan"); processor $(awk -v c="$cpu" -v m="$mur" 'BEGIN { printf "%.0f", 100 * c / m }') % of one core"
fi

echo "== from an edge of the model to its row, $fronts edges of a 10 Hz square"
"$out/latence_front" "$acq" "$travail" "$fronts" 10 2>"$travail/bilan" || { cat "$travail/bilan" >&2; exit 1; }
sed 's/^travonel_acquisition : /summary: /' "$travail/bilan"
