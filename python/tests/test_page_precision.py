"""Every number on the lab page to its precision, in headless Chromium
against the real server: the live value of a thermometer read through a
calibration of 0,05 °C steps, cursor readings between two samples of volts
read to the mV, and a current calculated from them, whose step the server
carries through the formula.

The finished run is written straight into the server's folder: a small
signal (25 mV ± 25 mV at 1 Hz, 300 rows at 10 ms) on two analog inputs,
read to the mV as the card reads them, so that a cursor between two
samples reads a value between two mV.
"""

import json
import math
import os
import re
import sys
import time

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from aides import DEPOT, attendre_page, fixture_navigateur
from test_labo_navigateur import (attendre_fin, capture, erreurs_js, essai_fini, ouvrir_essai, ouvrir_page,
                                  remplir, serveur_labo, une_seule_entree)

sys.path.insert(0, str(DEPOT / "bench"))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402

PETITE = "20261213-140000-000003"
# The two-point calibration of a thermometer: θ = 49,854 U − 4,9431,
# a step of 49,854 × 1 mV ≈ 0,05 °C.
A, B = 49.854, -4.9431


def ecrire_petit_signal(dossier):
    """u_C = 25 mV + 25 mV sin 2πt, u_R = 50 mV − u_C, each read to the mV."""
    ecrire_grand_essai(dossier, 300, nom="Petit signal", periode=0.01, ident=PETITE)
    chemin = dossier / f"{PETITE}.jsonl"
    lignes = chemin.read_text(encoding="utf-8").splitlines()
    rangs = []
    for k in range(300):
        t = k * 0.01
        u_c = round(0.025 + 0.025 * math.sin(2 * math.pi * t), 3)
        rangs.append({"temps": round(t, 6), "valeurs": [u_c, round(0.05 - u_c, 3)]})
    chemin.write_text("\n".join([lignes[0], *(json.dumps(r) for r in rangs), lignes[-1]]) + "\n", encoding="utf-8")
    return rangs


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("precision")
    essais = base / "essais"
    rangs = ecrire_petit_signal(essais)
    modele = base / "thermometre.txt"
    modele.write_text((DEPOT / "modeles" / "thermometre.txt").read_text(encoding="utf-8"), encoding="utf-8")
    with open(base / "serveur.log", "w") as journal, \
            serveur_labo(essais, dossier, "--modele", str(modele), journal=journal) as adresse:
        yield {"adresse": adresse, "essais": essais, "base": base, "rangs": rangs, "modele": modele}


navigateur = fixture_navigateur((1280, 900))


def decimales(texte):
    m = re.fullmatch(r"\u2212?[0-9\u202f]+(?:,([0-9]+))?", texte)
    assert m, texte
    return len(m.group(1) or "")


def test_la_valeur_en_direct_au_pas_du_thermometre(serveur, navigateur):
    pilote = navigateur
    ouvrir_page(pilote, serveur)
    remplir(pilote, "nom-essai", "Thermomètre")
    une_seule_entree(pilote)
    ligne = pilote.find_element(By.CSS_SELECTOR, "#entrees tbody tr")
    Select(ligne.find_element(By.CSS_SELECTOR, ".entree")).select_by_value("ead0")
    for classe, texte in ((".nom", "θ"), (".unite", "°C"), (".echelle-a", "49,854"), (".echelle-b", "-4,9431")):
        champ = ligne.find_element(By.CSS_SELECTOR, classe)
        champ.clear()
        champ.send_keys(texte)
    remplir(pilote, "periode", "20")
    Select(pilote.find_element(By.ID, "periode-unite")).select_by_visible_text("ms")
    remplir(pilote, "duree", "3")
    Select(pilote.find_element(By.ID, "modele")).select_by_value("thermometre")
    os.utime(serveur["modele"])
    pilote.find_element(By.ID, "demarrer").click()
    vus, unites = [], set()
    while not essai_fini(serveur, "Thermomètre"):
        # Read in one go: the boxes are made anew when the run ends.
        for texte, unite in pilote.execute_script("""return [...document.querySelectorAll('#afficheurs .afficheur')]
                .map((b) => [b.querySelector('.afficheur-valeur').textContent,
                             b.querySelector('.afficheur-unite').textContent]);"""):
            if texte and texte != "—" and texte not in vus:
                vus.append(texte)
                unites.add(unite)
                if len(vus) == 1:
                    pilote.execute_script("window.scrollTo(0, 0)")
                    capture(pilote, "direct_thermometre.png", serveur)
        time.sleep(0.05)
    fiche = attendre_fin(serveur, "Thermomètre")
    assert vus, "the live value showed nothing"
    # Read to the step's first significant digit (0,0499 °C: the hundredth),
    # not to five figures (« 20,342 »): each value shown is a row the
    # recorder wrote, rounded to the hundredth.
    lignes = (serveur["essais"] / f"{fiche['id']}.jsonl").read_text(encoding="utf-8").splitlines()
    ecrites = {f"{json.loads(l)['valeurs'][0]:.2f}".replace(".", ",") for l in lignes[1:]
               if l.startswith('{"temps"')}
    for texte in vus:
        assert decimales(texte) == 2, vus
        assert texte in ecrites, (texte, sorted(ecrites)[:5])
    assert unites == {"°C"}
    assert erreurs_js(pilote) == []


