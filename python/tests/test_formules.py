"""Calculated quantities: the safe formula reader and Serie.calculer."""

import math
from pathlib import Path

import numpy as np
import pytest

import travonel
from travonel.formules import ErreurFormule, Formule


def serie_rc():
    """u_R and u_C on a regular time grid, as two inputs of the card."""
    t = np.linspace(0, 2, 201)
    colonnes = [{"entree": "ead2", "nom": "u_C", "unite": "V"}, {"entree": "ead3", "nom": "u_R", "unite": "V"}]
    u_c = 1 - np.exp(-t / 0.5)
    return travonel.Serie(colonnes, [(a, (b, 1 - b)) for a, b in zip(t, u_c)], 0.01)


@pytest.mark.parametrize("formule, attendu", [
    ("u_R / 1000", lambda s, t: s["u_R"] / 1000),
    ("ead3 / 1000", lambda s, t: s["u_R"] / 1000),        # an input by its word
    ("`u_C` + [u_R]", lambda s, t: np.ones_like(t)),     # quoted names
    ("ln(u_R)", lambda s, t: -t / 0.5),
    ("-t^2 + 2^3^2", lambda s, t: 512 - t ** 2),          # unary minus below the power
    ("2 ** 3 - 1,5", lambda s, t: np.full_like(t, 6.5)),   # ** and a decimal comma
    ("sqrt(abs(-4)) * cos(pi) + sin(0) + exp(0) + log10(100) + tan(0)", lambda s, t: np.ones_like(t)),
    ("0,5 × (1 − exp(−t / 0,5))", lambda s, t: 0.5 * s["u_C"]),  # an equation pasted back
    ("i = u_R / 1000", lambda s, t: s["u_R"] / 1000),     # its own name before "="
])
def test_calculer(formule, attendu):
    serie = serie_rc()
    valeurs = serie.calculer("i", formule, "A")
    np.testing.assert_allclose(valeurs, attendu(serie, serie.temps), rtol=1e-12, atol=1e-12)
    assert serie["i"] is valeurs and serie.unites["i"] == "A" and serie.formules["i"]
    assert serie.meta["colonnes"][-1] == {"entree": "", "nom": "i", "unite": "A", "formule": serie.formules["i"]}


@pytest.mark.parametrize("t, y, formule, attendu", [
    # Centred differences (second order at the ends) are exact on a parabola.
    (np.linspace(-1, 2, 31), lambda t: 3 * t ** 2 - 2 * t + 1, "derivee(y)", lambda t: 6 * t - 2),
    (np.array([0, 0.1, 0.3, 0.35, 0.8, 1.0]), lambda t: t ** 2, "derivee(y)", lambda t: 2 * t),
    (np.linspace(0, 1, 11), lambda t: 2 * t, "derivee(y)", lambda t: np.full_like(t, 2.0)),
    # Cumulated trapezoids from the first point: exact on a line.
    (np.linspace(0, 2, 21), lambda t: 2 * t + 1, "integrale(y)", lambda t: t ** 2 + t),
    (np.array([0, 1, 3]), lambda t: np.array([1.0, 3.0, 3.0]), "integrale(y)", lambda t: np.array([0, 2, 8.0])),
    (np.linspace(0, 2, 21), lambda t: 2 * t + 1, "derivee(integrale(y))", lambda t: 2 * t + 1),
    (np.linspace(0, 1, 5), lambda t: np.ones_like(t), "integrale(5)", lambda t: 5 * t),
])
def test_derivee_et_integrale(t, y, formule, attendu):
    serie = travonel.Serie([{"entree": "ead1", "nom": "y", "unite": "V"}], [(a, (b,)) for a, b in zip(t, y(t))])
    np.testing.assert_allclose(serie.calculer("z", formule), attendu(t), rtol=0, atol=1e-9)


def serie_trouee(t, y, periode):
    return travonel.Serie([{"entree": "ead1", "nom": "y", "unite": "V"}], [(a, (b,)) for a, b in zip(t, y)], periode)


