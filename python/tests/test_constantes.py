"""Constants of a run: quantities typed with a prefix and a unit, used by
calculated columns and as fixed parameters of a model, kept by the lab
server with the run."""

import json
import re

import numpy as np
import pytest

from travonel.formules import ErreurFormule
from travonel.grandeurs import ErreurGrandeur, lire_constantes, lire_grandeur, nom_constante
from travonel.serie import Serie


@pytest.mark.parametrize("texte, valeur, unite", [
    ("10 kΩ", 10_000, "Ω"),
    ("10kΩ", 10_000, "Ω"),
    ("10 kohm", 10_000, "Ω"),
    ("470 Ω", 470, "Ω"),
    ("2,5 mA", 0.0025, "A"),
    ("1 cm", 0.01, "m"),
    ("1 m", 1, "m"),            # m alone is the metre
    ("3 mm", 0.003, "m"),
    ("5 ms", 0.005, "s"),
    ("2 min", 120, "s"),         # minutes, not milli-inches
    ("2,2 µF", 2.2e-6, "F"),
    ("2,2 uF", 2.2e-6, "F"),
    ("2,2 μF", 2.2e-6, "F"),     # Greek mu
    ("1e-3 s", 0.001, "s"),
    ("1,5E3 Hz", 1500, "Hz"),
    ("1 V", 1, "V"),
    ("−5 V", -5, "V"),
    ("1 kg", 1, "kg"),           # the base unit of mass
    ("250 g", 0.25, "kg"),
    ("20 °C", 20, "°C"),
    ("5 %", 5, "%"),
    ("9,81 m/s²", 9.81, "m/s²"),
    ("36 km/h", 10, "m/s"),
    ("0,1 mol/L", 0.1, "mol/L"),
    ("3", 3, ""),
    (".5", 0.5, ""),
])
def test_lire_une_grandeur(texte, valeur, unite):
    g = lire_grandeur(texte)
    # The prefix applied as a power of ten: 2,2 µF is exactly the double of 2.2e-6.
    assert g.valeur == pytest.approx(valeur, rel=1e-15) and g.unite == unite
    if texte in ("2,2 µF", "2,5 mA", "1 cm"):
        assert g.valeur == valeur


@pytest.mark.parametrize("texte, motif", [
    ("", "vide"),
    ("   ", "vide"),
    ("kΩ", "commence par un nombre"),
    ("1 2 V", "deux nombres"),
    ("1,2,3 V", "deux nombres"),
    ("10 xV", "préfixe inconnu « x »"),
    ("10 KΩ", "préfixe inconnu « K »"),
    ("10 m°C", "ne prend pas de préfixe"),
    ("1 k%", "ne prend pas de préfixe"),
    ("1 kmin", "ne prend pas de préfixe"),
    ("3 bidule", "unité inconnue « bidule »"),
    ("1e999 V", "hors limites"),
    ("1 V" + " " * 70 + "x", "trop longue"),
])
def test_grandeur_refusee(texte, motif):
    with pytest.raises(ErreurGrandeur, match=motif):
        lire_grandeur(texte)


@pytest.mark.parametrize("nom, motif", [
    ("u_R", "colonne de l'essai"),
    ("ead0", "colonne de l'essai"),
    ("t", "le temps"),
    ("temps", "le temps"),
    ("exp", "fonction"),
    ("pi", "π"),
    ("π", "π"),
    ("2R", "sans chiffre au début"),
    ("R 1", "lettres"),
    ("", "sans nom"),
])
def test_nom_de_constante_refuse(nom, motif):
    with pytest.raises(ErreurGrandeur, match=motif):
        nom_constante(nom, {"u_R", "ead0"})


def test_lire_constantes_bornees():
    lues = lire_constantes([{"nom": " R ", "texte": "10 kΩ "}, {"nom": "C", "texte": "2,2 µF"}])
    assert lues == [{"nom": "R", "texte": "10 kΩ", "valeur": 10000.0, "unite": "Ω"},
                    {"nom": "C", "texte": "2,2 µF", "valeur": 2.2e-6, "unite": "F"}]
    with pytest.raises(ErreurGrandeur, match="deux fois"):
        lire_constantes([{"nom": "R", "texte": "1 Ω"}, {"nom": "R", "texte": "2 Ω"}])
    with pytest.raises(ErreurGrandeur, match="trop de constantes"):
        lire_constantes([{"nom": f"k{i}", "texte": "1"} for i in range(51)])
    with pytest.raises(ErreurGrandeur, match="constante R : .*unité inconnue"):
        lire_constantes([{"nom": "R", "texte": "10 kQ"}])


