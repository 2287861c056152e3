"""Ctrl-C and a dying caller: nothing lost, nothing left running.

The scripts run in a process of their own: numpy's first import happens
once per process, and a Ctrl-C must reach a main thread that is not
pytest's."""

import json
import os
import random
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

from travonel import acquisition as module_acquisition

PAQUET = str(Path(__file__).resolve().parent.parent)


@pytest.fixture(autouse=True)
def _ctrl_c_comme_au_terminal():
    # The same in this process, for the tests that send it a Ctrl-C.
    ancien = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, ancien)


def _ctrl_c_par_defaut():
    # A shell's background job ignores SIGINT, and a child inherits that:
    # the script would then never see the Ctrl-C the test sends it.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def _lancer(script, *arguments):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), PAQUET, *map(str, arguments)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=_ctrl_c_par_defaut)


def _vivant(pid):
    """Whether a process runs (a zombie waiting for its reaper does not)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in "ZX"
    except FileNotFoundError:
        return False


# A Ctrl-C, or what numpy makes of one, in the middle of numpy's first
# import; then the series that follows.
IMPORT_INTERROMPU = """
import json, os, signal, sys
sys.path.insert(0, sys.argv[1])
mode, entree, dossier = sys.argv[2:5]

class Piege:
    fait = False
    def find_spec(self, nom, chemin=None, cible=None):
        # numpy.core._internal: imported by numpy's C part, once much of numpy is set up.
        if not Piege.fait and nom == ("numpy" if mode == "absent" else "numpy.core._internal"):
            Piege.fait = True
            if mode == "ctrl-c":
                os.kill(os.getpid(), signal.SIGINT)
            elif mode == "importerror":  # numpy's C part turns a Ctrl-C into this
                raise ImportError("numpy.core.multiarray failed to import")
            else:
                raise ModuleNotFoundError("No module named 'numpy'", name="numpy")
        return None

sys.meta_path.insert(0, Piege())
import travonel, travonel.acquisition
carte = travonel.Carte(dossier, env={"CARTE_SIMULEE": "30D=02,30C=00"})
LIGNES = ['{"colonnes":[{"entree":"ead1","nom":"ead1","unite":"V"}],"periode":0.01}',
          '{"temps":0.0,"valeurs":[0.5]}', '{"temps":0.01,"valeurs":[0.25]}']

def serie():
    if entree == "acquerir":
        return carte.acquerir(["ead1"], 0.01, nombre=2)
    return travonel.Serie.depuis_json(LIGNES)

try:
    serie()
    premier = "serie"
except BaseException as e:
    premier = type(e).__name__
s = serie()
print(json.dumps({"premier": premier, "module": type(s.temps).__module__, "temps": [float(t) for t in s.temps],
                  "double": list(s.temps * 2)}))
"""


@pytest.mark.parametrize("entree", ["acquerir", "depuis_json"])
@pytest.mark.parametrize("mode, premier, module", [
    ("ctrl-c", "KeyboardInterrupt", "numpy"),
    ("importerror", "ImportError", "numpy"),
    ("absent", "serie", "builtins"),  # only a missing numpy means plain lists
])
def test_import_de_numpy_interrompu(dossier, entree, mode, premier, module):
    p = _lancer(IMPORT_INTERROMPU, mode, entree, dossier)
    sortie, erreurs = p.communicate(timeout=60)
    assert p.returncode == 0, erreurs
    resultat = json.loads(sortie)
    if mode == "ctrl-c" and entree == "acquerir":
        # Held until numpy is whole, then raised before the recorder starts.
        assert resultat["premier"] == "KeyboardInterrupt"
    else:
        assert resultat["premier"] == premier
    assert resultat["module"] == module
    # Times doubled as numbers by numpy, repeated as a list without it; the
    # recorder's rows carry their own times (a busy machine makes them late).
    temps = resultat["temps"]
    if entree == "depuis_json":
        assert temps == [0.0, 0.01]
    attendu = [2 * t for t in temps] if module == "numpy" else temps * 2
    assert resultat["double"] == pytest.approx(attendu, abs=1e-9)


# Open-ended series stopped by Ctrl-C at a random moment, one after another
# in the same process; each says how many rows it kept and what the
# recorder's summary counted.
SERIES_ARRETEES = """
import json, sys
sys.path.insert(0, sys.argv[1])
import travonel, travonel.acquisition
from travonel import serie
serie.numpy_ou_rien()
carte = travonel.Carte(sys.argv[2], env={"CARTE_SIMULEE": "30D=02,30C=00"})
for i in range(int(sys.argv[3])):
    print("pret", flush=True)
    try:
        s = carte.acquerir(["ead1"], "1.5ms")
        print(json.dumps({"lignes": len(s), "mesures": s.meta["bilan_programme"]["mesures"]}), flush=True)
    except KeyboardInterrupt:
        print(json.dumps({"interrompu": True}), flush=True)
