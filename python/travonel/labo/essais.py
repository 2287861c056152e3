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
import os
import re
import secrets
import signal
import select
import subprocess
import sys
import threading
import time
from pathlib import Path

from ..ecriture import ecrire_tout, remplacer_json
from ..fiche import lire_fiche as lire_fiche_chemin
from ..fin_enregistreur import actions_manquantes, arreter_async, rattraper_actions_fin, texte_rattrapage
from ..flux_enregistreur import decoder_morceau, lire_essai
from ..flux_evenements import evenement
from .copie_directe import CopieDirecte, effacer_morceaux
from .lecture import compter, morceaux

__all__ = ["IDENTIFIANT", "Depot", "Acquisition", "lire_essai",
           "DossierOccupe", "mourir_avec"]

IDENTIFIANT = re.compile(r"[0-9]{8}-[0-9]{6}-[0-9a-f]{6}")

ETATS_FINAUX = ("termine", "arrete", "erreur", "interrompu")

# Rows go out to the page at most this often; a row that arrives after a
# quiet spell goes at once.
PAS_ENVOI = 0.020
# What is kept of the program's error output (its summary is a few lines).
ERREURS_MAX = 64 * 1024

MESSAGE_PORTS = (
    "La carte refuse l'accès à ses ports : le compte {compte} n'a pas le droit de s'en servir. "
    "Un administrateur l'ajoute au groupe travonel par la commande « adduser {compte} travonel » ; "
    "le droit vaut à la connexion suivante (fermez la session, puis relancez travonel_labo)."
)


class DossierOccupe(RuntimeError):
    """Another server already keeps its runs in this folder."""


def maintenant():
    return datetime.datetime.now().astimezone().isoformat(timespec="seconds")


CAUSES_OS = {errno.ENOSPC: "disque plein", errno.EDQUOT: "quota du disque dépassé",
             errno.EFBIG: "fichier trop grand pour le système", errno.EROFS: "disque en lecture seule",
             errno.EACCES: "accès refusé", errno.EPERM: "opération non permise",
             errno.EIO: "erreur d'entrée-sortie du disque", errno.ENOENT: "fichier introuvable",
             errno.ENAMETOOLONG: "nom trop long", errno.EMFILE: "trop de fichiers ouverts",
             errno.ENOMEM: "mémoire insuffisante"}


def cause_os(e):
    return CAUSES_OS.get(e.errno, f"erreur système {e.errno}" if e.errno else "erreur système")


def conseil_disque(dossier):
    """What to free when the runs' disk is full."""
    return (f"le disque du dossier des essais ({dossier}) est plein : supprimez des essais dont vous n'avez "
            "plus besoin (exportez-les d'abord) ou d'autres fichiers de ce disque, puis réessayez")


def cause_erreur_os(e, dossier):
    """The French sentence of a failure of the runs folder's disk."""
    if e.errno in (errno.ENOSPC, errno.EDQUOT):
        return conseil_disque(dossier)
    return f"écriture impossible dans {dossier} ({cause_os(e)})"


def _message_erreur_os(e, dossier):
    if e.errno in (errno.ENOSPC, errno.EDQUOT):
        return (f"écriture impossible : {conseil_disque(dossier)}. L'acquisition est arrêtée, "
                "les mesures déjà écrites sont gardées")
    return (f"écriture impossible dans {dossier} ({cause_os(e)}) : l'acquisition est arrêtée, "
            "les mesures déjà écrites sont gardées")


def nouvel_identifiant():
    # Date first: names sort as the runs were made; a random tail makes two
    # runs of the same second distinct and an ID impossible to guess.
    return datetime.datetime.now().strftime("%Y%m%d-%H%M%S-") + secrets.token_hex(3)


# Below this, the runs' disk is said to be full: a run of a few seconds
# would not fit.
DISQUE_PRESQUE_PLEIN = 1 << 20