def _charge(n=301, tau=0.5, E=1.0, bruit=0.003):
    t = np.linspace(0, 3, n)
    u = E * (1 - np.exp(-t / tau)) + np.random.default_rng(1).normal(0, bruit, n)
    return Serie.depuis_colonnes([{"entree": "ead0", "nom": "u_C", "unite": "V"},
                                  {"entree": "ead1", "nom": "u_R", "unite": "V"}], t, [u, E - u])


def test_calculer_avec_une_constante():
    serie = _charge()
    assert serie.definir_constante("R", "10 kΩ") == (10000.0, "Ω")
    i = serie.calculer("i", "u_R / R", "A")
    assert np.array_equal(i, serie["u_R"] / 10000.0)
    # One calculation's own constants, beside the series'.
    p = serie.calculer("p", "u_R * i * k", "W", constantes={"k": 1000})
    assert np.allclose(p, serie["u_R"] ** 2 / 10)
    with pytest.raises(ErreurFormule, match="constante de l'essai"):
        serie.calculer("R", "u_R * 2")
    with pytest.raises(ErreurGrandeur, match="colonne"):
        serie.definir_constante("i", "1 A")
    serie.retirer_constante("R")
    with pytest.raises(ErreurFormule, match="nom inconnu « R »"):
        serie.calculer("i", "u_R / R", "A")


@pytest.mark.parametrize("modele, fixe", [("charge", "A"), ("E*(1-exp(-t/tau))+B", "E")])
def test_un_parametre_nomme_comme_une_constante_est_fixe(modele, fixe):
    serie = _charge(E=1.0)
    serie.definir_constante(fixe, "1 V")
    m = serie.modeliser("u_C", modele)
    assert fixe not in m.incertitudes or m.incertitudes[fixe] == 0
    assert m.parametres[fixe] == 1.0 and abs(m.parametres["tau"] - 0.5) < 0.005
    ligne = next(l for l in m.vers_dict()["affichage"]["parametres"] if l["nom"] == fixe)
    assert ligne["fixe"] and ligne["unite"] == "V" and ligne["texte"] == f"{fixe} = 1 V (fixé)"
    assert "±" not in ligne["valeur"] and "1 × (1 − exp(" in m.equation
    # The curve uses the constant: a wrong one shows in the residuals.
    assert np.max(np.abs(m.residus)) < 0.02
    serie.definir_constante(fixe, "0,5 V")
    mauvais = serie.modeliser("u_C", modele)
    assert mauvais.parametres[fixe] == 0.5 and mauvais.r2 < m.r2


@pytest.mark.parametrize("extension", ["jsonl", "ods"])
def test_les_constantes_restent_avec_le_fichier(tmp_path, extension):
    serie = _charge(n=20)
    serie.definir_constante("R", "10 kΩ")
    serie.definir_constante("C", "2,2 µF")
    import travonel
    relue = travonel.ouvrir(serie.enregistrer(tmp_path / f"rc.{extension}"))
    assert relue.constantes == {"R": (10000.0, "Ω"), "C": (2.2e-6, "F")}
    assert np.array_equal(relue.calculer("i", "u_R / R", "A"), relue["u_R"] / 10000)


def test_un_modele_sans_parametre_libre_est_refuse():
    serie = _charge()
    from travonel.modelisation import ErreurModelisation
    with pytest.raises(ErreurModelisation, match="constantes"):
        serie.modeliser("u_C", "lineaire", constantes={"a": "1 V/s"})
    with pytest.raises(ErreurModelisation, match="constantes de l'essai"):
        serie.modeliser("u_C", "E*(1-exp(-t/T))", constantes={"E": "1 V", "T": "0,5 s"})


# ---- the lab server ---------------------------------------------------------

@pytest.fixture(scope="module")
def labo(dossier, tmp_path_factory):
    """One server with one finished RC charge (ead2, τ = 0,5 s, E = 1 V)."""
    pytest.importorskip("aiohttp")
    from test_labo_serveur import Serveur, _page

    base = tmp_path_factory.mktemp("constantes")
    s = Serveur(dossier, base / "essais", _page(base / "page"), "--modele", "charge_rc")
    s.essais = base / "essais"
    s.ident = s.demarrer(duree=1.5, nom="RC")
    s.fin_attendue(s.ident)
    yield s
    s.arreter()


def _poser(labo, *constantes, **kw):
    return labo.api("POST", f"/api/essais/{labo.ident}/constantes",
                    {"constantes": [{"nom": n, "texte": t} for n, t in constantes]}, **kw)


