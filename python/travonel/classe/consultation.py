"""What the teacher's page reads: the page itself (with the lab page's
number modules), the room's state, and the room live as Server-Sent
Events: the overview, thinned to a few points per bench and batch; one
bench in full when it is opened."""

import asyncio
import contextlib
import os
from pathlib import Path

from ..flux_evenements import LIGNE_RETRY, evenement, ouvrir_flux, relayer
from ..labo import ressources
from ..labo.reponses import refus, reponse_json
from ..labo.statique import fichier_sous, statique
from .professeur import professeur_de
from .reception import morceaux_recus

__all__ = ["index", "page", "etat", "flux"]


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
    return reponse_json(professeur_de(request).instantane())


async def flux(request):
    prof = professeur_de(request)
    poste = request.query.get("poste")
    if poste is not None and poste not in prof.reception.courants:
        return refus(404, f"poste inconnu : {poste!r}")
    reponse, _ = await ouvrir_flux(request)
    file = asyncio.Queue()
    prof.abonnes[file] = poste
    try:
        await reponse.write(LIGNE_RETRY)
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
        await relayer(reponse, file)
    except (ConnectionResetError, ConnectionError):
        pass
    finally:
        prof.abonnes.pop(file, None)
    return reponse
