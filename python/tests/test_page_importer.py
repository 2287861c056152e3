"""The lab page imports a file made elsewhere: chosen with the button's
file input, it becomes a run the page opens, draws and fits; a file the
server cannot read is said in French."""


import pytest

pytest.importorskip("selenium", reason="the page tests need python3-selenium")

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

from aides import attendre_page, fixture_navigateur  # noqa: E402
from test_labo_navigateur import capture, erreurs_js, lire_json, ouvrir_page, serveur_labo  # noqa: E402

# A capacitor's charge as a phone app exports it: units in the titles,
# points for decimals, a title with spaces.
CHARGE = "Time (s),Tension condensateur (V)\n" + "".join(
    f"{0.02 * k:.2f},{5 * (1 - 2.718281828459045 ** (-0.02 * k / 0.3)):.5f}\n" for k in range(120))


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("importer")
    with open(base / "serveur.log", "w") as journal, \
            serveur_labo(base / "essais", dossier, "--simulee", journal=journal) as adresse:
        yield {"adresse": adresse, "essais": base / "essais", "base": base}


navigateur = fixture_navigateur((1280, 800))


def _importer(pilote, chemin):
    pilote.find_element(By.ID, "importer-fichier").send_keys(str(chemin))


def test_importer_un_csv_puis_le_modeliser(serveur, navigateur, tmp_path):
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    assert pilote.find_element(By.ID, "importer-bouton").is_displayed()
    (tmp_path / "charge telephone.csv").write_text(CHARGE, encoding="utf-8")
    _importer(pilote, tmp_path / "charge telephone.csv")
    # The run is listed, opened and drawn against time, its column by its
    # formula name.
    attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "charge telephone",
                  "the imported run did not open")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-points") == "120",
                  "the imported run is not drawn")
    assert pilote.find_element(By.ID, "graphique").get_attribute("data-mode") == "temps"
    ligne = pilote.find_element(By.CSS_SELECTOR, "#liste-essais tr.ouvert")
    assert "importé" in ligne.text and "120" in ligne.text
    assert "importé" in pilote.find_element(By.ID, "importer-etat").text
    legendes = [e.text for e in pilote.find_elements(By.CSS_SELECTOR, "#graphique .u-legend .u-label")]
    assert any("Tension_condensateur" in t for t in legendes), legendes
    # A fit on it, as on a measured run.
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("Tension_condensateur")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-modele button[type=submit]").click()
    tau = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]'),
                        "no tau in the fit's parameters")[0]
    assert float(tau.get_attribute("data-valeur")) == pytest.approx(0.3, rel=1e-3)
    pilote.execute_script("window.scrollTo(0, 0)")
    capture(pilote, "importe.png", serveur)
    pilote.execute_script("document.getElementById('essais').scrollIntoView()")
    capture(pilote, "importe-liste.png", serveur)
    essais = lire_json(serveur["adresse"] + "/api/essais")
    assert [e["etat"] for e in essais] == ["importe"]
    assert not erreurs_js(pilote)


def test_un_fichier_illisible_est_dit(serveur, navigateur, tmp_path):
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    (tmp_path / "notes.csv").write_text("t (s);U (V)\n0;1\n0,1;beaucoup\n", encoding="utf-8")
    _importer(pilote, tmp_path / "notes.csv")
    message = attendre_page(pilote, lambda p: p.find_element(By.ID, "erreur-texte").text, "no message").strip()
    assert message == "« notes.csv », ligne 3, colonne « U (V) » : « beaucoup » n'est pas un nombre"
    assert len(lire_json(serveur["adresse"] + "/api/essais")) == 1
    assert not pilote.find_element(By.ID, "importer-bouton").get_attribute("disabled")


def test_deposer_un_fichier_sur_la_page(serveur, navigateur):
    """A file dropped anywhere on the page: a characteristic I = f(U) in
    the French usage, its abscissa named by its own name and unit."""
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    pilote.execute_script("""
        const fichier = new File(["U (V);I (mA)\\n0;0\\n0,5;1,1\\n1;2\\n1,5;3,05\\n"], "diode.csv", {type: "text/csv"});
        const transfert = new DataTransfer();
        transfert.items.add(fichier);
        document.getElementById("direct").dispatchEvent(
          new DragEvent("drop", {dataTransfer: transfert, bubbles: true, cancelable: true}));""")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "diode", "the dropped file did not open")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-points") == "4",
                  "the dropped file is not drawn")
    abscisse = pilote.find_element(By.CSS_SELECTOR, '#axe-x option[value="temps"]').text
    assert abscisse == "U (V)"
    essai = lire_json(serveur["adresse"] + "/api/essais")[0]
    assert essai["nom"] == "diode" and essai["colonnes"] == ["I"]
    assert not erreurs_js(pilote)
