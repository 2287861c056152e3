#!/usr/bin/env bash
# Benchmark of the recorder's real-time priority under load: 8 other
# processes keep the processors busy, and travonel_acquisition (simulated
# card) runs a series at 1 ms and a photogate watch, once at the ordinary
# priority (real-time taken away: rtprio limit 0, no cap_sys_nice) and once
# as run here (real-time when granted: root, or the package's cap_sys_nice).
# Prints, from each run's JSON summary: the priority it had, the worst
# lateness and the slots skipped of the series, the passes per second and
# the worst gap of the watch.
# Usage: bench/priorite.sh [SECONDS]   (default 5 s per run)
# BENCH_COURT=1: each run briefly, to show that the benchmark still works
# (CI); BENCH_BUILD: the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD:-build}"
secondes="${1:-5}"
[ -n "${BENCH_COURT:-}" ] && secondes=0.3
acq="$build/carte_simulee/travonel_acquisition"
[ -x "$acq" ] || { echo "$acq missing: build first (cmake -S . -B build && cmake --build build)" >&2; exit 2; }
export LC_ALL=C
unset CARTE_SIMULEE_TRACE
travail=$(mktemp -d)
charge=()
finir() {
    for p in "${charge[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${charge[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$travail"
}
trap finir EXIT
printf 'eb0 = carre(1, 10)\nead1 = 0.5\n' >"$travail/modele.txt"
export CARTE_SIMULEE="modele:$travail/modele.txt"

# One figure of a one-line JSON object: the raw text after "cle":.
champ() { grep -o "\"$1\":[^,}]*" <<<"$2" | head -n1 | cut -d: -f2-; }
priorite() { grep -o '"priorite":{[^}]*}' <<<"$1" | sed 's/"priorite"://'; }

ordinaire() {
    if command -v setpriv >/dev/null && command -v prlimit >/dev/null; then
        prlimit --rtprio=0 -- setpriv --bounding-set=-sys_nice --inh-caps=-all -- "$@"
    else
        "$@"
    fi
}

mesurer() {
    local titre="$1" comment="$2"
    local serie chrono
    serie=$($comment "$acq" -f json -p 1ms -d "${secondes}s" eb0 2>/dev/null | tail -n1)
    chrono=$($comment "$acq" -f json --chrono -d "${secondes}s" eb0 2>/dev/null | tail -n1)
    echo "$titre, series at 1 ms: priority $(priorite "$serie"), $(champ mesures "$serie") rows," \
         "$(champ en_retard "$serie") late, worst lateness $(champ retard_maximal "$serie") s," \
         "$(champ sautees "$serie") slots skipped"
    echo "$titre, photogate watch: priority $(priorite "$chrono"), $(champ passages_par_seconde "$chrono")" \
         "passes per second, worst gap $(champ ecart_maximal "$chrono") s"
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load before $(cut -d' ' -f1-3 /proc/loadavg)"
for _ in 1 2 3 4 5 6 7 8; do
    sh -c 'while :; do :; done' &
    charge+=($!)
done
sleep 0.5
echo "== under a load of 8 busy processes, ${secondes} s per run"
mesurer "ordinary" ordinaire
mesurer "as run here" ""
