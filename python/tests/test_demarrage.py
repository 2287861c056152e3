"""The two servers' shared start-up and live stream: each server, run as
a user runs it, refuses a taken port and stops on each stopping signal the
same way; a client's queue ends its stream even when the end comes behind
other events."""

import asyncio
import os
import signal
import socket
import subprocess
import sys
from pathlib import Path

import pytest

from travonel.classe.configuration import configurer
from travonel.flux_evenements import mettre, relayer

PYTHON = Path(__file__).resolve().parent.parent
ROOT = ["--root"] if os.geteuid() == 0 else []
# The hang guard of a server's run: it never judges speed.
ATTENTE = 120


def _labo(tmp_path):
    return ["travonel.labo", "--sans-carte", "--sans-navigateur", "--dossier", str(tmp_path / "essais")]


def _classe(tmp_path):
    conf = tmp_path / "classe"
    configurer(conf, {"salle1": 1}, 1883, "127.0.0.1")
    # A broker nobody listens on: the page is served all the same.
    return ["travonel.classe", "professeur", "--classe", "127.0.0.1:9", "--sans-navigateur",
            "--identifiants", str(conf / "identifiants" / "salle1" / "professeur.conf"),
            "--dossier", str(tmp_path / "recus")]


# (program, its command without the port, the port it suggests when its own is taken)
SERVEURS = [("travonel_labo", _labo, 8081), ("travonel_classe", _classe, 8091)]


def _commande(fabrique, tmp_path, port):
    return [sys.executable, "-m", *fabrique(tmp_path), "--port", str(port), *ROOT]


def _env():
    return dict(os.environ, PYTHONPATH=str(PYTHON))


@pytest.mark.parametrize("programme, fabrique, autre", SERVEURS, ids=[s[0] for s in SERVEURS])
def test_un_port_pris_est_refuse_en_francais(tmp_path, programme, fabrique, autre):
    with socket.socket() as pris:
        pris.bind(("127.0.0.1", 0))
        pris.listen()
        port = pris.getsockname()[1]
        fait = subprocess.run(_commande(fabrique, tmp_path, port), capture_output=True, text=True,
                              env=_env(), timeout=ATTENTE)
    assert fait.returncode == 1, fait.stderr
    assert (f"{programme} : impossible d'écouter sur le port {port} (déjà utilisé par un autre programme) : "
            f"essayez --port {autre}\n") in fait.stderr
    assert "jeton=" not in fait.stdout


@pytest.mark.parametrize("signo", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
@pytest.mark.parametrize("programme, fabrique, autre", SERVEURS, ids=[s[0] for s in SERVEURS])
def test_chaque_signal_d_arret_arrete_proprement(tmp_path, programme, fabrique, autre, signo):
    proc = subprocess.Popen(_commande(fabrique, tmp_path, 0), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=_env())
    try:
        premiere = proc.stdout.readline()
        assert premiere.startswith(f"{programme} : ") and "?jeton=" in premiere \
            and premiere.endswith("(Ctrl-C pour arrêter)\n"), (premiere, proc.stderr.read() if not premiere else "")
        proc.send_signal(signo)
        sortie, erreurs = proc.communicate(timeout=ATTENTE)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 0, erreurs
    assert sortie.endswith(f"{programme} : arrêt\n")
    if ROOT:
        # Allowed, and said once.
        assert erreurs.count("attention : le serveur tourne avec des privilèges (--root)") == 1


@pytest.mark.parametrize("programme, fabrique, autre", SERVEURS, ids=[s[0] for s in SERVEURS])
def test_root_sans_permission_est_refuse(tmp_path, programme, fabrique, autre):
    if os.geteuid() != 0:
        pytest.skip("seul root est refusé ainsi")
    commande = [sys.executable, "-m", *fabrique(tmp_path), "--port", "0"]
    fait = subprocess.run(commande, capture_output=True, text=True, env=_env(), timeout=ATTENTE)
    assert fait.returncode == 1 and fait.stderr.startswith(f"{programme} : refus de tourner en root")
    assert "jeton=" not in fait.stdout


@pytest.mark.parametrize("programme, fabrique, phrase", [
    ("travonel_labo", _labo, "il faut aiohttp : installez le paquet python3-aiohttp"),
    ("travonel_classe", _classe, "il manque aiohttp : installez python3-aiohttp et python3-paho-mqtt")],
    ids=["travonel_labo", "travonel_classe"])
def test_sans_aiohttp_le_serveur_dit_quoi_installer(tmp_path, programme, fabrique, phrase):
    # An aiohttp that is not there, first on the path.
    faux = tmp_path / "sans" / "aiohttp"
    faux.mkdir(parents=True)
    (faux / "__init__.py").write_text("raise ImportError('absent', name='aiohttp')\n")
    env = dict(_env(), PYTHONPATH=f"{faux.parent}{os.pathsep}{PYTHON}")
    fait = subprocess.run(_commande(fabrique, tmp_path, 0), capture_output=True, text=True, env=env, timeout=ATTENTE)
    assert fait.returncode == 1 and fait.stderr == f"{programme} : {phrase}\n"


class _Reponse:
    def __init__(self):
        self.ecrits = []

    async def write(self, octets):
        self.ecrits.append(octets)


def test_la_fin_d_un_client_termine_son_flux_meme_derriere_d_autres_evenements():
    async def scenario():
        file = asyncio.Queue()
        for octets in (b"a", b"b", None, b"c"):
            file.put_nowait(octets)
        reponse = _Reponse()
        # The guard only finds a stream that never ends.
        await asyncio.wait_for(relayer(reponse, file), ATTENTE)
        return reponse.ecrits

    # What came before the end is written, in one piece; nothing after it.
    assert asyncio.run(scenario()) == [b"ab"]


def test_un_client_trop_en_retard_est_lache():
    file = asyncio.Queue()
    assert all(mettre(file, b"x", 3) for _ in range(4))
    assert not mettre(file, b"y", 3)
    contenu = [file.get_nowait() for _ in range(file.qsize())]
    assert contenu == [b"x"] * 4 + [None]
