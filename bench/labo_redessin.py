#!/usr/bin/python3
"""Redraw cost of the exploitation chart after a long run: pan, wheel zoom
and cursor move, each repeated, on a run of 600,000 rows (10 min at 1 kHz,
u_C and u_R) opened in headless Chromium through a real lab server.

    /usr/bin/python3 bench/labo_redessin.py [--court] [--lignes 600000] [--fois 40]
        [--trous 20000] [--page DOSSIER ...]

--court (or BENCH_COURT=1): 20,000 rows and a few repetitions, to show that
the benchmark works (CI). BENCH_BUILD names the build folder (build).
--page: the page's folder(s) to measure, each in turn (default: this tree's
python/travonel/labo/page); give another tree's to compare before and after.
Each page is measured on the sound run, then on the same run with holes as
a busy machine leaves them (--trous, by default one row in 30 after 1 to 3
skipped slots: 20,000 in 600,000 rows; 0 leaves it out).

Method. Each gesture goes through the page as a user's would: pan is a
click on the "▶"/"◀" buttons (a quarter of the width), wheel zoom a wheel
event over the plot (in and out in turn), cursor move a mouse move over the
plot (which also writes the reading under the chart). The time is
performance.now() from just before the gesture to the end of the redraw it
causes: the chart library redraws in a microtask, so it is over when a
promise awaited after the gesture resumes. Median and 95th percentile in
milliseconds; rasterising by the GPU process, off the page's thread, is
not counted.
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path


ICI = Path(__file__).resolve().parent
DEPOT = ICI.parent
sys.path.insert(0, str(ICI))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402
from commun.labo import Serveur, percentile  # noqa: E402
from aides import chromium  # noqa: E402

MESURE = """
const [geste, fois] = arguments;
const fini = arguments[arguments.length - 1];
const survol = document.querySelector("#graphique .u-over");
const boite = survol.getBoundingClientRect();
const temps = [];
(async () => {
  for (let k = 0; k < fois; k++) {
    const t0 = performance.now();
    if (geste === "deplacer") {
      document.getElementById(k % 2 ? "gauche" : "droite").click();
    } else if (geste === "molette") {
      survol.dispatchEvent(new WheelEvent("wheel", {deltaY: k % 2 ? 100 : -100, bubbles: true, cancelable: true,
        clientX: boite.left + boite.width * 0.5, clientY: boite.top + boite.height * 0.5}));
    } else {
      survol.dispatchEvent(new MouseEvent("mousemove", {bubbles: true,
        clientX: boite.left + boite.width * (0.1 + 0.8 * ((k * 37) % 100) / 100),
        clientY: boite.top + boite.height * 0.5}));
    }
    await Promise.resolve();
    await Promise.resolve();
    temps.push(performance.now() - t0);
    // A frame between gestures, as a hand makes them.
    await new Promise((r) => requestAnimationFrame(() => r()));
  }
  fini({temps, lecture: document.getElementById("lecture").textContent.slice(0, 80)});
})();
"""


def navigateur(profil):
    return chromium(profil, (1400, 1000))


def mesurer_page(page, programmes, base, lignes, fois, trous):
    essais = base / f"essais-{trous}"
    if not essais.exists():
        ecrire_grand_essai(essais, lignes, trous=trous)
    serveur = Serveur(programmes, essais, page)
    try:
        pilote = navigateur(base / f"profil-{abs(hash(str(page)))}")
        try:
            pilote.set_script_timeout(600)
            pilote.get(f"http://127.0.0.1:{serveur.port}/")
            pilote.add_cookie({"name": serveur.cookie.split("=", 1)[0], "value": serveur.cookie.split("=", 1)[1]})
            pilote.get(f"http://127.0.0.1:{serveur.port}/")
            fin = time.monotonic() + 600
            while time.monotonic() < fin:
                if pilote.execute_script(
                        "const g = document.getElementById('graphique');"
                        "return g && g.dataset.mode === 'temps' && !!g.querySelector('.u-over');"):
                    break
                time.sleep(0.2)
            else:
                sys.exit("the run was not drawn")
            points = pilote.execute_script("return document.getElementById('graphique').dataset.points;")
            marques = pilote.execute_script("return document.getElementById('graphique').dataset.marques;")
            if str(marques) != str(trous):
                sys.exit(f"the chart marks {marques} holes, not {trous}")
            resultats = {}
            for geste in ("deplacer", "molette", "curseur"):
                r = pilote.execute_async_script(MESURE, geste, fois)
                resultats[geste] = r["temps"]
                if geste == "curseur" and not r["lecture"]:
                    print("  (the cursor read nothing)", file=sys.stderr)
            return points, resultats
        finally:
            pilote.quit()
    finally:
        serveur.arreter()


def main():
    parseur = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parseur.add_argument("--court", action="store_true", help="a small run (CI; or BENCH_COURT=1)")
    parseur.add_argument("--lignes", type=int, default=600_000)
    parseur.add_argument("--fois", type=int, default=40, help="repetitions of each gesture")
    parseur.add_argument("--trous", type=int, help="holes of the second run (default: one row in 30)")
    parseur.add_argument("--page", type=Path, action="append", help="the page's folder (repeatable)")
    args = parseur.parse_args()
    if args.court or os.environ.get("BENCH_COURT"):
        args.lignes, args.fois = 20_000, 8
    trous = [0] + ([args.trous if args.trous is not None else args.lignes // 30] if args.trous != 0 else [])
    construit = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    if not os.environ.get("TRAVONEL_GRAPHIQUE") and (construit / "labo" / "graphique").is_dir():
        os.environ["TRAVONEL_GRAPHIQUE"] = str(construit / "labo" / "graphique")
    pages = args.page or [DEPOT / "python" / "travonel" / "labo" / "page"]
    with tempfile.TemporaryDirectory() as temporaire:
        base = Path(temporaire)
        print(f"{'page':<48} {'points':>7} {'trous':>6} {'geste':>9} {'p50 ms':>7} {'p95 ms':>7}")
        for page in pages:
            for n in trous:
                points, resultats = mesurer_page(page.resolve(), construit / "carte_simulee", base, args.lignes,
                                                 args.fois, n)
                for geste, temps in resultats.items():
                    print(f"{str(page)[-48:]:<48} {points:>7} {n:>6} {geste:>9} {percentile(temps, 50):>7.1f} "
                          f"{percentile(temps, 95):>7.1f}", flush=True)
        # A time means little without how busy the machine was.
        print("charge moyenne de la machine (1, 5, 15 min) : " + ", ".join(f"{c:.1f}" for c in os.getloadavg()))


if __name__ == "__main__":
    main()
