"""The constants panel of the lab page, in headless Chromium: a constant
typed with its prefix, used by a calculated quantity and by a model, shown
with its prefix, refused in French, removed."""

import shutil
import sys
from pathlib import Path

import pytest

pytest.importorskip("selenium", reason="the page's tests need python3-selenium")

from selenium.webdriver.common.by import By  # noqa: E402

from aides import DEPOT, attendre_page, lancer_navigateur  # noqa: E402
from test_labo_navigateur import (capture, choisir, erreurs_js, lire_json, ouvrir_essai, remplir,  # noqa: E402
                                  serveur_labo)

sys.path.insert(0, str(DEPOT / "bench"))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402

# Two seconds at 1 kHz: u_C charges to 5 V with τ = 0,5 s, u_R = 5 V − u_C.
LIGNES = 2000


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("page_constantes")
    essais = base / "essais"
    ident = ecrire_grand_essai(essais, LIGNES, nom="Charge RC")
    modele = base / "charge_rc.txt"
    shutil.copy(DEPOT / "modeles" / "charge_rc.txt", modele)
    with open(base / "serveur.log", "w") as journal, \
            serveur_labo(essais, dossier, "--modele", str(modele), journal=journal) as adresse:
        yield {"adresse": adresse, "base": base, "essais": essais, "id": ident}


@pytest.fixture(scope="module")
def navigateur(serveur):
    pilote = lancer_navigateur(serveur["base"])
    # The page as a 1280×800 screen shows it.
    pilote.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    yield pilote
    pilote.quit()


def _constantes(pilote):
    # Read in one go: the list is drawn anew when the run is read again.
    return pilote.execute_script("""return Object.fromEntries([...document.querySelectorAll(
        '#constantes-liste li')].map((li) => [li.dataset.nom, li.querySelector('.constante-texte').textContent]));""")


def _ajouter(pilote, nom, texte):
    remplir(pilote, "constante-nom", nom)
    remplir(pilote, "constante-texte", texte)
    pilote.find_element(By.ID, "constante-ajouter").click()


def _colonne(serveur, nom):
    donnees = lire_json(f"{serveur['adresse']}/api/essais/{serveur['id']}")
    return next((c for c in donnees["colonnes"] if c["nom"] == nom), None)


def test_une_constante_tapee_sert_au_calcul_et_au_modele(serveur, navigateur):
    pilote = navigateur
    # A run of its own at each attempt: run again, this test would otherwise
    # meet the constants its first attempt left.
    serveur["tentatives"] = serveur.get("tentatives", 0) + 1
    serveur["id"] = ecrire_grand_essai(serveur["essais"], LIGNES, nom="Charge RC",
                                       ident=f"20261213-120000-{serveur['tentatives'] + 1:06d}")
    ouvrir_essai(pilote, serveur, serveur["id"])
    assert _constantes(pilote) == {} and pilote.find_element(By.ID, "constantes-vide").is_displayed()

    _ajouter(pilote, "R", "10kohm")
    attendre_page(pilote, lambda p: _constantes(p).get("R") == "R = 10 kΩ", "R is not shown as 10 kΩ")
    assert pilote.find_element(By.ID, "constante-nom").get_attribute("value") == ""

    # u_R / R: a current in amperes.
    remplir(pilote, "calcul-nom", "i")
    remplir(pilote, "calcul-unite", "A")
    remplir(pilote, "calcul-formule", "u_R / R")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-calcul button[type=submit]").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#choix-y input[value="i"]'),
                  "the calculated quantity is not offered on the chart")
    u_r, i = _colonne(serveur, "u_R")["valeurs"], _colonne(serveur, "i")
    assert i["unite"] == "A" and i["formule"] == "u_R / R"
    assert i["valeurs"] == pytest.approx([v / 10000 for v in u_r], rel=1e-12, abs=1e-18)
    assert "constantes" in pilote.find_element(By.CSS_SELECTOR, "#formulaire-calcul .aide").text

    # A wrong value: the server's French sentence, shown as the page's errors are; nothing kept.
    _ajouter(pilote, "C", "2,2 kQ")
    texte = attendre_page(pilote, lambda p: p.find_element(By.ID, "erreur-texte").text, "no message shown")
    assert "unité inconnue « kQ »" in texte and "C" not in _constantes(pilote)
    pilote.find_element(By.ID, "erreur-fermer").click()

    # A model's parameter named like a constant is fixed to it, and marked.
    _ajouter(pilote, "E", "5 V")
    attendre_page(pilote, lambda p: _constantes(p).get("E") == "E = 5 V", "E is not shown")
    # Adding E reads the run again, and its lists are drawn anew.
    choisir(pilote, "modele-colonne", "u_C")
    choisir(pilote, "modele-nom", "libre")
    remplir(pilote, "modele-formule", "E*(1-exp(-t/tau))")
    pilote.find_element(By.ID, "modeliser").click()
    ligne_e = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="E"]'),
                            "the fixed constant is not among the fit's parameters")[0]
    assert ligne_e.get_attribute("data-fixe") == "1"
    assert [c.text for c in ligne_e.find_elements(By.TAG_NAME, "td")] == ["E", "5 (fixé)", "V"]
    tau = float(pilote.find_element(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]')
                .get_attribute("data-valeur"))
    assert tau == pytest.approx(0.5, rel=0.01)

    # The i curve on the chart, its constant beside it.
    pilote.execute_script("""const c = document.querySelector('#choix-y input[value="i"]');
        if (!c.checked) c.click();""")
    pilote.execute_script("document.getElementById('constantes').scrollIntoView({block: 'center'})")
    image = capture(pilote, "constantes.png", serveur)
    assert image.stat().st_size > 10_000

    # Removing R: i is no longer computed, and the page says why.
    pilote.find_element(By.CSS_SELECTOR, '#constantes-liste li[data-nom="R"] .retirer').click()
    texte = attendre_page(pilote, lambda p: p.find_element(By.ID, "erreur-texte").text, "no message shown")
    assert "« i » utilise R" in texte
    attendre_page(pilote, lambda p: not p.find_elements(By.CSS_SELECTOR, '#choix-y input[value="i"]'),
                  "i is still offered without R")
    assert set(_constantes(pilote)) == {"E"} and _colonne(serveur, "i") is None
    assert erreurs_js(pilote) == []


def test_les_constantes_reviennent_a_la_reouverture(serveur, navigateur):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, serveur["id"])
    attendre_page(pilote, lambda p: _constantes(p) == {"E": "E = 5 V"}, "the run's constants did not come back")
    assert Path(serveur["essais"], f"{serveur['id']}.json").read_text().count('"texte": "5 V"') == 1
