"""Plots and notebook summaries of series and models."""

import os
import subprocess
import sys

import numpy as np
import pytest

import travonel

from conftest import DEPOT

COLONNES = [{"entree": "ead2", "nom": "u_C", "unite": "V"}, {"entree": "ead3", "nom": "u_R", "unite": "V"},
            {"entree": "eb0", "nom": "eb0", "unite": ""}]


def essai(tau, meta=None):
    t = np.linspace(-0.2, 3, 161)
    u = np.where(t < 0, 0, 1 - np.exp(-np.maximum(t, 0) / tau))
    return travonel.Serie(COLONNES, [(a, (b, 1 - b, int(a >= 0))) for a, b in zip(t, u)], 0.02, meta=meta)


@pytest.mark.parametrize("meta, titre", [
    ({"nom": "R = 1 kΩ", "date": "2026-12-12T17:03:00.123456+01:00"}, "R = 1 kΩ"),
    ({"date": "2026-12-12T17:03:00.123456+01:00"}, "12/12/2026 17:03:00"),
    (None, ""),
])
def test_titre_etiquettes_et_axe_logique(meta, titre):
    figure = essai(0.5, meta).tracer()
    analogique, logique = figure.axes
    assert (figure._suptitle.get_text() if figure._suptitle else "") == titre
    assert analogique.get_ylabel() == "valeur (V)" and logique.get_ylabel() == "eb0"
    assert logique.get_xlabel() == "temps (s)"
    assert list(logique.get_yticks()) == [0, 1] and logique.get_ylim() == (-0.1, 1.1)
    assert [l.get_text() for l in analogique.get_legend().get_texts()] == ["u_C", "u_R"]


def test_trace_xy_et_colonnes_choisies():
    serie = essai(0.5, {"nom": "RC"})
    serie.calculer("i", "u_R / 1000", "A")
    figure = serie.tracer(y="u_R", x="i")
    (ax,) = figure.axes
    assert ax.get_xlabel() == "i (A)" and ax.get_ylabel() == "u_R (V)"
    np.testing.assert_allclose(ax.lines[0].get_xdata(), serie["i"])
    # Against i, every other column; the digital one on its own 0/1 axes.
    volts, logique = serie.tracer(x="i").axes
    assert [l.get_label() for l in volts.lines] == ["u_C", "u_R"] and logique.get_ylabel() == "eb0"
    (ax,) = serie.tracer(y=["ead2"]).axes  # an input by its word
    assert ax.get_ylabel() == "u_C (V)"
    with pytest.raises(KeyError, match="pas de colonne « pression »"):
        serie.tracer(y="pression")


def test_essais_superposes_et_modele(tmp_path):
    series = [essai(tau, {"nom": f"R = {k} kΩ"}) for k, tau in ((1, 0.3), (2, 0.5))]
    series[1].enregistrer(tmp_path / "troisieme.csv")
    series.append(travonel.ouvrir(tmp_path / "troisieme.csv"))
    modele = series[0].modeliser("u_C", "charge")
    figure = travonel.tracer(*series, modele, y="u_C")
    (ax,) = figure.axes
    libelles = [l.get_text() for l in ax.get_legend().get_texts()]
    assert libelles == ["R = 1 kΩ", "R = 2 kΩ", "troisieme", "u_C (mesures)", modele.equation]
    assert ax.get_ylabel() == "u_C (V)" and ax.get_xlabel() == "temps (s)"
    (ax,) = travonel.tracer(series, y="eb0").axes  # a list as well
    assert list(ax.get_yticks()) == [0, 1] and len(ax.lines) == 3
    # The model's own plot: the equation in its legend, over its data.
    (ax,) = modele.tracer().axes
    assert [l.get_text() for l in ax.get_legend().get_texts()] == ["u_C (mesures)", modele.equation]
    assert "τ" not in modele.equation and "exp(−t / 0,300" in modele.equation


PROGRAMME = """
import travonel, numpy as np
serie = travonel.Serie([{"entree": "ead1", "nom": "u", "unite": "V"}], [(0.0, (0.1,)), (0.5, (0.35,))])
figure = serie.tracer()
figure.canvas.draw()
print(" ".join(t.get_text() for t in figure.axes[0].get_yticklabels()))
"""


def test_virgule_decimale_selon_la_langue(locale_virgule):
    for langue, attendu in ((locale_virgule, "0,20"), ({"LC_ALL": "C", "LANG": "C"}, "0.20")):
        fait = subprocess.run([sys.executable, "-c", PROGRAMME], capture_output=True, text=True,
                              env={**os.environ, "MPLBACKEND": "Agg", "PYTHONPATH": str(DEPOT / "python"),
                                   **langue})
        assert fait.returncode == 0, fait.stderr
        assert attendu in fait.stdout.split(), fait.stdout


def test_resume_html():
    serie = essai(0.5, {"nom": "<script>alert(1)</script>", "carte": "simulee", "modele": "/m/charge_rc.txt",
                        "date": "2026-12-12T17:03:00+01:00"})
    serie.calculer("i", "u_R / 1000", "A")
    page = serie._repr_html_()
    assert "<script>" not in page and "&lt;script&gt;alert(1)&lt;/script&gt;" in page
    assert "161 mesures ; période 0,02 s ; carte simulée (modèle charge_rc.txt) ; 12/12/2026 17:03:00" in page
    assert "<tr><td>u_C</td><td>ead2</td><td>V</td><td>0</td><td>0,997521</td><td></td></tr>" in page
    assert "<tr><td>i</td><td></td><td>A</td><td>2,47875 × 10⁻⁶</td><td>0,001</td><td>u_R / 1000</td></tr>" in page
    assert '<img src="data:image/png;base64,iVBORw0KGgo' in page
    modele = serie.modeliser("u_C", "charge")._repr_html_()
    assert "u_C = 1,0" in modele and "<td>τ</td><td>0,5" in modele and "<td>s</td>" in modele
