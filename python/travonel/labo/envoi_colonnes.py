"""A finished run's binary copy sent by the server itself.

When the copy is fresh (made while the run was recorded, or at an earlier
opening), the answer is its head and its arrays as they lie on the disk:
no work process to start, no numpy, a megabyte read at a time in a thread
of the pool, so the server's loop (and the live stream) never waits on the
disk. Otherwise the work process makes it (processus_travail.py).
"""

import asyncio
import os

from aiohttp import web

from .colonnes import BLOC, ouvrir_cache_frais, signature_calculs, tete_binaire
from .processus_travail import tete_du_cache

__all__ = ["envoyer_copie"]


async def envoyer_copie(request, demande):
    """The answer from the fresh copy, or None when there is none."""
    fiche = demande["fiche"]
    if fiche.get("etat") == "en_cours":
        return None
    boucle = asyncio.get_running_loop()
    ouvert = await boucle.run_in_executor(None, ouvrir_cache_frais, demande["lignes"], signature_calculs(fiche))
    if ouvert is None:
        return None
    f, tete = ouvert
    try:
        debut = tete_binaire(tete_du_cache(demande, tete))
        # The arrays: the rest of the file, whose size the freshness check held to its head.
        reste = os.fstat(f.fileno()).st_size - f.tell()
        reponse = web.StreamResponse(headers={"Content-Type": "application/octet-stream"})
        reponse.content_length = len(debut) + reste
        await reponse.prepare(request)
        await reponse.write(debut)
        while reste > 0:
            bloc = await boucle.run_in_executor(None, f.read, min(BLOC, reste))
            if not bloc:
                # Cut short under us: the client sees an answer shorter
                # than announced, never one that passes for whole.
                raise ConnectionResetError("copie des colonnes raccourcie pendant son envoi")
            await reponse.write(bloc)
            reste -= len(bloc)
        await reponse.write_eof()
        return reponse
    finally:
        f.close()
