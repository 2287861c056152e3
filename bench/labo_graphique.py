#!/usr/bin/python3
"""Measures the chart libraries the lab page could use, in headless Chromium:
the redraw cost with 600,000 points on the chart while 1,000 points a second
are appended, and the page's JavaScript heap once the points are there.

    /usr/bin/python3 bench/labo_graphique.py [--graphique DOSSIER] [--court]
        [--points 600000] [--duree 20] [uplot chartjs dygraphs]

The page and its script are in bench/labo_graphique/. --court (or
BENCH_COURT=1) measures 20,000 points for 2 s, to show that the benchmark
works (CI); BENCH_BUILD names the build folder (build).

--graphique: the folder of uPlot's files (default: BENCH_BUILD/labo/graphique,
else the one the lab page uses). uPlot is measured through the page's own live chart (page/graphique.js). Chart.js and dygraphs are Debian's libjs-chart.js and libjs-dygraphs.
"""

import argparse
import functools
import http.server
import json
import os
import sys
import tempfile
import threading
from pathlib import Path

ICI = Path(__file__).resolve().parent / "labo_graphique"
DEPOT = ICI.parent.parent
sys.path.insert(0, str(DEPOT / "python"))
sys.path.insert(0, str(DEPOT / "python" / "tests"))

from aides import chromium  # noqa: E402


class Gestionnaire(http.server.SimpleHTTPRequestHandler):
    dossiers = {}

    def translate_path(self, path):
        chemin = path.split("?", 1)[0]
        for prefixe, dossier in self.dossiers.items():
            if chemin.startswith(prefixe):
                return str(Path(dossier) / chemin[len(prefixe):])
        return str(ICI / chemin.lstrip("/"))

    def log_message(self, *args):
        pass


def navigateur(dossier_profil):
    # The heap is measured after a full collection: gc() exposed.
    return chromium(dossier_profil, (1100, 700), drapeaux=("--js-flags=--expose-gc",))


def tas(pilote):
    """The JavaScript heap in use after a full collection, with the typed
    arrays' backing stores, in bytes."""
    pilote.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    pilote.execute_script("window.gc && window.gc()")
    pilote.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
    # Typed arrays keep their bytes outside the heap: their backing stores
    # count too, so that no library looks lighter by where it puts its data.
    usage = pilote.execute_cdp_cmd("Runtime.getHeapUsage", {})
    return usage["usedSize"] + usage.get("backingStorageSize", 0)


def resultat(pilote, script, delai):
    """What the page's promise (script) gives, within delai seconds."""
    pilote.set_script_timeout(delai)
    return pilote.execute_async_script(
        "const fini = arguments[arguments.length - 1];"
        f"Promise.resolve().then(() => {script}).then(fini, (e) => fini({{erreur: String(e)}}));")


def mesurer(adresse, bibliotheque, points, duree, capacite):
    with tempfile.TemporaryDirectory() as profil:
        pilote = navigateur(profil)
        try:
            pilote.get(f"{adresse}/page.html?bibliotheque={bibliotheque}")
            pret = resultat(pilote, f"banc.preparer({capacite})", 60)
            if pret is not True:
                raise RuntimeError(f"{bibliotheque}: {pret}")
            vide = tas(pilote)
            n = resultat(pilote, f"banc.remplir({points}, 1000, 50)", 900)
            plein = tas(pilote)
            vie = resultat(pilote, f"banc.vivre({duree}, 1000)", duree + 600)
            apres = tas(pilote)
            return {"bibliotheque": bibliotheque, "points": n, "tas_vide": vide, "tas_plein": plein,
                    "tas_apres": apres, "donnees": n * 2 * 8, **vie}
        finally:
            pilote.quit()


def main():
    parseur = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parseur.add_argument("--graphique", help="folder of uPlot's files")
    parseur.add_argument("--points", type=int, default=600_000)
    parseur.add_argument("--duree", type=float, default=20.0, help="seconds of live appending")
    parseur.add_argument("--inconnue", action="store_true",
                         help="the run's length unknown beforehand (stopped by hand): the columns grow")
    parseur.add_argument("--court", action="store_true", help="20,000 points for 2 s (CI; or BENCH_COURT=1)")
    parseur.add_argument("bibliotheques", nargs="*", default=["uplot", "chartjs", "dygraphs"])
    args = parseur.parse_args()
    if args.court or os.environ.get("BENCH_COURT"):
        args.points, args.duree = 20_000, 2.0
    graphique = args.graphique
    construit = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build") / "labo" / "graphique"
    if graphique is None and (construit / "uPlot.iife.min.js").is_file():
        graphique = construit
    if graphique is None:
        from travonel.labo.ressources import dossier_graphique
        graphique = dossier_graphique()
    Gestionnaire.dossiers = {"/graphique/": graphique, "/page/": DEPOT / "python/travonel/labo/page", "/chartjs/": "/usr/share/javascript/chart.js",
                             "/dygraphs/": "/usr/share/javascript/dygraphs"}
    serveur = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestionnaire)
    threading.Thread(target=serveur.serve_forever, daemon=True).start()
    adresse = f"http://127.0.0.1:{serveur.server_address[1]}"
    print(f"{'bibliothèque':<10} {'points':>8} {'redessins':>9} {'médiane ms':>10} {'p95 ms':>8} "
          f"{'max ms':>8} {'tas vide Mo':>11} {'tas plein Mo':>12} {'après Mo':>9} {'données Mo':>10}")
    for b in args.bibliotheques:
        r = mesurer(adresse, b, args.points, args.duree, 0 if args.inconnue else args.points + 1000 * int(args.duree + 1))
        mo = functools.partial(lambda x: x / 1e6)
        print(f"{b:<10} {r['points']:>8} {r['redessins']:>9} {r['mediane']:>10.1f} {r['p95']:>8.1f} "
              f"{r['maximum']:>8.1f} {mo(r['tas_vide']):>11.1f} {mo(r['tas_plein']):>12.1f} "
              f"{mo(r['tas_apres']):>9.1f} {mo(r['donnees']):>10.1f}", flush=True)
        print(json.dumps(r), file=sys.stderr)
    serveur.shutdown()


if __name__ == "__main__":
    main()
