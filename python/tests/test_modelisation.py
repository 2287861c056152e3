"""Modelling: known parameters recovered, honest uncertainties, plain errors."""

import math
import re
import shutil

import numpy as np
import pytest

import travonel
from travonel.modelisation import ErreurModelisation

from conftest import DEPOT


def serie_de(t, y, nom="u", unite="V"):
    return travonel.Serie([{"entree": "ead1", "nom": nom, "unite": unite}],
                          [(a, (b,)) for a, b in zip(t, y)], None)


T = np.linspace(0, 3, 301)
T_POSITIF = np.linspace(0.1, 3, 300)

# model, abscissas, function, true parameters (the fitted ones, in order)
CAS = [
    ("lineaire", T, lambda t: 2.5 * t, {"a": 2.5}),
    ("affine", T, lambda t: -1.5 * t + 4, {"a": -1.5, "b": 4}),
    ("parabole", T, lambda t: 0.5 * t ** 2 - 2 * t + 1, {"a": 0.5, "b": -2, "c": 1}),
    ("exponentielle", T, lambda t: 3 * np.exp(-t / 0.7) + 0.2, {"A": 3, "tau": 0.7, "B": 0.2}),
    ("exponentielle", T, lambda t: 0.01 * np.exp(t / 0.8) - 1, {"A": 0.01, "tau": -0.8, "B": -1}),
    ("charge", T, lambda t: 4.2 * (1 - np.exp(-t / 0.25)) + 0.3, {"A": 4.2, "tau": 0.25, "B": 0.3}),
    ("puissance", T_POSITIF, lambda t: 2 * t ** 1.5, {"a": 2, "n": 1.5}),
    ("puissance", T_POSITIF, lambda t: 0.5 / t ** 2, {"a": 0.5, "n": -2}),
    ("sinus", T, lambda t: 1.5 * np.sin(2 * np.pi * 2.3 * t + 0.4) + 0.1, {"A": 1.5, "f": 2.3, "phi": 0.4, "B": 0.1}),
    ("sinus", T, lambda t: -2 * np.cos(2 * np.pi * 0.9 * t), {"A": 2, "f": 0.9, "phi": -np.pi / 2, "B": 0}),
    ("sinus_amorti", T, lambda t: 1.5 * np.exp(-t / 1.2) * np.sin(2 * np.pi * 2.3 * t - 2.4) + 0.1,
     {"A": 1.5, "tau": 1.2, "f": 2.3, "phi": -2.4, "B": 0.1}),
    ("a*exp(-t/tau)+b", T, lambda t: 3 * np.exp(-t / 0.7) + 0.2, {"a": 3, "tau": 0.7, "b": 0.2}),
    ("u = E*(1-exp(-t/tau))", T, lambda t: 5 * (1 - np.exp(-t / 0.3)), {"E": 5, "tau": 0.3}),
    ("a*sin(2*pi*f*t)", T, lambda t: 2 * np.sin(2 * np.pi * 1.7 * t), {"a": 2, "f": 1.7}),
    ("k*temps^2", T, lambda t: 9.81 / 2 * t ** 2, {"k": 4.905}),
    ("a*x+b", T, lambda t: 2 * t - 1, {"a": 2, "b": -1}),
]


@pytest.mark.parametrize("modele, t, f, vrais", CAS)
def test_parametres_retrouves(modele, t, f, vrais):
    bruit = np.random.default_rng(7).normal(0, 0.005, t.size)
    m = serie_de(t, f(t) + bruit).modeliser("u", modele)
    assert {n: v for n, v in m.parametres.items() if n != "x0"}.keys() == vrais.keys()
    for nom, vrai in vrais.items():
        # Within 5 standard uncertainties, and the uncertainty is small.
        assert abs(m.parametres[nom] - vrai) < 5 * m.incertitudes[nom] + 1e-12, (nom, m.parametres)
        assert m.incertitudes[nom] < 0.02 * max(abs(vrai), 1)
    assert m.r2 > 0.99
    np.testing.assert_allclose(m.residus, m.mesures - m.evaluer(m.abscisses))
    assert m.equation.startswith("u = ") and "." not in m.equation and "-" not in m.equation
    assert m.vers_dict()["equation"] == m.equation


