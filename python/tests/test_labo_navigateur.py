"""The lab page in a real browser: Debian's headless Chromium driven by
WebDriver, against the real server on the simulated card and the RC model
(tau = 0.5 s, charging from the model file's modification time).

One run is recorded through the page (ead2 named u_C, every 10 ms for 3 s,
sb0=1 at the start); the tests then use it as a student would. The
screenshot of the page during that run is the README's picture: with
TRAVONEL_CAPTURE=docs/labo.png it is written there, else in a temporary
folder (look at it before using it).
"""

import contextlib
import csv
import http.cookiejar
import json
import os
import re
import shutil
import signal
import time
import urllib.request
from pathlib import Path

import pytest

from selenium.common.exceptions import NoSuchElementException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from aides import ATTENTE, DEPOT, ServeurLabo, adresse_reseau, attendre, attendre_page, fixture_navigateur


# The tests' own client holds the servers' session cookies, as a browser
# does once it opened the address a server printed.
OUVREUR = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
# The address each server printed, with its secret, by its plain address.
ENTREES = {}


def lire_json(adresse):
    with OUVREUR.open(adresse, timeout=30) as r:
        return json.loads(r.read().decode("utf-8"))



@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    """The lab server on a free port, its runs in a temporary folder, the
    simulated card on a copy of the RC model (touched before each run)."""
    from travonel.labo import ressources

    try:
        ressources.dossier_graphique()
    except ressources.GraphiqueIntrouvable as e:
        pytest.fail(f"the chart library is missing ({e}): build the project (cmake --build)")
    base = tmp_path_factory.mktemp("labo")
    modele = base / "charge_rc.txt"
    shutil.copy(DEPOT / "modeles" / "charge_rc.txt", modele)
    essais = base / "essais"
    with open(base / "serveur.log", "w") as journal, \
            serveur_labo(essais, dossier, "--modele", str(modele), journal=journal) as adresse:
        yield {"adresse": adresse, "modele": modele, "essais": essais, "base": base}


navigateur = fixture_navigateur()


def erreurs_js(pilote):
    """The page's script errors since the last call (refused requests, which
    the page shows as messages, are the network's, not the script's)."""
    return [e["message"] for e in pilote.get_log("browser")
            if e["level"] == "SEVERE" and e.get("source") != "network"]


def choisir(pilote, champ, valeur):
    """Chooses valeur in the list champ, once the list offers it: a list the
    page draws anew (a run read again) is looked up again."""
    def fait(p):
        try:
            Select(p.find_element(By.ID, champ)).select_by_value(valeur)
            return True
        except NoSuchElementException:
            return False
    attendre_page(pilote, fait, f"« {valeur} » is not offered in {champ}")


def remplir(pilote, champ, valeur):
    """Types valeur into the field champ in place of what it held."""
    element = pilote.find_element(By.ID, champ)
    element.clear()
    element.send_keys(valeur)


@contextlib.contextmanager
def serveur_labo(essais, programmes, *options, journal=None):
    """The lab server, its runs in essais, the card's programs from
    programmes, what it prints in journal; yields its address once it
    printed it, and stops it as Ctrl-C would."""
    serveur = ServeurLabo(essais, programmes, *options, journal=journal)
    try:
        ENTREES[serveur.adresse] = serveur.entree
        # The session cookie, for this test's own requests.
        OUVREUR.open(serveur.entree, timeout=30).close()
        yield serveur.adresse
    finally:
        serveur.arreter(signal.SIGINT)


def ouvrir_page(pilote, serveur):
    # The address the server printed: the browser trades its secret for a
    # session cookie and lands on the page.
    pilote.get(ENTREES[serveur["adresse"]])
    assert "jeton" not in pilote.current_url
    attendre_page(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                  "the page did not get ready")


def une_seule_entree(pilote):
    """Keeps the first row of the inputs' table: the page proposes every
    input the model drives (ead2 and ead3 for the RC model)."""
    for bouton in pilote.find_elements(By.CSS_SELECTOR, "#entrees tbody tr .retirer")[1:]:
        bouton.click()


def points(pilote):
    return int(pilote.find_element(By.ID, "graphique").get_attribute("data-points") or 0)


def etat_mesure(pilote):
    return pilote.find_element(By.ID, "etat-mesure").text


def capture(pilote, nom, serveur):
    """A screenshot, kept with the test's files (and where TRAVONEL_CAPTURE
    says, for the README's picture)."""
    chemin = serveur["base"] / nom
    pilote.save_screenshot(str(chemin))
    return chemin


@pytest.fixture(scope="module")
def essai(serveur, navigateur):
    """One run recorded through the page, watched while it goes on."""
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    remplir(pilote, "nom-essai", "Charge RC")
    une_seule_entree(pilote)
    ligne = pilote.find_element(By.CSS_SELECTOR, "#entrees tbody tr")
    Select(ligne.find_element(By.CSS_SELECTOR, ".entree")).select_by_value("ead2")
    ligne.find_element(By.CSS_SELECTOR, ".nom").clear()
    ligne.find_element(By.CSS_SELECTOR, ".nom").send_keys("u_C")
    remplir(pilote, "periode", "10")
    Select(pilote.find_element(By.ID, "periode-unite")).select_by_visible_text("ms")
    remplir(pilote, "duree", "3")
    remplir(pilote, "actions", "sb0=1")
    Select(pilote.find_element(By.ID, "modele")).select_by_value("charge_rc")
    # The capacitor discharges and charges again from now on.
    # Live: the browser itself notes each number of points the chart shows,
    # with the run's state at that moment, however slowly this test polls.
    pilote.execute_script("""
        window.vus = [];
        const graphique = document.getElementById("graphique");
        new MutationObserver(() => window.vus.push([Number(graphique.dataset.points),
            document.getElementById("etat-mesure").textContent]))
          .observe(graphique, {attributes: true, attributeFilter: ["data-points"]});""")
    os.utime(serveur["modele"])
    pilote.find_element(By.ID, "demarrer").click()

    # The README's picture: the page half-way through the run. What the page
    # showed is kept, not judged here: each test judges its own part, so that
    # a page late on a busy machine fails one test, not every test of the run.
    capture_direct, afficheur = None, None
    while capture_direct is None and not essai_fini(serveur, "Charge RC"):
        # The state, the points and the digits read in one step of the page:
        # on a busy machine the run may end (and its digits go) between two.
        texte, n, chiffres = pilote.execute_script("""
            const e = document.querySelector('#afficheurs .afficheur-valeur');
            return [document.getElementById('etat-mesure').innerText,
                    Number(document.getElementById('graphique').dataset.points || 0), e && e.innerText];""")
        if texte == "en cours" and n >= 150 and chiffres:
            afficheur = chiffres
            # The README's picture is the page from its top.
            pilote.execute_script("window.scrollTo(0, 0)")
            capture_direct = capture(pilote, "direct.png", serveur)
        time.sleep(0.05)
    # The run's end is the server's word: its record on disk.
    fiche = attendre_fin(serveur, "Charge RC")
    destination = os.environ.get("TRAVONEL_CAPTURE")
    if destination and capture_direct:
        shutil.copy(capture_direct, destination)
    return {"id": fiche["id"], "capture": capture_direct, "afficheur": afficheur,
            "donnees": lire_json(f"{serveur['adresse']}/api/essais/{fiche['id']}")}


