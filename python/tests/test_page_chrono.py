"""A free fall timed through two photogates on the page, as a class does it:
the simulated card on a model whose ball (1 cm) cuts gate eb0 then eb1,
the run triggered by eb1 with the edges before it kept, then exploited:
the mode, the width and distance typed, g read with its interval."""

import json
import math
import os
import re
import time
import urllib.parse

import pytest

from test_labo_navigateur import (ATTENTE, attendre, capture, erreurs_js, lancer_navigateur, lire_json,
                                  ouvrir_page, remplir, serveur_labo)

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

G = 9.81
# The ball's top reaches each beam after falling 20 cm (eb0) and 80 cm
# (eb1); its bottom leaves it 1 cm later. Instants to the microsecond.
BORDS = {"eb0": (0.20, 0.21), "eb1": (0.80, 0.81)}
INSTANTS = {e: tuple(round(math.sqrt(2 * s / G), 6) for s in bords) for e, bords in BORDS.items()}


def g_du_modele():
    """The acceleration the model's own (rounded) instants give: what the
    page must find, within the edges' bounds."""
    (a1, a2), (b1, b2) = INSTANTS["eb0"], INSTANTS["eb1"]
    va, vb = 0.01 / (a2 - a1), 0.01 / (b2 - b1)
    return (vb - va) / ((b1 + b2) / 2 - (a1 + a2) / 2)


