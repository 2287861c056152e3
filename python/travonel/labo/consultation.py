"""The runs kept, as the page sees them: the list, a run's view and its
columns (built in a work process and sent a chunk at a time), its new name,
its deletion."""

from . import demandes, serie_mesures
from .demandes import ErreurDemande
from .envoi_colonnes import envoyer_copie
from .etat import essai_de, labo_de
from .reponses import corps_json, refus, reponse_json

__all__ = ["lister", "lire", "colonnes", "modifier", "supprimer"]


async def lister(request):
    labo = labo_de(request)
    sortie = []
    for ident in labo.depot.identifiants():
        try:
            fiche = labo.fiche(ident)
        except (OSError, ValueError):
            continue
        courant = labo.en_cours(ident)
        sortie.append({"id": ident, "nom": fiche.get("nom"), "date": fiche.get("date"),
                       "etat": fiche.get("etat"), "nombre": courant.nombre if courant else fiche.get("nombre", 0),
                       "colonnes": labo.colonnes(ident, fiche), "message": fiche.get("message", "")})
    return reponse_json(sortie)


async def lire(request):
    labo, ident = essai_de(request)
    # A long run makes megabytes of JSON: built in a child process and sent
    # a chunk at a time, the live stream goes on.
    return await labo.travaux.repondre(request, labo.demande_travail("vue", ident, labo.fiche(ident)),
                                       "application/json; charset=utf-8")


async def colonnes(request):
    labo, ident = essai_de(request)
    # The view's fields, then the arrays as float64: sent from the run's
    # binary copy when it is made, else made in a child process as every
    # heavy work.
    demande = labo.demande_travail("colonnes", ident, labo.fiche(ident))
    reponse = await envoyer_copie(request, demande)
    if reponse is not None:   # (an answer is a mapping: an empty one is false)
        return reponse
    return await labo.travaux.repondre(request, demande, "application/octet-stream")


async def modifier(request):
    labo, ident = essai_de(request)
    objet = await corps_json(request)
    demandes.champs_connus(objet, ("nom",))
    if "nom" not in objet:
        raise ErreurDemande("rien à modifier : donnez « nom »")
    nom = demandes.texte_nom(objet["nom"])
    # Changed once written: a full disk leaves the run as it was.
    labo.changer_fiche(ident, lambda fiche: {**fiche, "nom": nom})
    serie_mesures.essai_change(labo, ident, nom)
    return reponse_json({"id": ident, "nom": nom})


async def supprimer(request):
    labo, ident = essai_de(request)
    if labo.en_cours(ident) is not None:
        return refus(409, "cette acquisition est en cours : arrêtez-la avant de la supprimer")
    labo.depot.supprimer(ident)
    # Its value goes with it: the series holds only runs that are still there.
    serie_mesures.essai_change(labo, ident)
    return reponse_json({"id": ident})