def essai_fini(serveur, nom):
    """The server's listing of the newest run named nom, once it has ended."""
    essais = [e for e in lire_json(serveur["adresse"] + "/api/essais") if e["nom"] == nom]
    return essais[0] if essais and essais[0]["etat"] not in (None, "en_cours") else None


def attendre_fin(serveur, nom):
    return attendre(lambda: essai_fini(serveur, nom), f"the run {nom!r} did not end on the server", 4 * ATTENTE)


def courbe_vue_en_direct(pilote):
    """The numbers of points the chart showed while the run was going on, as
    the page's own observer noted them."""
    vus = []
    for n, texte in pilote.execute_script("return window.vus || [];"):
        if texte == "en cours" and (not vus or n != vus[-1]):
            vus.append(n)
    return vus


def ouvrir_essai(pilote, serveur, ident):
    """The page with that run open. The page opens the newest run by itself
    before it says it is ready; another is opened from the list, and is open
    once its row is marked (the last thing the page does when it opens one)."""
    ouvrir_page(pilote, serveur)
    ligne = f'#liste-essais tr[data-id="{ident}"]'
    if "ouvert" not in pilote.find_element(By.CSS_SELECTOR, ligne).get_attribute("class"):
        pilote.find_element(By.CSS_SELECTOR, ligne + " .ouvrir").click()
        attendre_page(pilote, lambda p: "ouvert" in p.find_element(By.CSS_SELECTOR, ligne).get_attribute("class"),
                      "the run did not open")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-mode") == "temps",
                  "the run is not drawn against time")


def lignes_jsonl(chemin):
    """(time, values) of the rows of a run's file, after its first object."""
    lignes = [json.loads(l) for l in chemin.read_text(encoding="utf-8").splitlines() if l.strip()]
    return [(l["temps"], l["valeurs"]) for l in lignes[1:] if "valeurs" in l]


# ---------------------------------------------------------------- live run

def test_la_page_dit_la_fin_et_ouvre_l_essai(essai, navigateur):
    pilote = navigateur
    attendre_page(pilote, lambda p: etat_mesure(p) == "terminée", "the run did not end as finished on the page")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-mode") == "temps",
                  "the finished run was not opened for exploitation")
    assert erreurs_js(pilote) == []


def test_la_courbe_grandit_pendant_la_mesure(essai, serveur, navigateur):
    # Noted by the page while it went on; read once the page has the end.
    attendre_page(navigateur, lambda p: etat_mesure(p) == "terminée", "the run did not end as finished on the page")
    vus = courbe_vue_en_direct(navigateur)
    # Seen growing at least three times while the run was still going on.
    total = len(lignes_jsonl(serveur["essais"] / f"{essai['id']}.jsonl"))
    # 300 slots in 3 s: those a stall of the machine skipped are counted by the summary.
    assert total == len(essai["donnees"]["temps"]) and total > 150
    assert total + essai["donnees"]["resume"]["sautees"] == 300, essai["donnees"]["resume"]
    assert vus == sorted(vus) and len(set(vus)) == len(vus), vus
    partiels = [n for n in vus if 0 < n < total]
    assert len(partiels) >= 3, f"points seen during the run: {vus}, {total} in all"
    # The multimeter digits showed a French number while the run went on.
    assert essai["capture"] is not None and essai["capture"].stat().st_size > 10_000
    assert essai["afficheur"] and "," in essai["afficheur"]


def test_l_essai_a_ses_reglages(essai):
    donnees = essai["donnees"]
    colonne = donnees["colonnes"][0]
    assert colonne["entree"] == "ead2" and colonne["nom"] == "u_C" and colonne["unite"] == "V"
    assert donnees["meta"]["periode"] == pytest.approx(0.01)
    assert [a["sortie"] for a in donnees["meta"]["actions"]] == ["sb0"]
    # The last slot is 2.99 s; a stall of the machine at the end may skip it,
    # or make its row late, by no more than the summary says.
    assert 2.9 < max(donnees["temps"]) <= 2.99 + donnees["resume"]["retard_maximal"] + 0.002


# ---------------------------------------------------------- after the run

def test_modeliser_la_charge_donne_tau(essai, serveur, navigateur):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, essai["id"])
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("u_C")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-modele button[type=submit]").click()
    ligne = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]'),
                          "no tau in the fit's parameters")[0]
    tau = float(ligne.get_attribute("data-valeur"))
    assert tau == pytest.approx(0.5, rel=0.02)
    incertitude = float(ligne.get_attribute("data-incertitude"))
    assert 0 < incertitude < 0.01
    # Shown as a French reader reads it, and the model drawn over the data.
    assert "," in ligne.find_elements(By.TAG_NAME, "td")[1].text and ligne.find_elements(By.TAG_NAME, "td")[2].text == "s"
    fixe = pilote.find_element(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="x0"]')
    assert "fixé" in fixe.text and "±" not in fixe.text
    pilote.execute_script("document.getElementById('resultat-modele').scrollIntoView()")
    capture(pilote, "modele.png", serveur)
    assert "exp" in pilote.find_element(By.ID, "modele-equation").text
    legendes = [e.text for e in pilote.find_elements(By.CSS_SELECTOR, "#graphique .u-legend .u-label")]
    assert any(t.startswith("modèle") for t in legendes), legendes
    assert pilote.find_element(By.ID, "resultat-modele").get_attribute("data-debut") == ""


