"""Holes in a run, as a busy machine leaves them, on the chart in a real
browser (headless Chromium): a thin red strip along the bottom of the plot,
merged per pixel column, under the curves, never over them.

The run is written straight into the server's folder: the charge of a
capacitor at 1 kHz, 20,000 rows after 2,000 holes of 1 to 3 skipped slots
(ten times the share a loaded lab PC gave), so that the full view holds
more holes than the chart has pixel columns.
"""

import re
import sys

import pytest

from aides import DEPOT, attendre_page, fixture_navigateur
from test_labo_navigateur import (BILAN, ENTREES, OUVREUR, capture, erreurs_js, etat_mesure, ouvrir_essai,
                                  ouvrir_page, serveur_labo, serveur_sur)

sys.path.insert(0, str(DEPOT / "bench"))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402

LIGNES, TROUS = 20_000, 2_000
# The curves' colours, u_C's and u_R's.
COULEURS = [(0x1F, 0x5F, 0xBF), (0xC0, 0x39, 0x2B)]


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("trous")
    essais = base / "essais"
    ident = ecrire_grand_essai(essais, LIGNES, trous=TROUS)
    with open(base / "serveur.log", "w") as journal, serveur_labo(essais, dossier, "--simulee", journal=journal) as adresse:
        page = OUVREUR.open(ENTREES[adresse], timeout=30).read().decode()
        jeton = re.search(r'name="travonel-jeton" content="([^"]*)"', page).group(1)
        yield {"adresse": adresse, "base": base, "essais": essais, "id": ident, "jeton": jeton}


navigateur = fixture_navigateur((1280, 800))


# What the chart drew: the plot's box, the strip's runs and shades, the
# holes (canvas pixels, each [x0, x1] of the visible ones), and the pixel
# columns of the plot, above the strip, that show a curve's exact colour
# (a curve under a translucent band would not; where u_R runs over u_C,
# u_R's).
ETAT = """
const g = arguments[1] ? window.travonelDirect() : window.travonelGraphique(), u = g.u;
const d = (g.bande || g.marques).dessinee;
const { left, top, width, height } = u.bbox;
const trous = (Array.isArray(g.marques) ? g.marques : g.marques.liste()).map(([a, b]) => [u.valToPos(a, "x", true), u.valToPos(b, "x", true)])
  .filter(([x0, x1]) => x1 >= left && x0 <= left + width);
const image = u.ctx.getImageData(Math.round(left), Math.round(top), Math.round(width), Math.round(d.haut - top)).data;
const couleurs = arguments[0], l = Math.round(width), h = Math.round(d.haut - top);
const exacte = (k) => couleurs.some(([r, v, b]) =>
  Math.abs(image[k] - r) <= 6 && Math.abs(image[k + 1] - v) <= 6 && Math.abs(image[k + 2] - b) <= 6);
let nettes = 0;
for (let x = 0; x < l; x++) {
  for (let y = 0; y < h; y++) {
    if (exacte(4 * (y * l + x))) {
      nettes++;
      break;
    }
  }
}
return { left, top, width, height, bandes: d.bandes, ombres: d.ombres, haut: d.haut, trous,
  px: devicePixelRatio || 1, colonnes_nettes: nettes, marques: g.boite.dataset.marques,
  vue: [u.scales.x.min, u.scales.x.max], premier: g.courbes ? g.courbes[0].x[0] : null,
  dernier: g.courbes ? g.courbes[0].x.at(-1) : null };
"""


def verifier_bande(e):
    """The strip's runs: in order, apart, inside the plot, at most one per
    pixel column; every visible hole inside a run, every run over a hole."""
    bandes = e["bandes"]
    gauche, droite = e["left"], e["left"] + e["width"]
    assert bandes, "no strip drawn"
    assert all(gauche <= c0 < c1 <= droite + 0.5 for c0, c1 in bandes), bandes[:5]
    assert all(p[1] < q[0] for p, q in zip(bandes, bandes[1:])), "runs that touch or overlap are not merged"
    assert len(bandes) <= e["width"] and sum(c1 - c0 for c0, c1 in bandes) <= e["width"] + 1
    # Each hole is marked where it is (widened to 6 CSS pixels at least).
    marge = 3 * e["px"] + 1
    for x0, x1 in e["trous"]:
        x0, x1 = max(x0, gauche), min(x1, droite)
        assert any(c0 <= x0 + 0.5 and x1 - 0.5 <= c1 for c0, c1 in bandes), (x0, x1)
    for c0, c1 in bandes:
        assert any(x1 >= c0 - marge and x0 <= c1 + marge for x0, x1 in e["trous"]), f"run {c0}..{c1} over no hole"
    # A thin strip along the bottom of the plot.
    assert e["top"] + e["height"] - e["haut"] <= 6 * e["px"]


