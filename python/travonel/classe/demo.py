"""A whole class on one machine: its own broker, N simulated benches, the teacher.

For tests, benchmarks and a demonstration; never the system's broker:

    python3 -m travonel.classe.demo 30 --dossier-programmes build/carte_simulee

starts ``mosquitto -c`` on a free loopback port with a configuration of
its own, N lab servers on the simulated card (each publishing to the
class), the teacher's server, prints the teacher's address and waits for
Ctrl-C. Everything it started is stopped when it ends.
"""

import argparse
import contextlib
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from .configuration import configurer, nom_poste

DEPOT = Path(__file__).resolve().parents[3]
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def port_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def attendre_port(port, delai=10.0, hote="127.0.0.1"):
    fin = time.monotonic() + delai
    while time.monotonic() < fin:
        with contextlib.suppress(OSError), socket.create_connection((hote, port), 0.2):
            return True
        time.sleep(0.05)
    return False


def _env():
    return dict(os.environ, PYTHONPATH=os.fspath(DEPOT / "python"), LC_ALL="C.UTF-8")


def dossier_courtier(dossier):
    """Where the broker's configuration goes. Started by root, mosquitto
    runs as its own account, which must reach the folder: then a folder of
    its own under /tmp, that every account may cross but not list."""
    if os.geteuid() != 0:
        return Path(dossier) / "courtier"
    base = Path(tempfile.mkdtemp(prefix="travonel-courtier-"))
    base.chmod(0o711)
    lien = Path(dossier) / "courtier"
    with contextlib.suppress(OSError):
        lien.symlink_to(base / "courtier")
    return base / "courtier"


