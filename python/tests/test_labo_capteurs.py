"""The lab page's sensors in a real browser (headless Chromium): the
connectors read at start, the model's inputs proposed with their sensor,
a simulated thermometer calibrated against two references from the page,
then recorded in °C within 0.1 °C."""

import os
import statistics
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import travonel
from aides import ATTENTE, attendre_page
from test_labo_navigateur import (erreurs_js, lire_json, navigateur, ouvrir_page, remplir,  # noqa: F401 (navigateur is a fixture)
                                  serveur_labo)

# The bath is at 20 °C, at 40 °C while line 0 is on; the thermometer gives
# 0.1 V plus 20 mV per degree.
MODELE = """# Un thermomètre dans un bain.
capteur_a = 18
capteur_b = 31
theta = 20 + 20 * ligne(0)
# Le thermomètre, en volts.
ead0 = 0.1 + 0.02 * theta + bruit(0.0005, 4)
"""


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("capteurs")
    modele = base / "bain.txt"
    modele.write_text(MODELE, encoding="utf-8")
    (base / "labo").mkdir()
    avant = dict(os.environ)
    # The server's user and lab folders, in the test's own.
    os.environ.update(HOME=str(base / "maison"), TRAVONEL_ETALONNAGES_LABO=str(base / "labo"))
    os.environ.pop("XDG_DATA_HOME", None)
    try:
        with open(base / "serveur.log", "w") as journal, \
                serveur_labo(base / "essais", dossier, "--modele", str(modele), journal=journal) as adresse:
            yield {"adresse": adresse, "modele": modele, "base": base,
                   "carte": travonel.Carte(dossier, modele=modele)}
    finally:
        os.environ.clear()
        os.environ.update(avant)


def textes(pilote, selecteur):
    return [e.text for e in pilote.find_elements(By.CSS_SELECTOR, selecteur)]


def relever(pilote, n, reference):
    pilote.find_element(By.ID, "etal-relever").click()
    attendre_page(pilote, lambda p: len(p.find_elements(By.CSS_SELECTOR, "#etal-points .reference")) == n,
                  f"point {n} was not taken")
    champ = pilote.find_elements(By.CSS_SELECTOR, "#etal-points .reference")[n - 1]
    champ.send_keys(reference)