@pytest.fixture(scope="module")
def banc(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("chrono")
    modele = base / "chute.txt"
    modele.write_text("# Une bille de 1 cm lâchée au temps zéro du modèle, à travers deux portes.\n"
                      + "".join(f"{e} = (t > {a:.6f}) * (t < {b:.6f})\n" for e, (a, b) in INSTANTS.items()))
    with serveur_labo(base / "essais", dossier, "--simulee", "--modele", str(modele)) as adresse:
        pilote = lancer_navigateur(base)
        try:
            yield {"adresse": adresse, "base": base, "modele": modele, "pilote": pilote}
        finally:
            pilote.quit()


@pytest.fixture(scope="module")
def chute(banc):
    """The fall recorded through the page: eb0 and eb1 watched, started by
    eb1 rising, the two edges before it kept."""
    pilote = banc["pilote"]
    ouvrir_page(pilote, banc)
    pilote.find_element(By.ID, "chrono").click()
    pilote.find_element(By.ID, "ajouter-entree").click()
    entrees = [Select(s).first_selected_option.text for s in pilote.find_elements(By.CSS_SELECTOR, "#entrees .entree")]
    assert entrees == ["eb0", "eb1"]
    remplir(pilote, "nom-essai", "Chute")
    pilote.find_element(By.CSS_SELECTOR, 'input[name="arret"][value="nombre"]').click()
    remplir(pilote, "nombre", "2")
    for champ in ("actions", "fin"):
        pilote.find_element(By.ID, champ).clear()
    pilote.find_element(By.ID, "declencheur-actif").click()
    Select(pilote.find_element(By.ID, "declencheur-entree")).select_by_value("eb1")
    # Offered in photogate mode, counting edges.
    avant = pilote.find_element(By.ID, "groupe-avant")
    assert avant.is_displayed() and avant.text.startswith("Fronts avant")
    remplir(pilote, "avant", "2")
    # The ball is dropped four seconds from now: the recorder reads the
    # model's time zero when it starts, so the model is touched first.
    depart = time.time() + 4
    os.utime(banc["modele"], (depart, depart))
    pilote.find_element(By.ID, "demarrer").click()
    attendre(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "Chute"
             and p.find_element(By.ID, "etat-mesure").text == "terminé", "the fall was not recorded")
    ident = lire_json(banc["adresse"] + "/api/essais")[0]["id"]
    return ident


def test_les_fronts_d_avant_le_declenchement_sont_gardes(banc, chute):
    essai = lire_json(f"{banc['adresse']}/api/essais/{chute}")
    assert essai["meta"]["declencheur"]["avant"] == 2
    fronts = essai["fronts"]
    assert [(f[1], f[2]) for f in fronts] == [("eb0", 1), ("eb0", 0), ("eb1", 1), ("eb1", 0)]
    # Before the trigger, negative times; eb0's cut 0.2 s before eb1's.
    assert fronts[0][0] < fronts[1][0] < 0 == fronts[2][0] < fronts[3][0]
    ecart = INSTANTS["eb1"][0] - INSTANTS["eb0"][0]
    assert abs(-fronts[0][0] - ecart) <= (fronts[0][0] - fronts[0][3]) + (fronts[2][0] - fronts[2][3]) + 2e-6


def nombre_lu(texte):
    """The first number of a cell, as the page writes it (decimal comma)."""
    return float(texte.split()[0].replace(",", "."))


def resultat(pilote):
    attendre(pilote, lambda p: p.find_element(By.ID, "chrono-modes").get_attribute("data-calcul") in ("fait", "refus"),
             "no result of the timing mode")
    sortie = pilote.find_element(By.ID, "chrono-resultat")
    return sortie, {k: sortie.get_attribute(f"data-{k}") for k in ("symbole", "valeur", "min", "max")}


def attendre_calcul(pilote, faire):
    pilote.execute_script("document.getElementById('chrono-modes').dataset.calcul = ''")
    faire()
    return resultat(pilote)


def test_g_de_la_chute_a_travers_deux_portes(banc, chute):
    pilote = banc["pilote"]
    pilote.set_window_size(1280, 800)
    attendre(pilote, lambda p: p.find_element(By.ID, "chrono-modes").is_displayed(), "no timing panel")
    # Two gates watched: the mode between two gates comes first.
    assert Select(pilote.find_element(By.ID, "chrono-mode")).first_selected_option.get_attribute("value") == "deux_portes"
    assert "coupure de la porte A" in pilote.find_element(By.ID, "chrono-aide").text
    remplir(pilote, "chrono-distance", "60 cm")
    sortie, lu = attendre_calcul(pilote, lambda: remplir(pilote, "chrono-largeur", "1 cm"))
    assert lu["symbole"] == "a", sortie.text
    g, bas, haut = float(lu["valeur"]), float(lu["min"]), float(lu["max"])
    # The interval holds the model's acceleration: an edge dated late on a
    # busy machine moves the value, within its bound, never out of it.
    assert bas <= g_du_modele() <= haut and bas <= g <= haut
    assert abs(g - G) <= (haut - bas) + 0.01
    assert re.match(r"a = \d+,\d+ m/s² \(entre \d+,\d+ et \d+,\d+ m/s²\) — entre eb0 et eb1 : en chute libre, c'est g$",
                    sortie.text), sortie.text
    cellules = [c.text for c in pilote.find_elements(By.CSS_SELECTOR, "#chrono-table tbody tr td")]
    # Δt from eb0's cut to eb1's, and 60 cm over it.
    duree = INSTANTS["eb1"][0] - INSTANTS["eb0"][0]
    assert " ms\nentre " in cellules[2]
    assert nombre_lu(cellules[2]) == pytest.approx(duree * 1000, abs=0.01)
    assert nombre_lu(cellules[3]) == pytest.approx(0.6 / duree, rel=1e-4) and "m/s" in cellules[3]
    # No columns: the calculation and the fit are set aside, and say why;
    # the spreadsheet export is not offered.
    for formulaire in ("formulaire-calcul", "formulaire-modele", "export-ods"):
        assert not pilote.find_element(By.ID, formulaire).is_displayed()
    assert "pas de colonnes" in pilote.find_element(By.ID, "analyse-sans-colonnes").text
    assert pilote.find_element(By.ID, "export-csv").is_displayed()
    pilote.execute_script("document.getElementById('chronometrage').scrollIntoView()")
    chemin = capture(pilote, "chrono_chute.png", banc)
    assert chemin.stat().st_size > 0
    assert erreurs_js(pilote) == []


def test_une_porte_apres_l_autre_et_les_refus(banc, chute):
    pilote = banc["pilote"]
    # Time in each gate: both gates ticked, the same g from the two speeds.
    sortie, lu = attendre_calcul(pilote, lambda: Select(pilote.find_element(By.ID, "chrono-mode")).select_by_value("porte"))
    if not all(c.is_selected() for c in pilote.find_elements(By.CSS_SELECTOR, "#chrono-portes input")):
        sortie, lu = attendre_calcul(pilote, lambda: [c.click() for c in pilote.find_elements(
            By.CSS_SELECTOR, "#chrono-portes input") if not c.is_selected()])
    assert len(pilote.find_elements(By.CSS_SELECTOR, "#chrono-table tbody tr")) == 2
    assert float(lu["min"]) <= g_du_modele() <= float(lu["max"])
    # A width without its unit is refused, with what to type.
    sortie, _ = attendre_calcul(pilote, lambda: remplir(pilote, "chrono-largeur", "1"))
    assert "sans unité" in sortie.text and "refus" in sortie.get_attribute("class")
    # The route itself refuses a gate the run did not watch.
    requete = urllib.parse.urlencode({"mode": "pendule", "entrees": "eb5"})
    with pytest.raises(Exception) as refus:
        lire_json(f"{banc['adresse']}/api/essais/{chute}/chrono?{requete}")
    assert getattr(refus.value, "code", None) == 400
    assert "pas surveillée" in json.loads(refus.value.read().decode())["erreur"]
    assert erreurs_js(pilote) == []
