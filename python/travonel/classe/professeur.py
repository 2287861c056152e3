"""The teacher's server's state: every bench of the room, for one page.

It subscribes to the room on the broker (paho, a persistent session),
keeps what arrives through ``Reception`` and hands it to the pages'
streams (consultation.py serves them): the overview, thinned to a few
points per bench and batch; one bench in full when it is opened. Its page
and session are serveur.py's.
"""

import asyncio
import contextlib
import json
import os
import re
import secrets
import stat
import sys
from pathlib import Path

from . import protocole
from ..flux_evenements import evenement, mettre
from .protocole import QOS, sujet
from .reception import Reception
from .salles import Salles
from ..ecriture import remplacer_json

__all__ = ["Professeur", "professeur_de", "CLE", "eclaircir"]

# The application's key of the teacher's state.
CLE = "professeur"
PAS_ENVOI = 0.020
# Points per bench and batch in the overview: the small charts need no more.
POINTS_APERCU = 4
HISTORIQUE = 1500
RETARD_MAX = 4000
ACCUSE_TOUS = 0.1
# The page's token and session key, in the teacher's folder: a restarted
# server keeps the address it printed and the open page's cookie.
SESSION = "session-professeur.json"
# The topic level of the marker the teacher's server sends itself after
# subscribing (an acknowledgement's topic, which it may write): no bench
# has that name, the teacher's own credentials do.
REPERE = "professeur"
SECRET = re.compile(r"[A-Za-z0-9_-]{40,128}")


# A step of more than 1.5 periods between two rows: slots the recorder skipped.
TROU = 1.5


def _temps(rangee):
    t = rangee[0] if rangee else None
    return t if isinstance(t, (int, float)) and not isinstance(t, bool) else None


def eclaircir(rangees, n, periode=None, precedent=None):
    """At most ``n`` rows, evenly spread, the last always among them. Where
    the rows skip slots (a step over ``TROU`` periods; the first from
    ``precedent``, the time of the row sent before them), a row without
    values is put in the hole, so that no chart joins its sides."""
    if len(rangees) <= n:
        gardees = range(len(rangees))
    else:
        pas = len(rangees) / n
        gardees = [min(len(rangees) - 1, int(round((i + 1) * pas)) - 1) for i in range(n)]
    if not (isinstance(periode, (int, float)) and periode > 0):
        return [rangees[k] for k in gardees]
    sortie, suivante, avant = [], 0, precedent
    for k in gardees:
        trou = None
        for j in range(suivante, k + 1):
            t = _temps(rangees[j])
            if trou is None and t is not None and avant is not None and t - avant > TROU * periode:
                trou = (avant + t) / 2
            avant = t
        suivante = k + 1
        if trou is not None:
            sortie.append([trou] + [None] * (len(rangees[k]) - 1))
        sortie.append(rangees[k])
    return sortie


