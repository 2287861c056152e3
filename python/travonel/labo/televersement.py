"""A file sent by the page becomes a run: the body is streamed to a
temporary file in the runs folder (never held whole in memory), read by a
work child as the other heavy work is, and the new run announced to every
page as a finished run is."""

import contextlib
import os
import urllib.parse
from pathlib import Path

from .demandes import ErreurDemande
from .essais import evenement, nouvel_identifiant
from .importation import FORMATS, fiche_importee

__all__ = ["ajouter_routes", "TAILLE_MAX", "ENTETE_NOM"]

TAILLE_MAX = 64 << 20
ENTETE_NOM = "X-Travonel-Fichier"
_BLOC = 1 << 16


def _nom_fichier(request):
    """The file's name, as the page sends it (percent-encoded UTF-8): its
    last component only, printable, at most 255 characters."""
    brut = request.headers.get(ENTETE_NOM, "")
    try:
        nom = urllib.parse.unquote(brut, errors="strict")
    except UnicodeDecodeError:
        nom = ""
    nom = nom.replace("\\", "/").rsplit("/", 1)[-1].strip()
    if not nom or len(nom) > 255 or any(ord(c) < 32 or ord(c) == 127 for c in nom) or nom in (".", ".."):
        raise ErreurDemande(f"nom de fichier absent ou illisible : donnez-le dans l'en-tête {ENTETE_NOM}")
    return nom


def _trop_grand():
    from .serveur import _refus

    return _refus(413, f"fichier trop grand : {TAILLE_MAX >> 20} Mio au plus")


async def _recevoir(request, chemin):
    """The body into ``chemin``, bounded; its size, or None when too big."""
    taille = 0
    fd = os.open(chemin, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    try:
        async for bloc in request.content.iter_chunked(_BLOC):
            taille += len(bloc)
            if taille > TAILLE_MAX:
                return None
            vue = memoryview(bloc)
            while vue:
                vue = vue[os.write(fd, vue):]
    finally:
        os.close(fd)
    return taille


async def importer(request):
    from .serveur import DELAI_CALCUL, LABO, _json

    labo = request.app[LABO]
    nom = _nom_fichier(request)
    if request.content_length is not None and request.content_length > TAILLE_MAX:
        return _trop_grand()
    ident = nouvel_identifiant()
    suffixe = Path(nom).suffix.lower()
    # The extension tells ouvrir the format; the name itself stays out of the path.
    provisoire = labo.depot.dossier / f".import-{ident}{suffixe if suffixe in FORMATS else '.csv'}"
    lignes = labo.depot.chemin_lignes(ident)
    try:
        taille = await _recevoir(request, provisoire)
        if taille is None:
            return _trop_grand()
        if taille == 0:
            raise ErreurDemande(f"« {nom} » est vide")
        prepare = await labo.travaux.resultat(
            {"travail": "importer", "fichier": str(provisoire), "original": nom, "lignes": str(lignes)},
            delai=DELAI_CALCUL, delai_texte=f"import trop long : arrêté après {DELAI_CALCUL:.0f} s",
            request=request)
        fiche = fiche_importee(prepare)
        labo.depot.ecrire_fiche(ident, fiche)
    except BaseException:
        if not labo.depot.chemin_fiche(ident).exists():
            with contextlib.suppress(OSError):
                lignes.unlink()
        raise
    finally:
        with contextlib.suppress(OSError):
            provisoire.unlink()
    # Every page's list shows it; the page that sent it opens it.
    labo.abonnes.envoyer(evenement({"type": "importe", "id": ident, "nom": fiche["nom"],
                                    "nombre": fiche["nombre"]}))
    return _json({"id": ident, "nom": fiche["nom"], "nombre": fiche["nombre"], "colonnes": fiche["colonnes"],
                  "source": fiche["source"]}, 201)


def ajouter_routes(app):
    app.router.add_post("/api/essais/importer", importer)
