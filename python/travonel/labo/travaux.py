"""The server's side of the heavy work (processus_travail.py): a child process per
request, a few at a time, its output relayed to the client a chunk at a
time, killed when the client goes, when it takes too long, or when the
page cancels it."""

import asyncio
import contextlib
import functools
import json
import os
import signal
import sys
from pathlib import Path

from aiohttp import web

from .essais import mourir_avec
from .processus_travail import REFUS

__all__ = ["Travaux", "RefusTravail", "DELAI_CALCUL", "hors_delai"]

MORCEAU = 1 << 16


# The longest a calculated column or a fit may take before it is stopped
# (TRAVONEL_LABO_DELAI_CALCUL, in seconds, changes it).
def _delai_calcul():
    try:
        delai = float(os.environ.get("TRAVONEL_LABO_DELAI_CALCUL", "60"))
    except ValueError:
        delai = 60.0
    return delai if 0 < delai < 1e6 else 60.0


DELAI_CALCUL = _delai_calcul()


def hors_delai(quoi):
    """The page's sentence for a work stopped at DELAI_CALCUL: ``quoi``
    says what and how it stopped (« calcul trop long : arrêté »)."""
    return f"{quoi} après {DELAI_CALCUL:.0f} s"

# The package, for a child started from wherever the server runs.
RACINE = str(Path(__file__).resolve().parents[2])


class RefusTravail(Exception):
    """A work refused or stopped: its HTTP status and French sentence."""

    def __init__(self, statut, message):
        super().__init__(message)
        self.statut = statut


class Travail:
    def __init__(self, genre, processus):
        self.genre = genre
        self.processus = processus
        self.raison = None

    def arreter(self, raison):
        if self.processus.returncode is None:
            self.raison = self.raison or raison
            with contextlib.suppress(ProcessLookupError):
                self.processus.kill()


class Travaux:
    """The works under way; ``paralleles`` at most at once, the others wait."""

    def __init__(self, paralleles=2):
        self.paralleles = paralleles
        self._places = None
        self.en_cours = set()

    def _place(self):
        if self._places is None:
            self._places = asyncio.Semaphore(self.paralleles)
        return self._places

    def annuler(self, genre):
        """Stops every work of this kind; how many."""
        travaux = [t for t in self.en_cours if t.genre == genre]
        for t in travaux:
            t.arreter("annule")
        return len(travaux)

    def fermer(self):
        for t in list(self.en_cours):
            t.arreter("serveur")

    @contextlib.asynccontextmanager
    async def lancer(self, demande, delai=None, request=None):
        """The started work; killed on the way out whatever happened, and as
        soon as the client of ``request`` goes away (the server does not
        cancel a request whose client left)."""
        env = dict(os.environ)
        env["PYTHONPATH"] = RACINE + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
        # One thread of computation: the work must not take every core from the recorder.
        env.setdefault("OPENBLAS_NUM_THREADS", "1")
        env.setdefault("OMP_NUM_THREADS", "1")
        async with self._place():
            processus = await asyncio.create_subprocess_exec(
                sys.executable, "-m", "travonel.labo.processus_travail", stdin=asyncio.subprocess.PIPE,
                stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE, env=env,
                start_new_session=True,
                # A work outlives no server, even one killed.
                preexec_fn=functools.partial(mourir_avec, os.getpid(), signal.SIGKILL))
            travail = Travail(demande["travail"], processus)
            self.en_cours.add(travail)
            minuterie = veille = None
            if delai is not None:
                minuterie = asyncio.get_running_loop().call_later(delai, travail.arreter, "delai")
            if request is not None:
                veille = asyncio.ensure_future(_surveiller(request, travail))
            try:
                processus.stdin.write(json.dumps(demande, ensure_ascii=False).encode("utf-8"))
                with contextlib.suppress(ConnectionError):
                    await processus.stdin.drain()
                processus.stdin.close()
                yield travail
            finally:
                if minuterie is not None:
                    minuterie.cancel()
                if veille is not None:
                    veille.cancel()
                travail.arreter("fin")
                with contextlib.suppress(ProcessLookupError):
                    await processus.wait()
                self.en_cours.discard(travail)

    @staticmethod
    async def premier(travail, delai_texte=""):
        """The first chunk of the work's output; RefusTravail when it ended
        without one (its refusal, or why it was stopped)."""
        premier = await travail.processus.stdout.read(MORCEAU)
        if premier:
            return premier
        erreurs = await travail.processus.stderr.read()
        statut = await travail.processus.wait()
        raise _refus(travail, statut, erreurs, delai_texte)

    async def repondre(self, request, demande, type_, entetes=None, apres_premier=None, delai=None,
                       delai_texte=""):
        """Runs a work and relays its output as the answer, a chunk at a
        time (the client taking each before the next is read)."""
        async with self.lancer(demande, delai, request) as travail:
            premier = await self.premier(travail, delai_texte)
            if apres_premier is not None:
                apres_premier()
            reponse = web.StreamResponse(headers={"Content-Type": type_, **(entetes or {})})
            await reponse.prepare(request)
            await reponse.write(premier)
            while bloc := await travail.processus.stdout.read(MORCEAU):
                await reponse.write(bloc)
            await travail.processus.wait()
            await reponse.write_eof()
            return reponse

    async def resultat(self, demande, delai=None, delai_texte="", request=None):
        """Runs a work whose output is one small JSON object, and gives it."""
        async with self.lancer(demande, delai, request) as travail:
            sortie, erreurs = await travail.processus.communicate()
            if travail.processus.returncode != 0 or not sortie:
                raise _refus(travail, travail.processus.returncode, erreurs, delai_texte)
            return json.loads(sortie)


async def _surveiller(request, travail):
    while travail.processus.returncode is None:
        await asyncio.sleep(0.25)
        transport = request.transport
        if transport is None or transport.is_closing():
            travail.arreter("parti")
            return


def _refus(travail, statut, erreurs, delai_texte):
    if travail.raison == "annule":
        return RefusTravail(409, "calcul annulé à la demande de la page")
    if travail.raison == "delai":
        return RefusTravail(422, delai_texte or "calcul trop long : arrêté")
    if travail.raison == "parti":
        return RefusTravail(499, "la page ne l'attend plus : calcul abandonné")
    if travail.raison == "serveur":
        return RefusTravail(503, "le serveur s'arrête : calcul abandonné")
    if statut == REFUS:
        try:
            objet = json.loads(erreurs.decode("utf-8", "replace"))
            return RefusTravail(int(objet["statut"]), str(objet["erreur"]))
        except (ValueError, KeyError, TypeError):
            pass
    if statut is not None and statut < 0 and -statut == signal.SIGKILL:
        return RefusTravail(507, "le calcul a été tué (mémoire insuffisante ?) : essayez sur une partie de l'essai")
    texte = erreurs.decode("utf-8", "replace").strip().splitlines()
    if texte:
        print("travonel_labo : travail en échec :\n" + "\n".join(texte[-20:]), file=sys.stderr)
    return RefusTravail(500, "erreur interne du calcul : voyez le terminal de travonel_labo")