def session_gardee(dossier):
    """(token, cookie key) kept in ``dossier``, readable by this account
    alone. A file another account could read or have planted (a link,
    another owner, group or other rights) is never trusted: new ones are
    written in its place, and the page opened before asks for the new
    address."""
    chemin = Path(dossier) / SESSION
    try:
        fd = os.open(chemin, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
    except FileNotFoundError:
        fd = None
    except OSError as erreur:
        print(f"travonel_classe : {chemin} refusé ({erreur.strerror}) : nouvelle session, "
              "rouvrez l'adresse affichée", file=sys.stderr, flush=True)
        fd = None
    if fd is not None:
        with open(fd, "rb") as f:
            infos = os.fstat(f.fileno())
            sure = (stat.S_ISREG(infos.st_mode) and infos.st_uid == os.geteuid()
                    and not infos.st_mode & 0o077 and infos.st_size < 4096)
            try:
                gardee = json.loads(f.read(4096)) if sure else None
            except ValueError:
                gardee = None
        if not sure:
            print(f"travonel_classe : {chemin} lisible par d'autres comptes ou pas à ce compte : "
                  "nouvelle session, rouvrez l'adresse affichée", file=sys.stderr, flush=True)
        elif isinstance(gardee, dict) and all(isinstance(gardee.get(c), str) and SECRET.fullmatch(gardee[c])
                                              for c in ("jeton", "cle")):
            return gardee["jeton"], gardee["cle"]
    jeton, cle = secrets.token_urlsafe(32), secrets.token_urlsafe(32)
    # Written by a rename from a file the writer creates itself, never
    # through a name someone else left there.
    remplacer_json(chemin, {"jeton": jeton, "cle": cle}, 0o600)
    return jeton, cle


class Professeur:
    def __init__(self, identifiants, hote, port, dossier, client_mqtt=None, salles=None):
        self.ident = identifiants
        self.salle = identifiants.salle
        # The rooms followed: its own by default; several for the school's
        # teacher, whose benches are then « SALLE:POSTE ».
        self.salles = list(salles or [self.salle])
        self.seule = self.salles == [self.salle]
        self.hote, self.port = hote, port
        self.dossier = Path(dossier).expanduser()
        self.dossier.mkdir(parents=True, exist_ok=True, mode=0o700)
        self.jeton, self.cle = session_gardee(self.dossier)
        self.abonnes = {}           # queue -> poste or None (overview)
        self.en_attente = {}        # poste -> {"genre", "id", "n", rows}: the next overview batch
        self.complets = {}          # poste -> list of events for the full views
        self.historique = {}        # poste -> (id, genre, rows) for a page that arrives later
        self.connecte = False
        self._repere = None
        self._boucle = None
        self._envoi = None
        self._dernier_envoi = 0.0
        if self.seule:
            self.reception = Reception(self.dossier, self.salle, self._accuser, self._diffuser)
        else:
            accuser = {self.salle: self._accuser} if self.salle in self.salles else {}
            self.reception = Salles(self.dossier, self.salles, accuser, self._diffuser)
        for poste, e in self.reception.courants.items():
            self.historique[poste] = (e.ident, None, [])
        self._client_mqtt = client_mqtt
        self.ramassage = None
        self.exploitation = None    # the lab server child on the teacher's copies (« Exploiter »)
        self.preparations = asyncio.Lock()

    # -- the broker ---------------------------------------------------------------------

    def demarrer(self):
        import paho.mqtt.client as mqtt

        self._boucle = asyncio.get_running_loop()
        # The broker binds the client id to the account anyway: the same id
        # either way. A room's teacher takes a clean session: what it missed
        # while away is in the benches' files, and each bench sends it again
        # when asked; a session the broker kept would replay, in order,
        # every message of every run (up to its queue's 200,000) before the
        # first retained presence, the benches' current runs and their live
        # rows. The school's teacher acknowledges nothing, so no bench sends
        # it anything again: the broker's queue is all it has of its absence.
        c = self._client_mqtt or mqtt.Client(client_id=self.ident.utilisateur, clean_session=self.seule,
                                             protocol=mqtt.MQTTv311)
        c.username_pw_set(self.ident.utilisateur, self.ident.mot_de_passe)
        if self.ident.ca:
            c.tls_set(ca_certs=self.ident.ca)
        c.reconnect_delay_set(0.5, 5)
        c.max_inflight_messages_set(200)
        c.on_connect = self._sur_connexion
        c.on_disconnect = lambda *a: self._boucle.call_soon_threadsafe(self._connexion, False)
        c.on_message = self._sur_message
        self.client = c
        c.connect_async(self.hote, self.port, keepalive=10)
        c.loop_start()
        self._accuses = self._boucle.create_task(self._accuser_souvent())

    def _sur_connexion(self, client, userdata, flags, rc):
        if rc != 0:
            import paho.mqtt.client as mqtt

            print(f"travonel_classe : connexion au courtier refusée ({mqtt.connack_string(rc)})",
                  file=sys.stderr, flush=True)
            return
        client.subscribe([(f"{protocole.RACINE}/{salle}/+/+", QOS) for salle in self.salles])
        self._boucle.call_soon_threadsafe(self._connexion, True)
        if self.seule:
            # Handed back after the retained presences the subscription
            # brings (the broker takes a connection's packets in order): once
            # it is here, a presence that did not come was cleared meanwhile.
            self._repere = secrets.token_hex(8)
            client.publish(sujet(self.salle, REPERE, "accuse"), protocole.coder({"repere": self._repere}), qos=QOS)

    def _connexion(self, etat):
        self.connecte = etat
        if etat and self.seule:
            self.reception.attendre_presences()
        if etat:
            with contextlib.suppress(Exception):
                self.reception.relancer_ouverts()
        self._tous(evenement({"type": "courtier", "connecte": etat}))

    def _sur_message(self, client, userdata, message):
        parties = protocole.decouper(message.topic)
        if parties is None or parties[0] not in self.salles:
            return
        if self.seule and parties[1] == REPERE:
            if parties[2] == "accuse" and (protocole.decoder(message.payload) or {}).get("repere") == self._repere:
                self._boucle.call_soon_threadsafe(self.reception.presences_relues)
            return
        poste = parties[1] if self.seule else f"{parties[0]}:{parties[1]}"
        self._boucle.call_soon_threadsafe(self.reception.message, poste, parties[2], message.payload)

    def _accuser(self, poste, objet):
        self.client.publish(sujet(self.salle, poste, "accuse"), protocole.coder(objet), qos=QOS)

    async def _accuser_souvent(self):
        while True:
            await asyncio.sleep(ACCUSE_TOUS)
            with contextlib.suppress(Exception):
                self.reception.accuser_tout()

    async def fermer(self):
        if getattr(self, "_accuses", None):
            self._accuses.cancel()
        with contextlib.suppress(Exception):
            self.client.disconnect()
            self.client.loop_stop()
        if self.ramassage is not None and self.ramassage.returncode is None:
            self.ramassage.kill()
        if self.exploitation is not None:
            await self.exploitation.arreter()
        self.reception.fermer()
        for file in list(self.abonnes):
            file.put_nowait(None)

    # -- to the page ---------------------------------------------------------------------

    def _diffuser(self, poste, genre, objet):
        if genre in ("mesures", "fronts"):
            lot = self.en_attente.get(poste)
            if lot is None or lot["id"] != objet["id"] or lot["genre"] != genre:
                if lot is not None:
                    self._envoyer()
                lot = self.en_attente[poste] = {"id": objet["id"], "genre": genre, "lignes": []}
            lot["lignes"].extend(objet[genre])
            lot["nombre"] = objet["n"] + len(objet[genre])
            # Every row only to the pages that opened this bench: encoded for them alone.
            complet = None
            for file, vue in list(self.abonnes.items()):
                if vue == poste:
                    complet = complet or evenement({"type": "lignes", "poste": poste, "id": objet["id"],
                                                    "n": objet["n"], genre: objet[genre]})
                    self._mettre(file, complet)
            self._planifier()
            return
        courant = self.reception.courants.get(poste)
        if genre == "essai" and courant is not None and courant.ident == objet["id"]:
            self.historique[poste] = (objet["id"], None, [])
        self._envoyer()
        etat = self.reception.etat_postes().get(poste)
        # None: its presence cleared (the bench was removed) and no run held of it.
        self._tous(evenement({"type": "poste", "poste": poste, **(etat or {"retire": True})}))

    def _planifier(self):
        if self._envoi is not None:
            return
        attente = self._dernier_envoi + PAS_ENVOI - self._boucle.time()
        if attente <= 0:
            self._envoyer()
        else:
            self._envoi = self._boucle.call_later(attente, self._envoyer)

    def _envoyer(self):
        if self._envoi is not None:
            self._envoi.cancel()
            self._envoi = None
        self._dernier_envoi = self._boucle.time()
        if not self.en_attente:
            return
        lots = {}
        for poste, lot in self.en_attente.items():
            ident, genre, anciens = self.historique.get(poste, (None, None, []))
            if ident != lot["id"]:
                anciens = []
            if lot["genre"] == "mesures":
                essai = self.reception.essais.get((poste, lot["id"]))
                periode = (essai.entete or {}).get("periode") if essai else None
                points = eclaircir(lot["lignes"], POINTS_APERCU, periode, _temps(anciens[-1]) if anciens else None)
            else:
                points = eclaircir(lot["lignes"], POINTS_APERCU)
            lots[poste] = {"id": lot["id"], "genre": lot["genre"], "nombre": lot["nombre"], "lignes": points}
            courant = self.reception.courants.get(poste)
            if courant is not None and courant.ident == lot["id"]:
                # Only the card's run: an older one sent again is not what a page arriving later draws.
                anciens.extend(points)
                del anciens[:-HISTORIQUE]
                self.historique[poste] = (lot["id"], lot["genre"], anciens)
        self.en_attente = {}
        octets = evenement({"type": "apercu", "lots": lots})
        for file, vue in list(self.abonnes.items()):
            if vue is None:
                self._mettre(file, octets)

    def _tous(self, octets):
        for file in list(self.abonnes):
            self._mettre(file, octets)

    def _mettre(self, file, octets):
        if not mettre(file, octets, RETARD_MAX):
            # Too far behind: dropped; its browser reconnects and starts afresh.
            self.abonnes.pop(file, None)

    def instantane(self):
        postes = self.reception.etat_postes()
        for poste, (ident, genre, points) in self.historique.items():
            if poste in postes and postes[poste]["essai"] and postes[poste]["essai"]["id"] == ident:
                postes[poste]["apercu"] = {"genre": genre, "lignes": points}
        return {"type": "classe", "salle": self.salle if self.seule else ", ".join(self.salles),
                "salles": self.salles, "courtier": self.connecte, "postes": postes}


def professeur_de(request):
    """The teacher's state of the server that took ``request``."""
    return request.app[CLE]
