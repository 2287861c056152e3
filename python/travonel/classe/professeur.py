"""The teacher's server: every bench of the room on one page.

It subscribes to the room on the broker (paho, a persistent session),
keeps what arrives through ``Reception`` and serves the page on this
machine alone: the page's address carries a token once, which becomes an
HttpOnly, SameSite=Strict cookie; every request must carry it, come from
this machine and name this server. The page receives the room live as
Server-Sent Events: the overview, thinned to a few points per bench and
batch; one bench in full when it is opened.
"""

import asyncio
import contextlib
import datetime
import hmac
import json
import os
import re
import secrets
import stat
import sys
from pathlib import Path

from aiohttp import web

from . import protocole
from .protocole import QOS, sujet
from .reception import Reception, lire_recu, morceaux_recus
from .salles import Salles, separer
from ..labo import ressources
from ..labo.connexions import session_prouvee
from ..labo.essais import evenement
from ..labo.reponses import middleware_erreurs, refus, reponse_json
from ..labo.securite import entetes, est_boucle_locale, port_local, separer_hote
from ..labo.statique import fichier_sous, graphique, statique

__all__ = ["creer_application", "Professeur"]

CLE = "professeur"
COOKIE = "travonel_professeur"
PAS_ENVOI = 0.020
# Points per bench and batch in the overview: the small charts need no more.
POINTS_APERCU = 4
HISTORIQUE = 1500
RETARD_MAX = 4000
ACCUSE_TOUS = 0.1
METHODES_ACTIVES = frozenset({"POST", "PUT", "PATCH", "DELETE"})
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
    # Written by a rename from a file this call creates itself, never
    # through a name someone else left there.
    provisoire = chemin.with_name(f".{SESSION}.{secrets.token_hex(8)}")
    fd = os.open(provisoire, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    try:
        with open(fd, "w", encoding="utf-8") as f:
            json.dump({"jeton": jeton, "cle": cle}, f)
        os.replace(provisoire, chemin)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(provisoire)
        raise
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
        if file.qsize() > RETARD_MAX:
            # Too far behind: dropped; its browser reconnects and starts afresh.
            self.abonnes.pop(file, None)
            file.put_nowait(None)
        else:
            file.put_nowait(octets)

    def instantane(self):
        postes = self.reception.etat_postes()
        for poste, (ident, genre, points) in self.historique.items():
            if poste in postes and postes[poste]["essai"] and postes[poste]["essai"]["id"] == ident:
                postes[poste]["apercu"] = {"genre": genre, "lignes": points}
        return {"type": "classe", "salle": self.salle if self.seule else ", ".join(self.salles),
                "salles": self.salles, "courtier": self.connecte, "postes": postes}


# -- security ----------------------------------------------------------------------------

@web.middleware
async def securite(request, handler):
    prof = request.app[CLE]
    if not est_boucle_locale(request.remote):
        return refus(403, "accès réservé au poste du professeur")
    nom, port = separer_hote(request.host)
    if nom not in ("127.0.0.1", "localhost", "[::1]") or (port or 80) != port_local(request):
        return refus(403, f"hôte non autorisé : {request.host!r}")
    if request.path == "/" and request.method == "GET" and "jeton" in request.query:
        if hmac.compare_digest(request.query["jeton"].encode(), prof.jeton.encode()):
            # The token leaves the address at once; the cookie carries the session.
            reponse = web.HTTPSeeOther("/")
            reponse.set_cookie(COOKIE, prof.cle, httponly=True, samesite="Strict", path="/")
            raise reponse
        return refus(403, "jeton faux : ouvrez l'adresse que travonel_classe a affichée")
    if not hmac.compare_digest(request.cookies.get(COOKIE, "").encode(), prof.cle.encode()):
        return refus(403, "ouvrez l'adresse complète que travonel_classe a affichée (avec son jeton)")
    session_prouvee(request)
    if request.method in METHODES_ACTIVES:
        origine = request.headers.get("Origin")
        if origine is not None and origine.lower() != f"http://{request.host}".lower():
            return refus(403, "requête refusée : elle vient d'une autre page")
        if request.headers.get("Sec-Fetch-Site", "same-origin") not in ("same-origin", "none"):
            return refus(403, "requête refusée : elle vient d'un autre site")
    return await handler(request)


# -- handlers ----------------------------------------------------------------------------

def dossier_page():
    return Path(__file__).resolve().parent / "page"


# The lab page's modules this page imports as its own, served beside its
# files: both pages read, write and fetch numbers one way.
MODULES_DU_LABO = frozenset({"api.js", "nombres.js"})


def dossier_page_labo():
    # A copy of the lab page being worked on, as the lab's server takes it.
    impose = os.environ.get("TRAVONEL_PAGE")
    return Path(impose) if impose else ressources.dossier_page()


async def index(request):
    return statique(dossier_page() / "index.html")


async def page(request):
    chemin = request.match_info["chemin"]
    dossier = dossier_page_labo() if chemin in MODULES_DU_LABO else dossier_page()
    return statique(fichier_sous(dossier, chemin))


async def etat(request):
    return reponse_json(request.app[CLE].instantane())


async def flux(request):
    prof = request.app[CLE]
    poste = request.query.get("poste")
    if poste is not None and poste not in prof.reception.courants:
        return refus(404, f"poste inconnu : {poste!r}")
    reponse = web.StreamResponse(headers={"Content-Type": "text/event-stream; charset=utf-8",
                                          "Cache-Control": "no-cache", "X-Accel-Buffering": "no"})
    await reponse.prepare(request)
    file = asyncio.Queue()
    prof.abonnes[file] = poste
    try:
        await reponse.write(b"retry: 1000\n\n")
        await reponse.write(evenement(prof.instantane()))
        if poste is not None:
            # The bench's run from its start: what the file holds now, then
            # the queue, which has everything after it.
            e = prof.reception.courants[poste]
            # A run set aside shows its reason, not rows the recorder would not have written.
            nombre = e.suivante if e.ecarte is None else 0

            # Read by pieces in a worker thread: memory holds a piece, whatever the run's length.
            source = morceaux_recus(e.chemin, nombre) if nombre and e.chemin.exists() else iter(())
            try:
                n = 0
                while (morceau := await asyncio.get_running_loop().run_in_executor(None, next, source, None)):
                    genre, rangees = morceau
                    await reponse.write(evenement({"type": "lignes", "poste": poste, "id": e.ident, "n": n,
                                                   genre: rangees}))
                    n += len(rangees)
            finally:
                # Still being read in the worker when the page went away: let it end there.
                with contextlib.suppress(ValueError, AttributeError):
                    source.close()
        while True:
            try:
                octets = await asyncio.wait_for(file.get(), 15)
            except asyncio.TimeoutError:
                await reponse.write(b": ping\n\n")
                continue
            if octets is None:
                break
            morceaux = [octets]
            while not file.empty():
                suivant = file.get_nowait()
                if suivant is None:
                    break
                morceaux.append(suivant)
            await reponse.write(b"".join(morceaux))
    except (ConnectionResetError, ConnectionError):
        pass
    finally:
        prof.abonnes.pop(file, None)
    return reponse


async def ramasser(request):
    prof = request.app[CLE]
    if prof.ramassage is not None:
        return refus(409, "un ramassage est déjà en cours")
    quand = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    if not prof.seule:
        return await _ramasser_salles(prof, quand)
    destination = prof.dossier / "ramassages" / f"{prof.salle}-{quand}"
    # In a process of its own: writing the spreadsheets takes the processor
    # for a while, and the live page must not wait for it.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (str(Path(__file__).resolve().parents[2]),
                                                                  os.environ.get("PYTHONPATH")) if p))
    try:
        prof.ramassage = await asyncio.create_subprocess_exec(
            sys.executable, "-m", "travonel.classe.ramassage", os.fspath(prof.reception.dossier),
            os.fspath(destination), stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE, env=env)
        sortie, erreurs = await prof.ramassage.communicate()
        statut = prof.ramassage.returncode
    finally:
        prof.ramassage = None
    if statut != 0:
        texte = erreurs.decode("utf-8", "replace").strip().splitlines()
        return refus(500, texte[-1] if texte else f"ramassage impossible (statut {statut})")
    return reponse_json(json.loads(sortie), 201)


