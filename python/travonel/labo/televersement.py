"""A file sent by the page becomes a run: the body is streamed to a
temporary file in the runs folder (never held whole in memory), read by a
work child as the other heavy work is, and the new run announced to every
page as a finished run is."""

import contextlib
import os
import urllib.parse
from pathlib import Path

from .demandes import ErreurDemande
from ..ecriture import ecrire_tout
from ..flux_evenements import evenement
from .essais import nouvel_identifiant
from .etat import labo_de
from .importation import FORMATS, fiche_importee
from .reponses import refus, reponse_json
from .travaux import DELAI_CALCUL, hors_delai

__all__ = ["importer", "TAILLE_MAX", "ENTETE_NOM"]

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
    return refus(413, f"fichier trop grand : {TAILLE_MAX >> 20} Mio au plus")


async def _recevoir(request, chemin):
    """The body into ``chemin``, bounded; its size, or None when too big."""
    taille = 0
    fd = os.open(chemin, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    try:
        async for bloc in request.content.iter_chunked(_BLOC):
            taille += len(bloc)
            if taille > TAILLE_MAX:
                return None
            ecrire_tout(fd, bloc)
    finally:
        os.close(fd)
    return taille


async def importer(request):
    labo = labo_de(request)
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
            delai=DELAI_CALCUL, delai_texte=hors_delai("import trop long : arrêté"),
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
    return reponse_json({"id": ident, "nom": fiche["nom"], "nombre": fiche["nombre"], "colonnes": fiche["colonnes"],
                  "source": fiche["source"]}, 201)