def test_la_derivee_n_enjambe_jamais_un_trou():
    # 10 ms rows, slots 100 to 149 skipped; the slope changes in the hole.
    t = np.concatenate([np.arange(100), np.arange(150, 250)]) * 0.01
    y = np.where(t < 1.2, 2 * t, 7 - 3 * t)
    serie = serie_trouee(t, y, 0.01)
    d = serie.calculer("d", "derivee(y)")
    # Every row, the ones beside the hole too, has its own side's slope
    # (centred differences gave 4.4 V/s on either side of it).
    np.testing.assert_allclose(d, np.where(t < 1.2, 2.0, -3.0), rtol=0, atol=1e-9)
    np.testing.assert_allclose(serie.incertitudes["d"], 0, atol=1e-9)
    # Without a period the series has no hole: the fit takes both sides.
    assert abs(serie_trouee(t, y, None).calculer("d", "derivee(y)")[99] - 2) > 0.5
    # A row alone between two holes has no derivative; the rows around it do.
    t = np.array([0, 0.01, 0.02, 0.03, 0.1, 0.2, 0.21, 0.22])
    d = serie_trouee(t, 5 * t, 0.01).calculer("d", "derivee(y)")
    assert np.isnan(d[4]) and np.allclose(np.delete(d, 4), 5)
    # A missing value is left out of its neighbours' fits, and has none itself.
    t = np.arange(20) * 0.01
    y = 3 * t
    y[7] = np.nan
    d = serie_trouee(t, y, 0.01).calculer("d", "derivee(y)")
    assert np.isnan(d[7]) and np.allclose(np.delete(d, 7), 3)


def test_la_derivee_lisse_les_pas_et_dit_son_incertitude():
    hasard = np.random.default_rng(34)
    t = np.arange(2000) * 0.01
    vrai = 0.4 * np.sin(t)
    # Gaussian noise: the fit's standard error must tell the real error.
    bruit = 0.002
    serie = serie_trouee(t, vrai + hasard.normal(0, bruit, t.size), 0.01)
    for points in (7, 15):
        d = serie.calculer("d", f"derivee(y, {points})")
        u = serie.incertitudes["d"]
        ecart = d - 0.4 * np.cos(t)
        # 7 points: a standard error of 0.019 V/s; 15: 0.0063 V/s.
        attendu = bruit / 0.01 * np.sqrt(12 / (points ** 3 - points))
        assert np.median(u) == pytest.approx(attendu, rel=0.15), points
        # The uncertainty is honest: the errors' spread is what it says
        # (the ends' one-sided fits, noisier, say so too).
        assert np.sqrt(np.mean(ecart ** 2) / np.mean(u ** 2)) == pytest.approx(1, abs=0.1), points
    # 1 mV steps of a slow ramp: the raw difference read 0 or 0.1 V/s.
    t = np.arange(400) * 0.01
    d = serie_trouee(t, np.round(0.05 * t, 3), 0.01).calculer("d", "derivee(y)")
    assert np.max(np.abs(d[3:-3] - 0.05)) < 0.02


def test_le_courant_de_charge_du_circuit_rc(dossier, tmp_path):
    """i = C·derivee(u_C) on a charge of the simulated circuit_rc (1 V,
    10 kΩ, 50 µF), recorded as its model file says, against its exact
    current 100 µA·exp(−t/0.5)."""
    # A copy of its own: the circuit's state (a charged capacitor) is kept
    # beside the model, from one run to the next.
    modele = tmp_path / "circuit_rc.txt"
    modele.write_bytes((Path(__file__).resolve().parents[2] / "modeles" / "circuit_rc.txt").read_bytes())
    carte = travonel.Carte(dossier, modele=modele)
    serie = carte.acquerir(["ead2"], periode=0.01, duree=1.2, actions={"sb0": 1}, noms={"ead2": "u_C"})
    serie.definir_constante("C", "50 µF")
    i = serie.calculer("i", "C * derivee(u_C)", "A")
    u_i = serie.incertitudes["i"]
    t, u = serie.temps, serie["u_C"]
    # The charge starts when the line is written, just before time zero.
    debut = serie.meta["actions"][0]["temps"]
    assert serie.meta["actions"][0]["sortie"] == "sb0" and -0.01 < debut <= 0

    def charge(x):
        return 1 - np.exp(-(x - debut) / 0.5)

    # Rows judged by what the run says of them: one late on its slot (as the
    # recorder counts it, a tenth of a period), or beside a hole (slots
    # skipped), leaves out the fits it is in. So does a sample that its
    # stamp does not hold: the card converts within 1.5 ms of the stamp, to
    # the mV; a stall during the conversion shows as a value off that.
    retard = t - np.round(t / 0.01) * 0.01 > 0.001
    hors = (u < charge(t) - 0.0006) | (u > charge(t + 0.0015) + 0.0006)
    bord = np.zeros(t.size, bool)
    bord[np.flatnonzero(np.diff(t) > 0.015)] = True
    bord[np.flatnonzero(np.diff(t) > 0.015) + 1] = True
    douteuses = np.convolve(retard | hors | bord, np.ones(7), mode="same") > 0
    jugees = (t <= 1.0) & ~douteuses
    assert np.count_nonzero(jugees) >= 50, (serie.bilan, np.count_nonzero(retard), np.count_nonzero(hors))
    vrai = 1e-4 * np.exp(-(t - debut) / 0.5)
    ecart = np.abs(i / vrai - 1)
    # The raw difference read 0.8 to 1.1 times the truth at 0.8 s; the fit,
    # within 5 % over the whole first second.
    assert np.max(ecart[jugees]) < 0.05, (t[jugees][np.argmax(ecart[jugees])], np.max(ecart[jugees]))
    # Its uncertainty says what the 1 mV steps and the curvature leave: a
    # third of a µA, 1.5 µA where the fit lies on one side at the start.
    assert np.all(u_i[jugees] < 2e-6) and 1e-7 < np.median(u_i[jugees]) < 1e-6