"""


def test_ctrl_c_ne_perd_aucune_ligne(dossier):
    essais, hasard = 40, random.Random(2612)
    p = _lancer(SERIES_ARRETEES, dossier, essais)
    resultats = []
    try:
        for _ in range(essais):
            assert p.stdout.readline() == "pret\n"
            time.sleep(hasard.uniform(0.05, 0.4))
            p.send_signal(signal.SIGINT)
            resultats.append(json.loads(p.stdout.readline()))
    finally:
        p.kill()
        _, erreurs = p.communicate()
    series = [r for r in resultats if "lignes" in r]
    # A Ctrl-C before the recorder has started raises instead; it must stay rare.
    assert len(series) >= essais // 2, erreurs
    comptes = [r["mesures"] for r in series]
    assert [r["lignes"] for r in series] == comptes
    assert sum(comptes) > 0


@pytest.mark.parametrize("piege", ["lire_entete", "Serie"])
def test_ctrl_c_dans_l_ouverture_du_flux(carte, monkeypatch, piege):
    # Ctrl-C right after the header: the exception comes out of the
    # constructor, and its traceback keeps the object alive; the recorder
    # must be stopped all the same.
    lances = []
    vrai_popen, vraie = subprocess.Popen, getattr(module_acquisition, piege)

    def popen(*a, **k):
        lances.append(vrai_popen(*a, **k))
        return lances[-1]

    def ctrl_c(*a, **k):
        resultat = vraie(*a, **k)
        os.kill(os.getpid(), signal.SIGINT)
        return resultat

    monkeypatch.setattr(module_acquisition.subprocess, "Popen", popen)
    monkeypatch.setattr(module_acquisition, piege, ctrl_c)
    with pytest.raises(KeyboardInterrupt) as info:
        carte.flux("ead1", "1h")
    assert info.traceback  # kept, as a REPL keeps it
    (recorder,) = lances
    assert recorder.returncode == 0 and not _vivant(recorder.pid)


def test_ctrl_c_dans_l_ouverture_d_une_acquisition_sans_fin(carte, monkeypatch):
    # The same moment in an open-ended acquerir: Ctrl-C is how it ends, so
    # the rows already written come back as a series.
    vraie, fois = module_acquisition.lire_entete, []

    def ctrl_c(*a, **k):
        resultat = vraie(*a, **k)
        if not fois:  # one Ctrl-C; the header is read again after it
            fois.append(1)
            os.kill(os.getpid(), signal.SIGINT)
        return resultat

    monkeypatch.setattr(module_acquisition, "lire_entete", ctrl_c)
    serie = carte.acquerir("ead1", 0.01)
    # As many as the recorder says it took: a slow recorder (sanitizers, a
    # busy machine) may be stopped before its first scan, and then none.
    compte = serie.meta["bilan_programme"]["mesures"]
    assert len(serie) == compte and list(serie["ead1"]) == [0.512] * compte


ABANDON = """
import subprocess, sys, time
sys.path.insert(0, sys.argv[1])
import travonel
vrai = subprocess.Popen

def popen(*a, **k):
    p = vrai(*a, **k)
    print(p.pid, flush=True)
    return p

subprocess.Popen = popen
carte = travonel.Carte(sys.argv[2], env={"CARTE_SIMULEE": "304=08"})
flux = eval(sys.argv[3])
time.sleep(3600)
"""


@pytest.mark.parametrize("appel", [
    'carte.flux("ead1", "1h")',
    # Waiting for a trigger that never comes (eb3 stays at 1): nothing written.
    'carte.flux(["ead1"], "1h", declencheur="eb3:montant", attente="1h")',
])
def test_enregistreur_orphelin_s_arrete(dossier, appel):
    # The caller dies (SIGKILL: no handler, no __del__): its recorder, with an
    # hour to go before it writes again, must end on its own within a second
    # or so.
    p = _lancer(ABANDON, dossier, appel)
    try:
        pid = int(p.stdout.readline())
        time.sleep(0.3)
        assert _vivant(pid)
        p.kill()
        p.wait()
        debut = time.monotonic()
        while _vivant(pid) and time.monotonic() - debut < 10:
            time.sleep(0.02)
        ecoule = time.monotonic() - debut
    finally:
        p.kill()
        p.communicate()
    print(f"recorder gone {ecoule:.2f} s after its caller")
    assert not _vivant(pid)


def test_apres_ctrl_c_le_flux_rend_encore_ses_mesures(carte, monkeypatch):
    # Ctrl-C while a row is being decoded: the recorder stops, and that row
    # and those written after it are still read, once each, in order.
    vues = []
    vraie = module_acquisition.convertir

    def ctrl_c(colonnes, ligne):
        vues.append(ligne[0])
        if len(vues) == 3:
            os.kill(os.getpid(), signal.SIGINT)
        return vraie(colonnes, ligne)

    monkeypatch.setattr(module_acquisition, "convertir", ctrl_c)
    flux = carte.flux("ead1", 0.01)
    premieres = [next(flux), next(flux)]
    with pytest.raises(KeyboardInterrupt):
        next(flux)
    assert flux.statut == 0
    reste = list(flux)
    temps = [t for t, _ in premieres + reste]
    assert temps[2] == vues[2] and all(a < b for a, b in zip(temps, temps[1:]))
    compte = flux.bilan_programme["mesures"]
    assert len(temps) == compte


def test_garde_retient_ctrl_c_le_temps_d_une_etape():
    from travonel.interruption import Garde

    etapes = []
    with pytest.raises(KeyboardInterrupt):
        with Garde() as garde:
            with pytest.raises(KeyboardInterrupt):
                with garde.critique():
                    os.kill(os.getpid(), signal.SIGINT)
                    etapes.append("fin de l'étape")  # reached: the Ctrl-C waits
            etapes.append("après")
            os.kill(os.getpid(), signal.SIGINT)  # outside a step: at once
            etapes.append("jamais")
    assert etapes == ["fin de l'étape", "après"]
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_garde_laisse_le_gestionnaire_de_l_appelant():
    from travonel.interruption import Garde

    recus = []
    ancien = signal.signal(signal.SIGINT, lambda s, f: recus.append(s))
    try:
        with Garde() as garde, garde.critique():
            os.kill(os.getpid(), signal.SIGINT)
        assert recus == [signal.SIGINT]
    finally:
        signal.signal(signal.SIGINT, ancien)
