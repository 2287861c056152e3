"""« Exploiter »: one bench's run opened in the lab page, with all its tools.

The teacher's server copies the run, as it holds it, into a runs folder of
its own laid out as the lab server's (``ID.jsonl`` as the recorder writes
it, ``ID.json`` its record), and serves that folder with a lab server child
(``travonel_labo --sans-carte``): on loopback, its own secret address, no
card reachable, dying with the teacher's server. The page's tools are the
lab page's own; nothing of them is written twice.
"""

import asyncio
import contextlib
import datetime
import os
import re
import signal
import sys
from pathlib import Path

from ..demarrage import privilegie
from ..ecriture import remplacer, remplacer_json
from ..fiche import FicheIllisible, lire_fiche
from ..labo.essais import ETATS_FINAUX, mourir_avec, noms_colonnes
from .ramassage import lignes_jsonl
from .reception import objets_recus

__all__ = ["preparer", "ServeurExploitation", "PasEncoreDeDonnees"]

ADRESSE = re.compile(r"(http://127\.0\.0\.1:[0-9]+/\?jeton=[A-Za-z0-9_-]+)")
DEMARRAGE_MAX = 30.0
ARRET_MAX = 5.0
# What the lab page adds to a record (its calculations, fits, constants...)
# is kept when the teacher refreshes the copy: only these keys are the bench's.
CLES_DU_POSTE = ("nom", "date", "etat", "message", "bilan", "nombre", "resume", "colonnes", "poste", "carte")


class PasEncoreDeDonnees(ValueError):
    """The run's header has not arrived: nothing to look at yet."""


def _en_partie(nombre):
    quand = datetime.datetime.now().strftime("%H:%M:%S")
    return (f"reçu en partie : le poste mesurait encore ({nombre} lignes reçues à {quand}) ; "
            "cliquez de nouveau « Exploiter » au poste du professeur pour compléter")


def _entete_et_genre(chemin):
    """The header and the kind of rows (the first batch's), read no further."""
    entete = None
    for objet in objets_recus(chemin):
        if entete is None and isinstance(objet.get("colonnes"), list):
            entete = objet
        for g in ("mesures", "fronts"):
            if isinstance(objet.get(g), list):
                return entete, g
    return entete, "mesures"


class _Rangees:
    """The first ``nombre`` rows of a received run, read as they are written
    out: memory holds a batch, whatever the run's length."""

    def __init__(self, chemin, genre, nombre):
        self.chemin, self.genre, self.nombre = chemin, genre, nombre
        self.lues = 0

    def __iter__(self):
        for objet in objets_recus(self.chemin):
            lot = objet.get(self.genre)
            if not isinstance(lot, list):
                continue
            for r in lot:
                if self.lues >= self.nombre:
                    return
                self.lues += 1
                yield r


def preparer(essai, destination):
    """Writes ``essai`` (a snapshot of a reception.EssaiRecu) into
    ``destination`` as the lab server keeps a run; gives (rows, partial).
    Runs in a worker thread, reading the file the reception appends to."""
    nombre = essai.suivante
    fin = essai.fin
    entete, genre = _entete_et_genre(essai.chemin) if essai.chemin.exists() else (None, None)
    if entete is None:
        raise PasEncoreDeDonnees("cet essai n'a encore rien envoyé : réessayez dans un instant")
    destination = Path(destination)
    lignes = destination / f"{essai.ident}.jsonl"
    fiche_chemin = destination / f"{essai.ident}.json"
    try:
        ancienne = lire_fiche(fiche_chemin)
    except (OSError, FicheIllisible):
        ancienne = {}
    if ancienne and ancienne.get("poste") not in (None, essai.poste):
        raise ValueError(f"l'essai {essai.ident} d'un autre poste ({ancienne.get('poste')}) est déjà là")
    # The rows the reception held when asked: one appended since waits for the next refresh.
    rangees = _Rangees(essai.chemin, genre, nombre)
    # Each file whole, by a rename: the lab server never reads one half written.
    remplacer(lignes, lambda f: f.writelines(lignes_jsonl(entete, genre, rangees)))
    partiel = fin is None
    if partiel:
        etat, message = "partiel", _en_partie(rangees.lues)
    else:
        etat = fin.get("etat") if fin.get("etat") in ETATS_FINAUX else "erreur"
        message = fin.get("message") or ""
    fiche = {k: v for k, v in ancienne.items() if k not in CLES_DU_POSTE}
    fiche.setdefault("calculees", [])
    fiche.update(nom=f"{essai.poste} — {essai.nom or essai.ident}",
                 date=entete.get("date") or ancienne.get("date")
                 or datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
                 etat=etat, message=message, bilan=(fin or {}).get("bilan") or "", nombre=rangees.lues,
                 resume=(fin or {}).get("resume"), colonnes=noms_colonnes(entete), poste=essai.poste,
                 carte="aucune")
    remplacer_json(fiche_chemin, fiche)
    return rangees.lues, partiel