def test_modeliser_la_zone_zoomee(essai, serveur, navigateur):
    """Dragging across the chart zooms on x; the fit then takes that part only."""
    pilote = navigateur
    ouvrir_essai(pilote, serveur, essai["id"])
    survol = pilote.find_element(By.CSS_SELECTOR, "#graphique .u-over")
    largeur = survol.size["width"]
    (ActionChains(pilote).move_to_element_with_offset(survol, -largeur // 4, 0).click_and_hold()
     .move_by_offset(largeur // 2, 2).release().perform())
    pilote.find_element(By.ID, "modele-zone").click()
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("u_C")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-modele button[type=submit]").click()
    resultat = pilote.find_element(By.ID, "resultat-modele")
    attendre_page(pilote, lambda p: resultat.get_attribute("data-debut"), "the fit did not take the zoomed part")
    debut, fin = float(resultat.get_attribute("data-debut")), float(resultat.get_attribute("data-fin"))
    # The middle half of a 3 s run, give or take the chart's margins.
    assert 0.3 < debut < 1.2 and 1.8 < fin < 2.7, (debut, fin)
    tau = float(pilote.find_element(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]').get_attribute("data-valeur"))
    assert tau == pytest.approx(0.5, rel=0.02)


def test_grandeur_calculee_puis_mode_xy(essai, serveur, navigateur):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, essai["id"])
    pilote.find_element(By.ID, "calcul-nom").send_keys("i")
    pilote.find_element(By.ID, "calcul-unite").send_keys("A")
    pilote.find_element(By.ID, "calcul-formule").send_keys("(1 - u_C) / 10000")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-calcul button[type=submit]").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#choix-y input[value="i"]'),
                  "the calculated quantity is not offered on the chart")
    donnees = lire_json(f"{serveur['adresse']}/api/essais/{essai['id']}")
    u = next(c for c in donnees["colonnes"] if c["nom"] == "u_C")["valeurs"]
    i = next(c for c in donnees["colonnes"] if c["nom"] == "i")
    assert i["calculee"] and i["unite"] == "A"
    assert i["valeurs"] == pytest.approx([(1 - v) / 10000 for v in u], rel=1e-9, abs=1e-15)

    # XY: i against u_C, the current falling as the capacitor charges.
    Select(pilote.find_element(By.ID, "axe-x")).select_by_value("u_C")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-mode") == "xy",
                  "XY mode did not come")
    assert pilote.find_element(By.ID, "graphique").get_attribute("data-abscisse") == "u_C (V)"
    legendes = [e.text for e in pilote.find_elements(By.CSS_SELECTOR, "#graphique .u-legend .u-label")]
    assert legendes == ["i (A)"], legendes
    assert points(pilote) == len(u)
    # The cursor reads the point under it.
    survol = pilote.find_element(By.CSS_SELECTOR, "#graphique .u-over")
    ActionChains(pilote).move_to_element(survol).perform()
    attendre_page(pilote, lambda p: "x =" in p.find_element(By.ID, "lecture").text, "the cursor reads nothing")
    lecture = pilote.find_element(By.ID, "lecture").text
    assert lecture.startswith("i : x = ")
    capture(pilote, "xy.png", serveur)
    # Back to time: the view chosen is kept with the run, and the next
    # tests open it against time.
    Select(pilote.find_element(By.ID, "axe-x")).select_by_value("temps")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-mode") == "temps",
                  "time did not come back on x")
    # Saved a moment later: the next page must find it saved.
    fiche = serveur["essais"] / f"{essai['id']}.json"
    attendre_page(pilote, lambda p: (json.loads(fiche.read_text(encoding="utf-8")).get("exploitation") or {})
                  .get("vue", {}).get("x") == "temps", "the view against time was not saved")
    assert erreurs_js(pilote) == []


def test_le_csv_telecharge_est_celui_de_l_essai(essai, serveur, navigateur):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, essai["id"])
    for ancien in pilote.telechargements.iterdir():
        ancien.unlink()
    pilote.find_element(By.ID, "export-csv").click()
    fichier = attendre_page(pilote, lambda p: [f for f in p.telechargements.iterdir()
                                               if f.suffix == ".csv" and f.stat().st_size > 0], "no CSV downloaded")[0]
    with fichier.open(encoding="utf-8", newline="") as f:
        lignes = list(csv.reader(f))
    entete, corps = lignes[0], [l for l in lignes[1:] if l]
    assert entete[:2] == ["temps (s)", "u_C (V)"]
    attendues = lignes_jsonl(serveur["essais"] / f"{essai['id']}.jsonl")
    assert len(corps) == len(attendues)
    for ligne, (t, valeurs) in zip(corps, attendues):
        assert float(ligne[0]) == pytest.approx(t, abs=1e-9)
        assert float(ligne[1]) == pytest.approx(valeurs[0], abs=1e-9)


@pytest.mark.parametrize("lien, extension, debut", [
    ("export-csv-fr", ".csv", "temps (s);u_C (V)"),
    ("export-ods", ".ods", "PK"),
    ("export-jsonl", ".jsonl", '{"colonnes"'),
])
def test_les_autres_exports(essai, serveur, navigateur, lien, extension, debut):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, essai["id"])
    for ancien in pilote.telechargements.iterdir():
        ancien.unlink()
    pilote.find_element(By.ID, lien).click()
    fichier = attendre_page(pilote, lambda p: [f for f in p.telechargements.iterdir()
                                               if f.suffix == extension and f.stat().st_size > 0],
                            f"no {extension} downloaded")[0]
    octets = fichier.read_bytes()
    assert octets.startswith(debut.encode()), octets[:80]
    if lien == "export-csv-fr":
        # Decimal comma: the value of u_C at the end of the charge, near 1.
        derniere = octets.decode("utf-8").strip().splitlines()[-1].split(";")
        assert "," in derniere[1] and float(derniere[1].replace(",", ".")) == pytest.approx(
            essai["donnees"]["colonnes"][0]["valeurs"][-1], abs=1e-9)


