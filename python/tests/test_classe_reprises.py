"""The teacher's server through restarts and late starts, against a real
Mosquitto on loopback: its session kept for the open page (and for its
account alone), a bench's presence back once it reconnects, a late start
that shows each bench's current run before the runs it still owes.

A relay on loopback stands between a client and the broker where the test
must hold the traffic: silent both ways (a pulled cable: the broker's
keepalive and last will see the real thing), or not passing anything yet.
"""

import json
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest

pytest.importorskip("aiohttp")
pytest.importorskip("paho.mqtt.client")

from travonel.classe.configuration import lire_identifiants  # noqa: E402
from travonel.classe.demo import Classe, Professeur  # noqa: E402
from travonel.classe.professeur import SESSION, session_gardee  # noqa: E402
from aides import attendre  # noqa: E402
from test_classe import (BON, ESSAI, MODELE, _message, _reception, attendre_fin_poste,  # noqa: E402
                         attendre_fin_professeur, attendre_rangees_poste, identifiant, memes_rangees)


def publications(tampon):
    """(topic, payload) of each whole MQTT PUBLISH at the start of
    ``tampon``, and what is left of it."""
    sortie = []
    while len(tampon) >= 2:
        i, longueur, facteur = 1, 0, 1
        while True:
            if i >= len(tampon):
                return sortie, tampon
            octet = tampon[i]
            longueur, facteur, i = longueur + (octet & 0x7F) * facteur, facteur * 128, i + 1
            if not octet & 0x80:
                break
        if len(tampon) < i + longueur:
            return sortie, tampon
        corps = tampon[i:i + longueur]
        if tampon[0] >> 4 == 3:
            n = int.from_bytes(corps[:2], "big")
            sortie.append((corps[2:2 + n].decode(), bytes(corps[2 + n + (2 if tampon[0] & 0x06 else 0):])))
        tampon = tampon[i + longueur:]
    return sortie, tampon


class Relais:
    """A TCP relay to the broker's port; ``passe`` cleared holds every byte
    both ways (nothing lost: it goes on when set again). ``recues`` lists
    every publication the broker handed its client, in order."""

    def __init__(self, port_cible, ouvert=True):
        self.cible = port_cible
        self.passe = threading.Event()
        if ouvert:
            self.passe.set()
        self.serveur = socket.create_server(("127.0.0.1", 0))
        self.port = self.serveur.getsockname()[1]
        self.prises = []
        self.recues = []
        threading.Thread(target=self._accepter, daemon=True).start()

    def _accepter(self):
        while True:
            try:
                client, _ = self.serveur.accept()
                courtier = socket.create_connection(("127.0.0.1", self.cible))
            except OSError:
                return
            self.prises += [client, courtier]
            for a, b, lire in ((client, courtier, False), (courtier, client, True)):
                threading.Thread(target=self._copier, args=(a, b, lire), daemon=True).start()

    def _copier(self, a, b, lire):
        tampon = b""
        try:
            while donnees := a.recv(65536):
                self.passe.wait()
                if lire:
                    recues, tampon = publications(tampon + donnees)
                    self.recues += recues
                b.sendall(donnees)
        except OSError:
            pass
        finally:
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def couper(self):
        """Every connection through it dropped at once (new ones are taken)."""
        prises, self.prises = self.prises, []
        for s in prises:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def fermer(self):
        self.passe.set()
        self.serveur.close()
        self.couper()


class Flux:
    """The teacher's page stream, read as the page reads it: every event, in order."""

    def __init__(self, professeur):
        self.connexion, reponse = professeur.flux()
        self.evenements = []
        threading.Thread(target=self._lire, args=(reponse,), daemon=True).start()

    def _lire(self, reponse):
        try:
            for ligne in reponse:
                if ligne.startswith(b"data: "):
                    self.evenements.append(json.loads(ligne[6:]))
        except (OSError, ValueError, AttributeError):   # closed by the test while read
            pass

    def cartes(self):
        """(index, poste, the card's run id, presence) for each event that sets a card."""
        for i, ev in enumerate(list(self.evenements)):
            if ev["type"] == "classe":
                for poste, info in ev["postes"].items():
                    yield i, poste, (info.get("essai") or {}).get("id"), info.get("presence")
            elif ev["type"] == "poste":
                yield i, ev["poste"], (ev.get("essai") or {}).get("id"), ev.get("presence")

    def lots(self):
        """(index, poste, run id) for each batch of rows the overview carries."""
        for i, ev in enumerate(list(self.evenements)):
            if ev["type"] == "apercu":
                for poste, lot in ev["lots"].items():
                    yield i, poste, lot["id"]

    def fermer(self):
        self.connexion.close()


