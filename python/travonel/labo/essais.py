"""The runs: their files, and the acquisition program that records one.

A run is two files in the runs folder:

- ``ID.jsonl``: the JSON lines of ``travonel_acquisition -f json``, whole
  lines appended as they arrive, so that a server killed at any moment
  leaves a file that reads back;
- ``ID.json``: what the page adds (name, date, state, calculated columns),
  rewritten whole through a temporary file and a rename.

The server never touches the card: the program runs as a child in a
session of its own, and its output is read as it comes.
"""

import asyncio
import contextlib
import ctypes
import datetime
import errno
import fcntl
import functools
import json
import os
import re
import secrets
import signal
import subprocess
import sys
from pathlib import Path

from ..flux_enregistreur import decoder_morceau
from ..flux_enregistreur import lignes_entieres as _lignes_entieres

__all__ = ["IDENTIFIANT", "Depot", "Acquisition", "Abonnes", "lire_essai", "evenement",
           "DossierOccupe"]

IDENTIFIANT = re.compile(r"[0-9]{8}-[0-9]{6}-[0-9a-f]{6}")

ETATS_FINAUX = ("termine", "arrete", "erreur", "interrompu")

# Rows go out to the page at most this often; a row that arrives after a
# quiet spell goes at once.
PAS_ENVOI = 0.020
# After SIGINT the program completes its scan and writes its summary; these
# bound how long a stuck one is waited for before harder signals.
DELAI_SIGINT = 5.0
DELAI_SIGTERM = 2.0
# What is kept of the program's error output (its summary is a few lines).
ERREURS_MAX = 64 * 1024

MESSAGE_PORTS = (
    "La carte refuse l'accès à ses ports : le compte {compte} n'a pas le droit de s'en servir. "
    "Un administrateur l'ajoute au groupe travonel par la commande « adduser {compte} travonel » ; "
    "le droit vaut à la connexion suivante (fermez la session, puis relancez travonel_labo)."
)


class DossierOccupe(RuntimeError):
    """Another server already keeps its runs in this folder."""


def evenement(objet):
    """One Server-Sent Event, encoded once for every client."""
    return b"data: " + json.dumps(objet, ensure_ascii=False, separators=(",", ":"),
                                  allow_nan=False).encode("utf-8") + b"\n\n"


def maintenant():
    return datetime.datetime.now().astimezone().isoformat(timespec="seconds")


def _message_erreur_os(e, dossier):
    causes = {errno.ENOSPC: "disque plein", errno.EDQUOT: "quota du disque dépassé",
              errno.EFBIG: "fichier trop grand pour le système", errno.EROFS: "disque en lecture seule",
              errno.EACCES: "accès refusé", errno.EIO: "erreur d'entrée-sortie du disque"}
    cause = causes.get(e.errno) or e.strerror or str(e)
    return f"écriture impossible dans {dossier} ({cause}) : l'acquisition est arrêtée, les mesures déjà écrites sont gardées"


def _ecrire_tout(fd, octets):
    vue = memoryview(octets)
    while vue:
        n = os.write(fd, vue)
        vue = vue[n:]


def decoder_lignes(lignes, entete=None):
    """(entete, mesures, fronts) from JSON lines: a scan is [temps, v1, v2,
    ...], an edge [temps, entree, etat, avant], with its bound (avant: the
    last pass that still saw the old state, or None): the page shows it."""
    morceau = decoder_morceau(lignes, entete)
    return morceau.entete, morceau.mesures, morceau.fronts


def lire_essai(chemin, limite=None):
    """(entete, mesures, fronts) of a run's file, up to ``limite`` bytes."""
    with open(chemin, "rb") as f:
        octets = f.read() if limite is None else f.read(limite)
    return decoder_lignes(_lignes_entieres(octets))


def nouvel_identifiant():
    # Date first: names sort as the runs were made; a random tail makes two
    # runs of the same second distinct and an ID impossible to guess.
    return datetime.datetime.now().strftime("%Y%m%d-%H%M%S-") + secrets.token_hex(3)


