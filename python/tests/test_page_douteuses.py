"""Rows the recorder marked doubtful, on the page in a real browser: left out
of a tangent and a fit, and said beside each number they would have fed.

The run is an RC charge (τ = 0.5 s, 1 V) at 10 ms written as the recorder
writes it, three of whose first rows hold what a stall gives: a sample taken
30 ms after the row's time, marked doubtful. Drawn through them, the tangent
at t = 0 would read about twice the slope. The screenshot is kept in the
test's folder: look at it.
"""

import json
import math

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from aides import attendre_page
from test_labo_navigateur import (capture, erreurs_js, navigateur, ouvrir_essai, remplir,  # noqa: F401  (fixtures used by name)
                                  serveur_labo)

IDENT = "20261214-090000-00000d"
TAU, PERIODE, N = 0.5, 0.01, 300
DOUTEUSES = [1, 2, 3]
RESUME = {"fin": "terminee", "genre": None, "message": None, "mesures": N, "en_retard": 0, "sautees": 0,
          "douteuses": len(DOUTEUSES), "limite_douteuse": 0.001, "retard_maximal": 0.00005, "duree": 2.99,
          "avant": 0, "priorite": {"politique": "ordinaire", "niveau": 0}, "memoire_verrouillee": False,
          "actions_fin": [], "lignes_perdues": 0}


def _lignes():
    yield json.dumps({"colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V"}], "periode": PERIODE,
                      "chrono": None, "declencheur": None}) + "\n"
    for i in range(N):
        t = i * PERIODE
        if i in DOUTEUSES:
            u = 1 - math.exp(-(t + 0.03) / TAU)
            yield f'{{"temps":{t:.6f},"avant":{t - 0.0031:.6f},"valeurs":[{u:.3f}],"douteuse":true}}\n'
        else:
            yield f'{{"temps":{t:.6f},"avant":{t - 0.000002:.6f},"valeurs":[{1 - math.exp(-t / TAU):.3f}]}}\n'
    yield json.dumps({"bilan": RESUME}) + "\n"


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("douteuses")
    essais = base / "essais"
    essais.mkdir(mode=0o700)
    (essais / f"{IDENT}.jsonl").write_text("".join(_lignes()))
    (essais / f"{IDENT}.json").write_text(json.dumps(
        {"nom": "Charge dérangée", "date": "2026-12-14T10:00:00+01:00", "etat": "termine", "calculees": [],
         "nombre": N, "colonnes": ["u_C"], "resume": RESUME}))
    with open(base / "serveur.log", "w") as journal, \
            serveur_labo(essais, dossier, "--simulee", journal=journal) as adresse:
        yield {"adresse": adresse, "essais": essais, "base": base}


def test_une_tangente_et_un_ajustement_sans_les_mesures_douteuses(serveur, navigateur):
    pilote = navigateur
    pilote.set_window_size(1280, 900)
    ouvrir_essai(pilote, serveur, IDENT)
    # The summary counts them, with the width that made them doubtful, and
    # the warning says what is done with them.
    bilan = pilote.find_element(By.ID, "bilan-texte").text
    assert "3 mesures douteuses (datées à plus de 1 ms près)" in bilan, bilan
    alerte = pilote.find_element(By.ID, "avertissement").text
    assert "laissées de côté par les tangentes et les modélisations" in alerte, alerte

    # The tangent at t = 0 over seven points: from the rows the recorder
    # could date, the charge's slope 1/τ = 2 V/s within 3 %.
    Select(pilote.find_element(By.ID, "tangente-courbe")).select_by_value("u_C")
    remplir(pilote, "tangente-x", "0")
    remplir(pilote, "tangente-points", "7")
    pilote.find_element(By.ID, "tangente-ajouter").click()
    li = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, "#tangentes li"), "no tangent listed")[0]
    assert float(li.get_attribute("data-pente")) == pytest.approx(1 / TAU, rel=0.03)
    assert "(7 points, 3 mesures douteuses laissées de côté)" in li.text, li.text

    # The charge fitted on the whole run: τ true, and the rows left out said.
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("u_C")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-modele button[type=submit]").click()
    ligne = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]'),
                          "no tau in the fit's parameters")[0]
    assert float(ligne.get_attribute("data-valeur")) == pytest.approx(TAU, rel=0.01)
    assert "3 mesures douteuses (instant mal connu) laissées de côté" in pilote.find_element(By.ID, "modele-r2").text

    # A derivative computed from the run says that its values there are unsure.
    remplir(pilote, "calcul-nom", "i")
    remplir(pilote, "calcul-formule", "derivee(u_C)")
    remplir(pilote, "calcul-unite", "V/s")
    pilote.find_element(By.ID, "calcul-formule").submit()
    note = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, "#choix-y small.douteuses"),
                         "no note beside the derivative")[0]
    assert "3 mesures douteuses dans la série : dérivée peu sûre" in note.text, note.text

    pilote.execute_script("document.getElementById('graphique').scrollIntoView({block: 'start'}); window.scrollBy(0, -120);")
    chemin = capture(pilote, "douteuses.png", serveur)
    assert chemin.stat().st_size > 10_000
    assert erreurs_js(pilote) == []
