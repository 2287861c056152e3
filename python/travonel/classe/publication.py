"""A bench publishes its runs to the class's broker.

The lab server tells a ``Publieur`` what happens to its run (header, each
batch of rows, end); the publisher does the rest in a thread of its own,
so that neither a slow nor a vanished broker ever slows the measurement:
the server only drops a note in a bounded queue.

Nothing is kept in memory that the disk already has. The run's own file
(ID.jsonl, which the server writes anyway) is the spool: rows go out live
while the broker and the teacher keep up, and are read back from the file
from the last row the teacher acknowledged whenever they did not (broker
down, restarted, teacher away, queue full). What is still owed to the
teacher, run by run, is noted in ``classe-envois.json`` beside the runs,
so that a bench server restarted resumes where it stopped.

The current run (the newest this server recorded) goes first with its
whole window; the older ones share ``FENETRE_ANCIENS`` rows in flight and
``MESSAGES_ANCIENS`` messages a tick, so that a leftover never holds a new
run back. A teacher
that does not know a run asks for it from its start, header first; one
that refuses it (set aside, or ended there) is obeyed. Resending is
bounded: a run refused, older than ``age_max`` since its last row, whose
file is gone, or beyond ``SPOOL_ESSAIS`` runs or ``SPOOL_OCTETS`` bytes
owed, is given up for the class: said on standard error and to the
bench's page (``etat()``), taken off what is owed, left whole on disk.
"""

import collections
import contextlib
import datetime
import json
import os
import queue
import sys
import threading
import time
from pathlib import Path

from ..ecriture import remplacer_json
from ..fiche import FicheIllisible, lire_fiche
from ..flux_enregistreur import blocs_entiers
from . import protocole
from .controle import TAILLE_ENVOI, TAILLE_MESSAGE, texte
from .protocole import QOS, coder, propres, sujet

__all__ = ["Publieur", "publieur_du_poste"]

# Rows in flight beyond the teacher's acknowledgement; the rest waits in the file.
FENETRE = 20000
# Rows per message when reading back from the file.
PAQUET = 1000
# No acknowledgement progress for this long: send again from the last one.
DELAI_RENVOI = 3.0
DELAI_RENVOI_MAX = 30.0
TIC = 0.2
NOTES_MAX = 20000
SPOOL_ESSAIS = 200
SPOOL_OCTETS = 2 * 1024 ** 3
ETAT = "classe-envois.json"
# What the runs other than the current one may take together: rows in
# flight, and messages a tick (at most 10,000 rows a second).
FENETRE_ANCIENS = 2000
MESSAGES_ANCIENS = 2
# A run the teacher still has not taken this long after its last row is
# given up for the class: a week, so that the next lesson still gets it.
AGE_MAX = 7 * 24 * 3600.0
VERIFIER_AGES = 10.0
ABANDONS_GARDES = 50