def test_mille_trous_une_bande_par_colonne_sous_la_courbe(serveur, navigateur):
    """The full view: more holes than pixel columns, merged into runs that
    cost the chart's width; the curves drawn in their own colours across
    the plot (nothing over them); zoomed in, the holes apart again, each where it is."""
    pilote = navigateur
    ouvrir_essai(pilote, serveur, serveur["id"])
    attendre_page(pilote, lambda p: p.execute_script(
        "const g = window.travonelGraphique(); return !!(g && g.bande && g.bande.dessinee);"), "no strip drawn")
    e = pilote.execute_script(ETAT, COULEURS)
    capture(pilote, "trous_vue_entiere.png", serveur)
    # Every hole of the file is counted, and the red warning names the skipped slots.
    assert e["marques"] == str(TROUS) and len(e["trous"]) == TROUS
    alerte = pilote.find_element("id", "avertissement")
    assert alerte.is_displayed() and "créneaux sautés" in alerte.text
    verifier_bande(e)
    # 2,000 holes over about 1,100 columns: one wide run or a few, never 2,000.
    assert len(e["bandes"]) < e["width"] / 4, len(e["bandes"])
    # No shade behind the curve: no hole is as wide as 6 pixels here.
    assert e["ombres"] == []
    # The curves show in their own colours in nearly every column.
    assert e["colonnes_nettes"] >= 0.95 * e["width"], (e["colonnes_nettes"], e["width"])

    # Zoomed on 0.25 s: a few pixels a row, the holes apart, each marked.
    milieu = (e["premier"] + e["dernier"]) / 2
    pilote.execute_script("window.travonelGraphique().poserZoom({x: [arguments[0], arguments[1]]});",
                          milieu, milieu + 0.25)
    attendre_page(pilote, lambda p: abs(p.execute_script(ETAT, COULEURS)["vue"][0] - milieu) < 1e-9, "the zoom was not drawn")
    z = pilote.execute_script(ETAT, COULEURS)
    capture(pilote, "trous_zoom.png", serveur)
    verifier_bande(z)
    assert 5 <= len(z["trous"]) and len(z["bandes"]) >= 5, (len(z["trous"]), len(z["bandes"]))
    # A hole 6 pixels wide or more at this zoom (2 skipped slots or more)
    # is shaded behind the curves, over the plot's height (holes one row
    # apart in one shade).
    assert z["ombres"] and all(x1 > x0 for x0, x1 in z["ombres"])
    for x0, x1 in z["trous"]:
        x0, x1 = max(x0, z["left"]), min(x1, z["left"] + z["width"])
        assert x1 - x0 < 6 * z["px"] or any(o0 <= x0 + 0.5 and x1 - 0.5 <= o1 for o0, o1 in z["ombres"]), (x0, x1)
    for o0, o1 in z["ombres"]:
        assert any(x0 - 0.5 <= o0 and o1 <= x1 + 0.5 for x0, x1 in z["trous"]) or \
            sum(min(o1, x1) - max(o0, x0) for x0, x1 in z["trous"] if x1 > o0 and x0 < o1) >= o1 - o0 - 0.5
    assert z["colonnes_nettes"] >= 0.95 * z["width"], (z["colonnes_nettes"], z["width"])
    assert erreurs_js(pilote) == []


# A recorder on a busy machine, live: 6,000 rows at 1 kHz, one slot in 7
# skipped (1,000 holes in 7 s), written at once; it ends when the test drops
# a file beside it, so that the live chart can be looked at whole.
DIRECT = r'''#!/usr/bin/python3
import json, math, pathlib, sys, time
print(json.dumps({"colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V", "connecteur": None, "capteur": None}],
                  "periode": 0.001, "date": "2026-12-12T10:00:00.000000+01:00", "declencheur": None,
                  "actions": [], "fin": [], "chrono": None, "carte": "simulee", "modele": None,
                  "version": "1.0.0"}), flush=True)
lignes = []
for k in range(7000):
    if k % 7 == 3:
        continue
    t = k * 0.001
    lignes.append(json.dumps({"temps": round(t, 6), "valeurs": [round(1 - math.exp(-t / 2), 4)]}))
    if len(lignes) == 500:
        print("\n".join(lignes), flush=True)
        lignes.clear()
        time.sleep(0.02)
print("\n".join(lignes), flush=True)
finir = pathlib.Path(sys.argv[0]).with_name("finir")
fin = time.monotonic() + 120
while not finir.exists() and time.monotonic() < fin:
    time.sleep(0.05)
print(json.dumps({"bilan": BILAN}), flush=True)
'''.replace("BILAN", repr({**BILAN, "mesures": 6000, "en_retard": 1000, "sautees": 1000, "retard_maximal": 0.0011,
                             "duree": 6.999}))


def test_en_direct_mille_trous_sous_la_courbe(dossier, navigateur, tmp_path):
    """Live, the same strip: every hole counted as it comes, merged per
    pixel column, the curve over it in its own colour."""
    with serveur_sur(dossier, tmp_path, DIRECT) as adresse:
        pilote = navigateur
        ouvrir_page(pilote, {"adresse": adresse})
        for champ in ("actions", "fin"):
            pilote.find_element("id", champ).clear()
        pilote.find_element("id", "demarrer").click()
        graphique = pilote.find_element("id", "graphique")
        attendre_page(pilote, lambda p: graphique.get_attribute("data-mode") == "direct"
                      and graphique.get_attribute("data-points") == "6000", "the live chart does not show every row")
        assert graphique.get_attribute("data-marques") == "1000"
        e = pilote.execute_script(ETAT, COULEURS[:1], True)
        pilote.execute_script("document.getElementById('graphique').scrollIntoView()")
        capture(pilote, "trous_direct.png", {"base": tmp_path})
        # Holes one row apart are one union here: 1,000 holes, fewer intervals.
        assert 0 < len(e["trous"]) <= 1000
        verifier_bande(e)
        assert len(e["bandes"]) < e["width"] / 4, len(e["bandes"])
        assert e["colonnes_nettes"] >= 0.95 * e["width"], (e["colonnes_nettes"], e["width"])
        (tmp_path / "programmes" / "finir").touch()
        attendre_page(pilote, lambda p: etat_mesure(p) == "terminée" and graphique.get_attribute("data-mode") == "temps",
                      "the run was not opened after it ended")
        assert graphique.get_attribute("data-marques") == "1000"
        assert "1 000 créneaux sautés" in pilote.find_element("id", "avertissement").text.replace("\u202f", " ").replace("\xa0", " ")
        assert erreurs_js(pilote) == []