@pytest.fixture
def classe(dossier, tmp_path):
    with Classe(tmp_path, 2, dossier, MODELE) as c:
        yield c


def test_la_session_de_la_page_reste_a_ce_compte(tmp_path, capsys):
    """Kept across restarts in the teacher's folder, readable by its account
    alone; a file others could read, a link or garbage is never trusted."""
    jeton, cle = session_gardee(tmp_path)
    chemin = tmp_path / SESSION
    assert stat.S_IMODE(chemin.stat().st_mode) == 0o600
    assert session_gardee(tmp_path) == (jeton, cle)
    if os.geteuid() == 0:
        # Another local account gets nothing from it, even in a folder it may cross.
        ouvert = Path(tempfile.mkdtemp(prefix="travonel-session-"))
        try:
            ouvert.chmod(0o755)
            session_gardee(ouvert)
            lu = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "cat",
                                 os.fspath(ouvert / SESSION)], capture_output=True, timeout=30)
            assert lu.returncode != 0 and b"Permission denied" in lu.stderr and not lu.stdout
        finally:
            shutil.rmtree(ouvert)
    autre = tmp_path / "autre.json"
    autre.write_text(json.dumps({"jeton": "A" * 43, "cle": "B" * 43}))
    for abimer in (lambda: chemin.chmod(0o644),
                   lambda: (chemin.unlink(), chemin.symlink_to(autre)),
                   lambda: chemin.write_text("{pas du json"),
                   lambda: chemin.write_text(json.dumps({"jeton": "court", "cle": "B" * 43}))):
        avant = session_gardee(tmp_path)
        abimer()
        apres = session_gardee(tmp_path)
        assert apres != avant and "A" * 43 not in apres
        assert not chemin.is_symlink() and stat.S_IMODE(chemin.stat().st_mode) == 0o600
        assert session_gardee(tmp_path) == apres
    assert "lisible par d'autres comptes" in capsys.readouterr().err


def test_le_professeur_relance_garde_l_adresse_et_la_session(classe):
    classe.demarrer(postes=False)
    prof = classe.professeur
    port, jeton, cookie = prof.port, prof.jeton_adresse, prof.cookie
    prof.arreter()
    classe.professeur = prof = classe.nouveau_professeur(port=port).demarrer()
    assert prof.jeton_adresse == jeton and prof.cookie == cookie
    prof.cookie = cookie
    assert prof.requete("GET", "/api/etat")[0] == 200


def _presence(reception, poste, objet):
    reception.message(poste, "presence", json.dumps(objet).encode())


