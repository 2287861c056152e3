#!/usr/bin/env python3
"""Cost of Carte.ead against a bare subprocess.run of the same program.

Usage: python3 bench/python_ead.py [RUNS] [FOLDER]   (FOLDER: build/carte_simulee)
BENCH_COURT=1: a few runs, to show that the benchmark still works (CI);
BENCH_BUILD: the build folder whose carte_simulee/ is the default FOLDER.

Both run `travonel ead 1` on the simulated card, alternately so that the
machine's drift hits both alike; prints min/median/max and the ratio of
medians. The bare call is the least a caller can do: run, capture, no parsing.
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
from travonel import Carte  # noqa: E402


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    if os.environ.get("BENCH_COURT"):
        runs = 5
    defaut = Path(os.environ.get("BENCH_BUILD", "build")) / "carte_simulee"
    dossier = Path(sys.argv[2] if len(sys.argv) > 2 else defaut).resolve()
    env = {**os.environ, "CARTE_SIMULEE": "30D=02,30C=00", "LC_ALL": "C"}
    programme = str(dossier / "travonel")
    carte = Carte(dossier, env={"CARTE_SIMULEE": "30D=02,30C=00"})

    def nu():
        return subprocess.run([programme, "ead", "1"], capture_output=True, env=env).stdout

    def paquet():
        return carte.ead(1)

    assert nu() == b"0.512000000000000011\r\n" and paquet() == 0.512
    temps = {nu: [], paquet: []}
    for _ in range(20):  # warm up
        nu(), paquet()
    for _ in range(runs):
        for f in (nu, paquet):
            debut = time.perf_counter_ns()
            f()
            temps[f].append((time.perf_counter_ns() - debut) / 1000)
    print(f"machine: {os.cpu_count()} cores, Python {sys.version.split()[0]}, {runs} runs each")
    for nom, f in (("subprocess.run", nu), ("Carte.ead", paquet)):
        t = sorted(temps[f])
        print(f"{nom:16} min {t[0]:7.0f}  median {statistics.median(t):7.0f}  max {t[-1]:8.0f} us")
    ratio = statistics.median(temps[paquet]) / statistics.median(temps[nu])
    print(f"ratio of medians {ratio:.3f}")


if __name__ == "__main__":
    main()
