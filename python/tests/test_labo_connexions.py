"""What another account of this machine can hold of the lab server and of
the teacher's server: connections that send their headers a byte at a
time, more of them than the process has descriptors. The owner's page
still answers and a run that ends meanwhile is written « termine »."""

import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

pytest.importorskip("aiohttp", reason="the lab page needs python3-aiohttp")

from aides import PYTHON, adresse_reseau, attendre, exiger_mosquitto  # noqa: E402
from test_labo_serveur import ATTENTE, lancer, page  # noqa: E402,F401

from travonel.labo.connexions import LIMITES  # noqa: E402

NOBODY = 65534
ASSAUT = (Path(__file__).resolve().parent / "connexions_lentes.py").read_text()
NOMBRE = 1100
# The process's limits as a session often has them: the server raises the
# first to the second, and 1,100 connections are still more than it has.
LIMITE_AU_LANCEMENT = (256, 1024)


def _limite_basse():
    resource.setrlimit(resource.RLIMIT_NOFILE, LIMITE_AU_LANCEMENT)


def _limite_descripteurs(pid):
    for ligne in Path(f"/proc/{pid}/limits").read_text().splitlines():
        if ligne.startswith("Max open files"):
            return tuple(int(x) for x in ligne.split()[3:5])
    raise AssertionError("pas de limite de descripteurs")


