#!/usr/bin/env bash
# Benchmark of travonel_acquisition on the simulated card (after cmake --build
# build). Prints: the rate at the shortest period against the rate one
# conversion allows and against a shell loop of one-shot runs; the lateness
# of each scan at 10 ms over 1000 scans (with and without real-time
# priority); the peak memory of a long and a short series.
# Usage: bench/acquisition.sh [SCANS_AT_SHORTEST]   (default 3000)
# BENCH_COURT=1: every measure once on a few scans, to show that the
# benchmark still works (CI); BENCH_BUILD: the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BENCH_BUILD:-build}"
n_rapide="${1:-3000}" boucle=300 n_retard=1000 n_long=20000
[ -n "${BENCH_COURT:-}" ] && n_rapide=50 boucle=5 n_retard=20 n_long=200
out="$build/bench"
acq="$build/carte_simulee/travonel_acquisition"
unique="$build/carte_simulee/travonel"
for f in "$acq" "$unique" "$out/cout_conversion" "$out/pic_memoire"; do
    [ -x "$f" ] || { echo "$f missing: build first (cmake -S . -B build && cmake --build build)" >&2; exit 2; }
done
export CARTE_SIMULEE=30D=02,30C=00 LC_ALL=C
unset CARTE_SIMULEE_TRACE

# Statistics of the rows of a CSV series: rate, and each scan's lateness
# against its slot (a row's time is that of its first reading). Slots follow
# the program's rule: the next one, unless a stall of a whole period made it
# skip to the latest slot due.
stats() {
    python3 - "$@" <<'PY'
import sys
fichier, periode = sys.argv[1], float(sys.argv[2])
temps = [float(l.split(',')[0]) * 1e6 for l in open(fichier).read().splitlines()[1:]]
retards, creneau = [], -1
for t in temps:
    prevu = (creneau + 1) * periode
    retards.append(t - prevu)
    creneau = int(t // periode) if t - prevu >= periode else creneau + 1
retards.sort()
def q(p): return retards[min(len(retards) - 1, int(p * len(retards)))]
debit = (len(temps) - 1) / ((temps[-1] - temps[0]) / 1e6)
print(f"{len(temps)} {debit:.1f} {q(0.5):.0f} {q(0.99):.0f} {retards[-1]:.0f}")
PY
}

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== one analog input at the shortest period"
message=$("$acq" -p 1us ead0 2>&1 || true)
minimum=$(sed -n 's/.*possible pour ces entrées est \([0-9]*,[0-9]*\) ms.*/\1/p' <<<"$message" | tr , .)
[ -n "$minimum" ] || { echo "no shortest period in: $message" >&2; exit 1; }
c1=$("$out/cout_conversion" 2000)
"$acq" -p "${minimum}ms" -n "$n_rapide" ead0 >"$out/rapide.csv" 2>"$out/rapide.err"
c2=$("$out/cout_conversion" 2000)
read -r lignes debit _ _ _ < <(stats "$out/rapide.csv" "$(python3 -c "print($minimum*1000)")")
python3 - "$minimum" "$c1" "$c2" "$debit" "$lignes" <<'PY'
import sys
minimum, c1, c2, debit, n = map(float, sys.argv[1:])
cout = (c1 + c2) / 2
print(f"shortest period {minimum:.3f} ms; one conversion {cout:.1f} µs (before {c1:.1f}, after {c2:.1f})")
print(f"{n:.0f} scans at {debit:.1f} scans/s; the conversion allows {1e6/cout:.1f}/s: ratio {debit*cout/1e6:.3f}")
PY
cat "$out/rapide.err"

echo "== a shell loop of 'travonel ead 0', one run per point"
debut=$(date +%s.%N)
for ((i = 0; i < boucle; i++)); do "$unique" ead 0 >/dev/null; done
fin=$(date +%s.%N)
python3 -c "d=($fin-$debut); r=$boucle/d; print(f'{$boucle} runs in {d:.3f} s: {r:.1f} points/s; travonel_acquisition: {$debit/r:.2f} times as fast')"

echo "== lateness at 10 ms over $n_retard scans (µs against each scan's slot)"
"$acq" -p 10ms -n "$n_retard" ead0 >"$out/retard.csv" 2>"$out/retard.err"
read -r _ _ med p99 max < <(stats "$out/retard.csv" 10000)
echo "as run here (real-time priority if granted): median $med, p99 $p99, max $max"
cat "$out/retard.err"
if command -v setpriv >/dev/null && command -v prlimit >/dev/null; then
    prlimit --rtprio=0 -- setpriv --bounding-set=-sys_nice --inh-caps=-all -- \
        "$acq" -p 10ms -n "$n_retard" ead0 >"$out/retard_normal.csv" 2>"$out/retard_normal.err"
    read -r _ _ med p99 max < <(stats "$out/retard_normal.csv" 10000)
    echo "ordinary priority (no CAP_SYS_NICE, rtprio 0): median $med, p99 $p99, max $max"
    cat "$out/retard_normal.err"
fi

echo "== peak memory (ru_maxrss, KiB), one analog input at the shortest period, three runs each"
# A few KiB vary from run to run (pages of the image touched or not); growth
# with the count of scans would show as tens of KiB per thousand scans.
for n in 100 "$n_long"; do
    pics=$(for i in 1 2 3; do "$out/pic_memoire" "$acq" -p "${minimum}ms" -n "$n" ead0; done | sort -n | tr '\n' ' ')
    echo "$n scans: $pics(largest last)"
done