class Envoi:
    """One run owed to the teacher."""

    def __init__(self, ident, chemin, nom=None):
        self.ident = ident
        self.chemin = Path(chemin)
        self.nom = nom
        self.entete = None
        self.total = None           # rows written so far (None: read the file to its end)
        self.envoyee = 0            # next row to send
        self.acquittee = 0          # rows the teacher holds
        self.entete_acquittee = False
        self.fin = None             # the end message, once the run ended
        self.fin_acquittee = False
        self.fin_envoyee = 0.0
        self.entete_envoyee = 0.0
        # (row index, byte offset): reading the file from that offset, the
        # first row met has that index. Sorted; the first is at or before
        # the acknowledged row.
        self.reperes = collections.deque([(0, 0)])
        self.dernier_progres = time.monotonic()
        self.delai = DELAI_RENVOI
        # The teacher asked for the run from its start: no row goes before it holds the header.
        self.reprise = False
        # Recorded by this server (not read back from what a former one owed).
        self.recent = False
        # The acknowledged row it last went back to: the answers to what was
        # in flight then all say the same gap, and are obeyed once.
        self.rembobinee = -1

    def rembobiner(self):
        """Sends again from the last row the teacher holds."""
        self.envoyee = self.rembobinee = self.acquittee

    @property
    def attend_entete(self):
        return self.reprise and not self.entete_acquittee

    def reprendre(self):
        """Everything again from the start, the header first."""
        self.acquittee = 0
        self.rembobiner()
        self.entete_acquittee = self.fin_acquittee = False
        self.reprise = True
        if self.reperes[0][0] > 0:
            self.reperes.appendleft((0, 0))
        self.entete_envoyee = self.fin_envoyee = 0.0
        self.dernier_progres = time.monotonic()
        self.delai = DELAI_RENVOI

    def vers_dict(self):
        i, o = self.repere_sous(self.acquittee)
        return {"id": self.ident, "chemin": os.fspath(self.chemin), "nom": self.nom,
                "acquittee": self.acquittee, "repere": [i, o], "entete_acquittee": self.entete_acquittee,
                "fin": self.fin, "fin_acquittee": self.fin_acquittee, "reprise": self.reprise}

    @classmethod
    def depuis_dict(cls, d):
        envoi = cls(d["id"], d["chemin"], d.get("nom"))
        envoi.acquittee = envoi.envoyee = int(d.get("acquittee", 0))
        i, o = d.get("repere", [0, 0])
        envoi.reperes = collections.deque([(int(i), int(o))])
        envoi.entete_acquittee = bool(d.get("entete_acquittee"))
        envoi.fin = d.get("fin")
        envoi.fin_acquittee = bool(d.get("fin_acquittee"))
        envoi.reprise = bool(d.get("reprise"))
        if envoi.fin is not None:
            envoi.total = envoi.fin.get("total")
        return envoi

    def repere_sous(self, index):
        meilleur = self.reperes[0]
        for r in self.reperes:
            if r[0] <= index:
                meilleur = r
            else:
                break
        return meilleur

    def noter_repere(self, index, octet):
        if not self.reperes or index > self.reperes[-1][0]:
            self.reperes.append((index, octet))

    def elaguer(self):
        garde = self.repere_sous(self.acquittee)
        while self.reperes and self.reperes[0][0] < garde[0]:
            self.reperes.popleft()
        # Bounded whatever the run's length: keep one mark in 64 beyond.
        if len(self.reperes) > 4096:
            self.reperes = collections.deque([r for k, r in enumerate(self.reperes) if k % 64 == 0 or k == 0])


def lire_rangees(chemin, octet, index, debut, limite):
    """Rows ``debut``..``debut+limite-1`` of a run's file, read from
    ``octet`` where row ``index`` begins. Returns (genre, first index,
    rows), and the marks met on the way as (index, offset)."""
    rangees, genre, premiere, reperes = [], None, None, []
    with open(chemin, "rb") as f:
        f.seek(octet)
        for bloc in blocs_entiers(f, 1 << 18):
            if len(rangees) >= limite:
                break
            position = octet
            for ligne in bloc.splitlines(keepends=True):
                debut_ligne = position
                position += len(ligne)
                objet = protocole.decoder(ligne)
                if objet is None:
                    continue
                if isinstance(objet.get("valeurs"), list):
                    g, rangee = "mesures", [objet.get("temps"), *objet["valeurs"]]
                elif "entree" in objet and "temps" in objet:
                    # With its bound, as the live rows carry it.
                    g, rangee = "fronts", [objet.get("temps"), objet.get("entree"), objet.get("etat"),
                                           objet.get("avant")]
                else:
                    continue
                if index >= debut:
                    if len(rangees) >= limite or (genre is not None and g != genre):
                        reperes.append((index, debut_ligne))
                        return genre, premiere, rangees, reperes
                    if genre is None:
                        genre, premiere = g, index
                        reperes.append((index, debut_ligne))
                    rangees.append(rangee)
                index += 1
            octet = position
        reperes.append((index, octet))
    return genre, premiere, rangees, reperes


def lire_entete(chemin):
    with contextlib.suppress(OSError), open(chemin, "rb") as f:
        for ligne in f:
            objet = protocole.decoder(ligne)
            if objet is not None and isinstance(objet.get("colonnes"), list):
                return objet
            if len(ligne) > 1 << 20:
                break
    return None


def lire_resume(chemin):
    """The recorder's last object, {"bilan": {...}}, when it writes one."""
    with contextlib.suppress(OSError), open(chemin, "rb") as f:
        f.seek(0, os.SEEK_END)
        taille = f.tell()
        f.seek(max(0, taille - 65536))
        for ligne in reversed(f.read().splitlines()):
            objet = protocole.decoder(ligne)
            if objet is not None and isinstance(objet.get("bilan"), dict):
                return objet["bilan"]
            if objet is not None and ("valeurs" in objet or "entree" in objet):
                break
    return None


