"""The teacher's server's routes: which address and method go to which
handler (the first route that matches an address answers it)."""

from ..labo.statique import graphique
from . import actions, consultation

__all__ = ["ROUTES"]

ROUTES = (
    ("GET", "/", consultation.index),
    ("GET", "/page/{chemin:.+}", consultation.page),
    ("GET", "/graphique/{chemin:.+}", graphique),
    ("GET", "/api/etat", consultation.etat),
    ("GET", "/api/flux", consultation.flux),
    ("POST", "/api/ramasser", actions.ramasser),
    ("GET", "/api/postes/{poste}/essais/{ident}/export", actions.exporter),
    ("POST", "/api/postes/{poste}/essais/{ident}/exploiter", actions.exploiter),
)
