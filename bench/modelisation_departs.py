#!/usr/bin/env python3
"""What finding the starting values costs against the fit itself.

Usage: python3 bench/modelisation_departs.py [REPEATS]   (3 by default)
BENCH_COURT=1: 1,000 and 100,000 points, once (CI).

For a charge and an exponential of 1,000, 100,000 and 1,000,000 noisy
points: the median time of the starting values, of the fit from them
(curve_fit, as modeliser calls it) and of modeliser whole, and the ratio
starts / fit, in processor time. Goal: the starts cost at most as much as
the fit.
"""

import os
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import numpy as np  # noqa: E402

from travonel import modelisation  # noqa: E402

CAS = {
    "charge": (lambda t: 4.2 * (1 - np.exp(-t / 0.25)) + 0.3, modelisation._depart_charge(0.0),
               modelisation._charge(0.0)),
    "exponentielle": (lambda t: 3 * np.exp(-t / 0.7) + 0.2, modelisation._depart_exponentielle,
                      modelisation._exponentielle),
}


def chrono(fonction):
    # Processor time: a machine shared with other work inflates it less
    # than the wall clock (it counts every thread of the process).
    debut = time.process_time()
    resultat = fonction()
    return time.process_time() - debut, resultat


def main():
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    tailles = (1_000, 100_000, 1_000_000)
    if os.environ.get("BENCH_COURT"):
        repetitions, tailles = 3, (1_000, 100_000)
    optimize = modelisation._scipy_optimize()
    # Warm-up: the first call pays for imports and caches.
    modelisation.ajuster(np.linspace(0, 1, 50), np.exp(-np.linspace(0, 1, 50)), "charge", "u")
    print(f"{'model':<14} {'points':>9} {'starts':>9} {'fit':>9} {'modeliser':>10} {'starts/fit':>11}")
    for nom, (vraie, depart, fonction) in CAS.items():
        for n in tailles:
            t = np.linspace(0, 3, n)
            y = vraie(t) + np.random.default_rng(1).normal(0, 0.01, n)
            departs, ajustements, entiers = [], [], []
            for _ in range(repetitions):
                d, p0 = chrono(lambda: depart(t, y))
                a, _ = chrono(lambda: modelisation._ajuster(optimize, fonction, t, y, p0,
                                                            modelisation._Travail(modelisation.TRAVAIL_MAX)))
                m, _ = chrono(lambda: modelisation.ajuster(t, y, nom, "u"))
                departs.append(d)
                ajustements.append(a)
                entiers.append(m)
            d, a, m = (statistics.median(x) for x in (departs, ajustements, entiers))
            print(f"{nom:<14} {n:>9} {d * 1000:>7.1f}ms {a * 1000:>7.1f}ms {m * 1000:>8.1f}ms {d / a:>11.3f}")


if __name__ == "__main__":
    main()
