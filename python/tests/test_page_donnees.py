"""A run's exploitation through two pages: the teacher's, which acts, and a
student's, read-only (entered with the access code). What the teacher's
page saves, fits and computes shows on the student's live, and both find
it again after the server restarts."""

import re
import shutil
from pathlib import Path

import pytest

pytest.importorskip("selenium")

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from test_labo_donnees import ecrire_essai
from aides import DEPOT, attendre_page, lancer_navigateur
from test_labo_navigateur import capture, erreurs_js, ouvrir_page, remplir, serveur_labo

RAPPORT = {"titre": "Charge du condensateur", "noms": "Ada, Blaise"}


def _code(journal):
    return re.findall(r"code d'accès : ([A-Z0-9]+)", Path(journal).read_text())[-1]


def partie(pilote, nom):
    return pilote.execute_async_script(
        "const fini = arguments[arguments.length - 1];"
        "import('/page/exploitation.js').then((m) => fini(m.partie(arguments[0])));", nom)


def entrer_lecteur(pilote, adresse, code):
    pilote.get(f"{adresse}/?code={code}")
    attendre_page(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                  "the read-only page did not get ready")
    assert "lecture-seule" in pilote.find_element(By.TAG_NAME, "body").get_attribute("class")


def trace(pilote):
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-mode") == "temps",
                  "the run is not drawn")


@pytest.fixture(scope="module")
def base(tmp_path_factory, dossier):
    base = tmp_path_factory.mktemp("page_donnees")
    ecrire_essai(base / "essais", n=400)
    modele = base / "charge_rc.txt"
    shutil.copy(DEPOT / "modeles" / "charge_rc.txt", modele)
    return base


@pytest.fixture(scope="module")
def pages(base):
    (base / "prof").mkdir()
    (base / "eleve").mkdir()
    prof, eleve = lancer_navigateur(base / "prof"), lancer_navigateur(base / "eleve")
    yield prof, eleve
    prof.quit()
    eleve.quit()


def test_what_one_page_makes_shows_live_on_a_read_only_one_and_after_a_restart(base, pages, dossier):
    prof, eleve = pages
    with open(base / "serveur1.log", "w") as journal, \
            serveur_labo(base / "essais", dossier, "--reseau", "--modele", str(base / "charge_rc.txt"),
                         journal=journal) as adresse:
        serveur = {"adresse": adresse, "base": base}
        ouvrir_page(prof, serveur)
        trace(prof)
        # The run came as binary columns, and its CSV files are named apart.
        assert prof.execute_script(
            "return performance.getEntriesByType('resource').some((e) => e.name.endsWith('/colonnes'))")
        assert prof.find_element(By.ID, "export-csv-fr").get_attribute("download") == \
            "Petit essai (tableur français).csv"
        assert prof.find_element(By.ID, "export-csv").get_attribute("download") == "Petit essai.csv"
        entrer_lecteur(eleve, adresse, _code(base / "serveur1.log"))
        trace(eleve)

        # A part saved on the teacher's page shows on the student's.
        prof.execute_async_script(
            "const fini = arguments[arguments.length - 1];"
            "import('/page/exploitation.js').then((m) => { m.poserPartie('rapport', arguments[0]); fini(); });",
            RAPPORT)
        attendre_page(eleve, lambda p: partie(p, "rapport") == RAPPORT, "the saved part did not reach the student")

        # A fit, then a calculated quantity, on the teacher's page: live on the student's.
        Select(prof.find_element(By.ID, "modele-colonne")).select_by_value("u")
        Select(prof.find_element(By.ID, "modele-nom")).select_by_value("affine")
        prof.find_element(By.ID, "modeliser").click()
        attendre_page(prof, lambda p: p.find_element(By.ID, "resultat-modele").is_displayed(), "no fit on the teacher's")
        equation = prof.find_element(By.ID, "modele-equation").text
        attendre_page(eleve, lambda p: p.find_element(By.ID, "modele-equation").text == equation,
                      "the fit did not reach the student")
        remplir(prof, "calcul-nom", "double")
        remplir(prof, "calcul-formule", "2*u")
        prof.find_element(By.CSS_SELECTOR, "#formulaire-calcul button[type=submit]").click()
        attendre_page(eleve, lambda p: p.find_elements(By.CSS_SELECTOR, '#choix-y input[value="double"]'),
                      "the calculated quantity did not reach the student")
        capture(eleve, "eleve_direct.png", serveur)
        assert erreurs_js(prof) == [] and erreurs_js(eleve) == []

    # The server restarted: both pages find the run as it was left.
    with open(base / "serveur2.log", "w") as journal, \
            serveur_labo(base / "essais", dossier, "--reseau", "--modele", str(base / "charge_rc.txt"),
                         journal=journal) as adresse:
        serveur = {"adresse": adresse, "base": base}
        ouvrir_page(prof, serveur)
        trace(prof)
        entrer_lecteur(eleve, adresse, _code(base / "serveur2.log"))
        trace(eleve)
        for pilote, nom in ((prof, "prof_relance.png"), (eleve, "eleve_relance.png")):
            assert partie(pilote, "rapport") == RAPPORT
            assert pilote.find_element(By.ID, "resultat-modele").is_displayed()
            assert pilote.find_element(By.ID, "modele-equation").text == equation
            assert pilote.find_elements(By.CSS_SELECTOR, '#choix-y input[value="double"]')
            # The fit's curve is on the chart again.
            assert "modèle" in pilote.find_element(By.ID, "graphique").text
            capture(pilote, nom, serveur)
        assert erreurs_js(prof) == [] and erreurs_js(eleve) == []
