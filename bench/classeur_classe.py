#!/usr/bin/python3
"""« Ramasser »'s workbook: its size, and what opening it costs pandas,
odfpy and the package's own reader.

    bench/classeur_classe.py [--essais 30] [--lignes 42000] [--lecteurs 1,3] [--plafond 8]

Builds a class's runs as the teacher's server stores them (one input read
every millisecond, a 12-bit voltage, the recorder's times to the
microsecond), gathers them as the page's « Ramasser » does (``ramasser``,
in a process of its own), and gives classe.ods's size beside its XML's, which
is what the workbook weighed when it was stored uncompressed. Then, each in
a fresh interpreter so that its peak resident memory is its own: the
package's reader over the whole workbook, and pandas (``read_excel``, engine
odf, every sheet) and odfpy (``opendocument.load``) over workbooks of the
first 1 and 3 runs (--lecteurs). Those two hold the whole document as a
tree, a few kB a cell: the whole class (2.5 million cells) is beyond a
shared machine, so the figures per row are given; ask for it with
``--lecteurs 30``, capped at --plafond GB of address space.

BENCH_COURT=1 (or --court): 3 runs of 4,200 rows, to show that the
benchmark still works (CI). It prints figures and asserts nothing.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

PYTHON = Path(__file__).resolve().parent.parent / "python"

ENFANT = r"""
import json, resource, sys, time
sys.path.insert(0, sys.argv[1])
sorte, chemin, plafond = sys.argv[2], sys.argv[3], float(sys.argv[4])
if plafond:
    resource.setrlimit(resource.RLIMIT_AS, (int(plafond * 2**30),) * 2)
debut, processeur = time.perf_counter(), time.process_time()
if sorte == "ramasser":
    from travonel.classe import ramassage
    rendu = ramassage.ramasser(chemin, sys.argv[5])
    lignes = rendu["essais"]
elif sorte == "paquet":
    from travonel import ods
    class Compte:
        # Counts the rows as they stream by: the reader's own cost, no table kept.
        n = 0
        def append(self, rangee):
            Compte.n += 1
    ods.lire(chemin, lambda nom, k: Compte())
    lignes = Compte.n
elif sorte == "pandas":
    import pandas
    feuilles = pandas.read_excel(chemin, engine="odf", sheet_name=None)
    lignes = sum(len(f) for f in feuilles.values())
elif sorte == "odfpy":
    from odf import opendocument, table
    document = opendocument.load(chemin)
    lignes = len(document.spreadsheet.getElementsByType(table.TableRow))
duree, processeur = time.perf_counter() - debut, time.process_time() - processeur
print(json.dumps({"duree": duree, "processeur": processeur, "pic": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                  "lignes": lignes}))
"""


def mesurer(sorte, chemin, plafond=0, *autres):
    fait = subprocess.run([sys.executable, "-c", ENFANT, str(PYTHON), sorte, str(chemin), str(plafond),
                           *map(str, autres)], capture_output=True, text=True)
    if fait.returncode != 0:
        dernier = (fait.stderr.strip().splitlines() or ["?"])[-1]
        return {"echec": dernier[:120]}
    return json.loads(fait.stdout)


def salle(racine, essais, lignes):
    """The teacher's received folder: a bench per run, its header line then
    batches of rows, as the teacher's server stores them."""
    entete = {"colonnes": [{"entree": "ead0", "nom": "u", "unite": "V"}], "periode": 0.001, "chrono": None,
              "date": "2026-01-01T08:00:00+00:00"}
    alea = random.Random(1)
    for p in range(essais):
        dossier = racine / f"poste{p + 1:02d}"
        dossier.mkdir(parents=True)
        ident = "20260101-080000-000000"
        (dossier / f"{ident}.json").write_text(json.dumps(
            {"poste": dossier.name, "id": ident, "nom": "charge", "etat": "termine", "fin": {"etat": "termine"}}))
        brut = alea.randrange(4096)
        with open(dossier / f"{ident}.jsonl", "w") as f:
            f.write(json.dumps(entete) + "\n")
            for debut in range(0, lignes, 1000):
                lot = []
                for k in range(debut, min(debut + 1000, lignes)):
                    brut = min(4095, max(0, brut + alea.randint(-4, 4)))
                    lot.append([round(k * 0.001 + alea.randrange(9) * 1e-6, 6), brut * 10 / 4096 - 5])
                f.write(json.dumps({"n": debut, "mesures": lot}) + "\n")