@pytest.mark.parametrize("formule, incertitude", [
    ("5e-5 * derivee(y)", lambda u, d: 5e-5 * u),
    ("derivee(y) / 2 + 1", lambda u, d: u / 2),
    ("-derivee(y)", lambda u, d: u),
    ("exp(derivee(y))", lambda u, d: np.exp(d) * u),
    ("derivee(y) ^ 2", lambda u, d: 2 * np.abs(d) * u),
    ("1 / derivee(y)", lambda u, d: u / d ** 2),
    ("y * 3", None),
    ("derivee(y) > 0", None),
])
def test_l_incertitude_suit_la_formule(formule, incertitude):
    hasard = np.random.default_rng(7)
    t = np.arange(300) * 0.01
    serie = serie_trouee(t, t ** 2 + hasard.normal(0, 0.001, t.size), 0.01)
    d = serie.calculer("d", "derivee(y)")
    u = serie.incertitudes["d"]
    serie.calculer("z", formule)
    if incertitude is None:
        assert "z" not in serie.incertitudes
    else:
        np.testing.assert_allclose(serie.incertitudes["z"], incertitude(u, d), rtol=1e-9, atol=1e-12)
    # Calculated again without a derivative: the uncertainty goes.
    serie.calculer("z", "y")
    assert "z" not in serie.incertitudes


def test_l_integrale_comble_un_trou_et_le_dit():
    t = np.array([0, 1, 2, 5, 6, 7]) * 0.01
    y = np.array([1.0, 1, 1, 4, 4, np.nan])
    serie = serie_trouee(t, y, 0.01)
    i = serie.calculer("q", "integrale(y)")
    # The hole 0.02 -> 0.05 bridged by its trapezoid (0.075), the missing
    # last value left empty.
    np.testing.assert_allclose(i[:5], [0, 0.01, 0.02, 0.095, 0.135])
    assert np.isnan(i[5]) and serie.trous_enjambes["q"] == 1
    # The rectangles on its sides (0.03 and 0.12) bound it: half their
    # difference is the uncertainty from the hole on.
    np.testing.assert_allclose(serie.incertitudes["q"][:5], [0, 0, 0, 0.045, 0.045])
    # A row without a value inside the series is bridged the same way.
    y = np.array([1.0, 1, np.nan, 1, 1, 1])
    serie = serie_trouee(np.arange(6) * 0.01, y, 0.01)
    assert serie.calculer("q", "integrale(y)")[5] == pytest.approx(0.05)
    assert serie.trous_enjambes["q"] == 1
    # Without a hole, the integral carries no uncertainty; of a derivative
    # it carries that derivative's, integrated.
    serie = serie_trouee(np.arange(50) * 0.01, np.arange(50) * 0.001, 0.01)
    serie.calculer("q", "integrale(y)")
    assert "q" not in serie.incertitudes and "q" not in serie.trous_enjambes
    serie = serie_trouee(np.arange(50) * 0.01, (np.arange(50) * 0.01) ** 3, 0.01)
    serie.calculer("q", "integrale(derivee(y))")
    assert serie.incertitudes["q"][-1] > 0 and "q" not in serie.trous_enjambes


@pytest.mark.parametrize("formule, morceau", [
    ("derivee(y, 1)", "entier de 2 à 501"),
    ("derivee(y, 502)", "entier de 2 à 501"),
    ("derivee(y, 7,5)", "entier de 2 à 501"),
    ("derivee(y, y)", "entier de 2 à 501"),
    ("integrale(y, 7)", "« integrale » prend 1 argument"),
    ("derivee(y, 7, 2)", "il manque « ) »"),
])
def test_derivee_points_refuses(formule, morceau):
    with pytest.raises(ErreurFormule) as info:
        Formule(formule)
    assert morceau in str(info.value)