def test_la_reception_suit_la_presence_et_l_essai_annonce(tmp_path):
    """Without the broker: a run's message after the last will means the
    bench is back; the run a bench announces is its card's at once (its
    header acknowledged, no row asked twice), an older run sent after it
    never takes its place while the announcement stands; once the bench
    left, a run it sends takes the card, whatever its date."""
    r, accuses = _reception(tmp_path)
    ancien, courant, autre = identifiant(1), identifiant(2), identifiant(3)
    _presence(r, "poste01", {"etat": "hors_ligne"})
    assert r.etat_postes()["poste01"]["presence"] == "hors_ligne"
    _message(r, "poste01", {"essai": ancien, "genre": "lignes", "n": 5, "mesures": [[0.05, 1.0]]})
    assert r.etat_postes()["poste01"]["presence"] == "en_ligne"

    _presence(r, "poste01", {"etat": "en_ligne", "essai": {"id": courant, "nom": "en cours", "entete": BON}})
    assert r.etat_postes()["poste01"]["essai"]["id"] == courant
    assert accuses[-1] == ("poste01", {"essai": courant, "entete": True, "suivante": 0, "fin": False, "trou": False})
    _message(r, "poste01", {"essai": courant, "genre": "entete", "nom": "en cours", "entete": BON})
    _message(r, "poste01", {"essai": ancien, "genre": "entete", "nom": "ancien", "entete": BON})
    _message(r, "poste01", {"essai": ancien, "genre": "lignes", "n": 0, "mesures": [[0.0, 1.0]]})
    assert r.etat_postes()["poste01"]["essai"]["id"] == courant
    assert (r.essais[("poste01", ancien)].suivante, r.essais[("poste01", courant)].entete) == (1, BON)
    # Its live rows past a gap ask for the rest, as any gap does.
    _message(r, "poste01", {"essai": courant, "genre": "lignes", "n": 40, "mesures": [[0.4, 1.0]]})
    r.accuser_tout()
    assert ("poste01", {"essai": courant, "entete": True, "suivante": 0, "fin": False, "trou": True}) in accuses
    # Gone, then back with a run of an older date (its account may send one): the card follows it.
    _presence(r, "poste01", {"etat": "hors_ligne"})
    _presence(r, "poste01", {"etat": "en_ligne"})
    _message(r, "poste01", {"essai": identifiant(0), "genre": "entete", "nom": "vieux", "entete": BON})
    assert r.etat_postes()["poste01"]["essai"]["id"] == identifiant(0)
    # A header not shaped as the recorder's, announced, is set aside as a header is.
    _presence(r, "poste01", {"etat": "en_ligne", "essai": {"id": autre, "entete": {"colonnes": "ead0"}}})
    assert r.essais[("poste01", autre)].etat == "ecarte" and accuses[-1][1]["ecarte"] is True
    r.fermer()


def test_la_presence_revient_quand_le_poste_se_reconnecte(classe, tmp_path):
    """A bench's network silent long enough for the broker to give its last
    will, then back: without any new run, the teacher sees it online again."""
    from travonel.classe.publication import Publieur

    classe.demarrer(postes=False)
    relais = Relais(classe.port)
    dossier = tmp_path / "poste01"
    dossier.mkdir()
    publieur = Publieur(lire_identifiants(classe.identifiants("poste01")), "127.0.0.1", relais.port, dossier)
    try:
        presence = lambda: classe.professeur.etat()["postes"].get("poste01", {}).get("presence")  # noqa: E731
        attendre(lambda: presence() == "en_ligne", "le poste n'est pas en ligne")
        relais.passe.clear()
        attendre(lambda: presence() == "hors_ligne", "le courtier ne donne pas le testament du poste", 120)
        relais.passe.set()
        attendre(lambda: presence() == "en_ligne", "le poste revenu reste « hors ligne »", 120)
    finally:
        publieur.fermer()
        relais.fermer()


def test_un_poste_retire_pendant_une_coupure_du_professeur_s_en_va(classe):
    """A bench removed (its retained presence cleared) while the teacher's
    server was cut from the broker: once reconnected, it is no longer on
    the page; a bench still there stays."""
    import paho.mqtt.client as mqtt

    from travonel.classe.protocole import coder

    def publier(poste, octets):
        ident = lire_identifiants(classe.identifiants(poste))
        c = mqtt.Client(client_id=ident.utilisateur, clean_session=True, protocol=mqtt.MQTTv311)
        c.username_pw_set(ident.utilisateur, ident.mot_de_passe)
        c.connect("127.0.0.1", classe.port, 10)
        c.loop_start()
        try:
            info = c.publish(f"travonel/salle1/{poste}/presence", octets, qos=1, retain=True)
            info.wait_for_publish(30)
            assert info.is_published()
        finally:
            c.disconnect()
            c.loop_stop()

    classe.courtier.demarrer()
    relais = Relais(classe.port)
    classe.professeur = Professeur(classe.dossier / "professeur", relais.port, classe.identifiants("professeur"),
                                   journal=classe.dossier / "professeur.log").demarrer()
    try:
        for poste in ("poste01", "poste02"):
            publier(poste, coder({"etat": "en_ligne"}))
        etat = classe.professeur.etat
        attendre(lambda: set(etat()["postes"]) == {"poste01", "poste02"} and etat()["courtier"],
                 "les postes ne sont pas sur la page")
        relais.passe.clear()
        relais.couper()
        attendre(lambda: not etat()["courtier"], "le professeur ne voit pas la coupure")
        publier("poste02", b"")
        relais.passe.set()
        attendre(lambda: etat()["courtier"] and set(etat()["postes"]) == {"poste01"},
                 "le poste retiré pendant la coupure reste sur la page")
        assert etat()["postes"]["poste01"]["presence"] == "en_ligne"
    finally:
        relais.fermer()


