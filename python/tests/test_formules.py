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