def test_l_essai_reste_apres_rechargement(essai, serveur, navigateur):
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    pilote.refresh()
    attendre_page(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                  "the page did not get ready after a reload")
    ligne = pilote.find_element(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{essai["id"]}"]')
    assert ligne.find_element(By.CSS_SELECTOR, ".ouvrir").text == "Charge RC"
    assert ligne.find_element(By.CSS_SELECTOR, ".etat").text == "terminé"
    ligne.find_element(By.CSS_SELECTOR, ".ouvrir").click()
    n = len(essai["donnees"]["temps"])

    def dessine(p):
        # A fit made before comes back with the run, its curve of 400 points with it.
        modele = p.find_element(By.ID, "resultat-modele").is_displayed()
        return points(p) == (max(n, 400) if modele else n)

    attendre_page(pilote, dessine, "the run is not drawn again")
    # The set-up of the last run started is there again for the next one.
    entree = pilote.find_element(By.CSS_SELECTOR, "#entrees tbody tr")
    assert Select(entree.find_element(By.CSS_SELECTOR, ".entree")).first_selected_option.text == "ead2"
    assert entree.find_element(By.CSS_SELECTOR, ".nom").get_attribute("value") == "u_C"
    assert [pilote.find_element(By.ID, i).get_attribute("value") for i in ("periode", "duree", "actions")] == [
        "10", "3", "sb0=1"]


def test_l_image_png_du_graphique(essai, serveur, navigateur):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, essai["id"])
    for ancien in pilote.telechargements.iterdir():
        ancien.unlink()
    pilote.find_element(By.ID, "exporter-png").click()
    fichier = attendre_page(pilote, lambda p: [f for f in p.telechargements.iterdir()
                                               if f.name == "Charge RC.png" and f.stat().st_size > 0],
                            "no PNG downloaded")[0]
    octets = fichier.read_bytes()
    assert octets[:8] == b"\x89PNG\r\n\x1a\n"
    largeur, hauteur = int.from_bytes(octets[16:20], "big"), int.from_bytes(octets[20:24], "big")
    graphique = pilote.find_element(By.CSS_SELECTOR, "#graphique canvas")
    assert largeur == graphique.size["width"] and hauteur > graphique.size["height"]


# ------------------------------------------------------------- runs, stop

@pytest.fixture(scope="module")
def essai_arrete(essai, serveur, navigateur):
    """A long run stopped by hand from the page, once it has some points."""
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    remplir(pilote, "nom-essai", "Longue")
    une_seule_entree(pilote)
    Select(pilote.find_element(By.CSS_SELECTOR, "#entrees .entree")).select_by_value("ead2")
    pilote.find_element(By.CSS_SELECTOR, "#entrees .nom").clear()
    pilote.find_element(By.CSS_SELECTOR, "#entrees .nom").send_keys("u_C")
    remplir(pilote, "duree", "60")
    pilote.find_element(By.ID, "actions").clear()
    remplir(pilote, "fin", "sb0=0")
    os.utime(serveur["modele"])
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: etat_mesure(p) == "en cours" and points(p) >= 50, "the long run did not go on")
    pilote.find_element(By.ID, "arreter").click()
    ident = attendre_fin(serveur, "Longue")["id"]
    return {"id": ident, "donnees": lire_json(f"{serveur['adresse']}/api/essais/{ident}")}


def test_arreter_garde_tout(essai_arrete, serveur, navigateur):
    attendre_page(navigateur, lambda p: etat_mesure(p) == "arrêtée", "the stopped run is not said stopped")
    donnees = essai_arrete["donnees"]
    assert donnees["etat"] == "arrete" and donnees["nom"] == "Longue"
    rangs = lignes_jsonl(serveur["essais"] / f"{essai_arrete['id']}.jsonl")
    assert 50 <= len(rangs) == len(donnees["temps"])
    assert donnees["temps"][-1] < 60


