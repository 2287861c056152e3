"""What students make of a run, kept in its record (``fiche["exploitation"]``):
one JSON value per part, each part a tool's of the page. The server keeps
them opaque but bounded, gives them back in the run's view, and pushes
every change to the other pages on the live stream, so that a read-only
device follows what the teacher's does. Its calculated columns and fits
are computed here too, in a work process, bounded in time."""

import json
import re

from aiohttp import web

from . import demandes
from .demandes import ErreurDemande
from ..flux_evenements import evenement
from .essais import cause_erreur_os, maintenant
from .etat import essai_de, labo_de
from .reponses import corps_json, reponse_json
from .travaux import DELAI_CALCUL, hors_delai

__all__ = ["enregistrer", "calculer", "modeliser", "annuler_modelisations", "PARTIES", "changer_exploitation",
           "garder_modele", "signaler_calculees", "origine"]

PARTIES = ("vue", "tangentes", "curseurs", "annotations", "constantes", "modeles", "rapport", "chrono")
# Written by the server alone (a fit, the constants' own route): a page's
# copy of them, perhaps stale, never replaces them.
PARTIES_SERVEUR = ("modeles", "constantes")
TAILLE_MAX = 256 * 1024
# The fits kept: the last one per column and abscissa, so many at most.
MODELES_MAX = 8
ORIGINE = re.compile(r"[A-Za-z0-9_-]{1,64}")


def origine(request):
    """The page that asked (its own random name), so that it is not sent
    back its own change as if it came from elsewhere."""
    texte = request.headers.get("X-Travonel-Client", "")
    return texte if ORIGINE.fullmatch(texte) else None


def changer_exploitation(labo, ident, changer, origine_=None):
    """Applies ``changer(parties)`` to the run's exploitation, writes it and
    pushes the whole to the pages: {"type": "exploitation", "id", "parties",
    "origine"}. Gives the parts."""

    def nouvelle(fiche):
        parties = changer(dict(fiche.get("exploitation") or {}))
        return {**fiche, "exploitation": parties}

    parties = labo.changer_fiche(ident, nouvelle)["exploitation"]
    labo.abonnes.envoyer(evenement({"type": "exploitation", "id": ident, "parties": parties,
                                    "origine": origine_}))
    return parties


def lire_parties(objet):
    if not isinstance(objet, dict):
        raise ErreurDemande("exploitation : un objet JSON est attendu, une valeur par partie")
    inconnues = sorted(set(objet) - set(PARTIES))
    if inconnues:
        raise ErreurDemande(f"partie inconnue de l'exploitation : {', '.join(map(repr, inconnues))} "
                            f"(connues : {', '.join(PARTIES)})")
    # Only what is kept is weighed: the server's own parts are not taken.
    gardees = {k: v for k, v in objet.items() if k not in PARTIES_SERVEUR and v is not None}
    taille = len(json.dumps(gardees, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))
    if taille > TAILLE_MAX:
        raise TropGrand(f"exploitation trop grande : {taille // 1024} Kio, {TAILLE_MAX // 1024} Kio au plus "
                        "(moins d'annotations, ou des textes plus courts)")
    return gardees


class TropGrand(web.HTTPRequestEntityTooLarge):
    def __init__(self, texte):
        super().__init__(max_size=TAILLE_MAX, actual_size=0, text=texte)
        self.phrase = texte


async def enregistrer(request):
    labo, ident = essai_de(request)
    gardees = lire_parties(await corps_json(request))

    def remplacer(parties):
        return {**gardees, **{k: parties[k] for k in PARTIES_SERVEUR if k in parties}}

    parties = changer_exploitation(labo, ident, remplacer, origine(request))
    return reponse_json({"id": ident, "parties": parties})


def garder_modele(labo, ident, reglages, resultat, origine_=None):
    """A fit made by the server, kept in part "modeles": the last one per
    column and abscissa, the oldest dropped past MODELES_MAX."""
    entree = {"colonne": reglages.get("colonne"), "modele": reglages.get("modele"),
              "x": reglages.get("x") or "temps", "debut": reglages.get("debut"), "fin": reglages.get("fin"),
              "quand": maintenant(), "resultat": resultat}
    # The start set by hand before the fit, kept beside what it gave.
    if reglages.get("depart"):
        entree["depart"] = reglages["depart"]

    def ajouter(parties):
        anciens = parties.get("modeles")
        anciens = [m for m in anciens if isinstance(m, dict)] if isinstance(anciens, list) else []
        gardes = [m for m in anciens if (m.get("colonne"), m.get("x")) != (entree["colonne"], entree["x"])]
        return {**parties, "modeles": (gardes + [entree])[-MODELES_MAX:]}

    return changer_exploitation(labo, ident, ajouter, origine_)


def signaler_calculees(labo, ident, origine_=None):
    """The run's calculated columns changed: the pages showing it read its
    view again."""
    labo.abonnes.envoyer(evenement({"type": "calculees", "id": ident, "origine": origine_}))


async def calculer(request):
    labo, ident = essai_de(request)
    nom, formule, unite = demandes.demande_calcul(await corps_json(request))
    fiche = labo.fiche(ident)
    origine_ = origine(request)

    def garder():
        # The column computed, before the run with it goes out: kept with
        # the run (a full disk: refused, the run as it was), in the record
        # as it is now (what was saved during the computation stays).
        def ajouter(actuelle):
            anciennes = [c for c in actuelle.get("calculees", []) if c.get("nom") != nom]
            return {**actuelle, "calculees": anciennes + [{"nom": nom, "formule": formule, "unite": unite}]}

        labo.changer_fiche(ident, ajouter)
        signaler_calculees(labo, ident, origine_)

    return await labo.travaux.repondre(
        request, labo.demande_travail("calculer", ident, fiche, nom=nom, formule=formule, unite=unite),
        "application/json; charset=utf-8", apres_premier=garder, delai=DELAI_CALCUL,
        delai_texte=hors_delai("calcul trop long : arrêté"))


async def modeliser(request):
    labo, ident = essai_de(request)
    demande = demandes.demande_modele(await corps_json(request))
    fiche = labo.fiche(ident)
    # Apart from the server, bounded in time, cancelled by the page.
    resultat = await labo.travaux.resultat(
        labo.demande_travail("modeliser", ident, fiche, reglages=demande), delai=DELAI_CALCUL,
        delai_texte=hors_delai("modélisation trop longue : arrêtée")
        + " (moins de paramètres, ou une partie de l'essai)",
        request=request)
    try:
        # Kept with the run: reopened, or on another device, the fit is there.
        garder_modele(labo, ident, demande, resultat, origine(request))
    except OSError as e:
        resultat["avertissement"] = f"modèle non gardé avec l'essai : {cause_erreur_os(e, labo.depot.dossier)}"
    return reponse_json(resultat)


async def annuler_modelisations(request):
    return reponse_json({"annulees": labo_de(request).travaux.annuler("modeliser")})
