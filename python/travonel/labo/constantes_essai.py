"""A run's constants (R = 10 kΩ, E = 1 V): read and checked here, kept in
the run's record with its exploitation, used by its calculated columns and
fits (the work's child reads them from the record)."""

from ..formules import ErreurFormule, Formule
from ..grandeurs import ErreurGrandeur, lire_constantes
from . import demandes
from .demandes import ErreurDemande
from .etat import essai_de
from .analyse import changer_exploitation, origine
from .reponses import corps_json, reponse_json

__all__ = ["lire", "poser", "constantes_de", "PARTIE"]

PARTIE = "constantes"


def constantes_de(fiche):
    """The constants a record keeps: [{"nom", "texte", "valeur", "unite"}]."""
    exploitation = fiche.get("exploitation")
    liste = exploitation.get(PARTIE) if isinstance(exploitation, dict) else None
    return list(liste) if isinstance(liste, list) else []


def _noms_pris(labo, ident, fiche):
    """The run's column names, calculated ones included: a constant may not
    hide one of them."""
    return {n for n in labo.colonnes(ident, fiche) if isinstance(n, str)}


class _Entrees(set):
    """Column names, and every input's own name (ead0, eb3), which a formula
    may also use."""

    def __contains__(self, nom):
        return super().__contains__(nom) or bool(demandes.ENTREE.fullmatch(nom))


def _avis(fiche, retirees):
    """The calculated columns that name a constant just removed: they are
    no longer computed, and the page says so."""
    avis = []
    for calcul in fiche.get("calculees", []):
        try:
            noms = Formule(calcul.get("formule", "")).noms
        except (ErreurFormule, TypeError):
            continue
        manquantes = [n for n in noms if n in retirees]
        if manquantes:
            liste = ", ".join(manquantes)
            avis.append(f"la grandeur « {calcul.get('nom')} » utilise {liste}, qui n'est plus une constante "
                        "de l'essai : elle n'est plus calculée (redonnez la constante, ou corrigez sa formule)")
    return avis


async def lire(request):
    labo, ident = essai_de(request)
    return reponse_json({"id": ident, PARTIE: constantes_de(labo.fiche(ident))})


async def poser(request):
    """Replaces the run's constants with those sent, all read or none."""
    labo, ident = essai_de(request)
    objet = await corps_json(request)
    demandes.champs_connus(objet, (PARTIE,))
    if PARTIE not in objet:
        raise ErreurDemande("rien à changer : donnez « constantes », une liste de {\"nom\", \"texte\"}")
    fiche = labo.fiche(ident)
    try:
        nouvelles = lire_constantes(objet[PARTIE], _Entrees(_noms_pris(labo, ident, fiche)))
    except ErreurGrandeur as e:
        raise ErreurDemande(str(e)) from None
    anciennes = {c.get("nom") for c in constantes_de(fiche)}
    retirees = anciennes - {c["nom"] for c in nouvelles}
    # Written whole, or not at all (a full disk leaves the run as it was);
    # the other devices follow without a reload.
    changer_exploitation(labo, ident, lambda parties: {**parties, PARTIE: nouvelles}, origine(request))
    return reponse_json({"id": ident, PARTIE: nouvelles, "avis": _avis(fiche, retirees)})
