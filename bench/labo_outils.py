#!/usr/bin/python3
"""What the chart's measuring tools cost per move, in headless Chromium on
the lab page served by a real travonel_labo: dragging one of two cursors
(every curve read at its x, the readings shown) and dragging a tangent's
point (its local fit done again), on a finished run of 600,000 rows
(bench/commun/grand_essai.py: u_C and u_R at 1 kHz for 10 min).

Each move is a real pointer event dispatched on the chart, timed with
performance.now() around its handling and the drawing it asks for (a
pixel read back forces Chromium to draw what the canvas recorded), one
move per frame. For comparison,
the cost of redrawing the whole chart (uPlot's redraw, which a tool drawn
in the chart's own draw hook would need at each move) is timed the same way.
Printed: median and 95th percentile in ms of each.

    bench/labo_outils.py [--court] [--lignes 600000] [--mouvements 120]

BENCH_COURT=1 (or --court): 20,000 rows and 30 moves, to show that the
benchmark works (CI). BENCH_BUILD names the build folder (build), for the
simulated programs and the chart library. This is a benchmark: it prints
figures and asserts nothing.
"""

import argparse
import os
import sys
import tempfile
from pathlib import Path


ICI = Path(__file__).resolve().parent
DEPOT = ICI.parent
sys.path.insert(0, str(ICI))

from commun.grand_essai import ecrire_grand_essai  # noqa: E402
from commun.labo import Serveur, percentile  # noqa: E402
from aides import attendre, chromium  # noqa: E402

MESURER = """
const [genre, mouvements] = arguments;
const fin = arguments[arguments.length - 1];
const image = () => new Promise((r) => requestAnimationFrame(r));
(async () => {
  const ex = await import('/page/exploitation.js');
  const g = ex.graphiqueOuvert(), u = g.u, over = u.over, r = over.getBoundingClientRect();
  const etat = window.travonelOutils.etat;
  const evenement = (type, px, py, cible) => (cible || over).dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, pointerId: 1, pointerType: 'mouse', isPrimary: true, button: 0, buttons: 1,
    clientX: r.left + px, clientY: r.top + py}));
  const temps = [];
  if (genre === 'redessin') {
    for (let k = 0; k < mouvements; k++) {
      await image();
      const t0 = performance.now();
      // uPlot draws in a microtask queued by redraw: done once this await returns.
      u.redraw(false, false);
      await Promise.resolve();
      u.ctx.getImageData(0, 0, 1, 1);
      temps.push(performance.now() - t0);
    }
    return fin(temps);
  }
  let px, py;
  const { min, max } = u.scales.x;
  if (genre === 'curseur') {
    document.getElementById('curseurs-placer').click();
    px = u.valToPos(etat.curseurs.x1, 'x');
    py = over.clientHeight / 2;
  } else {
    document.getElementById('tangente-x').value = String(min + (max - min) / 3).replace('.', ',');
    document.getElementById('tangente-ajouter').click();
    const t = etat.tangentes[etat.tangentes.length - 1];
    const s = u.series[1];
    px = u.valToPos(t.x, 'x');
    py = u.valToPos(t.pente * t.x + t.ordonnee, s.facets ? s.facets[1].scale : s.scale);
  }
  const calque = over.querySelector('canvas.outils-calque').getContext('2d');
  await image();
  evenement('pointerdown', px, py);
  const largeur = over.clientWidth / 3;
  for (let k = 0; k < mouvements; k++) {
    await image();
    const t0 = performance.now();
    evenement('pointermove', px + largeur * (k + 1) / mouvements, py, window);
    calque.getImageData(0, 0, 1, 1);
    temps.push(performance.now() - t0);
  }
  evenement('pointerup', px + largeur, py, window);
  const verifie = genre === 'curseur' ? etat.curseurs.lectures.length : etat.tangentes.length;
  fin({temps, verifie});
})().catch((e) => fin({erreur: String(e.stack || e)}));
"""


def navigateur(profil):
    pilote = chromium(profil)
    pilote.set_script_timeout(600)
    return pilote


def main():
    parseur = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parseur.add_argument("--court", action="store_true", help="20,000 rows, 30 moves (CI; or BENCH_COURT=1)")
    parseur.add_argument("--lignes", type=int, default=600_000)
    parseur.add_argument("--mouvements", type=int, default=120)
    options = parseur.parse_args()
    if options.court or os.environ.get("BENCH_COURT"):
        options.lignes, options.mouvements = 20_000, 30
    construit = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    if not os.environ.get("TRAVONEL_GRAPHIQUE") and (construit / "labo" / "graphique").is_dir():
        os.environ["TRAVONEL_GRAPHIQUE"] = str(construit / "labo" / "graphique")
    page = DEPOT / "python" / "travonel" / "labo" / "page"
    with tempfile.TemporaryDirectory(prefix="bench-outils-") as tmp:
        base = Path(tmp)
        ecrire_grand_essai(base / "essais", options.lignes)
        serveur = Serveur(construit / "carte_simulee", base / "essais", page, journal=open(base / "journal", "w"))
        pilote = None
        try:
            pilote = navigateur(base / "profil")
            serveur.entrer(pilote)
            # The page opens the newest run, the large one, by itself.
            attendre(lambda: pilote.execute_script("return document.body.dataset.pret === '1' && "
                                                   "document.getElementById('graphique').dataset.mode === 'temps'"),
                     "la page n'a pas ouvert l'essai", 600)
            points = pilote.execute_script("return document.getElementById('graphique').dataset.points")
            print(f"labo_outils : {points} lignes sur le graphique, {options.mouvements} mouvements, "
                  f"un par image ; temps par mouvement (ms)")
            for genre, titre in (("curseur", "glisser un curseur (2 courbes lues)"),
                                 ("tangente", "glisser le point d'une tangente (7 points)"),
                                 ("redessin", "pour comparer : redessiner tout le graphique")):
                r = pilote.execute_async_script(MESURER, genre, options.mouvements)
                if isinstance(r, dict) and "erreur" in r:
                    sys.exit(f"labo_outils : {genre} : {r['erreur']}")
                temps = r["temps"] if isinstance(r, dict) else r
                print(f"  {titre:48s} médiane {percentile(temps, 50):7.2f}   p95 {percentile(temps, 95):7.2f}"
                      f"   max {max(temps):7.2f}")
        finally:
            if pilote is not None:
                pilote.quit()
            serveur.arreter()


if __name__ == "__main__":
    main()