def test_un_professeur_en_retard_montre_d_abord_l_essai_en_cours(classe):
    """The teacher's server away while each bench made a run and started
    another: once back, it is handed each bench's presence, online with its
    current run, before anything of the older run; the card shows the
    current run and never goes back to the older one; both runs then
    arrive whole."""
    classe.demarrer()
    classe.professeur.arreter()
    anciens = [p.mesurer(ESSAI) for p in classe.postes]
    for poste, ident in zip(classe.postes, anciens):
        attendre_fin_poste(poste, ident)
    courants = [p.mesurer({**ESSAI, "duree": 600}) for p in classe.postes]
    for poste, ident in zip(classe.postes, courants):
        attendre_rangees_poste(poste, ident, 100)
    # The teacher's server reaches the broker through a relay that notes
    # what the broker hands it, in order, and passes nothing until the
    # page's stream is open: every event is seen, in order.
    relais = Relais(classe.port, ouvert=False)
    classe.professeur = Professeur(classe.dossier / "professeur", relais.port, classe.identifiants("professeur"),
                                   journal=classe.dossier / "professeur.log").demarrer()
    flux = Flux(classe.professeur)
    noms = [p.dossier.name for p in classe.postes]

    def ordre(poste, courant, ancien):
        """Indexes, among what the broker handed the teacher, of the first
        presence announcing ``courant`` and of the first message of ``ancien``."""
        annonce = premier_ancien = None
        for i, (sujet, charge) in enumerate(list(relais.recues)):
            objet = json.loads(charge) if charge else {}
            if sujet == f"travonel/salle1/{poste}/presence" and annonce is None and objet.get("etat") == "en_ligne" \
                    and (objet.get("essai") or {}).get("id") == courant:
                annonce = i
            if sujet == f"travonel/salle1/{poste}/essai" and premier_ancien is None and objet.get("essai") == ancien:
                premier_ancien = i
        return annonce, premier_ancien
    try:
        attendre(lambda: flux.evenements, "le flux de la page ne dit rien")
        relais.passe.set()

        def vus():
            cartes = {(poste, ident) for _, poste, ident, _ in flux.cartes()}
            return all((poste, courant) in cartes and None not in ordre(poste, courant, ancien)
                       for poste, ancien, courant in zip(noms, anciens, courants))
        attendre(vus, "les essais n'arrivent pas chez le professeur", 180)
        for poste, ancien, courant in zip(noms, anciens, courants):
            annonce, premier_ancien = ordre(poste, courant, ancien)
            assert annonce < premier_ancien, (poste, "l'essai en cours arrive après l'ancien")
            cartes = [(i, ident, presence) for i, p, ident, presence in flux.cartes() if p == poste]
            premier_courant = next(i for i, ident, _ in cartes if ident == courant)
            assert all(ident == courant and presence == "en_ligne"
                       for i, ident, presence in cartes if i >= premier_courant), (poste, cartes[:6])
        for poste in classe.postes:
            poste.arreter_essai()
        for poste, ancien, courant in zip(classe.postes, anciens, courants):
            attendre_fin_poste(poste, courant)
            for ident in (ancien, courant):
                attendre_fin_professeur(classe, poste.dossier.name, ident, delai=180)
                memes_rangees(classe, poste, ident)
        assert {p: v["essai"]["id"] for p, v in classe.professeur.etat()["postes"].items()} == dict(zip(noms, courants))
    finally:
        flux.fermer()
        relais.fermer()