def test_renommer_superposer_supprimer(essai, essai_arrete, serveur, navigateur):
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    ligne = pilote.find_element(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{essai_arrete["id"]}"]')
    ligne.find_element(By.CSS_SELECTOR, ".renommer").click()
    champ = ligne.find_element(By.CSS_SELECTOR, ".nouveau-nom")
    champ.clear()
    champ.send_keys("Arrêtée à la main")
    ligne.find_element(By.XPATH, ".//button[text()='OK']").click()
    attendre_page(pilote, lambda p: {e["id"]: e["nom"] for e in lire_json(f"{serveur['adresse']}/api/essais")}
                  .get(essai_arrete["id"]) == "Arrêtée à la main", "the run was not renamed")
    pilote.refresh()
    attendre_page(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                  "the page did not get ready after a reload")
    noms = [e.text for e in pilote.find_elements(By.CSS_SELECTOR, "#liste-essais .ouvrir")]
    assert "Arrêtée à la main" in noms and "Charge RC" in noms

    # Both runs on one chart, named by their runs.
    for ident in (essai["id"], essai_arrete["id"]):
        pilote.find_element(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{ident}"] .superposer').click()
    pilote.find_element(By.ID, "superposer").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-mode") == "superposition",
                  "the runs were not overlaid")
    legendes = [e.text for e in pilote.find_elements(By.CSS_SELECTOR, "#graphique .u-legend .u-label")]
    assert sorted(legendes) == ["Arrêtée à la main — u_C (V)", "Charge RC — u_C (V)"], legendes
    capture(pilote, "superposition.png", serveur)

    # Deleted after a confirmation: gone from the list, the server and the folder.
    ligne = pilote.find_element(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{essai_arrete["id"]}"]')
    ligne.find_element(By.CSS_SELECTOR, ".supprimer").click()
    attendre_page(pilote, lambda p: p.switch_to.alert, "no confirmation asked").accept()
    attendre_page(pilote, lambda p: not p.find_elements(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{essai_arrete["id"]}"]'),
                  "the deleted run is still listed")
    assert [e["id"] for e in lire_json(serveur["adresse"] + "/api/essais")] == [essai["id"]]
    assert not list(serveur["essais"].glob(f"{essai_arrete['id']}.*"))
    assert erreurs_js(pilote) == []


def test_recharger_pendant_la_mesure_reprend_la_courbe(essai, serveur, navigateur):
    """A page reloaded mid-run gets the run from its start, then its new rows."""
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    remplir(pilote, "nom-essai", "Rechargée")
    remplir(pilote, "duree", "4")
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: etat_mesure(p) == "en cours" and points(p) >= 100, "the run did not go on")
    avant = points(pilote)
    pilote.refresh()
    attendre_page(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                  "the page did not get ready after a reload")
    attendre_page(pilote, lambda p: etat_mesure(p) == "en cours" and points(p) >= avant,
                  "the rows before the reload did not come back")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "Rechargée"
                  and etat_mesure(p) == "terminée", "the run did not end on the reloaded page")
    ident = lire_json(serveur["adresse"] + "/api/essais")[0]["id"]
    total = len(lignes_jsonl(serveur["essais"] / f"{ident}.jsonl"))
    assert total > avant and points(pilote) == total
    assert erreurs_js(pilote) == []


# ----------------------------------------------------------------- trigger

def test_declenchement_avec_points_avant(essai, serveur, navigateur):
    """Time zero where u_C crosses 0.5 V rising, ten scans kept before it."""
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    remplir(pilote, "nom-essai", "Déclenchée")
    pilote.find_element(By.ID, "declencheur-actif").click()
    Select(pilote.find_element(By.ID, "declencheur-entree")).select_by_value("ead2")
    Select(pilote.find_element(By.ID, "declencheur-sens")).select_by_value("montant")
    for champ, valeur in (("declencheur-seuil", "0,5"), ("avant", "10"), ("attente", "20"), ("duree", "1")):
        remplir(pilote, champ, valeur)
    # The charge starts a second from now: the recorder is watching by then,
    # however slow a busy machine makes its start, and keeps its ten scans.
    depart = time.time() + 1
    os.utime(serveur["modele"], (depart, depart))
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "Déclenchée"
                  and etat_mesure(p) == "terminée", "the triggered run did not end")
    ident = lire_json(serveur["adresse"] + "/api/essais")[0]["id"]
    donnees = lire_json(f"{serveur['adresse']}/api/essais/{ident}")
    assert donnees["meta"]["declencheur"] == {"entree": "ead2", "sens": "montant", "seuil": 0.5, "avant": 10}
    temps, u = donnees["temps"], donnees["colonnes"][0]["valeurs"]
    negatifs = [i for i, t in enumerate(temps) if t < 0]
    assert negatifs == list(range(10)) and all(u[i] < 0.5 for i in negatifs) and u[10] >= 0.5
    assert points(pilote) == len(temps)


# ------------------------------------------------------------------ errors

@pytest.mark.parametrize("champ, valeur, attendu", [
    ("periode", "dix", "Période"),
    ("actions", "sb0", "SORTIE=VALEUR"),
])
def test_un_reglage_faux_est_dit_en_francais(serveur, navigateur, champ, valeur, attendu):
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    avant = len(lire_json(serveur["adresse"] + "/api/essais"))
    remplir(pilote, champ, valeur)
    pilote.find_element(By.ID, "demarrer").click()
    texte = attendre_page(pilote, lambda p: p.find_element(By.ID, "erreur-texte").text, "no message shown")
    assert attendu in texte
    assert len(lire_json(serveur["adresse"] + "/api/essais")) == avant


def test_un_refus_du_serveur_est_montre(serveur, navigateur):
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    Select(pilote.find_element(By.ID, "modele")).select_by_value("")
    pilote.find_element(By.ID, "modele-fichier").send_keys(str(serveur["base"] / "absent.txt"))
    pilote.find_element(By.ID, "demarrer").click()
    texte = attendre_page(pilote, lambda p: p.find_element(By.ID, "erreur-texte").text, "no message shown")
    assert "absent.txt" in texte and "Traceback" not in texte


# ------------------------------------------------------- photogate timing

# The recorder's summary, as it writes it last in JSON mode; the fake
# recorders below change what they need.
BILAN = {"fin": "terminee", "genre": None, "message": None, "mesures": 0, "en_retard": 0, "sautees": 0,
         "retard_maximal": 0.0001, "duree": 1.379, "avant": 0, "fronts": None, "passages_par_seconde": None,
         "ecart_maximal": None, "resolution": None, "resolution_demandee": None, "incertitude_maximale": None,
         "priorite": {"politique": "ordinaire", "niveau": 0}, "memoire_verrouillee": False,
         "declencheur": None, "actions_fin": [], "lignes_perdues": 0}

# A recorder in photogate mode, as the acquisition program writes it: its
# first object, then one edge of eb0 every 0.25 s, written as they happen,
# each with the last pass that still saw the old state; the fourth edge
# was seen 3.2 ms late (a stalled program), the others within 2 µs.
CHRONO = r'''#!/usr/bin/python3
import json, sys, time
assert "--chrono" in sys.argv and sys.argv[-1] == "eb0", sys.argv
print(json.dumps({"colonnes": [{"entree": "eb0", "nom": "eb0", "unite": "", "connecteur": "entrée logique 0",
                  "capteur": None}], "periode": None, "date": "2026-12-12T10:00:00.000000+01:00",
                  "declencheur": None, "actions": [], "fin": [], "chrono": ["eb0"], "carte": "simulee",
                  "modele": None, "version": "1.0.0"}), flush=True)
for i in range(6):
    time.sleep(0.1)
    t = round(0.129036 + 0.25 * i, 6)
    print(json.dumps({"temps": t, "avant": round(t - (0.0032 if i == 3 else 0.000002), 6), "entree": "eb0",
                      "etat": (i + 1) % 2}), flush=True)
print(json.dumps({"bilan": BILAN}), flush=True)
print("travonel_acquisition : 6 fronts en 1,379 s", file=sys.stderr)
'''.replace("BILAN", repr({**BILAN, "fronts": 6, "passages_par_seconde": 1000000, "ecart_maximal": 0.0032,
                             "resolution": 1e-06, "incertitude_maximale": 0.0032}))


