"""Repeated measurements from Python: the figures of known values, the
result written with its rounding rule and unit, one value drawn from each
run as the page draws it, and the series' files read back."""

import csv
import io
import json
import math
import statistics

import numpy as np
import pytest

import travonel
from travonel import SerieDeMesures
from travonel.chrono import Chronometrage
from travonel.ods import lire as lire_ods
from travonel.serie_mesures import ecrire_resultat, extraire


@pytest.mark.parametrize("valeurs, nom, unite, texte", [
    # Ten free falls: s = 0,0183 m/s², u = 0,0058 m/s².
    ([9.79, 9.83, 9.80, 9.82, 9.81, 9.78, 9.84, 9.81, 9.80, 9.82], "g", "m/s²", "g = (9,8100 ± 0,0058) m/s²"),
    ([0.50101, 0.50180, 0.50020, 0.50150], "τ", "s", "τ = (0,50113 ± 0,00035) s"),
    # Small and large numbers take a power of ten rather than zeros.
    ([5.01e-4, 5.08e-4, 4.95e-4], "τ", "s", "τ = (5,013 ± 0,038) × 10⁻⁴ s"),
    ([123400.0, 125600.0, 121000.0], "p", "Pa", "p = (1,233 ± 0,013) × 10⁵ Pa"),
    # A negative mean, written with a true minus sign; no unit, none written.
    ([-1.21, -1.19, -1.25], "a", "", "a = (−1,217 ± 0,018)"),
    # One measurement: no false u, and the text says why.
    ([9.81], "g", "m/s²", "g = 9,810 m/s² (une seule mesure : pas d'incertitude de type A, répétez la mesure)"),
    # Identical values (a coarse resolution): s = 0 is said, not a « ± 0 ».
    ([2.0, 2.0, 2.0], "T", "s", "T = 2,000 s (3 valeurs identiques : écart-type nul, l'incertitude est celle "
                               "de la résolution)"),
    ([], "g", "m/s²", "g : aucune mesure"),
])
def test_figures_et_resultat_ecrit(valeurs, nom, unite, texte):
    serie = SerieDeMesures(valeurs, nom, unite)
    assert serie.n == len(valeurs)
    if len(valeurs) >= 2:
        assert serie.moyenne == pytest.approx(statistics.fmean(valeurs), rel=1e-15)
        assert serie.ecart_type == pytest.approx(statistics.stdev(valeurs), rel=1e-12)
        assert serie.incertitude == pytest.approx(statistics.stdev(valeurs) / math.sqrt(len(valeurs)), rel=1e-12)
    else:
        assert serie.ecart_type is None and serie.incertitude is None
    assert str(serie) == texte
    assert serie.vers_dict()["resultat"] == texte


@pytest.mark.parametrize("valeurs, unite, textes", [
    ([0.49, 0.51, 0.50, 0.52], "s", ("0,5050 s", "0,013 s", "0,0065 s")),
    ([9.81], "m/s²", ("9,810 m/s²", "—", "—")),
    ([5.01e-4, 5.08e-4, 4.95e-4], "s", ("0,0005013 s", "6,5 × 10⁻⁶ s", "3,8 × 10⁻⁶ s")),
])
def test_figures_ecrites(valeurs, unite, textes):
    """The figures as the page shows them: the mean to the result's place,
    s and u to two significant figures, « — » for what one value lacks."""
    ecrites = SerieDeMesures(valeurs, "x", unite).textes()
    assert (ecrites["moyenne"], ecrites["ecart_type"], ecrites["incertitude"]) == textes


def test_regle_d_arrondi():
    """u to two significant figures, rounded to nearest; the value to the
    same place, a half rounded away from zero as a class does."""
    assert ecrire_resultat("x", 1.2345, 0.01234, "V") == "x = (1,235 ± 0,012) V"
    assert ecrire_resultat("x", 1.2345, 0.01254, "V") == "x = (1,235 ± 0,013) V"
    assert ecrire_resultat("x", 450.0249, 0.1249, "s") == "x = (450,02 ± 0,12) s"
    assert ecrire_resultat("x", 12.5, 1.5, "s") == "x = (12,5 ± 1,5) s"
    # u rounded up to a figure more (0,0996 → 0,10): the value follows it.
    assert ecrire_resultat("x", 9.8123, 0.0996, "m") == "x = (9,81 ± 0,10) m"
    assert ecrire_resultat("x", 1234.0, 25.0, "s") == "x = (1234 ± 25) s"
    # Tens as u's last figure: a power of ten rather than a false zero.
    assert ecrire_resultat("x", 12345.0, 250.0, "s") == "x = (1,235 ± 0,025) × 10⁴ s"
    assert ecrire_resultat("x", -0.0004, 0.02, "V") == "x = (0,000 ± 0,020) V"


def test_mauvaises_valeurs_refusees():
    with pytest.raises(ValueError):
        SerieDeMesures([1.0, math.nan])
    with pytest.raises(ValueError):
        SerieDeMesures([1.0, 2.0], essais=["a"])