@pytest.mark.parametrize("modele, vrais, f", [
    ("affine", {"a": 0.8, "b": 0.3}, lambda t, p: p["a"] * t + p["b"]),
    ("exponentielle", {"A": 2.0, "tau": 0.4, "B": 0.5}, lambda t, p: p["A"] * np.exp(-t / p["tau"]) + p["B"]),
])
def test_les_incertitudes_couvrent_la_verite_deux_fois_sur_trois(modele, vrais, f):
    hasard = np.random.default_rng(2026)
    t = np.linspace(0, 2, 40)
    couverts = {n: 0 for n in vrais}
    for _ in range(200):
        m = serie_de(t, f(t, vrais) + hasard.normal(0, 0.05, t.size)).modeliser("u", modele)
        for n, vrai in vrais.items():
            couverts[n] += abs(m.parametres[n] - vrai) <= m.incertitudes[n]
    for n, c in couverts.items():
        assert 120 <= c <= 152, (n, c)  # 60 % to 76 % of 200


def test_charge_sur_la_carte_simulee(dossier, tmp_path):
    modele = tmp_path / "charge_rc.txt"
    shutil.copy(DEPOT / "modeles" / "charge_rc.txt", modele)
    carte = travonel.Carte(dossier, modele=modele)
    carte.recommencer()  # the capacitor starts discharged, now
    serie = carte.acquerir(["ead2", "ead3"], 0.01, duree=3)
    m = serie.modeliser("ead2", "charge")
    tau, u = m.parametres["tau"], m.incertitudes["tau"]
    # Within 1 %, and inside the expanded uncertainty interval. The interval
    # is 3u: the model has no noise, only the converter's 1 mV steps and the
    # moment of each conversion, which a busy machine delays by up to a few
    # milliseconds where the curve is steep; the fit's covariance, made for
    # even noise, knows nothing of those (2.1u seen under a load of 10).
    assert abs(tau - 0.5) < 0.005 and abs(tau - 0.5) <= 3 * u, (tau, u)
    assert m.unites["tau"] == "s" and m.r2 > 0.999
    assert abs(m.parametres["A"] + m.parametres["B"] - 1.0) < 0.002  # charged to 1 V
    # The resistor's voltage falls with the same time constant.
    assert abs(serie.modeliser("ead3", "exponentielle").parametres["tau"] - 0.5) < 0.005


def test_intervalle_et_abscisse_colonne():
    t = np.linspace(-0.5, 3, 351)
    y = np.where(t < 0, 0.2, 0.2 + 1.8 * (1 - np.exp(-np.maximum(t, 0) / 0.4)))
    serie = serie_de(t, y)
    # The pre-trigger rows stay flat at B: x0 = 0.
    m = serie.modeliser("u", "charge")
    assert m.parametres["x0"] == 0 and abs(m.parametres["tau"] - 0.4) < 1e-6
    assert abs(m.parametres["B"] - 0.2) < 1e-6 and m.incertitudes["x0"] == 0
    # A later window starts the charge at its beginning.
    m = serie.modeliser("u", "charge", debut=1, fin=2)
    assert m.parametres["x0"] == 1 and m.abscisses[0] >= 1 and m.abscisses[-1] <= 2
    x, y = m.courbe(50)
    assert x[0] == m.abscisses[0] and x[-1] == m.abscisses[-1] and np.all(np.diff(x) > 0)
    np.testing.assert_allclose(y, m.evaluer(x))
    assert abs(m.parametres["tau"] - 0.4) < 1e-6 and "(t − 1)" in m.equation
    # u against another column: i = u / R is a line through 0.
    serie.calculer("i", "u / 100", "A")
    m = serie.modeliser("u", "lineaire", x="i")
    assert abs(m.parametres["a"] - 100) < 1e-9 and m.unites["a"] == "V/A" and m.equation.startswith("u = 100")


@pytest.mark.parametrize("y, modele, arguments, morceau", [
    (np.random.default_rng(1).normal(0, 1, T.size), "a*exp(-t/tau)*b", {}, "a et b se compensent"),
    (np.ones(T.size), "puissance", {}, "strictement positives"),
    (T, "affine", {"debut": 1, "fin": 1.01}, "trop peu de mesures"),
    (T, "droite", {}, "modèle inconnu « droite »"),
    (T, "exponentiel", {}, "vouliez-vous dire « exponentielle »"),
    (T, "a*v+b", {}, "« v » est une autre colonne"),
    (T, "a+b", {}, "ne dépend pas de l'abscisse (t ou temps ou x)"),
    (T, "2*t", {}, "aucun paramètre"),
    (T, "a*derivee(t)", {}, "derivee() et integrale()"),
    (T, "w = a*t", {}, "la formule donne « w »"),
    (T, "affine", {"x": "pression"}, "abscisse « pression » : pas de telle colonne"),
    (T, 3, {}, "par son nom ou sa formule"),
    (T, "affine", {"debut": "début"}, "debut= : un nombre, pas 'début'"),
])
def test_erreurs_en_francais(y, modele, arguments, morceau):
    serie = serie_de(T, y)
    serie.calculer("v", "2*u")
    with pytest.raises(ErreurModelisation, match=re.escape(morceau)):
        serie.modeliser("u", modele, **arguments)


