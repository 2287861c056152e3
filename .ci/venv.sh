#!/usr/bin/env bash
# The README's second way to install the Python package on Debian 12: a
# fresh venv that sees Debian's numpy, scipy and matplotlib, the
# package the build put together in build/python installed into it offline.
# Then, from outside the checkout, a modelling and a spreadsheet round trip
# through the installed copy, and the lab page served with its chart and an
# example model found by name. The bare sources (pip install ./python) carry
# neither: their server refuses to start and says what to install.
set -euo pipefail
depot=$(cd "$(dirname "$0")/.." && pwd)
dossier=$(mktemp -d)
trap 'rm -rf "$dossier"' EXIT

/usr/bin/python3 -m venv --system-site-packages "$dossier/venv"
# From a copy: pip leaves its build/ and egg-info beside the sources. The
# package as the build put it together: chart library and example models in.
cp -r "$depot/build/python" "$dossier/source"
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

# The table of sensors travels with the package: a calibration by code alone
# finds its quantity whether or not the Debian package is installed.
from pathlib import Path
import travonel.capteurs as capteurs
copie = Path(capteurs.__file__).parent / "donnees" / "capteurs.txt"
assert copie.is_file() and capteurs.table_capteurs(copie)[18].unite == "°C", copie
e = travonel.etalonner([(0.5, 20), (0.6, 40)], code=18)
assert (e.grandeur, e.unite) == ("température", "°C"), e
print("venv : table des capteurs", capteurs.chemin_table())
PY

# The build tree's launchers run as the README has them.
for lanceur in travonel_labo travonel_classe; do
  [ -x "$depot/build/$lanceur" ] || { echo "venv.sh: build/$lanceur is not executable" >&2; exit 1; }
done
"$depot/build/travonel_classe" --help >/dev/null

# The lab page from the venv: its chart, an example model by name.
programmes="$depot/build/carte_simulee"
"$dossier/venv/bin/python" - "$dossier/venv/bin/travonel_labo" "$programmes" <<'PY'
import http.cookiejar, json, os, signal, subprocess, sys, urllib.request

labo, programmes = sys.argv[1:]
env = {k: v for k, v in os.environ.items() if k not in ("TRAVONEL_GRAPHIQUE", "PYTHONPATH")}
serveur = subprocess.Popen([labo, "--modele", "charge_rc", "--dossier-programmes", programmes, "--port", "0",
                            "--sans-navigateur", "--dossier", "essais", "--root"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
try:
    ligne = serveur.stdout.readline()
    assert ligne.startswith("travonel_labo : http://127.0.0.1:"), (ligne, serveur.stderr.read())
    # As a browser: the printed address trades its secret for a session cookie.
    navigateur = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
    with navigateur.open(ligne.split()[2]) as r:
        assert r.status == 200
    adresse = ligne.split()[2].split("?")[0]
    with navigateur.open(adresse + "graphique/uPlot.min.css") as r:
        assert r.status == 200 and b"uplot" in r.read()
    with navigateur.open(adresse + "graphique/uPlot.iife.min.js") as r:
        assert r.status == 200
    with navigateur.open(adresse + "api/etat") as r:
        etat = json.load(r)
    assert etat["modele"] == "charge_rc" and "charge_rc" in etat["modeles"], etat
    print("venv : page", adresse, "graphique servi, exemples :", ", ".join(etat["modeles"]))
finally:
    serveur.send_signal(signal.SIGINT)
    serveur.wait(timeout=10)
PY

# The bare sources: the server refuses to start, in French, saying what to install.
/usr/bin/python3 -m venv --system-site-packages "$dossier/nu"
cp -r "$depot/python" "$dossier/sources_nues"
PIP_NO_INDEX=1 "$dossier/nu/bin/pip" install -q --no-build-isolation --no-deps "$dossier/sources_nues"
set +e
refus=$(env -u TRAVONEL_GRAPHIQUE "$dossier/nu/bin/travonel_labo" --modele charge_rc --dossier-programmes "$programmes" \
  --port 0 --sans-navigateur --dossier essais --root 2>&1 >/dev/null)
statut=$?
set -e
[ "$statut" = 1 ] && grep -q "bibliothèque du graphique introuvable.*build/python" <<<"$refus" || {
  echo "venv.sh: the bare sources' server should refuse to start (status $statut): $refus" >&2
  exit 1
}
echo "venv : sources nues refusées : $refus"