class Courtier:
    """mosquitto with our configuration, on loopback."""

    def __init__(self, dossier, port, hote="127.0.0.1"):
        self.dossier, self.port, self.hote = Path(dossier), port, hote
        self.proc = None
        self.journal = self.dossier / "mosquitto.log"

    def demarrer(self):
        programme = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        self.proc = subprocess.Popen([programme, "-c", os.fspath(self.dossier / "mosquitto.conf")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(self.journal, "ab"), start_new_session=True)
        if not attendre_port(self.port, hote=self.hote):
            self.arreter()
            raise RuntimeError(f"mosquitto ne démarre pas : {self.journal.read_text(errors='replace')[-2000:]}")

    def tuer(self):
        """Killed outright, as a crash: nothing saved on the way out."""
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def arreter(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Serveur:
    """A server process that prints its address (with its token) on its first lines."""

    def __init__(self, commande, env=None, journal=None, prefixe_http=()):
        self.commande, self.env = commande, env or _env()
        self.prefixe_http = list(prefixe_http)
        self.journal = journal
        self.proc = None

    def demarrer(self):
        erreurs = open(self.journal, "ab") if self.journal else subprocess.DEVNULL
        self.proc = subprocess.Popen(self.commande, stdout=subprocess.PIPE, stderr=erreurs, text=True,
                                     env=self.env, start_new_session=True)
        for ligne in self.proc.stdout:
            m = re.search(r"http://127\.0\.0\.1:([0-9]+)/(\?jeton=([A-Za-z0-9_-]+))?", ligne)
            if m:
                self.port, self.jeton_adresse = int(m.group(1)), m.group(3)
                break
        else:
            raise RuntimeError(f"{self.commande[2]} ne démarre pas (voir {self.journal})")
        # The rest of its output is read and dropped: the pipe never fills nor breaks.
        threading.Thread(target=lambda f: [None for _ in f], args=(self.proc.stdout,), daemon=True).start()
        self.cookie = None
        if self.jeton_adresse:
            _, entetes, _ = self._http("GET", f"/?jeton={self.jeton_adresse}", None, {})
            self.cookie = (entetes.get("Set-Cookie") or "").split(";")[0] or None
        return self

    def _http(self, methode, chemin, corps, entetes):
        """(status, headers, body); through ``prefixe_http`` (a command that
        runs in the server's network namespace) when there is one."""
        if self.prefixe_http:
            script = ("import http.client, json, sys, base64; a = json.load(sys.stdin); "
                      "c = http.client.HTTPConnection('127.0.0.1', a['port'], timeout=30); "
                      "c.request(a['m'], a['c'], body=a['b'], headers=a['h']); r = c.getresponse(); "
                      "json.dump({'s': r.status, 'h': dict(r.getheaders()), "
                      "'b': base64.b64encode(r.read()).decode()}, sys.stdout)")
            import base64

            sortie = subprocess.run([*self.prefixe_http, PYTHON, "-c", script], capture_output=True, check=True,
                                    input=json.dumps({"port": self.port, "m": methode, "c": chemin, "b": corps,
                                                      "h": entetes}).encode(), timeout=60)
            r = json.loads(sortie.stdout)
            return r["s"], r["h"], base64.b64decode(r["b"])
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        c.request(methode, chemin, body=corps, headers=entetes)
        r = c.getresponse()
        donnees = r.read()
        c.close()
        return r.status, dict(r.getheaders()), donnees

    def requete(self, methode, chemin, corps=None, entetes=None):
        h = dict(entetes or {})
        if self.cookie:
            h["Cookie"] = self.cookie
        if corps is not None:
            h["Content-Type"] = "application/json"
            corps = json.dumps(corps)
        statut, _, donnees = self._http(methode, chemin, corps, h)
        return statut, donnees

    def arreter(self, signo=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signo)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def tuer(self):
        if self.proc and self.proc.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


class Poste(Serveur):
    def __init__(self, dossier, programmes, modele, port_courtier, identifiants, hote="127.0.0.1",
                 prefixe=(), journal=None, options=()):
        commande = [*prefixe, PYTHON, "-m", "travonel.labo", "--port", "0", "--sans-navigateur",
                    "--dossier", os.fspath(dossier), "--modele", os.fspath(modele),
                    "--dossier-programmes", os.fspath(programmes),
                    "--classe", f"{hote}:{port_courtier}", "--classe-identifiants", os.fspath(identifiants),
                    *options]
        if os.geteuid() == 0:
            commande.append("--root")
        super().__init__(commande, journal=journal, prefixe_http=prefixe)
        self.dossier = Path(dossier)
        self.jeton = None

    def demarrer(self):
        super().demarrer()
        statut, page = self.requete("GET", "/")
        m = re.search(rb'name="travonel-jeton" content="([^"]*)"', page)
        self.jeton = m.group(1).decode() if m else ""
        return self

    def mesurer(self, demande):
        statut, corps = self.requete("POST", "/api/essais", demande, {"X-Travonel-Jeton": self.jeton})
        if statut != 201:
            raise RuntimeError(f"démarrage refusé ({statut}) : {corps[:300]!r}")
        return json.loads(corps)["id"]

    def arreter_essai(self):
        return self.requete("POST", "/api/essais/courant/arreter", {}, {"X-Travonel-Jeton": self.jeton})


class Professeur(Serveur):
    def __init__(self, dossier, port_courtier, identifiants, journal=None, hote="127.0.0.1", port=0):
        commande = [PYTHON, "-m", "travonel.classe", "professeur", "--classe", f"{hote}:{port_courtier}",
                    "--identifiants", os.fspath(identifiants), "--dossier", os.fspath(dossier),
                    "--port", str(port), "--sans-navigateur"]
        if os.geteuid() == 0:
            commande.append("--root")
        super().__init__(commande, journal=journal)
        self.dossier = Path(dossier)

    def etat(self):
        statut, corps = self.requete("GET", "/api/etat")
        return json.loads(corps)

    def flux(self, poste=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        c.request("GET", "/api/flux" + (f"?poste={poste}" if poste else ""), headers={"Cookie": self.cookie})
        return c, c.getresponse()


class Classe:
    """The broker, ``n`` benches and the teacher, in ``dossier``."""

    def __init__(self, dossier, n, programmes, modele, salle="salle1", port=None, hote="127.0.0.1"):
        self.dossier = Path(dossier)
        self.salle, self.n = salle, n
        self.port = port or port_libre()
        self.programmes, self.modele = Path(programmes), Path(modele)
        self.conf = dossier_courtier(self.dossier)
        self.hote = hote
        configurer(self.conf, {salle: n}, self.port, hote)
        self.courtier = Courtier(self.conf, self.port, hote)
        self.postes, self.professeur = [], None

    def identifiants(self, poste):
        return self.conf / "identifiants" / self.salle / f"{poste}.conf"

    def nouveau_poste(self, i, prefixe=(), options=()):
        poste = nom_poste(i)
        return Poste(self.dossier / "postes" / poste, self.programmes, self.modele, self.port,
                     self.identifiants(poste), hote=self.hote, prefixe=prefixe,
                     journal=self.dossier / f"{poste}.log", options=options)

    def nouveau_professeur(self, port=0):
        """The teacher's server; ``port`` to restart it where an open page waits for it."""
        return Professeur(self.dossier / "professeur", self.port, self.identifiants("professeur"),
                          journal=self.dossier / "professeur.log", hote=self.hote, port=port)

    def demarrer(self, postes=True):
        self.courtier.demarrer()
        self.professeur = self.nouveau_professeur().demarrer()
        if postes:
            self.postes = [self.nouveau_poste(i).demarrer() for i in range(1, self.n + 1)]
        return self

    def arreter(self):
        for p in self.postes:
            with contextlib.suppress(Exception):
                p.arreter()
        if self.professeur:
            with contextlib.suppress(Exception):
                self.professeur.arreter()
        self.courtier.arreter()
        if os.geteuid() == 0:
            shutil.rmtree(self.conf.parent, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.arreter()


def principal(arguments=None):
    p = argparse.ArgumentParser(prog="python3 -m travonel.classe.demo", description=__doc__.split("\n\n")[0])
    p.add_argument("postes", type=int, nargs="?", default=30)
    p.add_argument("--dossier-programmes", type=Path, default=DEPOT / "build" / "carte_simulee")
    p.add_argument("--modele", type=Path, default=DEPOT / "modeles" / "sinus_bruit.txt")
    p.add_argument("--mesurer", action="store_true", help="lancer sur chaque poste un essai de 60 s (ead0, 10 ms)")
    options = p.parse_args(arguments)
    with tempfile.TemporaryDirectory(prefix="travonel-classe-") as tmp:
        with Classe(tmp, options.postes, options.dossier_programmes, options.modele).demarrer() as classe:
            print(f"courtier : 127.0.0.1:{classe.port} ; {len(classe.postes)} postes")
            print(f"page du professeur : http://127.0.0.1:{classe.professeur.port}/?jeton="
                  f"{classe.professeur.jeton_adresse}", flush=True)
            if options.mesurer:
                for poste in classe.postes:
                    poste.mesurer({"entrees": [{"entree": "ead0"}], "periode": 0.01, "duree": 60})
            with contextlib.suppress(KeyboardInterrupt):
                signal.pause()
    return 0


if __name__ == "__main__":
    sys.exit(principal())