async def _ramasser_salles(prof, quand):
    """Each room followed, gathered as one room is, side by side in one folder."""
    base = prof.dossier / "ramassages" / f"salles-{quand}"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (str(Path(__file__).resolve().parents[2]),
                                                                  os.environ.get("PYTHONPATH")) if p))
    total = {"essais": 0, "dossier": os.fspath(base), "classeurs": [], "ecartes": []}
    try:
        for salle, reception in prof.reception.receptions.items():
            prof.ramassage = await asyncio.create_subprocess_exec(
                sys.executable, "-m", "travonel.classe.ramassage", os.fspath(reception.dossier),
                os.fspath(base / salle), stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.PIPE, env=env)
            sortie, erreurs = await prof.ramassage.communicate()
            if prof.ramassage.returncode != 0:
                texte = erreurs.decode("utf-8", "replace").strip().splitlines()
                return refus(500, f"{salle} : " + (texte[-1] if texte else "ramassage impossible"))
            r = json.loads(sortie)
            total["essais"] += r.get("essais", 0)
            total["classeurs"].append(r.get("classeur"))
            total["ecartes"] += [{**e, "poste": f"{salle}:{e.get('poste')}"} for e in r.get("ecartes", [])]
    finally:
        prof.ramassage = None
    total["classeur"] = ", ".join(c for c in total["classeurs"] if c)
    return reponse_json(total, 201)