@contextlib.contextmanager
def serveur_sur(dossier, tmp_path, acquisition):
    """A lab server whose acquisition program is the script given (the
    simulated one-shot programs beside it); yields its address."""
    programmes = tmp_path / "programmes"
    programmes.mkdir()
    for nom in ("travonel", "travonel_ident"):
        (programmes / nom).symlink_to(Path(dossier) / nom)
    (programmes / "travonel_acquisition").write_text(acquisition)
    (programmes / "travonel_acquisition").chmod(0o755)
    with serveur_labo(tmp_path / "essais", programmes, "--simulee") as adresse:
        yield adresse


def test_chronometrage_montre_les_fronts_et_leurs_intervalles(dossier, navigateur, tmp_path):
    with serveur_sur(dossier, tmp_path, CHRONO) as adresse:
        pilote = navigateur
        ouvrir_page(pilote, {"adresse": adresse})
        pilote.find_element(By.ID, "chrono").click()
        assert not pilote.find_element(By.ID, "periode").is_displayed()
        entree = pilote.find_element(By.CSS_SELECTOR, "#entrees tbody tr .entree")
        assert Select(entree).first_selected_option.text == "eb0"
        pilote.find_element(By.CSS_SELECTOR, 'input[name="arret"][value="nombre"]').click()
        remplir(pilote, "nombre", "6")
        pilote.find_element(By.ID, "actions").clear()
        pilote.find_element(By.ID, "fin").clear()
        pilote.find_element(By.ID, "demarrer").click()
        # Live: the edges come into the table while the run goes on.
        attendre_page(pilote, lambda p: etat_mesure(p) == "en cours"
                      and 0 < len(p.find_elements(By.CSS_SELECTOR, "#fronts tbody tr")) < 6, "no edge shown live")
        attendre_page(pilote, lambda p: etat_mesure(p) == "terminée", "the photogate run did not end")
        attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-mode") == "fronts",
                      "the edges are not drawn after the run")
        rangees = pilote.find_elements(By.CSS_SELECTOR, "#fronts tbody tr")
        lignes = [[c.text for c in l.find_elements(By.TAG_NAME, "td")] for l in rangees]
        # To the microsecond, with a decimal comma, each edge with its bound.
        assert [l[:5] for l in lignes] == [[str(i + 1), f"{0.129036 + 0.25 * i:.6f}".replace(".", ","),
                                            "0,003200" if i == 3 else "0,000002", "eb0", str((i + 1) % 2)]
                                           for i in range(6)]
        # Each interval with the sum of its edges' bounds.
        assert [l[5:] for l in lignes] == [["", ""], ["0,250000", "0,000004"], ["0,250000", "0,000004"],
                                           ["0,250000", "0,003202"], ["0,250000", "0,003202"], ["0,250000", "0,000004"]]
        # The late edge and the two intervals it spoils are marked, on the
        # list and on the chart, and the warning names the figure.
        assert ["douteux" in (l.get_attribute("class") or "") for l in rangees] == [False] * 3 + [True] + [False] * 2
        rouges = [[c.get_attribute("class") == "douteux" for c in l.find_elements(By.TAG_NAME, "td")][5:] for l in rangees]
        assert rouges == [[False, False]] * 3 + [[True, True]] * 2 + [[False, False]]
        assert pilote.find_element(By.ID, "graphique").get_attribute("data-marques") == "1"
        alerte = pilote.find_element(By.ID, "avertissement")
        assert alerte.is_displayed() and "3,2 ms" in alerte.text and "machine occupée" in alerte.text
        assert "6 fronts" in pilote.find_element(By.ID, "bilan-texte").text
        assert points(pilote) == 6
        capture(pilote, "chrono.png", {"base": tmp_path})
        assert erreurs_js(pilote) == []


# A series recorded on a busy machine: six slots skipped after 0.3 s (the
# program stalled 71 ms), as its summary says.
SERIE_TROUEE = r'''#!/usr/bin/python3
import json, math, sys, time
print(json.dumps({"colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V", "connecteur": None, "capteur": None}],
                  "periode": 0.01, "date": "2026-12-12T10:00:00.000000+01:00", "declencheur": None,
                  "actions": [], "fin": [], "chrono": None, "carte": "simulee", "modele": None,
                  "version": "1.0.0"}), flush=True)
for k in range(101):
    if 31 <= k <= 36:
        continue
    t = k * 0.01 + (0.0012 if k == 37 else 0.000001)
    print(json.dumps({"temps": round(t, 6), "valeurs": [round(1 - math.exp(-t / 0.5), 3)]}), flush=True)
    if k % 10 == 0:
        time.sleep(0.05)
print(json.dumps({"bilan": BILAN}), flush=True)
'''.replace("BILAN", repr({**BILAN, "mesures": 95, "en_retard": 1, "sautees": 6, "retard_maximal": 0.0712,
                             "duree": 1.0}))


def mesurer_sans_actions(pilote, adresse):
    """A run started from the page with no output action, until it has
    ended and is open for exploitation."""
    ouvrir_page(pilote, {"adresse": adresse})
    for champ in ("actions", "fin"):
        pilote.find_element(By.ID, champ).clear()
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: etat_mesure(p) == "terminée"
                  and p.find_element(By.ID, "graphique").get_attribute("data-mode") == "temps",
                  "the run was not opened after it ended")


def test_une_mesure_troublee_est_signalee_et_marquee(dossier, navigateur, tmp_path):
    with serveur_sur(dossier, tmp_path, SERIE_TROUEE) as adresse:
        pilote = navigateur
        pilote.set_window_size(1280, 800)
        try:
            mesurer_sans_actions(pilote, adresse)
            # The summary under the chart, and a warning that names the figures and the cause.
            bilan = pilote.find_element(By.ID, "bilan-texte").text
            assert bilan.startswith("Mesure terminée : 95 mesures en 1,000 s") and "6 créneaux sautés" in bilan
            alerte = pilote.find_element(By.ID, "avertissement")
            assert alerte.is_displayed()
            assert "6 créneaux sautés" in alerte.text and "71,200 ms pour une période de 10 ms" in alerte.text
            assert "machine occupée" in alerte.text
            # The hole is marked where the rows are shown.
            assert pilote.find_element(By.ID, "graphique").get_attribute("data-marques") == "1"
            pilote.execute_script("document.getElementById('graphique').scrollIntoView()")
            capture(pilote, "trouee.png", {"base": tmp_path})
            assert erreurs_js(pilote) == []
        finally:
            pilote.set_window_size(1400, 1000)