@pytest.fixture(scope="module")
def petite(serveur, navigateur):
    """The small signal open, with i = u_R / 4,7 kΩ calculated."""
    pilote = navigateur
    ouvrir_essai(pilote, serveur, PETITE)
    remplir(pilote, "calcul-nom", "i")
    remplir(pilote, "calcul-unite", "A")
    remplir(pilote, "calcul-formule", "u_R / 4700")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-calcul button[type=submit]").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#tableau-entete [data-nom="i"]'),
                  "the calculated column did not come into the table")
    return pilote


def test_les_curseurs_lisent_au_mv_pres(petite, serveur):
    pilote = petite
    pilote.find_element(By.ID, "curseurs-placer").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#curseurs-lectures tr[data-courbe="u_C"]'),
                  "no cursor reading")
    pilote.execute_script("document.getElementById('curseurs-lectures').scrollIntoView({block: 'center'})")
    capture(pilote, "curseurs_mv.png", serveur)
    entre = 0
    for courbe in ("u_C", "u_R"):
        tr = pilote.find_element(By.CSS_SELECTOR, f'#curseurs-lectures tr[data-courbe="{courbe}"]')
        cases = [td.text for td in tr.find_elements(By.TAG_NAME, "td")]
        for k, cle in ((1, "y1"), (2, "y2")):
            y = float(tr.get_attribute(f"data-{cle}"))
            # Between two samples the reading is interpolated (« 41,94 mV »);
            # read at 1 mV it is written to the mV: « 42 mV ».
            assert cases[k] == f"{round(y * 1000)} mV".replace("-", "\u2212"), (courbe, cle, y, cases)
            entre += abs(y * 1000 - round(y * 1000)) > 1e-6
        # A difference of two readings: to twice the step, still the mV.
        assert re.fullmatch(r"\u2212?[0-9]+ mV", cases[3]), cases
    assert entre, "every cursor fell on a sample: the test shows nothing"
    assert erreurs_js(pilote) == []


def test_la_grandeur_calculee_au_pas_propage(petite, serveur):
    pilote = petite
    pilote.execute_script("document.getElementById('tableau-donnees').scrollIntoView()")
    titres = pilote.execute_script("""return [...document.querySelectorAll('#tableau-entete > div')].map((c) =>
        c.innerText.replace(/\\s+/g, ' ').trim());""")
    assert "i (µA) calculée" in titres, titres
    colonne = titres.index("i (µA) calculée")
    lignes = pilote.execute_script("""
        return [...document.querySelectorAll('#tableau-lignes .ligne')].map((l) =>
          [Number(l.dataset.ligne), [...l.children].map((c) => c.textContent)]);""")
    capture(pilote, "tableau_calculee.png", serveur)
    assert len(lignes) > 5
    # 1 mV through « u_R / 4700 » is 0,21 µA: the tenth of a µA, not the
    # five figures (« 8,936 ») a formula's result used to get.
    for i, textes in lignes[:20]:
        u_r = serveur["rangs"][i]["valeurs"][1]
        assert textes[colonne] == f"{u_r / 4700 * 1e6:.1f}".replace(".", ","), (i, textes)
    # The measured columns: volts read to the mV, in mV.
    assert "u_C (mV)" in titres
    assert all(decimales(t[titres.index("u_C (mV)")]) == 0 for _, t in lignes[:20])
    assert erreurs_js(pilote) == []