def test_classes_de_l_histogramme():
    serie = SerieDeMesures([1, 2, 2, 3, 3, 3, 4, 4, 9])
    classes = serie.classes()
    assert len(classes) == 3
    assert sum(k for _, _, k in classes) == 9
    assert classes[0][0] == 1 and classes[-1][1] == 9
    # Three classes 8/3 wide: [1; 3,67[, [3,67; 6,33[, [6,33; 9].
    assert [k for _, _, k in classes] == [6, 2, 1]
    assert SerieDeMesures([5.0, 5.0]).classes() == [(5.0, 5.0, 2)]


def charge(tau, nom, bruit=0.0, graine=0):
    """An RC charge of time constant tau, 1 V, every 5 ms for 3 s."""
    t = np.arange(0, 3.0, 0.005)
    u = 1.0 - np.exp(-t / tau) + np.random.default_rng(graine).normal(0, bruit, t.size)
    return travonel.Serie.depuis_colonnes([{"entree": "ead2", "nom": "u_C", "unite": "V"}], t, [u], 0.005,
                                          meta={"nom": nom})


def test_depuis_des_essais_comme_la_page(tmp_path):
    taus = [0.50, 0.51, 0.49, 0.505]
    essais = [charge(tau, f"Charge {i + 1}") for i, tau in enumerate(taus)]
    serie = SerieDeMesures.depuis(essais, {"type": "modele", "colonne": "u_C", "modele": "exponentielle",
                                           "parametre": "tau"})
    assert serie.essais == ["Charge 1", "Charge 2", "Charge 3", "Charge 4"]
    assert serie.valeurs == pytest.approx(taus, rel=1e-6)
    assert serie.unite == "s" and serie.nom == "tau"
    assert str(serie).endswith(" s")
    # From the runs' files, as the lab keeps them or a spreadsheet has them.
    for i, essai in enumerate(essais[:2]):
        essai.enregistrer(tmp_path / f"charge {i + 1}.ods")
    lues = SerieDeMesures.depuis([tmp_path / "charge 1.ods", str(tmp_path / "charge 2.ods")],
                                 {"type": "modele", "colonne": "u_C", "modele": "exponentielle", "parametre": "tau"})
    assert lues.valeurs == pytest.approx(taus[:2], rel=1e-6)
    # The same from a function of one's own.
    propre = SerieDeMesures.depuis(essais, lambda s: s.modeliser("u_C", "exponentielle").parametres["tau"],
                                   nom="τ", unite="s")
    assert propre.valeurs == pytest.approx(serie.valeurs, rel=1e-12)
    # A reading at a time, interpolated half-way between two rows.
    lecture = SerieDeMesures.depuis(essais, {"type": "lecture", "colonne": "u_C", "x": 0.5025})
    assert lecture.valeurs == pytest.approx(
        [1 - (math.exp(-0.5 / tau) + math.exp(-0.505 / tau)) / 2 for tau in taus], abs=1e-12)
    assert lecture.unite == "V"
    # The tangent's slope at t = 0,5 s: e^(−t/τ)/τ, but for the curvature a
    # line over 7 rows leaves: 7h²/6τ² ≈ 1,2 × 10⁻⁴ of it.
    pente = SerieDeMesures.depuis(essais, {"type": "pente", "colonne": "u_C", "x": 0.5, "points": 7})
    assert pente.valeurs == pytest.approx([math.exp(-0.5 / tau) / tau for tau in taus], rel=1.6e-4)
    assert pente.unite == "V/s"
    # A calculated quantity: calculated on each run from its formula.
    i = SerieDeMesures.depuis(essais, {"type": "lecture", "colonne": "i", "x": 0.5,
                                       "calcul": {"formule": "u_C / 1000", "unite": "A"}})
    assert i.valeurs == pytest.approx([(1 - math.exp(-0.5 / tau)) / 1000 for tau in taus], rel=1e-9)
    assert i.unite == "A"


@pytest.mark.parametrize("extraction, message", [
    ({"type": "modele", "colonne": "u_C", "modele": "exponentielle", "parametre": "k"}, "pas de paramètre « k »"),
    ({"type": "lecture", "colonne": "u_C", "x": 7.0}, "hors de l'essai"),
    ({"type": "lecture", "colonne": "u_R", "x": 1.0}, "pas de colonne « u_R »"),
    ({"type": "chrono", "grandeur": "acceleration"}, "pas un chronométrage"),
    ({"type": "moyenne"}, "un type parmi"),
])
def test_un_essai_sans_valeur_est_nomme(extraction, message):
    with pytest.raises(ValueError, match=r"essai « Charge 2 » : .*" + message):
        SerieDeMesures.depuis([charge(0.5, "Charge 2")], extraction)


def chute(g, largeur=0.04):
    """A ball through two gates, 20 cm and 80 cm below its release; edges
    dated to 1 µs."""
    fronts = []
    for entree, s in (("eb0", 0.20), ("eb1", 0.80)):
        for etat, d in ((1, s), (0, s + largeur)):
            t = math.sqrt(2 * d / g)
            fronts.append([t, entree, etat, t - 1e-6])
    fronts.sort()
    return Chronometrage(fronts, meta={"chrono": ["eb0", "eb1"], "nom": f"g = {g}"})