def test_le_serveur_garde_les_constantes_et_calcule_avec(labo):
    flux = labo.flux()
    statut, reponse = _poser(labo, ("R", " 10 kΩ"), ("E", "1 V"))
    assert statut == 200, reponse
    attendu = [{"nom": "R", "texte": "10 kΩ", "valeur": 10000.0, "unite": "Ω"},
               {"nom": "E", "texte": "1 V", "valeur": 1.0, "unite": "V"}]
    assert reponse == {"id": labo.ident, "constantes": attendu, "avis": []}
    # Pushed to the other devices, kept in the record beside the other parts.
    assert flux.suivant() == {"type": "exploitation", "id": labo.ident, "parties": {"constantes": attendu},
                              "origine": None}
    flux.fermer()
    fiche = json.loads((labo.essais / f"{labo.ident}.json").read_text())
    assert fiche["exploitation"]["constantes"] == attendu
    assert labo.api("GET", f"/api/essais/{labo.ident}/constantes")[1]["constantes"] == attendu

    statut, essai = labo.api("POST", f"/api/essais/{labo.ident}/calculer",
                             {"nom": "i", "formule": "(E - ead2) / R", "unite": "A"})
    assert statut == 200, essai
    u = np.array(next(c for c in essai["colonnes"] if c["nom"] == "ead2")["valeurs"], dtype=float)
    i = np.array(essai["colonnes"][-1]["valeurs"], dtype=float)
    assert np.allclose(i, (1 - u) / 10000, rtol=0, atol=1e-15) and np.all((i > 0) & (i < 1e-4))

    # A fit whose parameter is named like a constant: fixed, marked, τ still
    # right (the charge began a little before the first row: a free a).
    statut, modele = labo.api("POST", f"/api/essais/{labo.ident}/modeliser",
                              {"colonne": "ead2", "modele": "E - a*exp(-t/tau)"})
    assert statut == 200, modele
    assert modele["parametres"]["E"] == 1.0 and modele["incertitudes"]["E"] == 0
    assert modele["parametres"]["tau"] == pytest.approx(0.5, rel=0.02)
    ecrits = {l["nom"]: l for l in modele["affichage"]["parametres"]}
    assert ecrits["E"]["fixe"] and ecrits["E"]["texte"] == "E = 1 V (fixé)" and not ecrits["tau"]["fixe"]

    # A changed constant changes the column; a removed one stops it, and says so.
    _poser(labo, ("R", "1 kΩ"), ("E", "1 V"))
    essai = labo.api("GET", f"/api/essais/{labo.ident}")[1]
    assert np.allclose(np.array(essai["colonnes"][-1]["valeurs"], dtype=float), (1 - u) / 1000)
    statut, reponse = _poser(labo, ("E", "1 V"))
    assert statut == 200 and len(reponse["avis"]) == 1 and "« i » utilise R" in reponse["avis"][0]
    essai = labo.api("GET", f"/api/essais/{labo.ident}")[1]
    assert [c["nom"] for c in essai["colonnes"]] == ["ead2"]
    statut, refus = labo.api("POST", f"/api/essais/{labo.ident}/calculer",
                             {"nom": "i", "formule": "(E - ead2) / R", "unite": "A"})
    assert statut == 400 and "nom inconnu « R »" in refus["erreur"]


@pytest.mark.parametrize("constantes, motif", [
    ([("R", "10 kQ")], "constante R : .*unité inconnue « kQ »"),
    ([("R", "")], "valeur vide"),
    ([("R", "1 2 Ω")], "deux nombres"),
    ([("ead2", "1 V")], "colonne de l'essai"),
    ([("ead5", "1 V")], "colonne de l'essai"),
    ([("t", "1 s")], "le temps"),
    ([("sqrt", "1")], "fonction"),
    ([("R", "1 Ω"), ("R", "2 Ω")], "deux fois"),
    ([(f"k{i}", "1") for i in range(51)], "trop de constantes"),
    ([("R", "1" * 65)], "trop longue"),
])
def test_le_serveur_refuse_une_constante_fausse(labo, constantes, motif):
    avant = (labo.essais / f"{labo.ident}.json").read_bytes()
    statut, reponse = _poser(labo, *constantes)
    assert statut == 400 and re.search(motif, reponse["erreur"]), reponse
    assert (labo.essais / f"{labo.ident}.json").read_bytes() == avant


def test_le_serveur_refuse_sans_jeton_ou_mal_forme(labo):
    avant = (labo.essais / f"{labo.ident}.json").read_bytes()
    statut, _ = _poser(labo, ("R", "1 Ω"), jeton="")
    assert statut == 403
    for corps in ({}, {"constantes": "R = 1"}, {"constantes": [["R", "1"]]}, {"constantes": [], "autre": 1}):
        statut, reponse = labo.api("POST", f"/api/essais/{labo.ident}/constantes", corps)
        assert statut == 400 and reponse["erreur"], corps
    assert labo.api("POST", "/api/essais/inconnu/constantes", {"constantes": []})[0] == 404
    assert (labo.essais / f"{labo.ident}.json").read_bytes() == avant