def ligne(quoi, m):
    if "echec" in m:
        print(f"{quoi:<44} échec : {m['echec']}")
    else:
        print(f"{quoi:<44} {m['duree']:>7.1f}s {m['processeur']:>7.1f}s {m['pic'] / 1024:>8.0f} MB "
              f"{m['lignes']:>9}")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--essais", type=int, default=30)
    p.add_argument("--lignes", type=int, default=42_000)
    p.add_argument("--lecteurs", default="1,3", help="numbers of runs the workbooks pandas and odfpy open hold")
    p.add_argument("--plafond", type=float, default=8, help="address space of pandas and odfpy, GB")
    p.add_argument("--court", action="store_true", help="3 runs of 4,200 rows (CI; or BENCH_COURT=1)")
    o = p.parse_args()
    if o.court or os.environ.get("BENCH_COURT"):
        o.essais, o.lignes, o.lecteurs = 3, 4_200, "1,3"
    tailles = sorted({min(int(n), o.essais) for n in o.lecteurs.split(",")})
    from travonel.classe import ramassage

    with tempfile.TemporaryDirectory(prefix="banc-classeur-") as dossier:
        dossier = Path(dossier)
        salle(dossier / "salle", o.essais, o.lignes)
        print(f"{o.essais} runs of {o.lignes} rows (1 input), « Ramasser » then opening classe.ods; "
              f"each measure in a fresh interpreter")
        print(f"{'measure':<44} {'time':>8} {'CPU':>8} {'peak RSS':>11} {'rows':>9}")
        ligne("« Ramasser » (folder and classe.ods): runs", mesurer("ramasser", dossier / "salle", 0, dossier / "r"))
        classeur = dossier / "r" / "classe.ods"
        with zipfile.ZipFile(classeur) as z:
            xml = z.getinfo("content.xml")
        print(f"classe.ods: {classeur.stat().st_size / 1e6:.1f} MB; its XML {xml.file_size / 1e6:.1f} MB "
              f"(what it weighed stored), {xml.file_size / xml.compress_size:.0f} times its deflated size")
        ligne("package's reader (ods.lire), whole", mesurer("paquet", classeur))
        runs = [(d.name, next(d.glob("*.ods"))) for d in sorted((dossier / "r").iterdir()) if d.is_dir()]
        mesures = {}
        for n in tailles:
            partiel = classeur if n == o.essais else dossier / f"classe-{n}.ods"
            if n != o.essais:
                ramassage.assembler_classeur(runs[:n], [["poste"]] + [[nom] for nom, _ in runs[:n]], partiel)
            for sorte in ("pandas", "odfpy"):
                mesures[sorte, n] = m = mesurer(sorte, partiel, o.plafond)
                ligne(f"{sorte}, {n} run{'s' if n > 1 else ''} ({n * o.lignes} rows)", m)
        # What a row adds (between the two smallest workbooks that opened),
        # and from it an estimate for the whole class.
        for sorte in ("pandas", "odfpy"):
            ouverts = [n for n in tailles if "echec" not in mesures[sorte, n]]
            if len(ouverts) < 2 or o.essais in ouverts:
                continue
            a, b = mesures[sorte, ouverts[0]], mesures[sorte, ouverts[1]]
            rangs = (ouverts[1] - ouverts[0]) * o.lignes
            cpu, pic = (b["processeur"] - a["processeur"]) / rangs, (b["pic"] - a["pic"]) * 1024 / rangs
            tout = o.essais * o.lignes
            print(f"{sorte}: {cpu * 1e6:.0f} µs of CPU and {pic / 1e3:.1f} kB of memory a row; for the whole "
                  f"class (estimated, not run) about {a['processeur'] + cpu * (tout - ouverts[0] * o.lignes):.0f} s "
                  f"of CPU and {(a['pic'] * 1024 + pic * (tout - ouverts[0] * o.lignes)) / 1e9:.1f} GB")


if __name__ == "__main__":
    sys.path.insert(0, str(PYTHON))
    main()