# A sensor whose conversion overflows: its values are null, the run ends as
# planned, and the summary counts them.
SERIE_DEBORDEE = r'''#!/usr/bin/python3
import json, sys
print(json.dumps({"colonnes": [{"entree": "ead2", "nom": "θ", "unite": "°C", "connecteur": None, "capteur": None}],
                  "periode": 0.01, "date": "2026-12-12T10:00:00.000000+01:00", "declencheur": None,
                  "actions": [], "fin": [], "chrono": None, "carte": "simulee", "modele": None,
                  "version": "1.0.0"}), flush=True)
for k in range(5):
    print(json.dumps({"temps": round(k * 0.01, 6), "valeurs": [None if k >= 2 else 20.5]}), flush=True)
print(json.dumps({"bilan": BILAN}), flush=True)
'''.replace("BILAN", repr({**BILAN, "mesures": 5, "duree": 0.04, "valeurs_non_finies": 3}))


def test_des_valeurs_laissees_vides_sont_dites_sous_le_graphique(dossier, navigateur, tmp_path):
    with serveur_sur(dossier, tmp_path, SERIE_DEBORDEE) as adresse:
        pilote = navigateur
        mesurer_sans_actions(pilote, adresse)
        bilan = pilote.find_element(By.ID, "bilan-texte").text
        assert bilan.startswith("Mesure terminée : 5 mesures"), bilan
        assert "3 valeurs laissées vides (conversion ou échelle qui déborde)" in bilan, bilan
        pilote.execute_script("document.getElementById('bilan-texte').scrollIntoView()")
        capture(pilote, "debordee.png", {"base": tmp_path})
        assert erreurs_js(pilote) == []


# A recorder waiting for its trigger: it reads ead2 ten times a second, a
# slow rise below the 0.5 V threshold, until the test drops a file beside
# it; then the run itself. Without a trigger (the page reading its
# sensors), the simulated recorder itself answers.
VEILLE = r'''#!/usr/bin/python3
import json, os, pathlib, sys, time
if "-t" not in sys.argv:
    os.execv(REEL, [REEL, *sys.argv[1:]])
declencher = pathlib.Path(sys.argv[0]).with_name("declencher")
debut = time.monotonic()
while not declencher.exists():
    ecoule = time.monotonic() - debut
    print(json.dumps({"veille": {"ecoule": round(ecoule, 3), "entree": "ead2",
                                 "valeur": round(0.1 + 0.3 * min(ecoule, 5) / 5, 3)}}), flush=True)
    time.sleep(0.1)
print(json.dumps({"colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V", "connecteur": None, "capteur": None}],
                  "periode": 0.01, "date": "2026-12-12T10:00:00.000000+01:00",
                  "declencheur": {"entree": "ead2", "sens": "montant", "seuil": 0.5, "avant": 0},
                  "actions": [], "fin": [], "chrono": None, "carte": "simulee", "modele": None,
                  "version": "1.0.0"}), flush=True)
for k in range(20):
    print(json.dumps({"temps": round(k * 0.01, 6), "valeurs": [0.5 + 0.01 * k]}), flush=True)
print(json.dumps({"bilan": BILAN}), flush=True)
'''.replace("BILAN", repr({**BILAN, "mesures": 20, "duree": 0.19,
                             "declencheur": {"declenche": True, "attente": 2.5}}))


def test_l_attente_du_declenchement_montre_l_entree_et_le_seuil(dossier, navigateur, tmp_path):
    veille = VEILLE.replace("REEL", repr(str(Path(dossier) / "travonel_acquisition")))
    with serveur_sur(dossier, tmp_path, veille) as adresse:
        pilote = navigateur
        pilote.set_window_size(1280, 800)
        try:
            ouvrir_page(pilote, {"adresse": adresse})
            for champ in ("actions", "fin"):
                pilote.find_element(By.ID, champ).clear()
            Select(pilote.find_element(By.CSS_SELECTOR, "#entrees .entree")).select_by_value("ead2")
            remplir(pilote, "duree", "0,2")
            pilote.find_element(By.ID, "declencheur-actif").click()
            Select(pilote.find_element(By.ID, "declencheur-entree")).select_by_value("ead2")
            remplir(pilote, "declencheur-seuil", "0,5")
            pilote.find_element(By.ID, "demarrer").click()
            graphique = pilote.find_element(By.ID, "graphique")
            attendre_page(pilote, lambda p: graphique.get_attribute("data-mode") == "veille" and points(p) >= 15,
                          "the trigger's input is not drawn while waiting")
            assert graphique.get_attribute("data-seuil") == "0.5"
            assert etat_mesure(pilote) == "en attente du déclenchement…"
            assert "à travers 0,5 V" in pilote.find_element(By.ID, "progression-texte").text
            valeur = pilote.find_element(By.CSS_SELECTOR, "#afficheurs .afficheur-valeur").text
            assert valeur != "—" and 0.1 <= float(valeur.replace(",", ".")) < 0.5
            # Nothing of another run is shown as this one's.
            assert not pilote.find_element(By.ID, "analyse").is_displayed()
            pilote.execute_script("document.getElementById('direct').scrollIntoView()")
            capture(pilote, "veille.png", {"base": tmp_path})
            (tmp_path / "programmes" / "declencher").touch()
            attendre_page(pilote, lambda p: etat_mesure(p) == "terminée" and graphique.get_attribute("data-mode") == "temps",
                          "the run did not go on after the trigger")
            assert points(pilote) == 20
            assert "déclenché après 2,500 s d'attente" in pilote.find_element(By.ID, "bilan-texte").text
            assert not pilote.find_element(By.ID, "avertissement").is_displayed()
            assert erreurs_js(pilote) == []
        finally:
            pilote.set_window_size(1400, 1000)


