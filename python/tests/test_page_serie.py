"""« Série de mesures » on the lab page, as a class repeats a measurement:
four RC charges imported (τ = 0,49, 0,51, 0,50 and 0,52 s), τ fitted on
the open one, the series of τ made from it over the four runs; the table,
n, the mean, s, u and the written result read by their French labels; the
series exported and read back; printed in the report; a run recorded then
adds its own τ; a restart of the server keeps the series; a run renamed or
deleted is renamed in it or leaves it."""

import contextlib
import csv
import io
import json
import math
import os
import shutil
import statistics

import pytest

pytest.importorskip("selenium", reason="the page tests need python3-selenium")

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

from aides import DEPOT, attendre_page, lancer_navigateur  # noqa: E402
from test_labo_navigateur import (OUVREUR, capture, erreurs_js, lire_json, ouvrir_page, remplir, serveur_labo,  # noqa: E402
                                  une_seule_entree)
from test_page_rapport import imprimer, sans_blancs, texte_pdf  # noqa: E402

from travonel.ods import lire as lire_ods  # noqa: E402

TAUS = {"Charge 1": 0.49, "Charge 2": 0.51, "Charge 3": 0.50, "Charge 4": 0.52}
# By hand: mean 0,505 s; s = 0,012910 s; u = s/2 = 0,0064550 s.
ECRIT = "τ = (0,5050 ± 0,0065) s"


def charge(tau):
    """An RC charge as a phone app exports it, 1 V, every 10 ms for 3 s."""
    return "t (s),u_C (V)\n" + "".join(f"{0.01 * k:.2f},{1 - math.exp(-0.01 * k / tau)!r}\n" for k in range(300))


@pytest.fixture(scope="module")
def banc(dossier, tmp_path_factory):
    """The server (restartable on the same runs folder) and the browser."""
    base = tmp_path_factory.mktemp("serie")
    modele = base / "charge_rc.txt"
    shutil.copy(DEPOT / "modeles" / "charge_rc.txt", modele)
    pile = contextlib.ExitStack()
    banc = {"base": base, "modele": modele, "essais": base / "essais"}

    def relancer():
        pile.close()
        # A log per start: the server's address is read from it.
        banc["departs"] = banc.get("departs", 0) + 1
        journal = pile.enter_context(open(base / f"serveur-{banc['departs']}.log", "w"))
        banc["adresse"] = pile.enter_context(serveur_labo(banc["essais"], dossier, "--modele", str(modele),
                                                          journal=journal))

    banc["relancer"] = relancer
    relancer()
    pilote = lancer_navigateur(base)
    banc["pilote"] = pilote
    try:
        yield banc
    finally:
        pilote.quit()
        pile.close()


def figures(pilote):
    """The figures' table by its labels: {label: text}."""
    return {tr.find_element(By.TAG_NAME, "th").text: tr.find_element(By.TAG_NAME, "td").text
            for tr in pilote.find_elements(By.CSS_SELECTOR, "#serie-figures tr")}


def valeurs(pilote):
    """The values' table: [(run, value)] as the page writes them."""
    return [(tr.find_elements(By.TAG_NAME, "td")[1].text, tr.find_elements(By.TAG_NAME, "td")[2].text)
            for tr in pilote.find_elements(By.CSS_SELECTOR, "#serie-valeurs tbody tr")]


def nombre(texte):
    return float(texte.split()[0].replace(",", ".").replace("\u2212", "-"))


def attendre_n(pilote, n):
    attendre_page(pilote, lambda p: p.find_element(By.ID, "serie-mesures").get_attribute("data-n") == str(n)
                  and len(valeurs(p)) == n, f"the series did not reach {n} values")


