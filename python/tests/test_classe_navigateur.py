"""The teacher's page in Debian's headless Chromium (WebDriver), at
1280 × 800, with a class on one machine: its own Mosquitto, simulated
benches measuring live, the teacher's server.

TRAVONEL_CLASSE_POSTES sets the number of benches (4 by default, so that
the suite stays quick; the README's picture is taken with 30), and
TRAVONEL_CAPTURE_CLASSE where the screenshot goes (else the test's folder:
look at it before trusting it).
"""

import functools
import os
from pathlib import Path

import pytest

pytest.importorskip("aiohttp")
pytest.importorskip("paho.mqtt.client")
from selenium.webdriver.common.by import By  # noqa: E402

from aides import DEPOT, attendre_page, chromium  # noqa: E402
from travonel.classe.demo import Classe  # noqa: E402

# Generous, and more for more benches: the machine may be busy; a test never judges a time.
ATTENTE = 90 + 6 * int(os.environ.get("TRAVONEL_CLASSE_POSTES", "4"))
attendre = functools.partial(attendre_page, delai=ATTENTE)


@pytest.fixture(scope="module")
def classe(dossier, tmp_path_factory):
    n = int(os.environ.get("TRAVONEL_CLASSE_POSTES", "4"))
    base = tmp_path_factory.mktemp("classe")
    with Classe(base, n, dossier, DEPOT / "modeles" / "sinus_bruit.txt").demarrer() as c:
        c.base = base
        yield c