def compter_rangees(chemin):
    n = 0
    with open(chemin, "rb") as f:
        for ligne in f:
            if ligne.endswith(b"\n") and (b'"valeurs"' in ligne or b'"entree"' in ligne):
                objet = protocole.decoder(ligne)
                if objet is not None and (isinstance(objet.get("valeurs"), list)
                                          or ("entree" in objet and "temps" in objet)):
                    n += 1
    return n


# What the publisher does with each kind of note it is handed.
TRAITEMENTS = {"connexion": "_note_connexion", "debut": "_note_debut", "lignes": "_note_lignes",
               "fin": "_note_fin", "accuse": "_note_accuse"}


class Publieur:
    """Publishes one bench's runs; every method returns at once."""

    def __init__(self, identifiants, hote, port, dossier, client_mqtt=None, age_max=AGE_MAX):
        import paho.mqtt.client as mqtt

        self.ident = identifiants
        self.salle, self.poste = identifiants.salle, identifiants.poste
        self.dossier = Path(dossier)
        self.age_max = float(age_max)
        self.notes = queue.Queue(NOTES_MAX)
        self.envois = collections.OrderedDict()
        self.connecte = False
        self.debordes = set()
        # Given up for the class: for the page (the latest), and never taken up again.
        self._verrou = threading.Lock()
        self.abandonnes = collections.deque(maxlen=ABANDONS_GARDES)
        self._abandonnes_ids = set()
        self._dus = ()
        self.courant = None         # the run measured now, said in the retained presence
        self._change = False
        self._dernier_ecrit = 0.0
        self._arret = threading.Event()
        self._charger()
        # The broker binds the client id to the account anyway: the same id either way.
        c = client_mqtt or mqtt.Client(client_id=identifiants.utilisateur, clean_session=False,
                                       protocol=mqtt.MQTTv311)
        c.username_pw_set(identifiants.utilisateur, identifiants.mot_de_passe)
        if identifiants.ca:
            c.tls_set(ca_certs=identifiants.ca)
        c.will_set(sujet(self.salle, self.poste, "presence"), coder({"etat": "hors_ligne"}), qos=QOS, retain=True)
        c.reconnect_delay_set(0.5, 5)
        c.max_inflight_messages_set(200)
        c.on_connect = self._sur_connexion
        c.on_disconnect = self._sur_deconnexion
        c.on_message = self._sur_message
        self.client = c
        self.hote, self.port = hote, port
        c.connect_async(hote, port, keepalive=10)
        c.loop_start()
        self._fil = threading.Thread(target=self._boucle, name="travonel-classe", daemon=True)
        self._fil.start()

    # -- what the lab server calls (its event loop: never blocks) ----------

    def _noter(self, note):
        try:
            self.notes.put_nowait(note)
        except queue.Full:
            # The rows are in the file: they will be read back from there.
            if note[0] == "lignes":
                self.debordes.add(note[1])
            else:
                threading.Thread(target=self.notes.put, args=(note,), daemon=True).start()

    def debut(self, ident, nom, entete, chemin):
        self._noter(("debut", ident, nom, entete, os.fspath(chemin)))

    def lignes(self, ident, mesures, fronts, octets):
        self._noter(("lignes", ident, mesures, fronts, octets))

    def fin(self, ident, etat, message, bilan, nombre):
        self._noter(("fin", ident, etat, message, bilan, nombre))

    def etat(self):
        """For the bench's page: connected or not, the runs still owed,
        the latest given up for the class and why."""
        with self._verrou:
            return {"connecte": self.connecte, "dus": list(self._dus), "abandonnes": list(self.abandonnes)}

    def fermer(self, delai=2.0):
        """Sends what it can within ``delai``, says the bench leaves, stops."""
        self._noter(("fermer",))
        self._fil.join(delai + 5)
        with contextlib.suppress(Exception):
            info = self.client.publish(sujet(self.salle, self.poste, "presence"),
                                       coder({"etat": "hors_ligne"}), qos=QOS, retain=True)
            if self.connecte:
                info.wait_for_publish(1.0)
        with contextlib.suppress(Exception):
            self.client.disconnect()
        self.client.loop_stop()

    # -- the broker's thread -----------------------------------------------------

    def _sur_connexion(self, client, userdata, flags, rc):
        if rc != 0:
            import paho.mqtt.client as mqtt

            print(f"travonel_labo : courtier de la classe : connexion refusée ({mqtt.connack_string(rc)})",
                  file=sys.stderr, flush=True)
            return
        client.subscribe(sujet(self.salle, self.poste, "accuse"), qos=QOS)
        self._annoncer()
        with contextlib.suppress(queue.Full):
            self.notes.put_nowait(("connexion", True))

    def _annoncer(self):
        """The retained presence: the bench is here, and the run it measures
        now (its header), so that a teacher's server starting late shows
        that run at once and asks for it before what else the bench owes."""
        courant = self.courant
        octets = coder({"etat": "en_ligne", "essai": courant}) if courant is not None else b""
        if not octets or len(octets) > TAILLE_ENVOI:
            octets = coder({"etat": "en_ligne"})
        self.client.publish(sujet(self.salle, self.poste, "presence"), octets, qos=QOS, retain=True)

    def _sur_deconnexion(self, client, userdata, rc):
        with contextlib.suppress(queue.Full):
            self.notes.put_nowait(("connexion", False))

    def _sur_message(self, client, userdata, message):
        objet = protocole.decoder(message.payload)
        if objet is not None:
            with contextlib.suppress(queue.Full):
                self.notes.put_nowait(("accuse", objet))

    # -- the publisher's thread ----------------------------------------------

    def _boucle(self):
        prochain = time.monotonic() + TIC
        ages = 0.0
        fermer_avant = None
        while True:
            try:
                note = self.notes.get(timeout=max(0.0, prochain - time.monotonic()))
            except queue.Empty:
                note = None
            try:
                if note is not None:
                    if note[0] == "fermer":
                        fermer_avant = time.monotonic() + 2.0
                    else:
                        self._traiter(note)
                if time.monotonic() >= prochain:
                    prochain = time.monotonic() + TIC
                    try:
                        if time.monotonic() >= ages:
                            ages = time.monotonic() + VERIFIER_AGES
                            self._verifier_ages()
                        self._rattraper()
                    finally:
                        # Whatever failed, a new run is still noted as owed.
                        self._sauver()
            except Exception as e:   # never let the class stop the bench
                print(f"travonel_labo : publication vers la classe : {type(e).__name__} : {e}",
                      file=sys.stderr, flush=True)
            if fermer_avant is not None and (time.monotonic() >= fermer_avant or not self._doit_encore()):
                self._sauver(force=True)
                return

    def _doit_encore(self):
        return self.connecte and any(not (e.fin_acquittee) for e in self.envois.values())

    def _publier(self, objet):
        self._envoyer(coder(objet))

    def _envoyer(self, octets):
        if len(octets) > TAILLE_MESSAGE:
            # The broker would cut the bench off, and the message come back at
            # every reconnection: never sent; the rest of the class goes on.
            print(f"travonel_labo : message de {len(octets)} octets pour la classe non envoyé "
                  f"(le courtier en refuse au-delà de {TAILLE_MESSAGE})", file=sys.stderr, flush=True)
            return
        self.client.publish(sujet(self.salle, self.poste, "essai"), octets, qos=QOS)

    def _publier_lignes(self, ident, premiere, genre, rangees):
        """Rows in messages of at most ``PAQUET`` rows and about
        ``TAILLE_ENVOI`` bytes: far below the broker's limit, whatever batch
        the lab server handed over after a stall. Gives the number of messages."""
        return sum(self._publier_morceau(ident, premiere + i, genre, rangees[i:i + PAQUET])
                   for i in range(0, len(rangees), PAQUET))

    def _publier_morceau(self, ident, premiere, genre, rangees):
        octets = coder({"essai": ident, "genre": "lignes", "n": premiere, genre: rangees})
        if len(octets) > TAILLE_ENVOI and len(rangees) > 1:
            moitie = len(rangees) // 2
            return (self._publier_morceau(ident, premiere, genre, rangees[:moitie])
                    + self._publier_morceau(ident, premiere + moitie, genre, rangees[moitie:]))
        self._envoyer(octets)
        return 1

    def _traiter(self, note):
        # Each kind of note from the recorder's side or the broker, by its first word.
        nom = TRAITEMENTS.get(note[0])
        if nom is not None:
            getattr(self, nom)(note)

    def _note_connexion(self, note):
        self.connecte = note[1]
        if self.connecte:
            # Everything not acknowledged goes again: the teacher drops what it has.
            for e in self.envois.values():
                e.rembobiner()
                e.entete_envoyee = e.fin_envoyee = 0.0
                e.dernier_progres = time.monotonic()

    def _note_debut(self, note):
        _, ident, nom, entete, chemin = note
        if ident in self._abandonnes_ids:
            return
        e = Envoi(ident, chemin, nom)
        e.entete, e.total, e.recent = entete, 0, True
        self.envois[ident] = e
        self._borner()
        self._change = True
        if isinstance(entete, dict):
            self.courant = {"id": ident, "nom": nom, "entete": entete}
            if self.connecte:
                self._annoncer()
        if self.connecte:
            self._envoyer_entete(e)

    def _note_lignes(self, note):
        _, ident, mesures, fronts, octets = note
        e = self.envois.get(ident)
        if e is None or e.total is None:
            return
        if ident in self.debordes:
            # A note was lost to a full queue: this run now goes from its file alone.
            e.total = None
            return
        premiere = e.total
        e.total += len(mesures) + len(fronts)
        e.noter_repere(e.total, octets)
        if (self.connecte and ident not in self.debordes and e.envoyee == premiere
                and e.total - e.acquittee <= FENETRE and not e.attend_entete):
            if mesures:
                self._publier_lignes(ident, premiere, "mesures", propres(mesures))
            if fronts:
                self._publier_lignes(ident, premiere + len(mesures), "fronts", propres(fronts))
            e.envoyee = e.total

    def _note_fin(self, note):
        _, ident, etat, message, bilan, nombre = note
        if self.courant is not None and self.courant["id"] == ident:
            # Ended: nothing measured now to announce.
            self.courant = None
            if self.connecte:
                self._annoncer()
        e = self.envois.get(ident)
        if e is None and ident in self._abandonnes_ids:
            return
        if e is None:
            # Ended before its header (ports refused...): the teacher sees it failed.
            e = Envoi(ident, self.dossier / f"{ident}.jsonl")
            e.recent = True
            e.entete_acquittee = lire_entete(e.chemin) is None
            self.envois[ident] = e
        self.debordes.discard(ident)
        e.total = nombre
        e.fin = {"essai": ident, "genre": "fin", "etat": etat, "message": message or "",
                 "bilan": bilan or "", "total": e.total, "resume": lire_resume(e.chemin)}
        self._change = True
        self._rattraper_un(e)

    def _note_accuse(self, note):
        objet = note[1]
        e = self.envois.get(objet.get("essai"))
        if e is None:
            return
        if objet.get("ecarte") or objet.get("refuse"):
            # The teacher set the run aside or can no longer take it:
            # sending it again would change nothing.
            quoi = "mis à l'écart" if objet.get("ecarte") else "refusé"
            self._abandonner(e, f"{quoi} par le professeur ({texte(objet.get('motif'), 200)})")
            return
        if objet.get("reprendre"):
            # The teacher does not hold this run (another folder, wiped):
            # from its start, header first. The answers to what was in
            # flight before say the same, and are not obeyed twice.
            if not e.attend_entete:
                if not e.chemin.exists():
                    self._abandonner(e, "son fichier a été supprimé de ce poste", reste=False)
                    return
                if e.entete is None and lire_entete(e.chemin) is None:
                    self._abandonner(e, "le professeur ne le connaît pas et son en-tête est illisible")
                    return
                e.reprendre()
                self._change = True
            return
        suivante = objet.get("suivante")
        if isinstance(suivante, int) and suivante > e.acquittee:
            e.acquittee = suivante
            e.envoyee = max(e.envoyee, suivante)
            e.dernier_progres = time.monotonic()
            e.delai = DELAI_RENVOI
            e.elaguer()
            self._change = True
        if objet.get("entete") and not e.entete_acquittee:
            e.entete_acquittee, e.reprise, self._change = True, False, True
        if objet.get("trou") and e.envoyee > e.acquittee and e.rembobinee != e.acquittee:
            # A gap since the last row held: once from there, not once
            # per message that was in flight (each says the same gap).
            e.rembobiner()
        if objet.get("fin") and e.fin is not None and e.acquittee >= (e.fin.get("total") or 0):
            e.fin_acquittee = True
            del self.envois[e.ident]
            self._change = True

    def _envoyer_entete(self, e):
        if e.entete is None:
            e.entete = lire_entete(e.chemin)
        if e.entete is None:
            return False
        self._publier({"essai": e.ident, "genre": "entete", "nom": e.nom, "entete": e.entete,
                       **self._ancien(e)})
        e.entete_envoyee = time.monotonic()
        return True

    def _ancien(self, e):
        """``{"ancien": true}`` for a run that is not the bench's current
        one: the teacher takes it without showing it in its place."""
        courant = self.envois.get(next(reversed(self.envois), None))
        return {} if courant is e and e.recent else {"ancien": True}

    def _rattraper(self):
        envois = list(self.envois.values())
        self._dus = tuple({"id": e.ident, "nom": e.nom} for e in envois)
        if not envois:
            return
        # The current run (the newest this server recorded) first, with
        # its whole window; the older ones share a bounded part, oldest first.
        if envois[-1].recent:
            self._rattraper_un(envois.pop())
        en_vol = sum(max(0, e.envoyee - e.acquittee) for e in envois)
        part = {"messages": MESSAGES_ANCIENS, "lignes": max(0, FENETRE_ANCIENS - en_vol)}
        for e in envois:
            self._rattraper_un(e, part)

    def _rattraper_un(self, e, part=None):
        """Sends what is due of ``e``: all its window, or within ``part``
        (messages and rows left for the older runs this tick)."""
        if not self.connecte:
            return
        try:
            self._rattraper_envoi(e, part)
        except FileNotFoundError:
            # Deleted from the bench (the run being recorded cannot be).
            if not (e.total is not None and e.fin is None):
                self._abandonner(e, "son fichier a été supprimé de ce poste", reste=False)

    def _rattraper_envoi(self, e, part):
        def permis():
            return part is None or part["messages"] > 0

        def compter(messages, lignes=0):
            if part is not None:
                part["messages"] -= messages
                part["lignes"] -= lignes

        maintenant = time.monotonic()
        if e.fin is None and e.total is None:
            # A run left by a server that stopped: its fiche says how it ended.
            self._fin_depuis_fiche(e)
        if not e.entete_acquittee and maintenant - e.entete_envoyee > e.delai and permis():
            if self._envoyer_entete(e):
                compter(1)
        # Nothing acknowledged for a while: the teacher or the broker lost
        # something; send again from the last acknowledged row.
        if maintenant - e.dernier_progres > e.delai and (e.envoyee > e.acquittee or
                                                          (e.fin is not None and not e.fin_acquittee)):
            e.rembobiner()
            e.fin_envoyee = 0.0
            e.dernier_progres = maintenant
            e.delai = min(e.delai * 2, DELAI_RENVOI_MAX)
        if e.attend_entete:
            return
        borne = e.total if e.total is not None else 1 << 62
        fenetre = FENETRE if part is None else min(FENETRE, max(0, e.envoyee - e.acquittee) + part["lignes"])
        while e.envoyee < borne and e.envoyee - e.acquittee < fenetre and permis():
            index, octet = e.repere_sous(e.envoyee)
            genre, premiere, rangees, reperes = lire_rangees(
                e.chemin, octet, index, e.envoyee, min(PAQUET, fenetre - (e.envoyee - e.acquittee)))
            for r in reperes:
                e.noter_repere(*r) if r[0] > e.reperes[-1][0] else None
            if not rangees:
                break
            compter(self._publier_lignes(e.ident, premiere, genre, propres(rangees)), len(rangees))
            e.envoyee = premiere + len(rangees)
        if (e.fin is not None and e.envoyee >= (e.fin.get("total") or 0) and not e.fin_acquittee
                and maintenant - e.fin_envoyee > e.delai and permis()):
            self._publier({**e.fin, **self._ancien(e)})
            e.fin_envoyee = maintenant
            compter(1)

    def _fin_depuis_fiche(self, e):
        fiche = e.chemin.with_suffix(".json")
        try:
            etat = lire_fiche(fiche)["etat"]
        except (OSError, FicheIllisible):
            etat = None
        if etat in (None, "en_cours") and fiche.exists():
            return
        e.total = compter_rangees(e.chemin) if e.chemin.exists() else 0
        e.fin = {"essai": e.ident, "genre": "fin", "etat": etat or "interrompu",
                 "message": "le serveur du poste s'est arrêté pendant l'acquisition", "bilan": "",
                 "total": e.total, "resume": lire_resume(e.chemin)}

    # -- what is owed, on disk ------------------------------------------------------

    def _abandonner(self, e, motif, reste=True):
        """The run is given up for the class: said, taken off what is owed;
        its file stays as it is."""
        self.envois.pop(e.ident, None)
        self.debordes.discard(e.ident)
        self._change = True
        suite = "il reste entier sur ce poste" if reste else "il n'est plus sur ce poste"
        with self._verrou:
            self._abandonnes_ids.add(e.ident)
            self.abandonnes.append({"id": e.ident, "nom": e.nom, "motif": f"{motif} ; {suite}",
                                    "date": datetime.datetime.now(datetime.timezone.utc).isoformat(
                                        timespec="seconds")})
            self._dus = tuple(d for d in self._dus if d["id"] != e.ident)
        print(f"travonel_labo : essai {e.ident} abandonné pour la classe : {motif} ; {suite}",
              file=sys.stderr, flush=True)

    def _verifier_ages(self):
        """Gives up the runs the teacher has not taken ``age_max`` after
        their last row, and those whose file is gone. The run being
        recorded is never old."""
        maintenant = time.time()
        for e in list(self.envois.values()):
            if e.total is not None and e.fin is None:
                continue
            try:
                derniere = e.chemin.stat().st_mtime
            except FileNotFoundError:
                self._abandonner(e, "son fichier a été supprimé de ce poste", reste=False)
                continue
            except OSError:
                continue
            if maintenant - derniere > self.age_max:
                self._abandonner(e, f"toujours pas reçu par le professeur {duree_texte(self.age_max)} "
                                    "après sa dernière ligne")

    def _borner(self):
        while len(self.envois) > SPOOL_ESSAIS or (len(self.envois) > 1 and self._octets_dus() > SPOOL_OCTETS):
            self._abandonner(next(iter(self.envois.values())), "trop d'envois en attente")

    def _octets_dus(self):
        total = 0
        for e in self.envois.values():
            with contextlib.suppress(OSError):
                total += e.chemin.stat().st_size - e.repere_sous(e.acquittee)[1]
        return total

    def _charger(self):
        with contextlib.suppress(OSError, ValueError, KeyError, TypeError):
            for d in json.loads((self.dossier / ETAT).read_text(encoding="utf-8")):
                e = Envoi.depuis_dict(d)
                if e.chemin.parent == self.dossier:
                    # A file gone meanwhile is said at the first look at the ages.
                    self.envois[e.ident] = e

    def _sauver(self, force=False):
        if not (self._change or force) or (not force and time.monotonic() - self._dernier_ecrit < 1.0):
            return
        self._change = False
        self._dernier_ecrit = time.monotonic()
        with contextlib.suppress(OSError, ValueError):
            remplacer_json(self.dossier / ETAT, [e.vers_dict() for e in self.envois.values()], durable=False)