def test_g_de_chutes_par_les_portes():
    gs = [9.78, 9.81, 9.83]
    serie = SerieDeMesures.depuis([chute(g) for g in gs],
                                  {"type": "chrono", "mode": "deux_portes", "grandeur": "acceleration",
                                   "largeur": "4 cm"}, nom="g")
    assert serie.unite == "m/s²"
    # Δv/Δt between the middles of two passages is exact for a constant
    # acceleration, up to the edges' microsecond.
    assert serie.valeurs == pytest.approx(gs, rel=1e-3)
    assert str(serie).startswith("g = (9,80") and str(serie).endswith(") m/s²")
    # Without a mode: between the two gates the run watched.
    valeur, u, unite = extraire(chute(9.81), {"type": "chrono", "grandeur": "acceleration", "largeur": "4 cm"})
    assert valeur == pytest.approx(9.81, rel=1e-3)
    assert u is not None and 0 < u < 0.05 and unite == "m/s²"


@pytest.mark.parametrize("nom, virgule", [("serie.csv", False), ("serie fr.csv", True), ("serie.ods", False)])
def test_fichiers_relus(tmp_path, nom, virgule):
    serie = SerieDeMesures([9.79, 9.83, 9.80], "g", "m/s²", ["Chute 1", "=Chute 2", "Chute 3"])
    chemin = tmp_path / nom
    serie.enregistrer(chemin, virgule=virgule)
    if nom.endswith(".ods"):
        (_, rangees), = lire_ods(chemin)
        rangees = [[c for c in r] for r in rangees]
    else:
        with open(chemin, encoding="utf-8", newline="") as f:
            rangees = list(csv.reader(f, delimiter=";" if virgule else ","))

    def nombre(c):
        return float(c.replace(",", ".")) if isinstance(c, str) else float(c)

    assert rangees[0] == ["essai", "g (m/s²)"]
    assert [r[0] for r in rangees[1:4]] == ["Chute 1", "'=Chute 2" if not nom.endswith(".ods") else "=Chute 2",
                                            "Chute 3"]
    assert [nombre(r[1]) for r in rangees[1:4]] == [9.79, 9.83, 9.80]
    figures = {r[0]: r[1] for r in rangees[4:] if len(r) >= 2}
    assert nombre(figures["n"]) == 3
    assert nombre(figures["moyenne"]) == pytest.approx(serie.moyenne)
    assert nombre(figures["écart-type s (n − 1)"]) == pytest.approx(serie.ecart_type)
    assert nombre(figures["incertitude-type u = s/√n"]) == pytest.approx(serie.incertitude)
    assert figures["résultat"] == str(serie) == "g = (9,807 ± 0,012) m/s²"
    assert "deux chiffres significatifs" in figures["règle d'arrondi"]


def _essai(chemin, entete, objets):
    chemin.write_text("".join(json.dumps(o) + "\n" for o in [entete, *objets]))
    return str(chemin)


def _extraire(chemin, extraction):
    from travonel.labo.processus_travail import Refus, extraire as travail
    sortie = io.StringIO()
    try:
        travail({"lignes": chemin, "fiche": {"nom": "essai", "etat": "termine", "calculees": []},
                 "ident": "20261214-040000-abcdef", "extraction": extraction}, sortie)
    except Refus as e:
        return str(e)
    return json.loads(sortie.getvalue())


def test_le_travail_du_serveur_tire_la_valeur_d_un_essai(tmp_path):
    """The lab server draws each run's value from its file, as the page's
    other calculations are: a photogate run's g, a measured run's reading;
    a run of the other kind is refused with the reason the page lists."""
    chute_ = [{"temps": t, "avant": t - 1e-6, "entree": e, "etat": v}
              for t, e, v in [(0.0, "eb0", 1), (0.005034, "eb0", 0), (0.25, "eb1", 1), (0.252259, "eb1", 0)]]
    portes = _essai(tmp_path / "chute.jsonl", {"colonnes": [{"entree": "eb0"}, {"entree": "eb1"}],
                                              "periode": None, "chrono": ["eb0", "eb1"]}, chute_)
    g = {"type": "chrono", "mode": "deux_portes", "grandeur": "acceleration", "largeur": "1 cm"}
    r = _extraire(portes, g)
    assert 9.80 < r["valeur"] < 9.83 and r["unite"] == "m/s²" and 0 < r["incertitude"] < 0.05
    mesures = _essai(tmp_path / "mesure.jsonl",
                     {"colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V"}], "periode": 0.01},
                     [{"temps": 0.01 * k, "valeurs": [0.1 * k]} for k in range(11)])
    assert _extraire(mesures, {"type": "lecture", "colonne": "u_C", "x": 0.055}) == pytest.approx(
        {"valeur": 0.55, "incertitude": None, "unite": "V"})
    assert "pas un chronométrage" in _extraire(mesures, g)
    assert "pas de colonnes" in _extraire(portes, {"type": "lecture", "colonne": "u_C", "x": 0.05})