@pytest.fixture(scope="module")
def serie(banc, tmp_path_factory):
    """The four charges imported, τ fitted on the last, the series made."""
    pilote = banc["pilote"]
    ouvrir_page(pilote, banc)
    fichiers = tmp_path_factory.mktemp("fichiers")
    for nom, tau in TAUS.items():
        (fichiers / f"{nom}.csv").write_text(charge(tau), encoding="utf-8")
        pilote.find_element(By.ID, "importer-fichier").send_keys(str(fichiers / f"{nom}.csv"))
        attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == nom, f"{nom} was not opened")
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("u_C")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    pilote.find_element(By.ID, "modeliser").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]'),
                  "no tau in the fit")
    # What the open run's fit holds is offered as the value to draw.
    attendre_page(pilote, lambda p: p.find_element(By.ID, "serie-parametre").get_attribute("value") == "tau",
                  "the fit's tau was not offered to the series")
    assert Select(pilote.find_element(By.ID, "serie-genre")).first_selected_option.text == "paramètre du modèle ajusté"
    assert Select(pilote.find_element(By.ID, "serie-modele-colonne")).first_selected_option.get_attribute("value") == "u_C"
    assert Select(pilote.find_element(By.ID, "serie-modele")).first_selected_option.get_attribute("value") == "charge"
    assert pilote.find_element(By.ID, "serie-nom").get_attribute("value") == "τ"
    assert pilote.find_element(By.ID, "serie-unite").get_attribute("value") == "s"
    cases = pilote.find_elements(By.CSS_SELECTOR, "#serie-essais input[type=checkbox]")
    assert sorted(c.find_element(By.XPATH, "..").text.strip() for c in cases) == sorted(TAUS)
    assert all(c.is_selected() for c in cases)
    pilote.find_element(By.ID, "serie-calculer").click()
    attendre_n(pilote, 4)
    return pilote


def test_la_serie_montre_ses_valeurs_et_ses_figures(banc, serie):
    pilote = serie
    lues = valeurs(pilote)
    # Each value from its run. The runs sort by their IDs, made to the
    # second: two imported within one second come in either order.
    assert sorted(n for n, _ in lues) == sorted(TAUS)
    assert {n: nombre(v) for n, v in lues} == pytest.approx(TAUS, abs=2e-6)
    f = figures(pilote)
    assert f["nombre de mesures n"] == "4"
    assert f["moyenne"] == "0,5050 s"
    assert f["écart-type s (n − 1)"] == "0,013 s"
    assert f["incertitude-type u = s/√n (type A)"] == "0,0065 s"
    assert statistics.stdev(TAUS.values()) == pytest.approx(0.012910, abs=1e-6)
    assert pilote.find_element(By.ID, "serie-ecrit").text == ECRIT
    regle = pilote.find_element(By.ID, "serie-regle").text
    assert "deux chiffres significatifs" in regle and "même décimale" in regle
    # The histogram: ⌈√4⌉ = 2 classes holding the four values.
    effectifs = [int(b.get_attribute("data-effectif"))
                 for b in pilote.find_elements(By.CSS_SELECTOR, "#serie-histogramme rect.serie-barre")]
    assert len(effectifs) == 2 and sum(effectifs) == 4
    # Each value to the decimal place of the result.
    assert sorted(v for _, v in lues) == ["0,4900", "0,5000", "0,5100", "0,5200"]
    pilote.execute_script("document.getElementById('serie-mesures').scrollIntoView()")
    capture(pilote, "serie.png", banc)
    # Nothing of the panel sticks out of it.
    assert pilote.execute_script("""const p = document.getElementById('serie-mesures').getBoundingClientRect();
        return [...document.querySelectorAll('#serie-mesures *')].filter((e) => e.getBoundingClientRect().right > p.right + 1)
          .map((e) => e.tagName + '#' + e.id);""") == []
    # A run unticked leaves the series, ticked again comes back.
    case = pilote.find_element(By.XPATH, "//div[@id='serie-essais']/label[normalize-space()='Charge 2']/input")
    case.click()
    attendre_n(pilote, 3)
    assert sorted(n for n, _ in valeurs(pilote)) == ["Charge 1", "Charge 3", "Charge 4"]
    assert pilote.find_element(By.ID, "serie-ecrit").text == "τ = (0,5033 ± 0,0088) s"
    case.click()
    attendre_n(pilote, 4)
    assert pilote.find_element(By.ID, "serie-ecrit").text == ECRIT
    assert not erreurs_js(pilote)


