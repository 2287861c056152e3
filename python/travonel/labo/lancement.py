"""A run's life, seen from the server: started on the page's request (one
at a time), followed to its end, stopped by the page, and shown live on the
stream (Server-Sent Events) to every page, a late one catching up first."""

import asyncio
import contextlib
import hashlib

from . import demandes, serie_mesures
from .demandes import ErreurDemande
from ..flux_evenements import LIGNE_RETRY, ouvrir_flux
from .essais import (Acquisition, cause_erreur_os, cause_os, conseil_disque, evenements_rattrapage, maintenant,
                     nouvel_identifiant)
from .etat import labo_de
from .reponses import corps_json, refus, reponse_json, statut_disque

__all__ = ["creer", "arreter", "flux", "commande", "empreinte"]

# How long a start waits for the program to refuse its options (status 2),
# so that the page gets a 400 with the program's own message.
ATTENTE_REFUS = 0.25


def empreinte(chemin):
    """SHA-256 of a model's text, or None when it cannot be read."""
    try:
        with open(chemin, "rb") as f:
            return hashlib.file_digest(f, "sha256").hexdigest()
    except OSError:
        return None


def commande(carte, params):
    """The argv of the acquisition program for a checked request: the
    package's own builder judges every value once more."""
    from ..acquisition import commande as construire

    try:
        return construire(carte, **params)
    except (TypeError, ValueError) as e:
        raise ErreurDemande(str(e)) from None


async def demarrer(labo, objet):
    labo.exiger_carte()
    demande = demandes.demande_essai(objet)
    if labo.occupee:
        nom = labo.courant.fiche.get("nom", "") if labo.courant else ""
        return refus(409, f"une acquisition est déjà en cours{f' (« {nom} »)' if nom else ''} : "
                          "arrêtez-la d'abord")
    # Taken before the first await: two starts at once make one run.
    labo.carte_tenue = True
    try:
        return await _demarrer(labo, demande, objet)
    finally:
        labo.carte_tenue = False


async def _demarrer(labo, demande, objet):
    modele = labo.modele_defaut
    if demande["modele"] is not None:
        if not labo.simulee:
            raise ErreurDemande("la vraie carte n'a pas de modèle : pour la carte simulée, "
                                "lancez travonel_labo --simulee")
        modele = labo.resoudre_modele(demande["modele"])
    try:
        carte = labo.carte(modele)
    except (FileNotFoundError, OSError) as e:
        # Programs removed or a model gone since the server started.
        quoi = f" ({e.filename})" if e.filename else ""
        return refus(500, f"la carte ne peut pas être préparée{quoi} : {cause_os(e)}")
    argv = commande(carte, demande["params"])
    ident = nouvel_identifiant()
    nom = demande["nom"] or f"Essai {len(labo.depot.identifiants()) + 1}"
    fiche = {"nom": nom, "date": maintenant(), "etat": "en_cours", "calculees": [],
             "carte": "simulee" if labo.simulee else "reelle",
             "modele": str(modele) if modele else None, "demande": objet}
    if modele:
        # What ran, exactly: the text the program read (a run's copy of
        # an example, or the file itself).
        fiche["modele_sha256"] = empreinte(carte.modele)
    # A full disk refuses the start, as it refuses a rename: a run begun
    # there would end at once in an error with no row.
    if labo.depot.disque_plein():
        return refus(507, conseil_disque(labo.depot.dossier))
    try:
        labo.depot.reserver(ident)
        labo.depot.ecrire_fiche(ident, fiche)
    except OSError as e:
        labo.depot.liberer(ident)
        return refus(statut_disque(e), cause_erreur_os(e, labo.depot.dossier))
    acquisition = Acquisition(labo.depot, ident, fiche, argv, carte.env, labo.abonnes)
    acquisition.classe = labo.classe
    try:
        await acquisition.demarrer()
    except OSError as e:
        labo.depot.supprimer(ident)
        return refus(500, f"le programme d'acquisition n'a pas pu être lancé : {cause_os(e)}")
    labo.courant = acquisition
    tache = asyncio.ensure_future(_suivre(labo, acquisition))
    labo.taches.add(tache)
    tache.add_done_callback(labo.taches.discard)
    # A refused option ends the program at once, with status 2: say it here.
    with contextlib.suppress(asyncio.TimeoutError):
        await asyncio.wait_for(acquisition.signe.wait(), ATTENTE_REFUS)
    if acquisition.fini.done() and acquisition.statut == 2 and acquisition.nombre == 0:
        labo.depot.supprimer(ident)
        return refus(400, acquisition.message)
    return reponse_json({"id": ident}, 201)


async def _suivre(labo, acquisition):
    await acquisition.fini
    if labo.courant is acquisition:
        labo.courant = None
    # The lab's series of measurements takes the new run's value.
    await serie_mesures.apres_essai(labo, acquisition.ident)


async def creer(request):
    return await demarrer(labo_de(request), await corps_json(request))


async def arreter(request):
    labo = labo_de(request)
    if labo.courant is None:
        return refus(409, "aucune acquisition en cours")
    labo.courant.arreter("page")
    return reponse_json({"id": labo.courant.ident})


async def flux(request):
    labo = labo_de(request)
    reponse, chunked = await ouvrir_flux(request)
    file = labo.abonnes.abonner()
    try:
        await reponse.write(LIGNE_RETRY)
        acquisition = labo.courant
        if acquisition is not None:
            # The rows already sent to the others, from the file, one chunk
            # at a time (read aside, written when the client took the last);
            # what comes next is in this client's queue already.
            limite, entete = acquisition.octets_diffuses, acquisition.entete
            await reponse.write(acquisition.evenement_attente())
            if entete is not None:
                await reponse.write(acquisition.evenement_debut(entete))
                morceaux = evenements_rattrapage(acquisition.ident, labo.depot.chemin_lignes(acquisition.ident),
                                                 limite)
                boucle = asyncio.get_running_loop()
                try:
                    async with labo.rattrapages:
                        while (octets := await boucle.run_in_executor(labo.lecteurs, next, morceaux, None)):
                            await reponse.write(octets)
                finally:
                    await boucle.run_in_executor(labo.lecteurs, morceaux.close)
        # Caught up: from now on the events go straight to the connection.
        if not await labo.abonnes.en_direct(file, request.transport, chunked):
            # Gone, or dropped for falling behind: the connection is closed.
            reponse.force_close()
    except (ConnectionResetError, ConnectionError):
        pass
    finally:
        labo.abonnes.desabonner(file)
    return reponse