@pytest.mark.parametrize("formule, morceau", [
    ("__import__('os')", "guillemets"),
    ("__import__(os)", "fonction inconnue « __import__ »"),
    ("u_C.__class__", "attributs"),
    ("lambda x: x", "lambda"),
    ("2^100000", "exposant trop grand"),
    ("u_C^(10^4)", "exposant trop grand"),
    ("1e999", "nombre hors limites"),
    ("u_c * 2", "vouliez-vous dire « u_C »"),
    ("log(u_C)", "fonction inconnue « log »"),
    ("exp", "« exp » s'écrit exp(x)"),
    ("sin(u_C", "il manque « ) »"),
    ("(u_C", "parenthèse fermante"),
    ("u_C)", "sans ouvrante"),
    ("u_C u_R", "il manque une opération"),
    ("u_C ==  1", "un seul « = »"),
    ("", "formule vide"),
    ("u_C +", "attendu une expression"),
    ("max(u_C, u_R)", "fonction inconnue « max »"),
    ("sin(u_C, u_R)", "« sin » prend 1 argument"),
    ("u_C, u_R", "une virgule sépare les arguments"),
    ("u_C; u_R", "« ; » inattendu"),
    ("u_C + " * 300 + "1", "trop longue"),
    ("(" * 60 + "u_C" + ")" * 60, "trop imbriquée"),
    ("-" * 60 + "u_C", "trop imbriquée"),
    ("j = u_R / 1000", "la colonne s'appelle « i »"),
])
def test_refus(formule, morceau):
    with pytest.raises(ErreurFormule) as info:
        serie_rc().calculer("i", formule)
    assert morceau in str(info.value)


@pytest.mark.parametrize("nom, morceau", [
    ("u_C", "colonne mesurée"), ("temps", "désigne le temps"), ("", "nom de colonne refusé"),
    ("a`b", "nom de colonne refusé"),
])
def test_noms_refuses(nom, morceau):
    serie = serie_rc()
    with pytest.raises(ErreurFormule, match=morceau):
        serie.calculer(nom, "1")
    assert list(serie.colonnes) == ["u_C", "u_R"]


def test_recalculer_remplace():
    serie = serie_rc()
    serie.calculer("i", "u_R / 1000", "A")
    serie.calculer("p", "u_R * i", "W")
    serie.calculer("i", "u_R / 2000", "A")
    assert list(serie.colonnes) == ["u_C", "u_R", "i", "p"]
    assert [c["nom"] for c in serie.meta["colonnes"]] == ["u_C", "u_R", "p", "i"]
    np.testing.assert_allclose(serie["i"], serie["u_R"] / 2000)


@pytest.mark.parametrize("formule, texte, noms", [
    ("a*exp(-t/tau)+b", "a × exp(−t / tau) + b", ["a", "t", "tau", "b"]),
    ("a-(b-c)", "a − (b − c)", ["a", "b", "c"]),
    ("-x^2", "−x^2", ["x"]),
    ("2*pi*f", "2 × π × f", ["f"]),
    ("[u C (V)] / 2", "`u C (V)` / 2", ["u C (V)"]),
    ("`exp` * exp(1)", "`exp` × exp(1)", ["exp"]),  # a column named like a function
    ("(a > 1) * (b <= 2) + (c < d)", "(a > 1) × (b <= 2) + (c < d)", ["a", "b", "c", "d"]),
    ("a < b + 1", "a < b + 1", ["a", "b"]),
    ("derivee(u, 2*7) * C", "derivee(u, 14) × C", ["u", "C"]),
])
def test_lecture_et_ecriture(formule, texte, noms):
    lue = Formule(formule)
    assert lue.en_texte() == texte and lue.noms == noms
    # What is written reads back as the same tree.
    assert Formule(lue.en_texte()).arbre == lue.arbre


# The formula language shared with the models of the simulated card, whose
# C++ tests read the same table.
TABLE = Path(__file__).resolve().parents[2] / "tests" / "formules.tsv"


def cas_communs():
    for n, ligne in enumerate(TABLE.read_text(encoding="utf-8").splitlines(), 1):
        if ligne and not ligne.startswith("#"):
            formule, t, *attendu = ligne.split("\t")
            yield pytest.param(formule, float(t), attendu, id=f"{n}:{formule}")


@pytest.mark.parametrize("formule, t, attendu", cas_communs())
def test_la_table_commune_aux_modeles(formule, t, attendu):
    if attendu[0] == "refus":
        with pytest.raises(ErreurFormule) as info:
            Formule(formule).evaluer({"t": np.float64(t)})
        assert attendu[1] in str(info.value)
        return
    valeur = float(Formule(formule).evaluer({"t": np.float64(t)}))
    if math.isnan(float(attendu[0])):
        assert math.isnan(valeur)
    else:
        assert valeur == pytest.approx(float(attendu[0]), rel=1e-12, abs=1e-12)
