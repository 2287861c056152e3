"""A notebook executed as a class would: the series' summary and its plot."""

import json
import os
import re
import subprocess
import sys

import pytest

from conftest import DEPOT

CELLULES = [
    "import travonel",
    "carte = travonel.Carte(DOSSIER, modele=MODELE)\n"
    "carte.recommencer()  # the charge starts now\n"
    "serie = carte.acquerir(['ead2'], 0.01, duree=1)\n"
    "serie.meta['nom'] = 'Charge <RC>'\n"
    "serie",
    "serie.modeliser('ead2', 'charge')",
]


def _executer(tmp_path, sources, nom, env):
    carnet = {
        "nbformat": 4, "nbformat_minor": 5,
        "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3", "language": "python"}},
        "cells": [{"cell_type": "code", "id": f"c{i}", "metadata": {}, "execution_count": None, "outputs": [],
                   "source": s} for i, s in enumerate(sources)],
    }
    (tmp_path / f"{nom}.ipynb").write_text(json.dumps(carnet), encoding="utf-8")
    fait = subprocess.run(
        [sys.executable, "-m", "nbconvert", "--to", "notebook", "--execute", "--output-dir", str(tmp_path),
         "--output", f"{nom}-fait", str(tmp_path / f"{nom}.ipynb")],
        capture_output=True, text=True, timeout=300, env=env)
    assert fait.returncode == 0, fait.stderr
    return json.loads((tmp_path / f"{nom}-fait.ipynb").read_text(encoding="utf-8"))["cells"]


def test_chaque_trace_une_seule_fois(tmp_path):
    """With the notebook's own plotting backend: a plot that is the cell's
    value, one drawn before it, or one whose value is hidden, each once."""
    sources = [
        "import travonel\nimport matplotlib.pyplot as plt\n"
        "serie = travonel.Serie([{'entree': 'ead1', 'nom': 'u', 'unite': 'V'}],\n"
        "                       [(0.0, (0.1,)), (0.5, (0.35,)), (1.0, (0.5,))])",
        "serie.tracer()",
        "serie.tracer(y='u')\ntravonel.tracer(serie, serie)",
        "fig, ax = plt.subplots()\nserie.tracer(axes=ax);",
        "serie.modeliser('u', 'affine').tracer()",
    ]
    env = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}
    env["PYTHONPATH"] = str(DEPOT / "python")
    cellules = _executer(tmp_path, sources, "traces", env)
    images = [sum("image/png" in o.get("data", {}) for o in c["outputs"]) for c in cellules]
    assert images == [0, 1, 2, 1, 1], [[(o["output_type"], sorted(o.get("data", {}))) for o in c["outputs"]]
                                       for c in cellules]


def test_carnet_execute(dossier, tmp_path):
    modele = tmp_path / "charge_rc.txt"
    modele.write_text((DEPOT / "modeles" / "charge_rc.txt").read_text(encoding="utf-8"), encoding="utf-8")
    sources = [f"DOSSIER, MODELE = {str(dossier)!r}, {str(modele)!r}\n" + CELLULES[0], *CELLULES[1:]]
    carnet = {
        "nbformat": 4, "nbformat_minor": 5,
        "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3", "language": "python"}},
        "cells": [{"cell_type": "code", "id": f"c{i}", "metadata": {}, "execution_count": None, "outputs": [],
                   "source": s} for i, s in enumerate(sources)],
    }
    (tmp_path / "charge.ipynb").write_text(json.dumps(carnet), encoding="utf-8")
    fait = subprocess.run(
        [sys.executable, "-m", "nbconvert", "--to", "html", "--execute", "--output-dir", str(tmp_path),
         str(tmp_path / "charge.ipynb")],
        capture_output=True, text=True, timeout=300,
        env={**os.environ, "PYTHONPATH": str(DEPOT / "python"), "MPLBACKEND": "Agg"},
    )
    assert fait.returncode == 0, fait.stderr
    page = (tmp_path / "charge.html").read_text(encoding="utf-8")
    # 100 slots in the second; a stall of the machine may skip a few, which
    # the summary then says.
    trouve = re.search(r'<div class="travonel-serie"><p><b>Charge &lt;RC&gt;</b> — ([0-9]+) mesures ; '
                       r'période 0,01 s', page)
    assert trouve and 50 <= int(trouve.group(1)) <= 100, page[:2000]
    assert "<td>ead2</td><td>V</td>" in page
    # The series' plot, then the model's.
    assert page.count('<img src="data:image/png;base64,iVBORw0KGgo') == 2
    # The column's name is the program's: a label or the input word.
    formule = re.search(r'<div class="travonel-modele"><p><b>[^<=]+ = 0,\d+ × \(1 − exp\(−t / 0,(\d+)', page)
    ligne = re.search(r"<td>τ</td><td>0,(\d+) ± 0,0", page)
    assert formule and ligne, page[-3000:]
    # τ = 0.5 s. Rows that a stall made late were read later than their
    # time says; the notebook then warns, and τ may be off by a few percent.
    ecart = 0.03 if "travonel-avis" in page else 0.01
    for chiffres in (formule.group(1), ligne.group(1)):
        assert float("0." + chiffres) == pytest.approx(0.5, abs=ecart), page[-3000:]