def test_des_mesures_sans_la_forme_du_modele():
    # Pure noise has no exponential shape; a step has no sine's.
    bruit = np.random.default_rng(3).normal(0, 1, T.size)
    with pytest.raises(ErreurModelisation, match="ne converge pas|ne déterminent pas"):
        serie_de(T, bruit).modeliser("u", "a*exp(b*exp(c*t))")
    with pytest.raises(ErreurModelisation, match="ne converge pas|ne déterminent pas"):
        serie_de(T, np.zeros(T.size)).modeliser("u", "sinus")


@pytest.mark.parametrize("valeur, incertitude, texte", [
    (0.50021, 0.00031, "0,50021 ± 0,00031"),
    (0.998, 0.0024, "0,9980 ± 0,0024"),
    (-12.84, 0.12, "−12,84 ± 0,12"),
    (1234.6, 56, "1235 ± 56"),
    (2.0e-6, 3.1e-8, "(2,000 ± 0,031) × 10⁻⁶"),
    (-4.56e7, 1.2e5, "(−4,560 ± 0,012) × 10⁷"),
    (0.00012, 0.5, "0,00 ± 0,50"),
    (2.49937, 3.1e-4, "2,49937 ± 0,00031"),
    (0.999999999512, 2.6e-10, "1,000000 ± 2,6 × 10⁻¹⁰"),
    (0.001, 2e-9, "(1,0000000 ± 0,0000020) × 10⁻³"),
    (0.25, 0.0, "0,2500"),
])
def test_ecriture_des_mesures(valeur, incertitude, texte):
    from travonel.modelisation import ecrire_mesure
    assert ecrire_mesure(valeur, incertitude) == texte


@pytest.mark.parametrize("modules, appel, paquet", [
    (["scipy"], lambda s: s.modeliser("u", "affine"), "python3-scipy"),
    (["matplotlib", "matplotlib.pyplot"], lambda s: s.tracer(), "python3-matplotlib"),
])
def test_dependance_absente_nommee(monkeypatch, tmp_path, modules, appel, paquet):
    monkeypatch.chdir(tmp_path)
    for module in modules:
        monkeypatch.setitem(__import__("sys").modules, module, None)
    with pytest.raises(ImportError, match=f"paquet Debian {paquet}"):
        appel(serie_de(T, T))


# ---- bounded work, parameters told apart ----------------------------------

@pytest.mark.parametrize("modele, morceau", [
    ("+".join(f"p{i}*t^0" for i in range(5)) + "+a*t", "p0, p1, p2, p3, p4 se compensent"),
    ("a*t+b+c*t^0", "b et c se compensent"),
    ("a*t+0*b", "b ne change rien à la courbe"),
    ("+".join(f"p{i}*t^{i}" for i in range(100)), "la formule a 100 paramètres"),
])
def test_parametres_indiscernables_ou_trop_nombreux(modele, morceau):
    with pytest.raises(ErreurModelisation, match=re.escape(morceau)):
        serie_de(T, 2 * T + 1 + np.random.default_rng(4).normal(0, 0.01, T.size)).modeliser("u", modele)


def test_travail_borne(monkeypatch):
    # Enough work for the starts and one short fit, not for convergence.
    from travonel import modelisation
    monkeypatch.setattr(modelisation, "TRAVAIL_MAX", 30 * T.size)
    with pytest.raises(ErreurModelisation, match="n'a pas abouti dans le travail permis"):
        serie_de(T, np.sin(7 * T) * np.exp(-T)).modeliser("u", "a*exp(-t/tau)*sin(w*t+p)+b")


def test_ajuster_passe_d_un_processus_a_l_autre():
    """The fit as a pure function: a server runs it in a process it can
    stop, and gets the model back."""
    import pickle
    from concurrent.futures import ProcessPoolExecutor
    from travonel.modelisation import ajuster, arguments_ajustement
    y = 2 * (1 - np.exp(-T / 0.3)) + 0.1
    serie = serie_de(T, y)
    with ProcessPoolExecutor(1) as processus:
        libre = processus.submit(ajuster, *arguments_ajustement(serie, "u", "E*(1-exp(-t/tau))+b")).result()
        charge = processus.submit(ajuster, T, y, "charge", "u", "temps", "s", "V", 0.0).result()
    assert libre.equation.startswith("u = ") and charge.textes()["tau"].endswith(" s")
    for m, tau in ((libre, "tau"), (charge, "tau")):
        assert m.parametres[tau] == pytest.approx(0.3, rel=1e-6)
        np.testing.assert_allclose(pickle.loads(pickle.dumps(m)).evaluer(T), y, atol=1e-6)


