#!/usr/bin/python3
"""Scrolling the lab page's data table through a long finished run: the time
of each scroll frame, and the rows left in the page at the end.

    /usr/bin/python3 bench/labo_tableau.py [--lignes 600000] [--images 300] [--court]

--court (or BENCH_COURT=1): a run of 20,000 rows and 60 frames of each
kind, to show that the benchmark works (CI); BENCH_BUILD names the build
folder (build), whose simulated programs and chart library the server uses.

Method. A run of --lignes rows at 1 kHz (bench/commun/grand_essai.py) is
written into a lab server's folder; the page, in headless Chromium at
1280x800, opens it. Then, one step per animation frame, the table is
scrolled two ways: as a wheel does (100 px a frame, down the run) and as a
dragged scroll bar does (a position anywhere in the run each frame). Two
figures per frame:
- the update: performance.now() around setting the scroll position, the
  table's own scroll handler (the rows in sight rewritten) and the layout
  it forces; what the table adds to a frame;
- the frame: the time between two animation frames (requestAnimationFrame
  timestamps), everything the browser did in it; 16.7 ms when no frame is
  dropped at 60 Hz.
Median and 95th percentile of each, and the count of row elements in the
page at the end (the rows in sight and a small margin, whatever the run's
length). A benchmark measures; it never fails on a time.
"""

import argparse
import os
import sys
import tempfile
from pathlib import Path


ICI = Path(__file__).resolve().parent
sys.path.insert(0, str(ICI))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402
from commun.labo import Serveur, DEPOT, percentile  # noqa: E402
from aides import attendre, chromium  # noqa: E402

DEFILER = """
const [mode, images, fini] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
const d = document.getElementById('tableau-defilement');
d.scrollIntoView();
let hasard = 12345;
const suivant = () => (hasard = (hasard * 1103515245 + 12345) % 2147483648) / 2147483648;
const mises = [], images_ms = [];
let avant = null, k = 0;
function image(t) {
  if (avant !== null) images_ms.push(t - avant);
  avant = t;
  if (k++ >= images) {
    fini({mises, images: images_ms, lignes: document.querySelectorAll('#tableau-lignes .ligne').length,
          haut: d.scrollTop, hauteur: d.scrollHeight});
    return;
  }
  const t0 = performance.now();
  d.scrollTop = mode === 'roulette' ? d.scrollTop + 100 : suivant() * (d.scrollHeight - d.clientHeight);
  // The table's handler at once, as the browser's scroll event would run
  // it in this frame, and the layout it leads to.
  d.dispatchEvent(new Event('scroll'));
  void d.querySelector('#tableau-lignes').offsetHeight;
  mises.push(performance.now() - t0);
  requestAnimationFrame(image);
}
requestAnimationFrame(image);
"""


def navigateur(profil):
    return chromium(profil)


def main():
    parseur = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parseur.add_argument("--lignes", type=int, default=600_000)
    parseur.add_argument("--images", type=int, default=300, help="frames measured per way of scrolling")
    parseur.add_argument("--court", action="store_true", help="20,000 rows, 60 frames (CI; or BENCH_COURT=1)")
    args = parseur.parse_args()
    if args.court or os.environ.get("BENCH_COURT"):
        args.lignes, args.images = 20_000, 60
    build = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    if (build / "labo" / "graphique" / "uPlot.iife.min.js").is_file():
        os.environ.setdefault("TRAVONEL_GRAPHIQUE", str(build / "labo" / "graphique"))
    with tempfile.TemporaryDirectory() as tmp:
        essais = Path(tmp) / "essais"
        ecrire_grand_essai(essais, args.lignes)
        with open(Path(tmp) / "serveur.log", "w") as journal:
            serveur = Serveur(build / "carte_simulee", essais, DEPOT / "python/travonel/labo/page", journal)
            pilote = navigateur(Path(tmp) / "profil")
            try:
                base = f"http://127.0.0.1:{serveur.port}"
                pilote.get(base + "/api/etat")
                nom, valeur = serveur.cookie.split("=", 1)
                pilote.add_cookie({"name": nom, "value": valeur})
                pilote.get(base + "/")
                pret = lambda: pilote.execute_script(  # noqa: E731
                    "const s = document.getElementById('tableau-donnees');"
                    "return s && !s.hidden ? s.dataset.lignes : null;") == str(args.lignes)
                attendre(pret, "the run never came into the table", 600)
                pilote.set_script_timeout(600)
                print(f"{'défilement':<10} {'lignes':>8} {'images':>6} {'mise à jour ms':>15} {'p95':>6} "
                      f"{'image ms':>9} {'p95':>6} {'lignes dans la page':>20}")
                for mode in ("roulette", "saut"):
                    r = pilote.execute_async_script(DEFILER, mode, args.images)
                    print(f"{mode:<10} {args.lignes:>8} {len(r['images']):>6} "
                          f"{percentile(r['mises'], 50):>15.2f} {percentile(r['mises'], 95):>6.2f} "
                          f"{percentile(r['images'], 50):>9.1f} {percentile(r['images'], 95):>6.1f} "
                          f"{r['lignes']:>20}", flush=True)
            finally:
                pilote.quit()
                serveur.arreter()


if __name__ == "__main__":
    main()