def test_thermometre_lu_etalonne_puis_mesure_depuis_la_page(serveur, navigateur):
    pilote = navigateur
    serveur["carte"].sb(0, 0)
    ouvrir_page(pilote, serveur)
    # Read at start, before any typing, and the model's input proposed as the sensor's.
    assert textes(pilote, "#connecteurs li") == [
        "Connecteur A : thermomètre (θ en °C : non étalonné, lu en volts)",
        "Connecteur B : aucun capteur reconnu (code 31)"]
    assert "Le modèle mène : ead0 (Le thermomètre, en volts.)" in pilote.find_element(By.ID, "capteurs-modele").text
    pilote.save_screenshot(str(serveur["base"] / "debut.png"))
    lignes = pilote.find_elements(By.CSS_SELECTOR, "#entrees tbody tr")
    assert len(lignes) == 1
    assert Select(lignes[0].find_element(By.CSS_SELECTOR, ".entree")).first_selected_option.text == "ead0"
    assert lignes[0].find_element(By.CSS_SELECTOR, ".nom").get_attribute("value") == "thermomètre voie0"

    # Two references: the bath at 20 °C, then at 40 °C.
    pilote.find_element(By.CSS_SELECTOR, "#etalonnage summary").click()
    assert Select(pilote.find_element(By.ID, "etal-entree")).first_selected_option.get_attribute("value") == "ead0"
    remplir(pilote, "etal-etiquette", "banc 3")
    relever(pilote, 1, "20")
    serveur["carte"].sb(0, 1)
    relever(pilote, 2, "40")
    ecarts = textes(pilote, "#etal-points .ecart")
    assert all(e.endswith("lectures)") and e.startswith("0,000") for e in ecarts), ecarts
    pilote.find_element(By.ID, "etal-ajuster").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "etal-equation").text.startswith("θ = "), "no fit shown")
    equation = pilote.find_element(By.ID, "etal-equation").text
    assert " × U " in equation and "°C" in equation, equation
    assert all(r.endswith("°C") for r in textes(pilote, "#etal-points .residu"))
    assert pilote.find_element(By.ID, "etal-difference").text == "Pas d'étalonnage précédent pour ce capteur."
    pilote.find_element(By.ID, "capteurs").screenshot(str(serveur["base"] / "etalonnage.png"))
    pilote.find_element(By.ID, "etal-enregistrer").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "etal-enregistre").text.startswith("Enregistré : "),
                  "the calibration was not saved")
    chemin = Path(pilote.find_element(By.ID, "etal-enregistre").text.removeprefix("Enregistré : "))
    assert chemin.parent == serveur["base"] / "maison/.local/share/travonel/etalonnages"
    etalonnage = travonel.lire_etalonnage(chemin)
    assert (etalonnage.code, etalonnage.etiquette, etalonnage.unite) == (18, "banc 3", "°C")
    assert etalonnage.coefficients == pytest.approx([-5, 50], abs=0.3)
    jour = etalonnage.date[8:10].lstrip("0") + "/" + etalonnage.date[5:7].lstrip("0")
    attendre_page(pilote, lambda p: textes(p, "#connecteurs li")[0]
                  == f"Connecteur A : thermomètre (θ en °C, étalonnage du {jour})", "the readout kept the old state")

    # Proposed again, the input is θ in °C; a run through the page reads 40 °C.
    pilote.find_element(By.ID, "capteurs-proposer").click()
    # Read in the page: the rows are replaced while this waits.
    attendre_page(pilote, lambda p: p.execute_script("const n = document.querySelector('#entrees .nom');"
                                                     "return n && n.value;") == "θ",
                  "the calibrated input was not proposed")
    assert pilote.find_element(By.CSS_SELECTOR, "#entrees .unite").get_attribute("value") == "°C"
    remplir(pilote, "nom-essai", "Bain chaud")
    remplir(pilote, "duree", "1")
    pilote.save_screenshot(str(serveur["base"] / "capteurs.png"))
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "etat-mesure").text == "terminée", "the run did not end")
    essai = lire_json(serveur["adresse"] + "/api/essais")[0]
    donnees = lire_json(f"{serveur['adresse']}/api/essais/{essai['id']}")
    colonne = donnees["colonnes"][0]
    assert (colonne["nom"], colonne["unite"]) == ("θ", "°C")
    assert statistics.fmean(colonne["valeurs"]) == pytest.approx(40, abs=0.1)
    assert donnees["meta"]["colonnes"][0]["etalonnage"]["chemin"] == str(chemin)

    # The set-up comes back after a reload, the sensor's column still read
    # through its calibration (not its volts labelled °C).
    pilote.refresh()
    attendre_page(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                  "the page did not get ready after a reload")
    assert pilote.find_element(By.CSS_SELECTOR, "#entrees .unite").get_attribute("value") == "°C"
    serveur["carte"].sb(0, 0)
    remplir(pilote, "nom-essai", "Bain froid")
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "Bain froid"
                  and p.find_element(By.ID, "etat-mesure").text == "terminée", "the second run did not end")
    essai = lire_json(serveur["adresse"] + "/api/essais")[0]
    colonne = lire_json(f"{serveur['adresse']}/api/essais/{essai['id']}")["colonnes"][0]
    assert (colonne["nom"], colonne["unite"]) == ("θ", "°C")
    assert statistics.fmean(colonne["valeurs"]) == pytest.approx(20, abs=0.1)
    assert erreurs_js(pilote) == []


def test_un_point_pendant_une_mesure_est_refuse(serveur):
    import urllib.error
    import urllib.request

    requete = urllib.request.Request(serveur["adresse"] + "/api/capteurs/point", method="POST",
                                     data=b'{"entree": "ead4"}', headers={"Content-Type": "application/json"})
    with pytest.raises(urllib.error.HTTPError) as e:
        urllib.request.urlopen(requete, timeout=ATTENTE)
    # Without the page's token, nothing acts.
    assert e.value.code == 403


def test_les_entrees_que_mene_un_modele():
    from travonel.labo.capteurs import entrees_du_modele

    depot = Path(__file__).resolve().parent.parent.parent
    rc = entrees_du_modele((depot / "modeles" / "charge_rc.txt").read_text(encoding="utf-8"))
    assert [e["entree"] for e in rc] == ["ead2", "ead3"]
    assert [e["entree"] for e in entrees_du_modele((depot / "modeles" / "pendule.txt").read_text(
        encoding="utf-8"))] == ["eb0", "eb1", "ead0"]
    # The comment on the line, else the comment lines just above; the named
    # quantities and the sensor codes are no inputs.
    assert entrees_du_modele("capteur_a = 18\n# le bain\ntheta = 20\n\n# ligne 1\n# ligne 2\nead0 = theta\n"
                             "eb3 = t > 1  # la porte\nead0 = 2\n") == [
        {"entree": "ead0", "commentaire": "ligne 1 ligne 2"}, {"entree": "eb3", "commentaire": "la porte"}]