@pytest.mark.parametrize("format_", ["csv-fr", "ods"])
def test_la_serie_exportee_se_relit(banc, serie, format_, tmp_path):
    lien = serie.find_element(By.ID, f"serie-export-{format_}").get_attribute("href")
    assert lien == f"{banc['adresse']}/api/serie-mesures/export?format={format_}"
    with OUVREUR.open(lien, timeout=30) as r:
        corps = r.read()
        assert "serie_de_mesures" in r.headers["Content-Disposition"]
    if format_ == "ods":
        (tmp_path / "s.ods").write_bytes(corps)
        (_, rangees), = lire_ods(tmp_path / "s.ods")
    else:
        rangees = list(csv.reader(io.StringIO(corps.decode("utf-8")), delimiter=";"))
    lire = (lambda c: float(c.replace(",", "."))) if format_ != "ods" else float
    assert rangees[0] == ["essai", "τ (s)"]
    assert sorted(r[0] for r in rangees[1:5]) == sorted(TAUS)
    assert {r[0]: lire(r[1]) for r in rangees[1:5]} == pytest.approx(TAUS, abs=2e-6)
    figures_ = {r[0]: r[1] for r in rangees[5:] if len(r) >= 2}
    assert lire(figures_["incertitude-type u = s/√n"]) == pytest.approx(statistics.stdev(TAUS.values()) / 2,
                                                                       rel=1e-4)
    assert figures_["résultat"] == ECRIT


def test_la_serie_est_imprimee_dans_le_compte_rendu(banc, serie):
    pilote = serie
    texte = sans_blancs(texte_pdf(imprimer(pilote, banc["base"], "rapport-serie")))
    assert "Série de mesures : τ" in texte
    assert ECRIT in texte
    assert "deux chiffres significatifs" in texte
    for nom in TAUS:
        assert nom in texte
    assert "incertitude-type u = s/√n (type A) 0,0065 s" in texte