# ---- results as a physics class writes them -------------------------------

def test_resultats_ecrits_comme_en_classe():
    bruit = np.random.default_rng(11).normal(0, 0.002, T.size)
    m = serie_de(T, 0.998 * (1 - np.exp(-T / 0.5)) + 0.0011 + bruit, "u_C").modeliser("u_C", "charge")
    textes = m.textes()
    u = m.incertitudes["tau"]
    # τ in the abscissa's unit, A and B in the column's, x0 given not measured.
    assert re.fullmatch(r"τ = \(0,\d+ ± 0,0*\d\d\) s", textes["tau"]), textes
    assert textes["A"].endswith(") V") and textes["B"].endswith(") V") and textes["x0"] == "x0 = 0 s (fixé)"
    # The value to the uncertainty's second significant digit, in the equation too.
    decimales = -(math.floor(math.log10(u)) - 1)
    assert textes["tau"].split(" ± ")[0] == "τ = (" + f"{m.parametres['tau']:.{decimales}f}".replace(".", ",")
    assert f"{m.parametres['tau']:.{decimales}f}".replace(".", ",") in m.equation
    lignes = {n: (v, unite) for n, v, unite in m.lignes_parametres()}
    assert lignes["x0"] == ("0 (fixé)", "s") and "±" not in m._repr_html_().split("x0")[1].split("</tr>")[0]
    assert "fixé" in m._repr_html_() and f"R² = {m.vers_dict()['affichage']['r2']}" in m._repr_html_()


@pytest.mark.parametrize("r2, texte", [
    (0.99998123, "0,99998"), (0.999996, "0,999996"), (0.99999, "0,99999"), (0.95, "0,95"), (0.5, "0,50"),
    (-0.35, "−0,35"), (1.0, "1"), (0.9999999, "0,9999999"), (0.9999994, "0,9999994"),
])
def test_r2_avec_les_chiffres_qui_le_distinguent_de_1(r2, texte):
    from travonel.modelisation import ecrire_r2
    assert ecrire_r2(r2) == texte


def test_depart_donne_a_la_main(monkeypatch):
    """The start set with the page's sliders is the first the fit tries; a
    worse one (a weaker frequency of the signal) never beats the best fit;
    a start that names too little, too much or no number is refused."""
    from travonel import modelisation
    y = 2 * np.sin(2 * np.pi * 1.5 * T + 0.4) + 0.3 * np.sin(2 * np.pi * 4 * T)
    serie = serie_de(T, y)
    essayes = []
    vrai_ajuster = modelisation._ajuster

    def ajuster_note(optimize, fonction, xs, ys, p0, travail):
        essayes.append(list(p0))
        return vrai_ajuster(optimize, fonction, xs, ys, p0, travail)
    monkeypatch.setattr(modelisation, "_ajuster", ajuster_note)
    auto = serie.modeliser("u", "sinus")
    essayes.clear()
    main = serie.modeliser("u", "sinus", depart={"A": 0.3, "f": 4, "phi": 0, "B": 0})
    assert essayes[0] == [0.3, 4.0, 0.0, 0.0]
    assert main.parametres["f"] == pytest.approx(auto.parametres["f"], rel=1e-6)
    assert main.parametres["f"] == pytest.approx(1.5, rel=1e-2)
    # A parameter fixed by a constant needs no start, and one given is ignored.
    essayes.clear()
    fixe = serie.modeliser("u", "sinus", constantes={"B": 0}, depart={"A": 2, "f": 1.4, "phi": 0.5, "B": 7})
    assert essayes[0] == [2.0, 1.4, 0.5] and fixe.parametres["B"] == 0
    for depart, morceau in [({"A": 1}, "il manque f, phi, B"),
                            ({"A": 1, "f": 1, "phi": 0, "B": 0, "z": 2}, "paramètre inconnu z"),
                            ({"A": float("nan"), "f": 1, "phi": 0, "B": 0}, "A doit être un nombre fini"),
                            ([1, 2, 3, 4], "départ : {paramètre: valeur}")]:
        with pytest.raises(ErreurModelisation, match=re.escape(morceau)):
            serie.modeliser("u", "sinus", depart=depart)