class Depot:
    """The runs folder: one server at a time (a lock), fiches written whole."""

    def __init__(self, dossier):
        self.dossier = Path(dossier).expanduser()
        self.dossier.mkdir(parents=True, exist_ok=True, mode=0o700)
        self._verrou = open(self.dossier / ".verrou", "a")
        try:
            fcntl.flock(self._verrou, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            self._verrou.close()
            raise DossierOccupe(f"un autre travonel_labo se sert déjà du dossier {self.dossier} : "
                                "arrêtez-le, ou donnez un autre dossier (--dossier)") from None

    def fermer(self):
        if not self._verrou.closed:
            self._verrou.close()

    def chemin_lignes(self, ident):
        return self.dossier / f"{ident}.jsonl"

    def chemin_fiche(self, ident):
        return self.dossier / f"{ident}.json"

    def existe(self, ident):
        return bool(IDENTIFIANT.fullmatch(ident)) and self.chemin_fiche(ident).is_file()

    def lire_fiche(self, ident):
        with open(self.chemin_fiche(ident), encoding="utf-8") as f:
            fiche = json.load(f)
        if not isinstance(fiche, dict):
            raise ValueError(f"fiche illisible : {self.chemin_fiche(ident)}")
        fiche.setdefault("calculees", [])
        return fiche

    def ecrire_fiche(self, ident, fiche):
        chemin = self.chemin_fiche(ident)
        provisoire = chemin.with_name(f".{ident}.json.tmp")
        try:
            with open(provisoire, "w", encoding="utf-8") as f:
                json.dump(fiche, f, ensure_ascii=False, indent=1, allow_nan=False)
                f.flush()
                os.fsync(f.fileno())
            os.replace(provisoire, chemin)
        except BaseException:
            with contextlib.suppress(OSError):
                provisoire.unlink()
            raise

    def identifiants(self):
        return sorted((p.stem for p in self.dossier.glob("*.json") if IDENTIFIANT.fullmatch(p.stem)),
                      reverse=True)

    def supprimer(self, ident):
        for chemin in (self.chemin_lignes(ident), self.chemin_fiche(ident)):
            with contextlib.suppress(FileNotFoundError):
                chemin.unlink()

    def reparer(self):
        """Runs left "en_cours" by a server that died: cut a last line left
        half written, count what is there, mark them "interrompu"."""
        reparees = []
        for ident in self.identifiants():
            try:
                fiche = self.lire_fiche(ident)
            except (OSError, ValueError):
                continue
            if fiche.get("etat") != "en_cours":
                continue
            chemin = self.chemin_lignes(ident)
            entete, mesures, fronts = None, [], []
            if chemin.exists():
                with open(chemin, "r+b") as f:
                    octets = f.read()
                    fin = octets.rfind(b"\n") + 1
                    if fin != len(octets):
                        f.truncate(fin)
                entete, mesures, fronts = decoder_lignes(_lignes_entieres(octets))
            fiche.update(etat="interrompu", nombre=len(mesures) + len(fronts),
                         message="le serveur s'est arrêté pendant l'acquisition : les mesures écrites sont gardées")
            if entete is not None:
                fiche["colonnes"] = noms_colonnes(entete)
            self.ecrire_fiche(ident, fiche)
            reparees.append(ident)
        return reparees


def noms_colonnes(entete):
    return [c.get("nom") or c.get("entree") for c in entete.get("colonnes", []) if isinstance(c, dict)]


class Abonnes:
    """The clients of the live stream, each with its own queue of encoded
    events. A client that falls far behind is dropped: its browser
    reconnects and gets the run again from the start."""

    RETARD_MAX = 2000

    def __init__(self):
        self._files = set()

    def abonner(self):
        file = asyncio.Queue()
        self._files.add(file)
        return file

    def desabonner(self, file):
        self._files.discard(file)

    def envoyer(self, octets):
        for file in list(self._files):
            if file.qsize() > self.RETARD_MAX:
                self._files.discard(file)
                file.put_nowait(None)
            else:
                file.put_nowait(octets)

    def fermer(self):
        for file in list(self._files):
            file.put_nowait(None)
        self._files.clear()


# Loaded here, in the server: the child between fork and exec must not load
# libraries.
try:
    _PRCTL = ctypes.CDLL(None, use_errno=True).prctl
except (OSError, AttributeError):
    _PRCTL = None
_PR_SET_PDEATHSIG = 1


def _mourir_avec_le_parent(parent):
    # Runs in the child before exec: if the server dies, the program gets
    # SIGINT and ends as after Ctrl-C (its end actions run). A program with
    # file capabilities loses this at exec; it still ends at its next write
    # into the closed pipe.
    if _PRCTL is not None:
        _PRCTL(_PR_SET_PDEATHSIG, int(signal.SIGINT), 0, 0, 0)
        if os.getppid() != parent:   # the server died before the request
            os.kill(os.getpid(), signal.SIGINT)


class _Protocole(asyncio.SubprocessProtocol):
    def __init__(self, acquisition):
        self.acquisition = acquisition

    def connection_made(self, transport):
        # Known before the first row: rows may come before the start returns.
        self.acquisition._transport = transport

    def pipe_data_received(self, fd, data):
        if fd == 1:
            self.acquisition._recu(data)
        elif fd == 2:
            self.acquisition._erreurs_recues(data)

    def connection_lost(self, exc):
        self.acquisition._fin_du_programme()


class Acquisition:
    """One run being recorded: the child program, its file, its stream."""

    def __init__(self, depot, ident, fiche, argv, env, abonnes):
        self.depot = depot
        self.ident = ident
        self.fiche = fiche
        self.argv = [os.fspath(a) if not isinstance(a, bytes) else a for a in argv]
        self.env = env
        self.abonnes = abonnes
        self.entete = None
        self.nombre = 0
        self.octets = 0            # bytes of whole lines in the file
        self.octets_diffuses = 0   # of which already sent to the clients
        self.statut = None
        self.etat = "en_cours"
        self.message = ""
        self.bilan = ""
        self.resume = None         # the program's summary object, once written
        self._recus = bytearray()
        self._erreurs = bytearray()
        self._demande_arret = None
        self._echec = None
        self._dernier_envoi = -1.0
        self._reprise = None
        self._minuteries = []
        self._transport = None
        self._fd = None
        self._boucle = None
        self.fini = None
        self.signe = None
        self.pid = None
        self.classe = None         # the class's publisher, when the bench is part of one

    async def demarrer(self):
        self._boucle = asyncio.get_running_loop()
        self.fini = self._boucle.create_future()
        self._fd = os.open(self.depot.chemin_lignes(self.ident),
                           os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_APPEND | os.O_CLOEXEC, 0o644)
        self.signe = asyncio.Event()
        # Announced first: the program's rows may arrive as soon as it runs.
        self.abonnes.envoyer(self.evenement_attente())
        try:
            self._transport, _ = await self._boucle.subprocess_exec(
                lambda: _Protocole(self), *self.argv, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                start_new_session=True, preexec_fn=functools.partial(_mourir_avec_le_parent, os.getpid()))
        except BaseException as e:
            os.close(self._fd)
            self._fd = None
            self.abonnes.envoyer(evenement({"type": "fin", "id": self.ident, "etat": "erreur",
                                             "message": f"le programme d'acquisition n'a pas pu être lancé : {e}",
                                             "bilan": "", "nombre": 0}))
            raise
        self.pid = self._transport.get_pid()

    # -- reading --------------------------------------------------------

    def _recu(self, data):
        if self._echec is not None:
            return
        self._recus += data
        if self._reprise is not None:
            return
        attente = self._dernier_envoi + PAS_ENVOI - self._boucle.time()
        if attente <= 0:
            self._traiter()
        else:
            # Busy: let the pipe hold the rows until the next sending slot,
            # so that 1000 rows per second cost 50 wake-ups, not 1000.
            lecture = self._transport.get_pipe_transport(1)
            if lecture is not None:
                lecture.pause_reading()
            self._reprise = self._boucle.call_later(attente, self._reprendre)

    def _reprendre(self):
        self._reprise = None
        lecture = self._transport.get_pipe_transport(1) if self._transport else None
        if lecture is not None and self._echec is None:
            tube = lecture.get_extra_info("pipe")
            try:
                # What the pipe gathered meanwhile, without waiting.
                while True:
                    bloc = os.read(tube.fileno(), 1 << 16)
                    if not bloc:
                        break
                    self._recus += bloc
            except (BlockingIOError, OSError, ValueError):
                pass
        self._traiter()
        if lecture is not None:
            lecture.resume_reading()

    def _traiter(self):
        self._dernier_envoi = self._boucle.time()
        fin = self._recus.rfind(b"\n")
        if fin < 0 or self._echec is not None:
            return
        entieres = bytes(self._recus[: fin + 1])
        del self._recus[: fin + 1]
        try:
            _ecrire_tout(self._fd, entieres)
        except OSError as e:
            # Never leave half a line: cut the file back to its last whole row.
            with contextlib.suppress(OSError):
                os.ftruncate(self._fd, self.octets)
            self._echec = _message_erreur_os(e, self.depot.dossier)
            self._recus.clear()
            self._signaler(signal.SIGINT)
            self._escalader()
            return
        self.octets += len(entieres)
        morceau = decoder_morceau(entieres.splitlines(), self.entete)
        mesures, fronts = morceau.mesures, morceau.fronts
        # The summary, the program's last line, and its readings of the
        # trigger's input while it waits, which are never rows.
        if morceau.bilan is not None:
            self.resume = morceau.bilan
        if morceau.veilles:
            with contextlib.suppress(ValueError):
                self.abonnes.envoyer(evenement({"type": "veille", "id": self.ident, "veilles": morceau.veilles}))
        if self.entete is None:
            entete = morceau.entete
            if entete is not None:
                self.entete = entete
                self.signe.set()
                self.abonnes.envoyer(evenement({"type": "debut", "id": self.ident,
                                                 "nom": self.fiche.get("nom"), "entete": entete}))
                if self.classe is not None:
                    self.classe.debut(self.ident, self.fiche.get("nom"), entete, self.depot.chemin_lignes(self.ident))
        self.nombre += len(mesures) + len(fronts)
        if self.classe is not None and (mesures or fronts):
            self.classe.lignes(self.ident, mesures, [f[:3] for f in fronts], self.octets)
        if mesures:
            self.abonnes.envoyer(_evenement_sur(self.ident, "lignes", mesures))
        if fronts:
            self.abonnes.envoyer(_evenement_sur(self.ident, "fronts", fronts))
        self.octets_diffuses = self.octets

    def _erreurs_recues(self, data):
        if len(self._erreurs) < ERREURS_MAX:
            self._erreurs += data[: ERREURS_MAX - len(self._erreurs)]

    # -- stopping ---------------------------------------------------------

    def _signaler(self, signo):
        if self._transport is not None and self._transport.get_returncode() is None:
            with contextlib.suppress(ProcessLookupError):
                self._transport.send_signal(signo)

    def _escalader(self):
        if self._minuteries:
            return
        self._minuteries = [
            self._boucle.call_later(DELAI_SIGINT, self._signaler, signal.SIGTERM),
            self._boucle.call_later(DELAI_SIGINT + DELAI_SIGTERM, self._signaler, signal.SIGKILL),
        ]

    def arreter(self, raison="page"):
        """Ask the program to stop: SIGINT, as Ctrl-C, so that it completes
        the scan under way and writes everything; harder signals follow if
        it does not end."""
        if self.fini is None or self.fini.done():
            return
        if self._demande_arret is None:
            self._demande_arret = raison
        self._signaler(signal.SIGINT)
        self._escalader()

    def _fin_du_programme(self):
        if self.fini.done():
            return
        if self._reprise is not None:
            self._reprise.cancel()
            self._reprise = None
        for m in self._minuteries:
            m.cancel()
        if self._echec is None:
            self._traiter()   # the last whole rows; a line cut short is dropped
        os.close(self._fd)
        self._fd = None
        self.statut = self._transport.get_returncode()
        self._transport.close()
        erreurs = self._erreurs.decode("utf-8", "replace").strip()
        if self._echec is not None:
            self.etat, self.message, self.bilan = "erreur", self._echec, erreurs
        elif self.statut == 0 or (self._demande_arret and self.statut == -signal.SIGINT):
            self.etat = "arrete" if self._demande_arret else "termine"
            self.bilan = erreurs
            if self._demande_arret == "serveur":
                self.message = "le serveur s'est arrêté : l'acquisition a été arrêtée, tout ce qui était mesuré est gardé"
        else:
            self.etat = "erreur"
            self.message = expliquer_echec(erreurs, self.statut, self.resume)
            self.bilan = erreurs
        self.fiche.update(etat=self.etat, message=self.message, bilan=self.bilan, nombre=self.nombre,
                          statut=self.statut, fin=maintenant(), resume=self.resume)
        if self.entete is not None:
            self.fiche["colonnes"] = noms_colonnes(self.entete)
        try:
            self.depot.ecrire_fiche(self.ident, self.fiche)
        except OSError as e:
            print(f"travonel_labo : fiche de {self.ident} non écrite : {e}", file=sys.stderr)
        self.abonnes.envoyer(evenement({"type": "fin", "id": self.ident, "etat": self.etat,
                                         "message": self.message, "bilan": self.bilan,
                                         "resume": self.resume, "nombre": self.nombre}))
        if self.classe is not None:
            self.classe.fin(self.ident, self.etat, self.message, self.bilan, self.nombre)
        self.fini.set_result(self.etat)
        self.signe.set()

    def evenement_attente(self):
        """The run is starting: its name and what was asked (duration,
        count: the page shows progress from them)."""
        return evenement({"type": "attente", "id": self.ident, "nom": self.fiche.get("nom"),
                          "demande": self.fiche.get("demande")})

    def evenements_rattrapage(self, limite):
        """Read in a worker thread: debut, then the rows up to ``limite``."""
        entete, mesures, fronts = lire_essai(self.depot.chemin_lignes(self.ident), limite)
        sortie = [evenement({"type": "debut", "id": self.ident, "nom": self.fiche.get("nom"),
                             "entete": entete if entete is not None else self.entete})]
        for i in range(0, len(mesures), 20000):
            sortie.append(_evenement_sur(self.ident, "lignes", mesures[i:i + 20000]))
        for i in range(0, len(fronts), 20000):
            sortie.append(_evenement_sur(self.ident, "fronts", fronts[i:i + 20000]))
        return sortie


def _evenement_sur(ident, genre, lignes):
    try:
        return evenement({"type": genre, "id": ident, genre: lignes})
    except ValueError:
        # A NaN would break the page's JSON: the program writes null, but be sure.
        propres = [[None if isinstance(v, float) and v != v else v for v in l] for l in lignes]
        return evenement({"type": genre, "id": ident, genre: propres})


def message_programme(erreurs):
    """The program's own message says it best: without its name in front,
    nor the hint about --help, which a page has no use for."""
    lignes = [l.removeprefix("travonel_acquisition : ") for l in erreurs.splitlines()
              if l.strip() and not l.startswith("Essayez « travonel_acquisition")]
    return "\n".join(lignes) or erreurs


def expliquer_echec(erreurs, statut, bilan=None):
    """What the page says when the program failed: for refused ports, what
    to do about it; else the program's own message. The kind of failure is
    the summary's word, never guessed from the wording."""
    bilan = bilan if isinstance(bilan, dict) else {}
    if bilan.get("genre") == "ports_refuses":
        import getpass

        try:
            compte = getpass.getuser()
        except Exception:
            compte = "NOM"
        return MESSAGE_PORTS.format(compte=compte)
    if bilan.get("fin") == "echec" and isinstance(bilan.get("message"), str) and bilan["message"]:
        return bilan["message"]
    if statut in (1, 2) and erreurs:
        return message_programme(erreurs)
    if statut is not None and statut < 0:
        nom = signal.Signals(-statut).name if -statut in signal.valid_signals() else str(-statut)
        debut = f"le programme d'acquisition a été tué ({nom})"
    else:
        debut = f"le programme d'acquisition a échoué (statut {statut})"
    return f"{debut} : {erreurs}" if erreurs else debut
