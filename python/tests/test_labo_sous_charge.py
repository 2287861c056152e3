"""A free fall timed from the lab page on a machine kept busy by eight
other processes: every g the page's edges give is within 1 % of the
model's, or one of its edges is marked as dated too loosely and the page
says so. Never a wrong value shown as sound.

A measurement of what a busy machine does, run by bench/labo_sous_charge.sh
(alone: the load it makes would slow anything beside it); in the Python
suite it is skipped unless TRAVONEL_SOUS_CHARGE=1. TRAVONEL_CHUTES: how
many falls (20).
"""

import contextlib
import os
import shutil
import subprocess

import pytest

from selenium.webdriver.common.by import By

from aides import attendre_page, lancer_navigateur
from test_labo_navigateur import erreurs_js, etat_mesure, ouvrir_page, remplir, serveur_labo

pytestmark = pytest.mark.skipif(os.environ.get("TRAVONEL_SOUS_CHARGE") != "1",
                                reason="a benchmark: bench/labo_sous_charge.sh (TRAVONEL_SOUS_CHARGE=1)")

RUNS = int(os.environ.get("TRAVONEL_CHUTES", "20"))
CHARGE = 8
# The README's free fall, the ball let go one second after the start (the
# model's time zero), so that a recorder slow to start on the busy machine
# is watching before it comes: a 1 cm ball cuts the first beam from 1.2 s
# to 1.205034 s, the second from 1.45 s to 1.452259 s.
MODELE = """\
eb0 = (t > 1.2) * (t < 1.205034)
eb1 = (t > 1.45) * (t < 1.452259)
"""
DIAMETRE = 0.010


def g_de(fronts):
    """g from the four edges {(entree, etat): t}, as the README computes it."""
    v1 = DIAMETRE / (fronts["eb0", 0] - fronts["eb0", 1])
    v2 = DIAMETRE / (fronts["eb1", 0] - fronts["eb1", 1])
    m1 = (fronts["eb0", 0] + fronts["eb0", 1]) / 2
    m2 = (fronts["eb1", 0] + fronts["eb1", 1]) / 2
    return (v2 - v1) / (m2 - m1)


G_MODELE = g_de({("eb0", 1): 0.2, ("eb0", 0): 0.205034, ("eb1", 1): 0.45, ("eb1", 0): 0.452259})


@contextlib.contextmanager
def machine_occupee(n):
    """n processes that spin at ordinary priority, each bounded in time (by
    timeout, which passes SIGTERM on) and stopped at the end by its own id."""
    occupants = [subprocess.Popen(["timeout", "300", "yes"], stdout=subprocess.DEVNULL) for _ in range(n)]
    try:
        yield
    finally:
        for p in occupants:
            p.terminate()
        for p in occupants:
            p.wait()


def fronts_de_la_page(pilote):
    """[(temps, entree, etat, marked)] from the edge list as the page shows it."""
    sortie = []
    for rangee in pilote.find_elements(By.CSS_SELECTOR, "#fronts tbody tr"):
        cellules = [c.text for c in rangee.find_elements(By.TAG_NAME, "td")]
        sortie.append((float(cellules[1].replace(",", ".")), cellules[3], int(cellules[4]),
                       "douteux" in (rangee.get_attribute("class") or "")))
    return sortie


@pytest.fixture
def navigateur(tmp_path):
    pilote = lancer_navigateur(tmp_path)
    yield pilote
    pilote.quit()


def test_chute_libre_sous_charge(dossier, navigateur, tmp_path):
    modele = tmp_path / "chute.txt"
    modele.write_text(MODELE)
    pilote = navigateur
    with open(tmp_path / "serveur.log", "w") as journal, \
            serveur_labo(tmp_path / "essais", dossier, "--modele", str(modele), journal=journal) as adresse:
        ouvrir_page(pilote, {"adresse": adresse})
        pilote.find_element(By.ID, "chrono").click()
        pilote.find_element(By.ID, "ajouter-entree").click()
        for champ in ("actions", "fin"):
            pilote.find_element(By.ID, champ).clear()
        # Bounded by a duration, not by four edges: a pulse missed on a
        # stalled machine must not leave the run waiting for ever.
        remplir(pilote, "duree", "0,5")
        pilote.find_element(By.ID, "declencheur-actif").click()
        remplir(pilote, "attente", "3")
        bilan = []
        with machine_occupee(CHARGE):
            for i in range(1, RUNS + 1):
                nom = f"Chute {i}"
                remplir(pilote, "nom-essai", nom)
                pilote.find_element(By.ID, "demarrer").click()
                # Opened once ended: its row in the list is marked open.
                attendre_page(pilote, lambda p: p.execute_script(
                    "const l = document.querySelector('#liste-essais tr.ouvert .ouvrir');"
                    "return l ? l.textContent : null;") == nom, f"the fall {i} did not end")
                if etat_mesure(pilote) != "terminée":
                    # The first gate's pulse missed while waiting: no g, and the page says why.
                    assert "rien n'a déclenché" in pilote.find_element(By.ID, "erreur-texte").text
                    bilan.append((i, None, None, False))
                    continue
                fronts = fronts_de_la_page(pilote)
                alerte = pilote.find_element(By.ID, "avertissement")
                premiers = {}
                for t, entree, etat_, douteux in fronts:
                    premiers.setdefault((entree, etat_), (t, douteux))
                if len(premiers) < 4:
                    bilan.append((i, None, None, alerte.is_displayed()))
                    continue
                g = g_de({k: t for k, (t, _) in premiers.items()})
                marque = any(d for _, d in premiers.values())
                bilan.append((i, g, marque, alerte.is_displayed()))
                if marque:
                    assert alerte.is_displayed() and "machine occupée" in alerte.text
                    if not (tmp_path / "marque.png").exists():
                        pilote.save_screenshot(str(tmp_path / "marque.png"))
        print(f"\ng du modèle : {G_MODELE:.4f} m/s²")
        for i, g, marque, alerte in bilan:
            texte = "fronts manquants" if g is None else f"g = {g:.4f} ({100 * (g / G_MODELE - 1):+.2f} %)"
            print(f"chute {i:2d} : {texte}{' marquée' if marque else ''}{' avertissement' if alerte else ''}")
        # Never a wrong value shown as sound.
        fausses = [(i, g) for i, g, marque, _ in bilan if g is not None and not marque
                   and abs(g / G_MODELE - 1) > 0.01]
        assert not fausses, f"g off by more than 1 % with no edge marked: {fausses}"
        # The falls must mostly come through: a test that measured nothing proves nothing.
        assert sum(g is not None for _, g, _, _ in bilan) >= RUNS // 2, bilan
        assert erreurs_js(pilote) == []
    destination = os.environ.get("TRAVONEL_CAPTURE_CHARGE")
    if destination and (tmp_path / "marque.png").exists():
        shutil.copy(tmp_path / "marque.png", destination)
