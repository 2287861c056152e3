#!/usr/bin/env python3
"""Writing and reading a series as .ods: time, and peak memory at two sizes.

Usage: python3 bench/fichiers_ods.py [ROWS]   (200000 by default)
BENCH_COURT=1: 20,000 rows, to show that the benchmark still works (CI).

Each measure runs in a fresh interpreter, so that its peak resident memory
(ru_maxrss) is its own. The writer is fed by a generator of rows, as the lab
server streams a run's file: its memory must not grow with the rows. The
reader builds the series, whose arrays do grow with them (32 bytes a row
here): what counts is the bytes a row costs beyond them. odfpy, the former way, is timed on a
tenth of the rows for comparison.

Goal: 200,000 rows × 4 columns written in under 2 s, read back in under 3 s.
"""

import os
import subprocess
import sys
import tempfile
from pathlib import Path

PYTHON = Path(__file__).resolve().parent.parent / "python"

ENFANT = r"""
import math, resource, sys, time
sys.path.insert(0, sys.argv[1])
import travonel
from travonel import ods
sorte, chemin, lignes = sys.argv[2], sys.argv[3], int(sys.argv[4])

def rangees():
    yield ["temps (s)", "u_C (V)", "u_R (V)", "i (A)"]
    for k in range(lignes):
        t = k * 0.001
        u = 1 - math.exp(-t / 0.5)
        yield [t, u, 1 - u, (1 - u) / 1000]

avant = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
debut, processeur = time.perf_counter(), time.process_time()
if sorte == "ecrire":
    ods.ecrire(chemin, [("mesures", rangees())])
elif sorte == "lire":
    serie = travonel.ouvrir(chemin)
    assert len(serie) == lignes, len(serie)
elif sorte == "odfpy_ecrire":
    from odf import opendocument, table, text
    document = opendocument.OpenDocumentSpreadsheet()
    feuille = table.Table(name="mesures")
    for r in rangees():
        rangee = table.TableRow()
        for v in r:
            if isinstance(v, str):
                c = table.TableCell(valuetype="string")
                c.addElement(text.P(text=v))
            else:
                c = table.TableCell(valuetype="float", value=repr(v))
            rangee.addElement(c)
        feuille.addElement(rangee)
    document.spreadsheet.addElement(feuille)
    document.save(chemin)
elif sorte == "odfpy_lire":
    from odf import opendocument, table
    document = opendocument.load(chemin)
    n = len(document.spreadsheet.getElementsByType(table.TableRow))
    assert n == lignes + 1, n
duree, processeur = time.perf_counter() - debut, time.process_time() - processeur
print(duree, processeur, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, avant)
"""


def mesurer(sorte, chemin, lignes):
    fait = subprocess.run([sys.executable, "-c", ENFANT, str(PYTHON), sorte, str(chemin), str(lignes)],
                          capture_output=True, text=True, check=True)
    duree, processeur, pic, depart = fait.stdout.split()
    return float(duree), float(processeur), int(pic), int(depart)


def main():
    lignes = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
    if os.environ.get("BENCH_COURT"):
        lignes = 20_000
    with tempfile.TemporaryDirectory(prefix="banc-ods-") as dossier:
        print(f"{lignes} rows × 4 columns")
        # Wall time, and the processor time, which a busy machine inflates less.
        print(f"{'measure':<34} {'time':>8} {'CPU':>8} {'peak RSS':>10} {'at start':>10}")
        resultats = {}
        for n in (lignes // 4, lignes):
            chemin = Path(dossier) / f"s{n}.ods"
            for sorte in ("ecrire", "lire"):
                duree, processeur, pic, depart = mesurer(sorte, chemin, n)
                resultats[sorte, n] = (duree, pic, depart)
                print(f"{sorte + ' ' + str(n) + ' rows':<34} {duree:>7.2f}s {processeur:>7.2f}s {pic:>7} KiB "
                      f"{depart:>7} KiB")
            if n == lignes:
                print(f"{'file size':<34} {chemin.stat().st_size // 1024:>23} KiB")
        petit, grand = lignes // 4, lignes
        ecart = resultats["ecrire", grand][1] - resultats["ecrire", petit][1]
        print(f"writer: peak RSS {ecart:+d} KiB from {petit} to {grand} rows (flat: a few hundred KiB at most)")
        par_ligne = (resultats["lire", grand][1] - resultats["lire", petit][1]) * 1024 / (grand - petit)
        print(f"reader: {par_ligne:.0f} bytes a row (the series' own arrays: 4 columns × 8 bytes; "
              "the rows are kept by columns as they are read)")
        dixieme = max(lignes // 10, 1000)
        chemin = Path(dossier) / "odfpy.ods"
        for sorte in ("odfpy_ecrire", "odfpy_lire"):
            duree, processeur, pic, depart = mesurer(sorte, chemin, dixieme)
            print(f"{sorte + ' ' + str(dixieme) + ' rows':<34} {duree:>7.2f}s {processeur:>7.2f}s {pic:>7} KiB "
                  f"{depart:>7} KiB")


if __name__ == "__main__":
    main()