def test_un_nouvel_essai_ajoute_sa_valeur_et_un_redemarrage_garde_la_serie(banc, serie):
    pilote = serie
    ouvrir_page(pilote, banc)
    attendre_n(pilote, 4)
    remplir(pilote, "nom-essai", "Charge mesurée")
    une_seule_entree(pilote)
    ligne = pilote.find_element(By.CSS_SELECTOR, "#entrees tbody tr")
    Select(ligne.find_element(By.CSS_SELECTOR, ".entree")).select_by_value("ead2")
    ligne.find_element(By.CSS_SELECTOR, ".nom").clear()
    ligne.find_element(By.CSS_SELECTOR, ".nom").send_keys("u_C")
    remplir(pilote, "periode", "10")
    remplir(pilote, "duree", "3")
    for champ in ("actions", "fin"):
        pilote.find_element(By.ID, champ).clear()
    Select(pilote.find_element(By.ID, "modele")).select_by_value("charge_rc")
    # The capacitor charges again from now on.
    os.utime(banc["modele"])
    pilote.find_element(By.ID, "demarrer").click()
    # The run's τ is drawn by the server at its end, as for the others.
    attendre_n(pilote, 5)
    lues = valeurs(pilote)
    # The measured run is the newest: last (the imported ones, made within a
    # second or two, in their IDs' order).
    assert sorted(n for n, _ in lues[:4]) == sorted(TAUS) and lues[4][0] == "Charge mesurée"
    tau = nombre(lues[-1][1])
    assert tau == pytest.approx(0.5, rel=0.03)
    attendus = [*TAUS.values(), tau]
    f = figures(pilote)
    assert f["nombre de mesures n"] == "5"
    assert nombre(f["moyenne"]) == pytest.approx(statistics.fmean(attendus), abs=1e-4)
    assert nombre(f["incertitude-type u = s/√n (type A)"]) == pytest.approx(
        statistics.stdev(attendus) / math.sqrt(5), rel=0.01)
    ecrit = pilote.find_element(By.ID, "serie-ecrit").text
    assert ecrit.startswith("τ = (0,50") and ecrit.endswith(") s")

    banc["relancer"]()
    ouvrir_page(pilote, banc)
    attendre_n(pilote, 5)
    assert valeurs(pilote) == lues
    assert pilote.find_element(By.ID, "serie-ecrit").text == ecrit
    assert pilote.find_element(By.ID, "serie-suivre").is_selected()

    # A run renamed is named so in the series; a run deleted takes its value away.
    essais = {e["nom"]: e["id"] for e in lire_json(banc["adresse"] + "/api/essais")}
    ligne = pilote.find_element(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{essais["Charge 1"]}"]')
    ligne.find_element(By.CSS_SELECTOR, ".renommer").click()
    champ = ligne.find_element(By.CSS_SELECTOR, ".nouveau-nom")
    champ.clear()
    champ.send_keys("Charge 1 (Léa)")
    ligne.find_element(By.XPATH, ".//button[text()='OK']").click()
    attendre_page(pilote, lambda p: "Charge 1 (Léa)" in [n for n, _ in valeurs(p)] and "Charge 1" not in [n for n, _ in valeurs(p)],
                  "the renamed run kept its old name")
    ligne = pilote.find_element(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{essais["Charge mesurée"]}"]')
    ligne.find_element(By.CSS_SELECTOR, ".supprimer").click()
    attendre_page(pilote, lambda p: p.switch_to.alert, "no confirmation asked").accept()
    attendre_n(pilote, 4)
    assert pilote.find_element(By.ID, "serie-ecrit").text == ECRIT
    assert "Charge mesurée" not in pilote.find_element(By.ID, "serie-essais").text
    assert not erreurs_js(pilote)


# ---------------------------------------------------------------- free falls

GS = {"Chute 1": 9.78, "Chute 2": 9.81, "Chute 3": 9.84}


def ecrire_chute(essais, ident, nom, g, largeur=0.04):
    """A photogate run as the recorder leaves it: a ball of 4 cm through
    eb0 (20 cm below its release) then eb1 (80 cm), edges bounded to 1 µs."""
    fronts = []
    for entree, chute in (("eb0", 0.20), ("eb1", 0.80)):
        for etat, d in ((1, chute), (0, chute + largeur)):
            t = math.sqrt(2 * d / g)
            fronts.append({"temps": t, "avant": t - 1e-6, "entree": entree, "etat": etat})
    entete = {"colonnes": [{"entree": "eb0"}, {"entree": "eb1"}], "periode": None, "chrono": ["eb0", "eb1"]}
    (essais / f"{ident}.jsonl").write_text("".join(json.dumps(o) + "\n" for o in [entete, *fronts]))
    (essais / f"{ident}.json").write_text(json.dumps({"nom": nom, "date": "2026-12-14T10:00:00+01:00",
                                                      "etat": "termine", "calculees": [], "nombre": 4,
                                                      "colonnes": []}))


@pytest.fixture(scope="module")
def chutes(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("chutes")
    essais = base / "essais"
    essais.mkdir(mode=0o700)
    for i, (nom, g) in enumerate(GS.items()):
        ecrire_chute(essais, f"20261214-10000{i}-00000{i}", nom, g)
    with open(base / "serveur.log", "w") as journal, \
            serveur_labo(essais, dossier, "--simulee", journal=journal) as adresse:
        pilote = lancer_navigateur(base)
        try:
            yield {"adresse": adresse, "base": base, "pilote": pilote}
        finally:
            pilote.quit()


def test_g_de_trois_chutes(chutes):
    """The lesson's own example: g from each fall through two gates, the
    timing mode and the ball's width taken from the open run's."""
    pilote = chutes["pilote"]
    ouvrir_page(pilote, chutes)
    attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "Chute 3", "the newest fall is not open")
    attendre_page(pilote, lambda p: p.find_elements(By.ID, "chrono-mode"), "no timing panel")
    Select(pilote.find_element(By.ID, "chrono-mode")).select_by_value("deux_portes")
    remplir(pilote, "chrono-largeur", "4 cm")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "chrono-resultat").text.startswith("a = 9,84"),
                  "the open fall's g is not shown")
    attendre_page(pilote, lambda p: p.find_element(By.ID, "serie-largeur").get_attribute("value") == "4 cm",
                  "the ball's width was not offered to the series")
    assert Select(pilote.find_element(By.ID, "serie-genre")).first_selected_option.get_attribute("value") == "chrono"
    assert Select(pilote.find_element(By.ID, "serie-chrono-grandeur")).first_selected_option.text.startswith(
        "accélération a (g en chute libre)")
    assert pilote.find_element(By.ID, "serie-unite").get_attribute("value") == "m/s²"
    remplir(pilote, "serie-nom", "g")
    pilote.find_element(By.ID, "serie-calculer").click()
    attendre_n(pilote, 3)
    lues = valeurs(pilote)
    assert [n for n, _ in lues] == list(GS)
    assert [nombre(v) for _, v in lues] == pytest.approx(list(GS.values()), abs=1e-3)
    f = figures(pilote)
    # By hand: mean 9,81; s = 0,03; u = 0,03/√3 = 0,0173 m/s².
    assert (f["moyenne"], f["écart-type s (n − 1)"], f["incertitude-type u = s/√n (type A)"]) == (
        "9,810 m/s²", "0,030 m/s²", "0,017 m/s²")
    assert pilote.find_element(By.ID, "serie-ecrit").text == "g = (9,810 ± 0,017) m/s²"
    assert not pilote.find_element(By.ID, "serie-refus").text
    assert not erreurs_js(pilote)
