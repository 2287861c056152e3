#!/usr/bin/python3
"""Time to print the lab page's report (« Compte rendu ») of a long run: from
the click on the button to the PDF in hand, in headless Chromium.

    /usr/bin/python3 bench/labo_compte_rendu.py [--court] [--lignes 600000] [--fois 5] [--pdf FICHIER]

A finished run of --lignes rows (ten minutes at 1 kHz, two inputs: the
charge of a capacitor) is written straight into the folder of a
travonel_labo server (bench/commun), which the page opens. Each time, the
page's button is clicked from a script that notes performance.now() and is
answered when the page calls the browser's print (the report then made:
the chart drawn again at print resolution, the tables); the print itself
is Chromium's own, Page.printToPDF, the PDF that the print dialog's
« Enregistrer au format PDF » writes. The first report also loads the
frame that draws the chart: it is shown apart.

--court (or BENCH_COURT=1): 20,000 rows, three reports (CI).
BENCH_BUILD names the build folder (build). A benchmark: it prints figures
and asserts nothing.
"""

import argparse
import base64
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


DEPOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(DEPOT / "bench"))

from commun.grand_essai import ecrire_grand_essai  # noqa: E402
from commun.labo import Serveur, percentile  # noqa: E402
from aides import attendre, chromium  # noqa: E402


def navigateur(profil):
    return chromium(profil)


def pages(pdf):
    infos = subprocess.run(["pdfinfo", "-"], input=pdf, capture_output=True, check=True).stdout.decode()
    return int(re.search(r"^Pages:\s+(\d+)", infos, re.M).group(1))


def un_compte_rendu(pilote):
    """(ms to the report made and print called, ms of the print to PDF, the PDF)."""
    pilote.set_script_timeout(120)
    prepare = pilote.execute_async_script("""
        const fini = arguments[0];
        const t0 = performance.now();
        window.print = () => fini(performance.now() - t0);
        document.getElementById("rapport-imprimer").click();""")
    t0 = time.perf_counter()
    pdf = base64.b64decode(pilote.execute_cdp_cmd("Page.printToPDF", {"printBackground": True,
                                                                       "preferCSSPageSize": True})["data"])
    return prepare, (time.perf_counter() - t0) * 1000, pdf


def main():
    parseur = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parseur.add_argument("--lignes", type=int, default=600_000)
    parseur.add_argument("--fois", type=int, default=5, help="reports measured after the first")
    parseur.add_argument("--pdf", type=Path, help="keep the last report's PDF there, to look at")
    parseur.add_argument("--court", action="store_true", help="20,000 rows, three reports (CI; or BENCH_COURT=1)")
    args = parseur.parse_args()
    if args.court or os.environ.get("BENCH_COURT"):
        args.lignes, args.fois = 20_000, 2
    construit = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    if not os.environ.get("TRAVONEL_GRAPHIQUE") and (construit / "labo" / "graphique").is_dir():
        os.environ["TRAVONEL_GRAPHIQUE"] = str(construit / "labo" / "graphique")
    with tempfile.TemporaryDirectory() as temporaire:
        base = Path(temporaire)
        ecrire_grand_essai(base / "essais", args.lignes)
        serveur = Serveur(construit / "carte_simulee", base / "essais", DEPOT / "python/travonel/labo/page")
        pilote = None
        try:
            pilote = navigateur(base / "profil")
            serveur.entrer(pilote)
            # The page opens the newest run by itself: the long one, drawn whole.
            attendre(lambda: pilote.execute_script(f"""return document.body.dataset.pret === "1"
                && document.getElementById("graphique").dataset.points === "{args.lignes}"
                && !document.getElementById("rapport-imprimer").closest("[hidden]");"""),
                     "la page n'a pas ouvert l'essai", 300)
            premier = un_compte_rendu(pilote)
            mesures = [un_compte_rendu(pilote) for _ in range(args.fois)]
            if args.pdf:
                args.pdf.write_bytes(mesures[-1][2])
            totaux = [p + i for p, i, _ in mesures]
            print(f"compte rendu d'un essai de {args.lignes} lignes, {args.fois} fois après le premier")
            print(f"{'':<24} {'médiane ms':>10} {'p95 ms':>8} {'max ms':>8}")
            for titre, valeurs in (("rapport prêt (clic)", [p for p, _, _ in mesures]),
                                   ("impression en PDF", [i for _, i, _ in mesures]),
                                   ("clic → PDF", totaux)):
                print(f"{titre:<24} {statistics.median(valeurs):>10.0f} {percentile(valeurs, 95):>8.0f} "
                      f"{max(valeurs):>8.0f}")
            print(f"premier compte rendu (cadre du graphique chargé) : {premier[0] + premier[1]:.0f} ms "
                  f"({premier[0]:.0f} + {premier[1]:.0f})")
            print(f"PDF : {pages(mesures[-1][2])} pages, {len(mesures[-1][2]) / 1024:.0f} Kio ; objectif ≤ 3000 ms "
                  f"clic → PDF (médiane {statistics.median(totaux):.0f} ms)", flush=True)
        finally:
            if pilote is not None:
                pilote.quit()
            serveur.arreter()


if __name__ == "__main__":
    main()