async def exploiter(request):
    """One bench's run, as held now, in the lab page: its address (a new tab)."""
    import copy

    from .exploitation import PasEncoreDeDonnees, ServeurExploitation, preparer
    from .reception import protocole_nom
    from ..labo.essais import IDENTIFIANT

    prof = request.app[CLE]
    poste, ident = request.match_info["poste"], request.match_info["ident"]
    salle, nom = separer(poste)
    if not protocole_nom(nom) or (salle is not None and salle not in prof.salles) or not IDENTIFIANT.fullmatch(ident):
        return refus(400, "nom de poste ou d'essai incorrect")
    e = prof.reception.essais.get((poste, ident))
    if e is None:
        return refus(404, f"essai inconnu : {poste}/{ident}")
    if e.ecarte is not None:
        return refus(409, f"essai mis à l'écart : {e.ecarte}")
    # A name no room can have (room names are lower case): never read as a room's runs.
    dossier = prof.dossier / "Exploitation"
    dossier.mkdir(exist_ok=True, mode=0o700)
    dossier = dossier / prof.salle
    dossier.mkdir(exist_ok=True, mode=0o700)
    # Taken now, in the loop that feeds the reception: how many rows are held, whether it ended.
    instantane = copy.copy(e)
    # Several rooms in one folder: the bench named with its room, two rooms' runs never mixed.
    instantane.poste = poste
    try:
        async with prof.preparations:   # one copy at a time: two clicks never write the same file at once
            nombre, partiel = await asyncio.get_running_loop().run_in_executor(None, preparer, instantane, dossier)
    except PasEncoreDeDonnees as erreur:
        return refus(409, str(erreur))
    except (OSError, ValueError) as erreur:
        return refus(500, f"copie de l'essai impossible : {erreur}")
    if prof.exploitation is None:
        prof.exploitation = ServeurExploitation(dossier)
    try:
        adresse = await prof.exploitation.adresse_prete()
    except (OSError, RuntimeError) as erreur:
        return refus(500, str(erreur))
    return reponse_json({"adresse": f"{adresse}#essai={ident}", "id": ident, "nombre": nombre,
                         "partiel": partiel}, 201)


FORMATS = {"csv": (".csv", "text/csv; charset=utf-8", False), "csv-fr": (".csv", "text/csv; charset=utf-8", True),
           "jsonl": (".jsonl", "application/jsonl; charset=utf-8", False)}


async def exporter(request):
    """One bench's run as the teacher holds it, as CSV (either usage) or JSON Lines."""
    from ..provisoire import dossier_provisoire
    from .ramassage import _jsonl, _serie

    prof = request.app[CLE]
    poste, ident = request.match_info["poste"], request.match_info["ident"]
    e = prof.reception.essais.get((poste, ident))
    format_ = request.query.get("format", "csv")
    if e is None or format_ not in FORMATS:
        return refus(404, "essai ou format inconnu (csv, csv-fr ou jsonl)")
    if e.ecarte is not None:
        return refus(409, f"essai mis à l'écart : {e.ecarte}")
    suffixe, type_, virgule = FORMATS[format_]

    def ecrire():
        from .. import fichiers

        entete, genre, rangees = lire_recu(e.chemin)
        with dossier_provisoire("travonel-") as dossier:
            chemin = Path(dossier) / f"essai{suffixe}"
            serie = _serie(entete, genre, rangees, e.nom) if entete else None
            if format_ == "jsonl" or serie is None:
                if entete is None:
                    raise ValueError("l'essai n'a pas d'en-tête : rien à exporter")
                _jsonl(entete, genre, rangees, chemin.with_suffix(".jsonl"))
                chemin = chemin.with_suffix(".jsonl")
            else:
                fichiers.enregistrer(serie, chemin, virgule=virgule)
            return chemin.read_bytes(), chemin.suffix

    try:
        octets, suffixe = await asyncio.get_running_loop().run_in_executor(None, ecrire)
    except (OSError, ValueError) as erreur:
        return refus(400, f"export impossible : {erreur}")
    nom = f"{poste}-{ident}{suffixe}"
    return web.Response(body=octets, headers={"Content-Disposition": f'attachment; filename="{nom}"',
                                              "Content-Type": type_ if suffixe != ".jsonl" else FORMATS["jsonl"][1]})


async def _a_la_fermeture(app):
    await app[CLE].fermer()


async def _au_demarrage(app):
    app[CLE].demarrer()


def creer_application(professeur):
    # Outside the check of who asks: a refusal of the router (404, 405) or a
    # fault is said in French as every other refusal.
    app = web.Application(middlewares=[middleware_erreurs(lambda a: a[CLE].dossier, "travonel_classe"), securite],
                          client_max_size=1 << 16)
    app[CLE] = professeur
    app.on_response_prepare.append(entetes)
    app.on_startup.append(_au_demarrage)
    app.on_shutdown.append(_a_la_fermeture)
    app.router.add_get("/", index)
    app.router.add_get("/page/{chemin:.+}", page)
    app.router.add_get("/graphique/{chemin:.+}", graphique)
    app.router.add_get("/api/etat", etat)
    app.router.add_get("/api/flux", flux)
    app.router.add_post("/api/ramasser", ramasser)
    app.router.add_get("/api/postes/{poste}/essais/{ident}/export", exporter)
    app.router.add_post("/api/postes/{poste}/essais/{ident}/exploiter", exploiter)
    return app
