"""A photogate run's timing modes for the page: time in a gate, between two
gates, a pendulum's period, with speeds and accelerations and their bounds
(travonel.portes computes them).

GET /api/essais/{ident}/chrono?mode=porte&entrees=eb0,eb1&largeur=1 cm
&distance=50 cm&coupe=1 answers the result as JSON. A GET: a read-only
device of the class sees the same numbers. The edges are read from the
run's file in the server's work process (processus_travail.py), as its other
calculations are: a long watch is read there a chunk at a time, never in
the server that relays the live stream.
"""

from .demandes import ErreurDemande, ENTREE
from .etat import essai_de
from .reponses import reponse_json
from .travaux import DELAI_CALCUL, hors_delai

__all__ = ["chronometrer", "lire_reglages"]

CHAMPS = ("mode", "entrees", "largeur", "distance", "coupe")
MODES = ("porte", "deux_portes", "pendule")


def lire_reglages(requete):
    """The checked settings of a query (a mapping of texts): the lengths
    stay as typed, read in the work process with the edges."""
    inconnus = sorted(set(requete) - set(CHAMPS))
    if inconnus:
        raise ErreurDemande(f"champ inconnu : {', '.join(inconnus)}")
    mode = requete.get("mode", "porte")
    if mode not in MODES:
        raise ErreurDemande(f"mode inconnu : {mode!r} (porte, deux_portes ou pendule)")
    entrees = [e.strip() for e in requete.get("entrees", "").split(",") if e.strip()]
    if len(entrees) > 16 or not all(ENTREE.fullmatch(e) and e.startswith("eb") for e in entrees):
        raise ErreurDemande("entrees : des entrées logiques séparées par des virgules (eb0,eb1)")
    textes = {}
    for cle in ("largeur", "distance"):
        texte = requete.get(cle, "").strip()
        if len(texte) > 40:
            raise ErreurDemande(f"{cle} : 40 caractères au plus")
        textes[cle] = texte or None
    coupe = requete.get("coupe", "1")
    if coupe not in ("0", "1"):
        raise ErreurDemande("coupe : 0 ou 1 (l'état de l'entrée quand le faisceau est coupé)")
    return {"mode": mode, "entrees": entrees, **textes, "coupe": int(coupe)}


async def chronometrer(request):
    labo, ident = essai_de(request)
    reglages = lire_reglages(request.query)
    fiche = labo.fiche(ident)
    return reponse_json(await labo.travaux.resultat(
        labo.demande_travail("chronometrer", ident, fiche, reglages=reglages), delai=DELAI_CALCUL,
        delai_texte=hors_delai("calcul trop long : arrêté"), request=request))
