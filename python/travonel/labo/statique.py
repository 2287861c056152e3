"""The page's own files: index.html with the page's token, the files under
the page's folder and the chart library's. A name from the address is
checked before it meets the disk, and only a file under its folder is sent."""

import mimetypes
import os
import re
from pathlib import Path

from aiohttp import web

from .etat import labo_de
from .reponses import Introuvable
from .securite import sous_dossier

__all__ = ["index", "page", "graphique", "fichier_sous", "statique", "dossier_page"]

FICHIER = re.compile(r"[A-Za-z0-9_][A-Za-z0-9._-]*(?:/[A-Za-z0-9_][A-Za-z0-9._-]*)*")
META_JETON = re.compile(r'<meta\s+name="travonel-jeton"\s+content="[^"]*"\s*/?>')


def dossier_page(labo):
    if labo.dossier_page is not None:
        return labo.dossier_page
    # Another copy of the page (one being worked on) without reinstalling.
    if os.environ.get("TRAVONEL_PAGE"):
        return Path(os.environ["TRAVONEL_PAGE"])
    try:
        from . import ressources
    except ImportError:
        raise Introuvable("page introuvable : elle n'est pas installée") from None
    return ressources.dossier_page()


def fichier_sous(dossier, chemin):
    """The file ``chemin`` names under ``dossier``, or a 404."""
    if len(chemin) > 255 or not FICHIER.fullmatch(chemin) or ".." in chemin.split("/"):
        raise web.HTTPNotFound()
    try:
        fichier = (dossier / chemin).resolve()
        if not sous_dossier(fichier, dossier.resolve()) or not fichier.is_file():
            raise web.HTTPNotFound()
    except OSError:
        raise web.HTTPNotFound() from None
    return fichier


def statique(fichier):
    type_, _ = mimetypes.guess_type(fichier.name)
    if fichier.suffix == ".js":
        type_ = "text/javascript"
    reponse = web.FileResponse(fichier, headers={"Cache-Control": "no-cache"})
    if type_:
        reponse.content_type = type_
    return reponse


async def index(request):
    labo = labo_de(request)
    fichier = dossier_page(labo) / "index.html"
    if not fichier.is_file():
        raise Introuvable("page introuvable : index.html n'est pas installé")
    texte = fichier.read_text(encoding="utf-8")
    jeton = labo.acces.page if request.get("proprietaire") else ""
    meta = f'<meta name="travonel-jeton" content="{jeton}">'
    texte, n = META_JETON.subn(meta, texte, count=1)
    if n == 0:
        texte = re.sub(r"(<head[^>]*>)", lambda m: m.group(1) + meta, texte, count=1)
    return web.Response(text=texte, content_type="text/html", charset="utf-8")


async def page(request):
    return statique(fichier_sous(dossier_page(labo_de(request)), request.match_info["chemin"]))


async def graphique(request):
    """The chart library's files (the lab page's and the teacher's)."""
    try:
        from . import ressources

        dossier = ressources.dossier_graphique()
    except (ImportError, FileNotFoundError):
        raise web.HTTPNotFound() from None
    return statique(fichier_sous(Path(dossier), request.match_info["chemin"]))
