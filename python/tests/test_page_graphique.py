"""The exploitation chart in a real browser (headless Chromium): one axis
per unit with its prefix, titles clear of their ticks, curves told apart by
dashes, the view kept through a fit and a reopening, the projector's full
screen, and touch on a phone.

The run is written straight into the server's folder (the charge of a
capacitor, u_C and u_R in volts, 1 kHz for 3 s); two quantities are
calculated from it through the server: a current in amperes of a few
microamperes and a power in watts, so that three units share the chart.
"""

import json
import re
import sys
import urllib.request

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from test_labo_navigateur import (DEPOT, ENTREES, OUVREUR, attendre, capture, erreurs_js, lancer_navigateur,
                                  lire_json, ouvrir_essai, serveur_labo)

sys.path.insert(0, str(DEPOT / "bench"))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402

LIGNES = 3000


def envoyer(serveur, methode, chemin, corps):
    """A request as the page sends it, with the page's token."""
    demande = urllib.request.Request(serveur["adresse"] + chemin, method=methode, data=json.dumps(corps).encode(),
                                     headers={"Content-Type": "application/json", "X-Travonel-Jeton": serveur["jeton"]})
    with OUVREUR.open(demande, timeout=30) as r:
        return json.loads(r.read().decode("utf-8"))


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("graphique")
    essais = base / "essais"
    ident = ecrire_grand_essai(essais, LIGNES)
    with open(base / "serveur.log", "w") as journal, serveur_labo(essais, dossier, "--simulee", journal=journal) as adresse:
        page = OUVREUR.open(ENTREES[adresse], timeout=30).read().decode()
        jeton = re.search(r'name="travonel-jeton" content="([^"]*)"', page).group(1)
        infos = {"adresse": adresse, "base": base, "essais": essais, "id": ident, "jeton": jeton}
        envoyer(infos, "POST", f"/api/essais/{ident}/calculer", {"nom": "i", "unite": "A", "formule": "u_R / 1000000"})
        envoyer(infos, "POST", f"/api/essais/{ident}/calculer", {"nom": "p", "unite": "W", "formule": "u_R * u_R / 1000"})
        yield infos


@pytest.fixture(scope="module")
def navigateur(serveur):
    pilote = lancer_navigateur(serveur["base"])
    pilote.set_window_size(1280, 800)
    yield pilote
    pilote.quit()


def axes(pilote):
    """The chart's axes as drawn: side, title, tick labels, and the extent
    (CSS pixels, across the axis) of the title and of the tick labels."""
    return pilote.execute_script("return window.travonelAxes ? window.travonelAxes() : null;")


def ouvrir(pilote, serveur):
    ouvrir_essai(pilote, serveur, serveur["id"])
    attendre(pilote, lambda p: axes(p), "the chart does not tell its axes")


def test_trois_unites_trois_axes_aux_titres_degages(serveur, navigateur):
    """Volts, amperes and watts each get an axis, on alternate sides; the
    current reads in µA; no title runs over its tick labels; each curve
    has its own dashes, in the legend too."""
    pilote = navigateur
    ouvrir(pilote, serveur)
    tous = axes(pilote)
    y = [a for a in tous if a["cle"] != "x"]
    assert [a["cote"] for a in y] == ["gauche", "droite", "gauche"], y
    titres = [a["titre"] for a in y]
    assert titres[0] == "u_C, u_R (V)" and titres[1] == "i (µA)" and re.fullmatch(r"p \((m|µ)?W\)", titres[2]), titres
    # u_R goes up to 5 V: i up to 5 µA, ticks like 1 2 3 4 5, not 0,000005.
    graduations = [float(v.replace(",", ".").replace("\u202f", "").replace("\u2212", "-")) for v in y[1]["graduations"]]
    assert max(abs(v) for v in graduations) >= 1 and all(abs(v) < 1000 for v in graduations), y[1]
    for a in tous:
        # Title and tick labels side by side, never one over the other.
        (t0, t1), (g0, g1) = a["titre_etendue"], a["graduations_etendue"]
        assert t1 <= g0 + 0.5 or g1 <= t0 + 0.5, a
    tirets = [e.get_attribute("data-tirets") for e in pilote.find_elements(By.CSS_SELECTOR, "#graphique .u-legend .u-marker")
              if e.get_attribute("data-tirets") is not None]
    assert len(tirets) == 4 and len(set(tirets)) == 4, tirets
    capture(pilote, "trois_axes.png", serveur)
    assert erreurs_js(pilote) == []