class Depot:
    """The runs folder: one server at a time (a lock), fiches written whole."""

    # Kept free for a run's last record: a run that fills the disk still
    # writes how it ended.
    RESERVE = 64 * 1024

    def __init__(self, dossier):
        self.dossier = Path(dossier).expanduser()
        # Records that the disk refused: what the server knows is still said.
        self._en_memoire = {}
        self.dossier.mkdir(parents=True, exist_ok=True, mode=0o700)
        self._verrou = open(self.dossier / ".verrou", "a")
        try:
            fcntl.flock(self._verrou, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            self._verrou.close()
            raise DossierOccupe(f"un autre travonel_labo se sert déjà du dossier {self.dossier} : "
                                "arrêtez-le, ou donnez un autre dossier (--dossier)") from None
        # One descriptor held back for a run's last record: a process that
        # has no other left still writes how its run ended.
        self._descripteur_reserve = os.open(os.devnull, os.O_RDONLY | os.O_CLOEXEC)

    def fermer(self):
        if not self._verrou.closed:
            self._verrou.close()
        if self._descripteur_reserve is not None:
            os.close(self._descripteur_reserve)
            self._descripteur_reserve = None

    def chemin_lignes(self, ident):
        return self.dossier / f"{ident}.jsonl"

    def chemin_fiche(self, ident):
        return self.dossier / f"{ident}.json"

    def existe(self, ident):
        return bool(IDENTIFIANT.fullmatch(ident)) and self.chemin_fiche(ident).is_file()

    def lire_fiche(self, ident):
        if ident in self._en_memoire:
            return dict(self._en_memoire[ident])
        fiche = lire_fiche_chemin(self.chemin_fiche(ident))
        fiche.setdefault("calculees", [])
        return fiche

    def ecrire_fiche(self, ident, fiche, derniere=False):
        """Writes a run's record whole, or leaves the last one written: a
        full disk keeps the previous state. ``derniere``: the run's last
        record, for which the reserve is given up when the disk is full;
        if even that fails, the record is kept in memory (and the error
        raised)."""
        try:
            self._ecrire(ident, fiche)
        except OSError as e:
            if not derniere:
                raise
            if e.errno in (errno.ENOSPC, errno.EDQUOT) and self.liberer(ident):
                with contextlib.suppress(OSError):
                    self._ecrire(ident, fiche)
                    self._en_memoire.pop(ident, None)
                    return
            if e.errno in (errno.EMFILE, errno.ENFILE) and self._descripteur_reserve is not None:
                # Run in the server's one thread: nothing takes the freed
                # descriptor before the record does.
                os.close(self._descripteur_reserve)
                self._descripteur_reserve = None
                try:
                    with contextlib.suppress(OSError):
                        self._ecrire(ident, fiche)
                        self._en_memoire.pop(ident, None)
                        self.liberer(ident)
                        return
                finally:
                    with contextlib.suppress(OSError):
                        self._descripteur_reserve = os.open(os.devnull, os.O_RDONLY | os.O_CLOEXEC)
            self._en_memoire[ident] = dict(fiche)
            raise
        self._en_memoire.pop(ident, None)
        if derniere:
            self.liberer(ident)

    def _ecrire(self, ident, fiche):
        remplacer_json(self.chemin_fiche(ident), fiche)

    def _chemin_reserve(self, ident):
        return self.dossier / f".{ident}.reserve"

    def reserver(self, ident):
        """Sets aside room for the run's last record. A disk without that
        room raises its OSError (ENOSPC, EDQUOT), nothing left behind: a run
        that could not even say how it ended is not begun. Any other failure
        leaves the run without a reserve (best effort)."""
        chemin = self._chemin_reserve(ident)
        try:
            fd = os.open(chemin, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
            try:
                try:
                    os.posix_fallocate(fd, 0, self.RESERVE)
                except OSError as e:
                    if e.errno in (errno.ENOSPC, errno.EDQUOT):
                        raise
                    # No fallocate here: real blocks, written.
                    ecrire_tout(fd, bytes(self.RESERVE))
            finally:
                os.close(fd)
        except OSError as e:
            if e.errno in (errno.ENOSPC, errno.EDQUOT):
                self.liberer(ident)
                raise

    def disque_plein(self):
        """Less room than a run needs to begin, its reserve and a few
        seconds of rows (1 MiB, or an eighth of a small disk): the page says
        the disk is full, and a start is refused."""
        libre, total = self.espace_libre()
        return libre is not None and libre < self.RESERVE + min(DISQUE_PRESQUE_PLEIN, total // 8)

    def liberer(self, ident):
        try:
            self._chemin_reserve(ident).unlink()
            return True
        except OSError:
            return False

    def espace_libre(self):
        """(free, total) bytes for this user in the runs folder, or (None, None)."""
        try:
            stat = os.statvfs(self.dossier)
        except OSError:
            return None, None
        return stat.f_bavail * stat.f_frsize, stat.f_blocks * stat.f_frsize

    def identifiants(self):
        return sorted((p.stem for p in self.dossier.glob("*.json") if IDENTIFIANT.fullmatch(p.stem)),
                      reverse=True)

    def supprimer(self, ident):
        self._en_memoire.pop(ident, None)
        # The columns' binary copy goes with the run.
        for chemin in (self.chemin_lignes(ident), self.chemin_fiche(ident), self._chemin_reserve(ident),
                       self.dossier / f"{ident}.colonnes"):
            with contextlib.suppress(FileNotFoundError):
                chemin.unlink()
        effacer_morceaux(self.chemin_lignes(ident))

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
            # The binary copy begun meanwhile: made from the file when opened.
            effacer_morceaux(chemin)
            entete, nombre, bilan = None, 0, None
            if chemin.exists():
                with contextlib.suppress(OSError):
                    entete, nombre, octets, bilan = compter(chemin)
                    if octets != chemin.stat().st_size:
                        os.truncate(chemin, octets)
            fiche.update(etat="interrompu", nombre=nombre, resume=bilan,
                         message="le serveur s'est arrêté pendant l'acquisition : les mesures écrites sont gardées")
            if entete is not None:
                fiche["colonnes"] = noms_colonnes(entete)
            with contextlib.suppress(OSError):
                # A full disk: said in memory until it can be written.
                self.ecrire_fiche(ident, fiche, derniere=True)
            reparees.append(ident)
        return reparees


def noms_colonnes(entete):
    return [c.get("nom") or c.get("entree") for c in entete.get("colonnes", []) if isinstance(c, dict)]


# Loaded here, in the server: the child between fork and exec must not load
# libraries.
try:
    _PRCTL = ctypes.CDLL(None, use_errno=True).prctl
except (OSError, AttributeError):
    _PRCTL = None
_PR_SET_PDEATHSIG = 1
# A bigger pipe: the program never waits on its output, even when the
# reader is slow to get the processor for a moment.
_F_SETPIPE_SZ = 1031
TUBE = 1 << 20


def mourir_avec(parent, signo):
    """Runs in a child before exec: the child gets ``signo`` when the server
    (``parent``) dies, even killed, or at once if it already has."""
    if _PRCTL is not None:
        _PRCTL(_PR_SET_PDEATHSIG, int(signo), 0, 0, 0)
        if os.getppid() != parent:   # the server died before the request
            os.kill(os.getpid(), signo)


class Acquisition:
    """One run being recorded: the child program, its file, its stream.

    The program's output is read by a thread of its own, which appends the
    whole lines to the run's file and encodes the events; the server's loop
    only hands them to the clients. However busy the loop is (clients
    catching up, a run opened or exported), the pipe is read and the program
    never waits on its output.
    """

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
        self.rattrapees = []       # end actions done for the program
        self._erreurs = bytearray()
        self._entete_lue = None
        self._demande_arret = None
        self._echec = None
        self._arret = None
        self._processus = None
        self._fd = None
        self._boucle = None
        self.fini = None
        self.signe = None
        self.pid = None
        self.classe = None         # the class's publisher, when the bench is part of one
        # The run's binary copy, made as it is recorded: opened at its end
        # without parsing its JSON lines.
        self.copie = CopieDirecte(depot.chemin_lignes(ident))

    async def demarrer(self):
        self._boucle = asyncio.get_running_loop()
        self.fini = self._boucle.create_future()
        self._fd = os.open(self.depot.chemin_lignes(self.ident),
                           os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_APPEND | os.O_CLOEXEC, 0o644)
        self.signe = asyncio.Event()
        # Announced first: the program's rows may arrive as soon as it runs.
        self.abonnes.envoyer(self.evenement_attente())
        try:
            self._processus = subprocess.Popen(
                self.argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=self.env, start_new_session=True,
                # If the server dies, the program gets SIGINT and ends as
                # after Ctrl-C (its end actions run). A program with file
                # capabilities loses this at exec; it still ends at its next
                # write into the closed pipe.
                preexec_fn=functools.partial(mourir_avec, os.getpid(), signal.SIGINT))
        except BaseException as e:
            os.close(self._fd)
            self._fd = None
            self.abonnes.envoyer(evenement({"type": "fin", "id": self.ident, "etat": "erreur",
                                             "message": f"le programme d'acquisition n'a pas pu être lancé : {e}",
                                             "bilan": "", "nombre": 0}))
            raise
        self.pid = self._processus.pid
        with contextlib.suppress(OSError):
            fcntl.fcntl(self._processus.stdout.fileno(), _F_SETPIPE_SZ, TUBE)
        erreurs = threading.Thread(target=self._lire_erreurs, name=f"erreurs-{self.ident}", daemon=True)
        lecteur = threading.Thread(target=self._lire, args=(erreurs,), name=f"lecteur-{self.ident}", daemon=True)
        erreurs.start()
        lecteur.start()

    # -- reading, in the reader thread ----------------------------------

    def _lire(self, erreurs):
        fd = self._processus.stdout.fileno()
        tampon = bytearray()
        dernier = -1.0
        fin = False
        try:
            while not fin:
                bloc = self._bloc(fd)
                fin = not bloc
                tampon += bloc
                attente = dernier + PAS_ENVOI - time.monotonic()
                if not fin and attente > 0:
                    # Busy: the pipe holds the rows until the next sending
                    # slot, so that 1000 rows per second cost 50 wake-ups.
                    time.sleep(attente)
                    while not fin and select.select([fd], [], [], 0)[0]:
                        bloc = self._bloc(fd)
                        fin = not bloc
                        tampon += bloc
                dernier = time.monotonic()
                self._traiter(tampon)
        finally:
            self._processus.stdout.close()
            erreurs.join()
            statut = self._processus.wait()
            with contextlib.suppress(RuntimeError):   # the loop is closed: the server is gone
                self._boucle.call_soon_threadsafe(self._fin_du_programme, statut)

    @staticmethod
    def _bloc(fd):
        while True:
            try:
                return os.read(fd, 1 << 16)
            except InterruptedError:
                continue
            except OSError:
                return b""

    def _lire_erreurs(self):
        with self._processus.stderr as f:
            for bloc in iter(lambda: f.read1(1 << 14), b""):
                if len(self._erreurs) < ERREURS_MAX:
                    self._erreurs += bloc[: ERREURS_MAX - len(self._erreurs)]

    def _traiter(self, tampon):
        fin = tampon.rfind(b"\n")
        if fin < 0 or self._echec is not None:
            if self._echec is not None:
                tampon.clear()
            return
        entieres = bytes(tampon[: fin + 1])
        del tampon[: fin + 1]
        try:
            ecrire_tout(self._fd, entieres)
        except OSError as e:
            # Never leave half a line: cut the file back to its last whole row.
            with contextlib.suppress(OSError):
                os.ftruncate(self._fd, self.octets)
            self._echec = _message_erreur_os(e, self.depot.dossier)
            tampon.clear()
            self._boucle.call_soon_threadsafe(self.arreter, "disque")
            return
        self.octets += len(entieres)
        # The thread's own knowledge of the header: the loop learns it later.
        morceau = decoder_morceau(entieres.splitlines(), self._entete_lue)
        evenements, debut = [], None
        if morceau.veilles:
            with contextlib.suppress(ValueError):
                evenements.append(evenement({"type": "veille", "id": self.ident, "veilles": morceau.veilles}))
        if self._entete_lue is None and morceau.entete is not None:
            debut = self._entete_lue = morceau.entete
            evenements.append(evenement({"type": "debut", "id": self.ident, "nom": self.fiche.get("nom"),
                                          "entete": debut}))
        self.copie.ajouter(self._entete_lue, morceau.mesures, morceau.douteuses)
        if morceau.mesures:
            evenements.append(_evenement_sur(self.ident, "lignes", morceau.mesures, morceau.douteuses))
        if morceau.fronts:
            evenements.append(_evenement_sur(self.ident, "fronts", morceau.fronts))
        self._boucle.call_soon_threadsafe(self._publier, evenements, self.octets, morceau.mesures, morceau.fronts,
                                          debut, morceau.bilan)

    # -- in the server's loop ----------------------------------------------

    def _publier(self, evenements, octets, mesures, fronts, debut, bilan):
        if debut is not None:
            self.entete = debut
            self.signe.set()
            if self.classe is not None:
                self.classe.debut(self.ident, self.fiche.get("nom"), debut, self.depot.chemin_lignes(self.ident))
        if bilan is not None:
            self.resume = bilan
        self.nombre += len(mesures) + len(fronts)
        for e in evenements:
            self.abonnes.envoyer(e)
        if self.classe is not None and (mesures or fronts):
            self.classe.lignes(self.ident, mesures, fronts, octets)
        # A client that subscribes from now on reads the file up to here.
        self.octets_diffuses = octets

    # -- stopping ---------------------------------------------------------

    def _signaler(self, signo):
        if self._processus is not None and self._processus.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                self._processus.send_signal(signo)

    def arreter(self, raison="page"):
        """Ask the program to stop: SIGINT, as Ctrl-C, so that it completes
        the scan under way, writes everything and does its end actions;
        harder signals follow if it does not end (its end actions are then
        done for it)."""
        if self.fini is None or self.fini.done():
            return
        if self._demande_arret is None:
            self._demande_arret = raison
        if self._arret is None:
            self._arret = asyncio.ensure_future(arreter_async(self._signaler, asyncio.shield(self.fini)))

    def _fin_du_programme(self, statut):
        if self.fini.done() or self._fd is None:
            return
        os.close(self._fd)
        self._fd = None
        self.statut = statut
        tache = asyncio.ensure_future(self._finir())
        tache.add_done_callback(lambda t: t.cancelled() or t.exception() and
                                print(f"travonel_labo : fin de {self.ident} : {t.exception()!r}", file=sys.stderr))

    async def _finir(self):
        erreurs = self._erreurs.decode("utf-8", "replace").strip()
        # The end actions that the summary does not confirm (a program
        # killed, or dead by itself) are done now, with the one-shot program.
        if actions_manquantes(self.argv, self.resume, self.statut):
            self.rattrapees = await asyncio.get_running_loop().run_in_executor(
                None, functools.partial(rattraper_actions_fin, self.argv, self.resume, self.env,
                                        self.statut, avertir=False))
        arrete = self._demande_arret in ("page", "serveur")
        fin_programme = (self.resume or {}).get("fin")
        if self._echec is not None:
            self.etat, self.message, self.bilan = "erreur", self._echec, erreurs
        elif fin_programme == "echec" or (fin_programme is None and not (
                self.statut == 0 or (arrete and self.statut == -signal.SIGINT))):
            self.etat = "erreur"
            self.message = expliquer_echec(erreurs, self.statut, self.resume)
            self.bilan = erreurs
        else:
            self.etat = "arrete" if arrete else "termine"
            self.bilan = erreurs
            if self._demande_arret == "serveur":
                self.message = "le serveur s'est arrêté : l'acquisition a été arrêtée, tout ce qui était mesuré est gardé"
        if self.rattrapees:
            phrase = texte_rattrapage(self.rattrapees)
            self.message = f"{self.message} ; {phrase}" if self.message else phrase
        self.fiche.update(etat=self.etat, message=self.message, bilan=self.bilan, nombre=self.nombre,
                          statut=self.statut, fin=maintenant(), resume=self.resume,
                          actions_fin_rattrapees=self.rattrapees)
        if self.entete is not None:
            self.fiche["colonnes"] = noms_colonnes(self.entete)
        # Before the run is said to be over: the pages open it at once.
        await asyncio.get_running_loop().run_in_executor(None, self.copie.terminer, self.fiche)
        try:
            self.depot.ecrire_fiche(self.ident, self.fiche, derniere=True)
        except OSError as e:
            print(f"travonel_labo : fiche de {self.ident} non écrite ({cause_os(e)}) : "
                  "son état est gardé en mémoire jusqu'à l'arrêt du serveur", file=sys.stderr)
        self.abonnes.envoyer(evenement({"type": "fin", "id": self.ident, "etat": self.etat,
                                         "message": self.message, "bilan": self.bilan,
                                         "resume": self.resume, "actions_fin_rattrapees": self.rattrapees,
                                         "nombre": self.nombre}))
        if self.classe is not None:
            self.classe.fin(self.ident, self.etat, self.message, self.bilan, self.nombre)
        self.fini.set_result(self.etat)
        self.signe.set()

    def evenement_attente(self):
        """The run is starting: its name and what was asked (duration,
        count: the page shows progress from them)."""
        return evenement({"type": "attente", "id": self.ident, "nom": self.fiche.get("nom"),
                          "demande": self.fiche.get("demande")})

    def evenement_debut(self, entete):
        return evenement({"type": "debut", "id": self.ident, "nom": self.fiche.get("nom"), "entete": entete})


def evenements_rattrapage(ident, chemin, limite, entete=None):
    """A late client's catch-up, chunk by chunk (each item the encoded
    events of one chunk of the run's file, up to ``limite`` bytes): read in
    a worker thread one chunk at a time, so that a client holds one chunk."""
    for morceau in morceaux(chemin, limite, entete):
        sortie = []
        if morceau.mesures:
            sortie.append(_evenement_sur(ident, "lignes", morceau.mesures, morceau.douteuses))
        if morceau.fronts:
            sortie.append(_evenement_sur(ident, "fronts", morceau.fronts))
        if sortie:
            yield b"".join(sortie)


def _evenement_sur(ident, genre, lignes, douteuses=()):
    # douteuses: the indexes in lignes of the scans marked doubtful.
    plus = {"douteuses": list(douteuses)} if douteuses else {}
    try:
        return evenement({"type": genre, "id": ident, genre: lignes, **plus})
    except ValueError:
        # A NaN would break the page's JSON: the program writes null, but be sure.
        propres = [[None if isinstance(v, float) and v != v else v for v in l] for l in lignes]
        return evenement({"type": genre, "id": ident, genre: propres, **plus})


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