def test_un_depart_refuse_dit_pourquoi_sans_montrer_l_essai_d_avant(essai, serveur, navigateur):
    """A period shorter than the conversions allow: the recorder refuses it,
    the page shows its sentence, and no chart of the run before."""
    pilote = navigateur
    # A run with its chart open first. Not merely the newest: on a busy
    # machine a refusal before this test may have been kept as a failed run
    # with nothing to draw.
    ouvrir_essai(pilote, serveur, essai["id"])
    avant = lire_json(serveur["adresse"] + "/api/essais")
    remplir(pilote, "nom-essai", "Trop rapide")
    Select(pilote.find_element(By.CSS_SELECTOR, "#entrees .entree")).select_by_value("ead2")
    pilote.find_element(By.ID, "ajouter-entree").click()
    remplir(pilote, "periode", "0,5")
    Select(pilote.find_element(By.ID, "periode-unite")).select_by_visible_text("ms")
    remplir(pilote, "duree", "1")
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: etat_mesure(p) == "erreur", "the refused run is not said failed")
    texte = attendre_page(pilote, lambda p: p.find_element(By.ID, "erreur-texte").text, "no message shown")
    assert "période" in texte and "essai inconnu" not in texte, texte
    # Under the empty chart, the recorder's own summary of the refusal.
    assert pilote.find_element(By.ID, "bilan-texte").text.startswith("Mesure en échec : période trop courte")
    assert pilote.find_element(By.ID, "graphique").get_attribute("data-mode") in ("vide", "attente")
    assert points(pilote) == 0 and not pilote.find_element(By.ID, "analyse").is_displayed()
    # Refused at once, the run is not kept; refused later (a busy machine),
    # it is kept as failed, with nothing measured, and it alone is open.
    apres = lire_json(serveur["adresse"] + "/api/essais")
    nouveaux = [e for e in apres if e["id"] not in {a["id"] for a in avant}]
    assert all(e["etat"] == "erreur" and e["nombre"] == 0 for e in nouveaux) and len(nouveaux) <= 1
    ouverts = [l.get_attribute("data-id") for l in pilote.find_elements(By.CSS_SELECTOR, "#liste-essais tr.ouvert")]
    assert ouverts == [e["id"] for e in nouveaux]
    assert erreurs_js(pilote) == []


# A recorder on a card whose ports are refused, as the real program says it.
PORTS_REFUSES = r'''#!/bin/sh
echo "travonel_acquisition : accès aux ports de la carte refusé (Operation not permitted)" >&2
exit 1
'''


def test_des_ports_refuses_disent_quoi_faire(dossier, navigateur, tmp_path):
    with serveur_sur(dossier, tmp_path, PORTS_REFUSES) as adresse:
        pilote = navigateur
        ouvrir_page(pilote, {"adresse": adresse})
        for champ in ("actions", "fin"):
            pilote.find_element(By.ID, champ).clear()
        pilote.find_element(By.ID, "demarrer").click()
        texte = attendre_page(pilote, lambda p: p.find_element(By.ID, "erreur-texte").text, "no message shown")
        assert "groupe travonel" in texte and "adduser" in texte and "Traceback" not in texte
        attendre_page(pilote, lambda p: etat_mesure(p) == "erreur", "the run is not shown as failed")
        # The set-up stays usable for another try.
        assert pilote.find_element(By.ID, "demarrer").is_enabled()
        capture(pilote, "ports.png", {"base": tmp_path})
        assert erreurs_js(pilote) == []


# ------------------------------------------------------ a read-only device

@contextlib.contextmanager
def serveur_reseau(dossier, essais, *options):
    """A lab server with --reseau on this machine's network address: yields
    {ip, port, code, entree} (the access code for that address, the
    address that opens the page as its user), stopped at the end. Skips
    where the machine has no address besides loopback."""
    ip = adresse_reseau()
    if ip is None:
        pytest.skip("no network address besides loopback on this machine")
    serveur = ServeurLabo(essais, dossier, "--reseau", *options)
    try:
        codes = r"http://([0-9.]+):\d+/\s+code d'accès : (\w+)"
        code = attendre(lambda: dict(re.findall(codes, serveur.sortie())).get(ip),
                        "the server printed no access code for its network address")
        yield {"ip": ip, "port": serveur.port, "code": code, "entree": serveur.entree}
    finally:
        serveur.arreter(signal.SIGINT)


def test_un_appareil_du_reseau_regarde_sans_agir(dossier, serveur, navigateur, tmp_path):
    """With --reseau, another device that gave the code sees the live curve
    and the runs, and is offered no control."""
    with serveur_reseau(dossier, tmp_path / "essais", "--modele", str(serveur["modele"])) as reseau:
        ip, port, code, entree = reseau["ip"], reseau["port"], reseau["code"], reseau["entree"]
        local = f"http://127.0.0.1:{port}"
        jeton = re.search(r'name="travonel-jeton" content="([^"]*)"',
                          OUVREUR.open(entree, timeout=30).read().decode()).group(1)
        assert jeton

        pilote = navigateur
        pilote.get(f"http://{ip}:{port}/?code={code}")
        attendre_page(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                      "the read-only page did not get ready")
        assert "lecture-seule" in pilote.find_element(By.TAG_NAME, "body").get_attribute("class")
        assert pilote.find_element(By.ID, "lecture-seule").is_displayed()
        for cache in ("reglages", "demarrer", "formulaire-calcul", "formulaire-modele"):
            assert not pilote.find_element(By.ID, cache).is_displayed(), cache

        # A run started on the server's own machine grows on the device too.
        demande = urllib.request.Request(
            local + "/api/essais", method="POST",
            data=json.dumps({"nom": "Vue de la classe", "entrees": [{"entree": "ead2", "nom": "u_C"}],
                             "periode": 0.01, "duree": 2}).encode(),
            headers={"Content-Type": "application/json", "X-Travonel-Jeton": jeton})
        os.utime(serveur["modele"])
        ident = json.loads(OUVREUR.open(demande, timeout=30).read())["id"]
        attendre_page(pilote, lambda p: etat_mesure(p) == "en cours" and points(p) > 0, "no live curve on the device")
        assert not pilote.find_element(By.ID, "arreter").is_displayed()
        attendre_page(pilote, lambda p: etat_mesure(p) == "terminée", "the run did not end on the device")
        ligne = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{ident}"]'),
                              "the run is not listed on the device")[0]
        assert not ligne.find_element(By.CSS_SELECTOR, ".renommer").is_displayed()
        assert not ligne.find_element(By.CSS_SELECTOR, ".supprimer").is_displayed()
        capture(pilote, "lecture_seule.png", serveur)