def _descripteurs(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


class Assaut:
    """connexions_lentes.py as uid 65534 without any group (root only)."""

    def __init__(self, port, duree_max=ATTENTE * 4):
        if os.geteuid() != 0:
            pytest.skip("running a client as another account (uid 65534) needs root, as in CI")
        outil = shutil.which("setpriv")
        if outil is None:
            pytest.skip("setpriv (util-linux) is missing")
        self.proc = subprocess.Popen(
            [outil, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", sys.executable, "-c", ASSAUT,
             str(port), str(NOMBRE), str(duree_max)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd="/",
            env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})
        ligne = self.proc.stdout.readline()
        if ligne.strip() != "pret":
            self.proc.kill()
            pytest.fail(f"l'assaut ne part pas : {ligne!r} {self.proc.stderr.read()}")

    def tout_tente(self):
        """Waits until it has opened its last connection: the server has
        closed two for each it still holds."""
        ligne = self.proc.stdout.readline()
        assert ligne.strip() == "tout tente", ligne

    def en_cours(self):
        return self.proc.poll() is None

    def finir(self):
        """Stops it and gives what it saw."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        sortie, erreurs = self.proc.communicate(timeout=ATTENTE)
        assert self.proc.returncode == 0, erreurs
        return json.loads(sortie.strip().splitlines()[-1])

    def tuer(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def _lignes_de_refus(texte):
    return [l for l in texte.splitlines() if "connexion" in l and ("refusée" in l or "fermée" in l)]


def _juger_le_journal(texte, duree):
    """One line every few seconds at most, in French, naming the account."""
    lignes = _lignes_de_refus(texte)
    print("journal :", *lignes, sep="\n  ")
    assert lignes, texte[-2000:]
    assert len(lignes) <= duree / LIMITES["intervalle_journal"] + 2, lignes
    assert all(f"compte {NOBODY} de ce poste" in l for l in lignes), lignes
    assert "Traceback" not in texte and "out of system resource" not in texte, texte[-2000:]
    assert len(texte.encode()) < 10_000, len(texte.encode())


def _juger_les_descripteurs(avant, plus_haut, vu):
    # At an instant: the connections held (8), the batches accepted and being
    # refused (three listen backlogs at most), the owner's and the run's own;
    # whatever the number tried, below the limit less the work's reserve.
    print(f"assaut : {vu} ; descripteurs du serveur {avant} avant, {plus_haut} au plus haut")
    borne = LIMITES["sans_session_par_client"] + 3 * LIMITES["file_d_attente"] + 24
    assert plus_haut - avant <= borne, (avant, plus_haut)
    assert plus_haut < LIMITE_AU_LANCEMENT[1] - LIMITES["reserve_descripteurs"]


def test_slow_connections_of_another_account_leave_the_lab_to_its_owner(lancer, tmp_path):
    serveur = lancer("--modele", "charge_rc", preexec=_limite_basse)
    pid = serveur.proc.pid
    # The limit raised to what the system allows this process.
    assert _limite_descripteurs(pid) == (LIMITE_AU_LANCEMENT[1],) * 2
    avant = _descripteurs(pid)
    plus_haut = avant
    assaut = Assaut(serveur.port)
    debut = time.monotonic()
    try:
        # A run whose end comes during the attack.
        ident = serveur.demarrer(duree=2, periode=0.01, actions=["sb0=1"], fin=["sb0=0"])
        fiche = tmp_path / "essais" / f"{ident}.json"

        def fini():
            nonlocal plus_haut
            plus_haut = max(plus_haut, _descripteurs(pid))
            return json.loads(fiche.read_text())["etat"] != "en_cours"

        attendre(fini, "la fin de l'essai pendant l'assaut")
        assert assaut.en_cours()
        assert json.loads(fiche.read_text())["etat"] == "termine"
        # The owner's page answers, and another run starts and ends.
        statut, _, texte = serveur.requete("GET", "/")
        assert statut == 200 and 'name="travonel-jeton"' in texte
        assert serveur.fin_attendue(serveur.demarrer(duree=0.3))["etat"] == "termine"

        # The connections it holds are closed when their time is up.
        def fermees():
            nonlocal plus_haut
            plus_haut = max(plus_haut, _descripteurs(pid))
            return "faute d'une requête" in serveur.erreurs()

        attendre(fermees, "les connexions lentes fermées à leur échéance")
        assaut.tout_tente()
        assert assaut.en_cours()
        statut, _, _ = serveur.requete("GET", "/api/etat")
        assert statut == 200
        vu = assaut.finir()
    finally:
        assaut.tuer()
        # Shown only if the test fails: what the server refused, and to whom.
        print("journal du serveur :", serveur.erreurs()[-4000:], sep="\n")
    duree = time.monotonic() - debut
    # It tried every connection; the server kept only a few at once (its
    # descriptors barely moved) and told it why it closed the others.
    assert vu["tentees"] == 3 * NOMBRE and vu["echecs_connexion"] == 0, vu
    assert vu["refus_503"] >= 2 * NOMBRE - LIMITES["sans_session_par_client"], vu
    assert vu["fermees_apres_9s"] >= 1, vu
    _juger_les_descripteurs(avant, plus_haut, vu)
    serveur.arreter()
    _juger_le_journal(serveur.erreurs(), duree)


def test_a_device_holds_a_few_slow_connections_and_a_readers_stream_outlives_their_deadline(lancer):
    adresse = adresse_reseau()
    if adresse is None:
        pytest.skip("no network address besides the loopback on this machine")
    serveur = lancer("--modele", "charge_rc", "--reseau")
    code = re.search(r"code d'accès : ([A-Z0-9]+)", "".join(serveur.sorties)).group(1)
    statut, reponse, _ = serveur.requete("GET", f"/?code={code}", hote=adresse)
    assert statut == 303
    cookie = reponse.getheader("Set-Cookie").split(";")[0]
    # The reader's live stream, then a run longer than a connection's deadline.
    flux = http.client.HTTPConnection(adresse, serveur.port, timeout=ATTENTE)
    flux.request("GET", "/api/flux", headers={"Cookie": cookie, "Host": f"{adresse}:{serveur.port}"})
    reponse = flux.getresponse()
    assert reponse.status == 200 and reponse.readline() == b"retry: 1000\n"
    ident = serveur.demarrer(duree=LIMITES["delai_sans_session"] + 1, periode=0.05)
    # The same device holds connections that never finish their headers:
    # a few are kept, the next is told why it is refused.
    lentes = []
    try:
        for _ in range(LIMITES["sans_session_par_client"] + 1):
            s = socket.create_connection((adresse, serveur.port), timeout=ATTENTE)
            s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")
            lentes.append(s)
        refus = lentes.pop().recv(4096)
        assert refus.startswith(b"HTTP/1.1 503") and "trop de connexions" in refus.decode("utf-8")
        # Meanwhile the owner acts.
        assert serveur.api("GET", "/api/etat")[1]["en_cours"] == ident
        # The reader's stream carries the whole run, past the deadline...
        fin = None
        while fin is None:
            ligne = reponse.readline()
            assert ligne, "flux du lecteur coupé"
            if ligne.startswith(b"data: "):
                e = json.loads(ligne[6:])
                fin = e if e.get("type") == "fin" and e.get("id") == ident else None
        assert fin["id"] == ident and fin["etat"] == "termine"
        # ...and the slow ones are closed at theirs, without a word.
        for s in lentes:
            try:
                assert s.recv(4096) == b""
            except ConnectionResetError:
                pass
    finally:
        for s in lentes:
            s.close()
        flux.close()


def test_slow_connections_of_another_account_leave_the_class_page_to_the_teacher(dossier, tmp_path):
    pytest.importorskip("paho.mqtt.client")
    exiger_mosquitto()
    from travonel.classe.demo import Classe

    modele = PYTHON.parent / "modeles" / "sinus_bruit.txt"
    with Classe(tmp_path, 1, dossier, modele) as classe:
        classe.courtier.demarrer()
        professeur = classe.nouveau_professeur()
        bas, haut = LIMITE_AU_LANCEMENT
        professeur.commande = ["prlimit", f"--nofile={bas}:{haut}", "--", *professeur.commande]
        classe.professeur = professeur.demarrer()
        # prlimit runs the server in its own process (exec).
        pid = professeur.proc.pid
        assert _limite_descripteurs(pid) == (haut, haut)
        avant = plus_haut = _descripteurs(pid)
        journal = tmp_path / "professeur.log"
        assaut = Assaut(professeur.port)
        debut = time.monotonic()
        try:
            statut, page_prof = professeur.requete("GET", "/")
            assert statut == 200 and b"<html" in page_prof.lower()
            statut, etat = professeur.requete("GET", "/api/etat")
            assert statut == 200 and json.loads(etat)["salle"] == "salle1"

            def dit():
                nonlocal plus_haut
                plus_haut = max(plus_haut, _descripteurs(pid))
                return _lignes_de_refus(journal.read_text(errors="replace"))

            attendre(dit, "le refus dit au journal")
            assaut.tout_tente()
            assert assaut.en_cours()
            vu = assaut.finir()
        finally:
            assaut.tuer()
        duree = time.monotonic() - debut
        assert vu["tentees"] == 3 * NOMBRE and vu["refus_503"] >= 2 * NOMBRE - LIMITES["sans_session_par_client"], vu
        _juger_les_descripteurs(avant, plus_haut, vu)
        professeur.arreter()
        _juger_le_journal(journal.read_text(errors="replace"), duree)


def _netlink_sans_reponse(*_):
    return None


def _netlink_refuse(*_):
    raise PermissionError("netlink refusé")


def test_a_loopback_clients_account_is_found_with_or_without_netlink(monkeypatch):
    from travonel.labo import connexions

    with socket.create_server(("127.0.0.1", 0)) as ecoute:
        client = socket.create_connection(ecoute.getsockname(), timeout=ATTENTE)
        accepte, _ = ecoute.accept()
        with client, accepte:
            assert connexions.compte_du_client(accepte) == os.getuid()
            # Netlink answering an error or nothing at all: /proc tells the account.
            for panne in (_netlink_sans_reponse, _netlink_refuse):
                monkeypatch.setattr(connexions, "_compte_netlink", panne)
                assert connexions.compte_du_client(accepte) == os.getuid()


def test_a_runs_last_record_is_written_with_no_descriptor_left(tmp_path):
    # The process has used every descriptor it may: the reserve writes the record.
    script = f"""
import errno, json, os, resource, sys
sys.path.insert(0, {str(PYTHON)!r})
from travonel.labo.essais import Depot
depot = Depot(sys.argv[1])
ident = "20260101-120000-abcdef"
depot.ecrire_fiche(ident, {{"etat": "en_cours"}})
depot.reserver(ident)
resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
pris = []
try:
    while True:
        pris.append(os.open(os.devnull, os.O_RDONLY))
except OSError as e:
    assert e.errno == errno.EMFILE, e
try:
    depot.ecrire_fiche(ident, {{"etat": "en_cours", "x": 1}})
except OSError as e:
    print("ordinaire", errno.errorcode[e.errno])
depot.ecrire_fiche(ident, {{"etat": "termine"}}, derniere=True)
# The reserve is taken again for the next run.
try:
    os.open(os.devnull, os.O_RDONLY)
    print("libre")
except OSError:
    print("repris")
"""
    fait = subprocess.run([sys.executable, "-c", script, str(tmp_path)], capture_output=True, text=True,
                          timeout=ATTENTE)
    assert fait.returncode == 0, fait.stderr
    assert fait.stdout.split() == ["ordinaire", "EMFILE", "repris"]
    assert json.loads((tmp_path / "20260101-120000-abcdef.json").read_text()) == {"etat": "termine"}
    assert not (tmp_path / ".20260101-120000-abcdef.reserve").exists()