# A sensor the table names no quantity for (code 24, a myograph) on
# connector A, channel 1, its reading switched by line 0; a voltmeter on
# connector B, channel 0. Channel 0 of A is left alone by the model.
MODELE_MYOGRAPHE = """capteur_a = 24
capteur_b = 8
# Le myographe, sur la voie 1.
ead1 = 0.2 + 0.3 * ligne(0) + bruit(0.0005, 5)
# Le voltmètre.
ead2 = 0.5
"""


def test_le_panneau_propose_une_entree_menee_et_demande_ce_que_mesure_un_capteur_inconnu(dossier, navigateur,
                                                                                       tmp_path, monkeypatch):
    """The calibration reads an input that has a sensor and that the model
    drives (not channel 0 of A, which reads 0 V); a sensor the table names
    no quantity for gets fields for quantity, symbol and unit, which the
    fit takes; a voltmeter's column is proposed by its symbol, not as
    « voltmètre voie0 »."""
    modele = tmp_path / "myographe.txt"
    modele.write_text(MODELE_MYOGRAPHE, encoding="utf-8")
    (tmp_path / "labo").mkdir()
    monkeypatch.setenv("HOME", str(tmp_path / "maison"))
    monkeypatch.setenv("TRAVONEL_ETALONNAGES_LABO", str(tmp_path / "labo"))
    monkeypatch.delenv("XDG_DATA_HOME", raising=False)
    carte = travonel.Carte(dossier, modele=modele)
    carte.sb(0, 0)
    with open(tmp_path / "serveur.log", "w") as journal, \
            serveur_labo(tmp_path / "essais", dossier, "--modele", str(modele), journal=journal) as adresse:
        pilote = navigateur
        ouvrir_page(pilote, {"adresse": adresse})
        attendre_page(pilote, lambda p: textes(p, "#connecteurs li")
                      and textes(p, "#connecteurs li")[1].startswith("Connecteur B : voltmètre"),
                      "the sensors were not read")
        noms = [(l.find_element(By.CSS_SELECTOR, ".entree").get_attribute("value"),
                 l.find_element(By.CSS_SELECTOR, ".nom").get_attribute("value"))
                for l in pilote.find_elements(By.CSS_SELECTOR, "#entrees tbody tr")]
        assert noms == [("ead1", ""), ("ead2", "U")], noms

        pilote.find_element(By.CSS_SELECTOR, "#etalonnage summary").click()
        choix = Select(pilote.find_element(By.ID, "etal-entree"))
        assert choix.first_selected_option.get_attribute("value") == "ead1"
        champs = pilote.find_element(By.ID, "etal-grandeurs")
        assert champs.is_displayed() and "ne dit pas ce que mesure ce capteur" in champs.text
        relever(pilote, 1, "0")
        carte.sb(0, 1)
        relever(pilote, 2, "30")
        lectures = [float(t.replace(",", ".")) for t in textes(pilote, "#etal-points .lecture")]
        assert lectures == [pytest.approx(0.2, abs=0.005), pytest.approx(0.5, abs=0.005)], lectures
        # Without them, the fit says what to give, where to give it.
        pilote.find_element(By.ID, "etal-ajuster").click()
        attendre_page(pilote, lambda p: p.find_element(By.ID, "erreur").is_displayed(), "no error shown")
        assert "Donnez la grandeur, le symbole et l'unité" in pilote.find_element(By.ID, "erreur").text
        for champ, texte in (("etal-grandeur", "force"), ("etal-symbole", "F"), ("etal-unite", "N")):
            remplir(pilote, champ, texte)
        pilote.find_element(By.ID, "etal-ajuster").click()
        attendre_page(pilote, lambda p: p.find_element(By.ID, "etal-equation").text.startswith("F = "), "no fit shown")
        equation = pilote.find_element(By.ID, "etal-equation").text
        assert "(N, U en volts)" in equation and " × U " in equation, equation
        pilote.find_element(By.ID, "capteurs").screenshot(str(tmp_path / "myographe.png"))
        # The voltmeter's input: its table names what it measures.
        choix.select_by_value("ead2")
        assert not pilote.find_element(By.ID, "etal-grandeurs").is_displayed()
        assert erreurs_js(pilote) == []