class ServeurExploitation:
    """The lab server child on the teacher's copies: started at the first
    « Exploiter », then reused; stopped with the teacher's server."""

    def __init__(self, dossier):
        self.dossier = Path(dossier)
        self.processus = None
        self.adresse = None
        self._verrou = asyncio.Lock()
        self._lecteurs = []
        self._derniere_erreur = ""

    async def adresse_prete(self):
        async with self._verrou:
            if self.processus is not None and self.processus.returncode is None and self.adresse:
                return self.adresse
            await self._demarrer()
            return self.adresse

    async def _demarrer(self):
        self.adresse = None
        self._derniere_erreur = ""
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            p for p in (str(Path(__file__).resolve().parents[2]), os.environ.get("PYTHONPATH")) if p))
        parent = os.getpid()
        commande = [sys.executable, "-m", "travonel.labo", "--sans-carte", "--sans-navigateur", "--port", "0",
                    "--dossier", os.fspath(self.dossier)]
        if privilegie():
            # This server was allowed to (its own --root): the child, which reaches no card, too.
            commande.append("--root")
        self.processus = p = await asyncio.create_subprocess_exec(
            *commande, stdin=asyncio.subprocess.DEVNULL,
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE, env=env,
            preexec_fn=lambda: mourir_avec(parent, signal.SIGTERM))
        self._lecteurs = [asyncio.ensure_future(self._relayer(p.stderr))]
        try:
            adresse = await asyncio.wait_for(self._lire_adresse(p.stdout), DEMARRAGE_MAX)
        except asyncio.TimeoutError:
            adresse = None
        if adresse is None:
            await self.arreter()
            raise RuntimeError("le serveur d'exploitation n'a pas démarré"
                               + (f" ({self._derniere_erreur})" if self._derniere_erreur else ""))
        self.adresse = adresse
        # Its later lines are read too: a full pipe would stop it.
        self._lecteurs.append(asyncio.ensure_future(self._relayer(p.stdout, montrer=False)))

    @staticmethod
    async def _lire_adresse(flux):
        while True:
            ligne = await flux.readline()
            if not ligne:
                return None
            m = ADRESSE.search(ligne.decode("utf-8", "replace"))
            if m:
                return m.group(1)

    async def _relayer(self, flux, montrer=True):
        """The child's messages go to the teacher's terminal; the last is kept
        to say why it did not start."""
        while ligne := await flux.readline():
            texte = ligne.decode("utf-8", "replace").rstrip()
            if montrer and texte:
                self._derniere_erreur = texte.removeprefix("travonel_labo : ")
                print(texte, file=sys.stderr, flush=True)

    async def arreter(self):
        p = self.processus
        if p is not None and p.returncode is None:
            with contextlib.suppress(ProcessLookupError):
                p.terminate()
            try:
                await asyncio.wait_for(p.wait(), ARRET_MAX)
            except asyncio.TimeoutError:
                with contextlib.suppress(ProcessLookupError):
                    p.kill()
                await p.wait()
        for tache in self._lecteurs:
            tache.cancel()
        self._lecteurs = []
        self.adresse = None
