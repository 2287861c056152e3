#!/usr/bin/env bash
# The README's second way to install the Python package on Debian 12: a
# fresh venv that sees Debian's numpy, scipy and matplotlib, the
# package installed into it offline. Then, from outside the checkout, a
# modelling and a spreadsheet round trip through the installed copy.
set -euo pipefail
depot=$(cd "$(dirname "$0")/.." && pwd)
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT

/usr/bin/python3 -m venv --system-site-packages "$dossier/venv"
# From a copy: the build leaves its build/ and egg-info beside the sources.
cp -r "$depot/python" "$dossier/source"
PIP_NO_INDEX=1 "$dossier/venv/bin/pip" install --no-build-isolation --no-deps "$dossier/source"

cd "$dossier"
"$dossier/venv/bin/python" - <<'PY'
import numpy as np
import travonel

assert travonel.__file__.startswith(__import__("sys").prefix), travonel.__file__
t = np.linspace(0, 3, 301)
bruit = np.random.default_rng(1).normal(0, 0.005, t.size)
serie = travonel.Serie([{"entree": "ead2", "nom": "u_C", "unite": "V"}],
                       [(a, (b,)) for a, b in zip(t, 1 - np.exp(-t / 0.5) + bruit)], 0.01)
modele = serie.modeliser("u_C", "charge")
assert abs(modele.parametres["tau"] - 0.5) < 3 * modele.incertitudes["tau"], modele
serie.calculer("i", "u_C / 1000", "A")
relue = travonel.ouvrir(serie.enregistrer("essai.ods"))
assert list(relue.colonnes) == ["u_C", "i"] and relue.formules == {"i": "u_C / 1000"}
print("venv :", travonel.__file__, modele.equation)
PY