@pytest.fixture(scope="module")
def pilote(classe):
    p = chromium(classe.base / "profil", (1280, 800), drapeaux=("--hide-scrollbars",))
    # The page itself at 1280 × 800, whatever the window's frame takes.
    p.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                      {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
    yield p
    p.quit()


def test_la_classe_en_direct(classe, pilote):
    prof = classe.professeur
    # Without the token's address, nothing.
    pilote.get(f"http://127.0.0.1:{prof.port}/")
    assert "ouvrez l'adresse complète" in pilote.page_source
    pilote.get(f"http://127.0.0.1:{prof.port}/?jeton={prof.jeton_adresse}")
    assert pilote.current_url == f"http://127.0.0.1:{prof.port}/"
    n = len(classe.postes)
    attendre(pilote, lambda p: len(p.find_elements(By.CSS_SELECTOR, ".poste")) == n, "les postes n'apparaissent pas")
    # The first bench makes a short run, the others a long one.
    for i, poste in enumerate(classe.postes):
        poste.mesurer({"entrees": [{"entree": "ead0", "nom": "u", "unite": "V"}], "periode": 0.01,
                       "duree": 2 if i == 0 else 120})
    attendre(pilote, lambda p: p.find_element(By.CSS_SELECTOR, '[data-poste="poste01"]')
             .get_attribute("data-etat") == "termine", "poste01 ne passe pas à « terminé »")
    attendre(pilote, lambda p: all(c.get_attribute("data-etat") == "mesure"
                                   for c in p.find_elements(By.CSS_SELECTOR, ".poste")[1:]),
             "les autres postes ne mesurent pas")
    attendre(pilote, lambda p: all(int(c.get_attribute("data-nombre") or 0) > 150
                                   for c in p.find_elements(By.CSS_SELECTOR, ".poste")[1:]),
             "les points n'arrivent pas")
    # The small charts drawn and the digits written: an event, not a pause.
    attendre(pilote, lambda p: all(c.find_element(By.CSS_SELECTOR, ".mini canvas").size["height"] > 50
                                   and "V" in c.find_element(By.CSS_SELECTOR, ".chiffres").text
                                   for c in p.find_elements(By.CSS_SELECTOR, ".poste")[1:]),
             "les mini-graphiques ne sont pas dessinés")
    cartes = pilote.find_elements(By.CSS_SELECTOR, ".poste")
    for carte in cartes[1:]:
        assert carte.find_element(By.CSS_SELECTOR, ".mini canvas").size["height"] > 50
        assert "V" in carte.find_element(By.CSS_SELECTOR, ".chiffres").text
    assert cartes[0].find_element(By.CSS_SELECTOR, ".etat").text == "terminé"
    capture = Path(os.environ.get("TRAVONEL_CAPTURE_CLASSE") or classe.base / "classe.png")
    pilote.save_screenshot(str(capture))

    # One bench full size: every row of its run, growing.
    cartes[1].click()
    dialogue = pilote.find_element(By.ID, "detail")
    attendre(pilote, lambda p: dialogue.is_displayed(), "le poste ne s'ouvre pas en grand")
    assert pilote.find_element(By.ID, "detail-titre").text == "poste02"
    nombre = lambda: int(pilote.find_element(By.ID, "detail-nombre").text.split()[0] or 0)  # noqa: E731
    attendre(pilote, lambda p: pilote.find_element(By.ID, "detail-nombre").text and nombre() > 100,
             "le graphique en grand reste vide")
    assert "/export?format=csv-fr" in pilote.find_element(By.ID, "export-csv-fr").get_attribute("href")
    premier = nombre()
    attendre(pilote, lambda p: nombre() > premier + 50, "le graphique en grand ne grandit pas")
    pilote.save_screenshot(str(capture.with_name(capture.stem + "_poste.png")))
    pilote.find_element(By.ID, "detail-fermer").click()

    # A bench stopped: its state follows.
    classe.postes[1].arreter_essai()
    attendre(pilote, lambda p: p.find_element(By.CSS_SELECTOR, '[data-poste="poste02"]')
             .get_attribute("data-etat") == "termine", "l'arrêt de poste02 ne se voit pas")
    # A bench that leaves is offline once its broker session ends.
    classe.postes[2].arreter()
    attendre(pilote, lambda p: p.find_element(By.CSS_SELECTOR, '[data-poste="poste03"]')
             .get_attribute("data-etat") == "hors_ligne", "le poste parti n'est pas « hors ligne »")

    pilote.find_element(By.ID, "ramasser").click()
    attendre(pilote, lambda p: "essais ramassés" in p.find_element(By.ID, "ramassage").text,
             "le ramassage ne se fait pas")
    erreurs = [e["message"] for e in pilote.get_log("browser") if e["level"] == "SEVERE"
               and "403" not in e["message"]]
    assert erreurs == []


def test_exploiter_ouvre_le_poste_dans_la_page_du_labo(classe, pilote):
    """A bench opened full size, then « Exploiter »: the lab page, in a new
    tab, with that bench's run drawn and its tools."""
    from travonel.labo.essais import lire_essai

    pilote.get(f"http://127.0.0.1:{classe.professeur.port}/")
    carte = attendre(pilote, lambda p: p.find_element(By.CSS_SELECTOR, '[data-poste="poste01"][data-etat="termine"]'),
                     "poste01 n'est pas là")
    ident = classe.professeur.etat()["postes"]["poste01"]["essai"]["id"]
    n = len(lire_essai(classe.postes[0].dossier / f"{ident}.jsonl")[1])
    carte.click()
    bouton = pilote.find_element(By.ID, "exploiter")
    attendre(pilote, lambda p: bouton.is_displayed() and bouton.is_enabled(), "« Exploiter » n'est pas offert")
    classe_onglet = pilote.current_window_handle
    bouton.click()
    attendre(pilote, lambda p: len(p.window_handles) == 2, "« Exploiter » n'ouvre pas d'onglet")
    pilote.switch_to.window([h for h in pilote.window_handles if h != classe_onglet][0])
    try:
        pilote.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        attendre(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                 "la page du labo ne se prépare pas")
        assert "jeton" not in pilote.current_url and pilote.current_url.endswith(f"#essai={ident}")
        attendre(pilote, lambda p: int(p.find_element(By.ID, "graphique").get_attribute("data-points") or 0) == n,
                 f"la courbe de l'essai ({n} points) n'est pas tracée")
        assert pilote.find_element(By.ID, "carte").text == "Sans carte"
        assert pilote.find_element(By.ID, "etat-mesure").text == "terminée"
        assert pilote.find_element(By.ID, "erreur").is_displayed() is False
        pilote.save_screenshot(str(classe.base / "classe_exploiter.png"))
        erreurs = [e["message"] for e in pilote.get_log("browser") if e["level"] == "SEVERE"]
        assert erreurs == []
    finally:
        pilote.close()
        pilote.switch_to.window(classe_onglet)
    assert "points, ouverts" in pilote.find_element(By.ID, "exploitation").text


def test_un_essai_etrange_est_mis_a_l_ecart_sur_la_page(classe, pilote):
    """A bench's own account sends a run with a text value: its card says
    « mis à l'écart » and why, and « Ramasser » says which run it set aside."""
    import json

    import paho.mqtt.client as mqtt

    from travonel.classe.configuration import lire_identifiants

    # poste03's account, its server gone (the broker would hand the session back and forth).
    classe.postes[2].arreter()
    ident = lire_identifiants(classe.identifiants("poste03"))
    client = mqtt.Client(client_id="intrus", clean_session=True, protocol=mqtt.MQTTv311)
    client.username_pw_set(ident.utilisateur, ident.mot_de_passe)
    client.connect("127.0.0.1", classe.port, 10)
    client.loop_start()
    essai = "20260101-000000-0000aa"
    entete = {"colonnes": [{"entree": "ead0", "nom": "u", "unite": "V"}], "periode": 0.01}
    client.publish("travonel/salle1/poste03/presence", b'{"etat":"en_ligne"}', qos=1).wait_for_publish(30)
    for objet in ({"essai": essai, "genre": "entete", "nom": "étrange", "entete": entete},
                  {"essai": essai, "genre": "lignes", "n": 0, "mesures": [[0.0, 1.0], [0.01, "1,5"]]},
                  {"essai": essai, "genre": "fin", "etat": "termine", "total": 2}):
        client.publish("travonel/salle1/poste03/essai", json.dumps(objet).encode(), qos=1).wait_for_publish(30)
    client.loop_stop()
    client.disconnect()
    pilote.get(f"http://127.0.0.1:{classe.professeur.port}/")
    carte = attendre(pilote, lambda p: p.find_element(By.CSS_SELECTOR, '[data-poste="poste03"][data-etat="ecarte"]'),
                     "poste03 n'est pas « mis à l'écart »")
    assert carte.find_element(By.CSS_SELECTOR, ".etat").text == "mis à l'écart"
    assert carte.find_element(By.CSS_SELECTOR, ".message").text == (
        "essai mis à l'écart : ligne 2 : valeur qui n'est pas un nombre (« 1,5 »)")
    pilote.find_element(By.ID, "ramasser").click()
    attendre(pilote, lambda p: "mis à l'écart : poste03 (ligne 2" in p.find_element(By.ID, "ramassage").text,
             "le ramassage ne dit pas l'essai mis à l'écart")
    pilote.save_screenshot(str(classe.base / "classe_ecarte.png"))
    assert pilote.find_element(By.ID, "erreur").is_displayed() is False


def test_la_page_ouverte_survit_au_redemarrage_du_professeur(classe, pilote):
    """The teacher's server stopped then restarted on its port with the page
    open: the page says at once that it does not answer, then goes on by
    itself (the same session, kept in the teacher's folder) and shows a run
    started after, in the card and in the bench opened full size.
    Restarted with its session renewed, it says which address to reopen,
    and that address works."""
    from travonel.labo.essais import lire_essai

    corps = lambda p: p.find_element(By.TAG_NAME, "body")  # noqa: E731
    bandeau = lambda p: p.find_element(By.ID, "erreur")  # noqa: E731
    prof = classe.professeur
    port, jeton = prof.port, prof.jeton_adresse
    pilote.get(f"http://127.0.0.1:{port}/?jeton={jeton}")
    attendre(pilote, lambda p: corps(p).get_attribute("data-flux") == "ouvert", "le flux de la page ne s'ouvre pas")
    # poste01 open full size: its dialog hides the page's banner, and says it too.
    attendre(pilote, lambda p: p.find_element(By.CSS_SELECTOR, '[data-poste="poste01"]'), "poste01 n'est pas là").click()
    dans_detail = pilote.find_element(By.ID, "detail-flux")
    attendre(pilote, lambda p: p.find_element(By.ID, "detail").is_displayed(), "poste01 ne s'ouvre pas en grand")

    prof.arreter()
    attendre(pilote, lambda p: corps(p).get_attribute("data-flux") == "coupe" and bandeau(p).is_displayed()
             and "ne répond pas" in bandeau(p).text and "ne répond pas" in dans_detail.text,
             "la page ne dit pas que le serveur ne répond plus")
    pilote.save_screenshot(str(classe.base / "classe_coupe.png"))
    classe.professeur = prof = classe.nouveau_professeur(port=port).demarrer()
    assert prof.jeton_adresse == jeton
    attendre(pilote, lambda p: corps(p).get_attribute("data-flux") == "ouvert" and not bandeau(p).is_displayed()
             and not dans_detail.is_displayed(), "la page ne reprend pas après le redémarrage")
    ident = classe.postes[0].mesurer({"entrees": [{"entree": "ead0", "nom": "u", "unite": "V"}], "periode": 0.01,
                                      "duree": 2})
    attendre(pilote, lambda p: p.find_element(By.CSS_SELECTOR, f'[data-poste="poste01"][data-essai="{ident}"]')
             .get_attribute("data-etat") == "termine", "l'essai lancé après le redémarrage n'arrive pas sur la page")
    # The full view, reconnected too, draws every row of that run.
    n = len(lire_essai(classe.postes[0].dossier / f"{ident}.jsonl")[1])
    attendre(pilote, lambda p: p.find_element(By.ID, "detail-nombre").text == f"{n} points",
             f"la vue en grand n'a pas les {n} points de l'essai")
    pilote.find_element(By.ID, "detail-fermer").click()
    assert pilote.execute_script("return document.cookie") == ""   # still HttpOnly

    prof.arreter()
    (prof.dossier / "session-professeur.json").unlink()
    classe.professeur = prof = classe.nouveau_professeur(port=port).demarrer()
    assert prof.jeton_adresse != jeton
    attendre(pilote, lambda p: corps(p).get_attribute("data-flux") == "session" and bandeau(p).is_displayed(),
             "la page ne dit pas quelle adresse rouvrir")
    assert "ouvrez l'adresse complète qu'il a affichée" in bandeau(pilote).text
    pilote.save_screenshot(str(classe.base / "classe_session.png"))
    pilote.get(f"http://127.0.0.1:{port}/?jeton={prof.jeton_adresse}")
    attendre(pilote, lambda p: corps(p).get_attribute("data-flux") == "ouvert" and not bandeau(p).is_displayed()
             and p.find_element(By.CSS_SELECTOR, f'[data-poste="poste01"][data-essai="{ident}"]'),
             "la nouvelle adresse ne rouvre pas la page")