def duree_texte(secondes):
    """« 7 jours », « 12 heures », « 1,5 jour »: in French, without the locale."""
    for unite, pluriel, taille in (("jour", "jours", 86400), ("heure", "heures", 3600), ("minute", "minutes", 60)):
        if secondes >= taille or unite == "minute":
            n = round(secondes / taille, 2)
            return f"{n:g} {pluriel if n >= 2 else unite}".replace(".", ",")


def publieur_du_poste(classe, identifiants, dossier, age_max_jours=None):
    """The bench's publisher for the lab server's --classe HOTE[:PORT]: its
    credentials (``identifiants``, else the default file) must be a bench's."""
    from .configuration import IDENTIFIANTS_DEFAUT, hote_port, lire_identifiants

    try:
        import paho.mqtt.client  # noqa: F401
    except ImportError:
        raise ImportError("--classe demande paho : installez le paquet python3-paho-mqtt") from None
    ident = lire_identifiants(identifiants or IDENTIFIANTS_DEFAUT)
    if ident.professeur:
        raise ValueError("ces identifiants sont ceux du professeur, pas d'un poste")
    hote, port = hote_port(classe, 8883 if ident.ca else 1883)
    age_max = AGE_MAX if age_max_jours is None else age_max_jours * 86400
    return Publieur(ident, hote, port, dossier, age_max=age_max)
