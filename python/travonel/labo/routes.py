"""The lab server's routes: which address and method go to which handler.
In this order: the first route that matches an address answers it (the
import and the stop come before a run's own address). Registered by
demarrage.ajouter_routes, as the teacher's server's are."""

from . import (analyse, capteurs, chronometrage, classe, constantes_essai, consultation, demandes, etat, exports,
               lancement, serie_mesures, statique, televersement)

__all__ = ["ROUTES"]

ROUTES = (
    ("GET", "/", statique.index),
    ("GET", "/page/{chemin:.+}", statique.page),
    ("GET", "/graphique/{chemin:.+}", statique.graphique),
    ("GET", "/api/etat", etat.decrire),
    ("GET", "/api/schema", demandes.servir_schema),
    ("GET", "/api/flux", lancement.flux),
    ("GET", "/api/essais", consultation.lister),
    ("POST", "/api/essais", lancement.creer),
    ("POST", "/api/essais/courant/arreter", lancement.arreter),
    ("GET", "/api/essais/{ident}", consultation.lire),
    ("GET", "/api/essais/{ident}/colonnes", consultation.colonnes),
    ("PATCH", "/api/essais/{ident}", consultation.modifier),
    ("DELETE", "/api/essais/{ident}", consultation.supprimer),
    ("POST", "/api/essais/{ident}/calculer", analyse.calculer),
    ("POST", "/api/essais/{ident}/modeliser", analyse.modeliser),
    ("POST", "/api/modelisations/annuler", analyse.annuler_modelisations),
    ("GET", "/api/essais/{ident}/export", exports.exporter),
    ("GET", "/api/capteurs", capteurs.lire),
    ("POST", "/api/capteurs/point", capteurs.point),
    ("POST", "/api/capteurs/etalonnage", capteurs.etalonnage),
    ("PUT", "/api/essais/{ident}/exploitation", analyse.enregistrer),
    ("GET", "/api/essais/{ident}/constantes", constantes_essai.lire),
    ("POST", "/api/essais/{ident}/constantes", constantes_essai.poser),
    ("GET", "/api/essais/{ident}/chrono", chronometrage.chronometrer),
    ("POST", "/api/essais/importer", televersement.importer),
    ("GET", "/api/classe", classe.lire),
    ("GET", "/api/serie-mesures", serie_mesures.lire),
    ("PUT", "/api/serie-mesures", serie_mesures.definir),
    ("DELETE", "/api/serie-mesures", serie_mesures.vider),
    ("POST", "/api/serie-mesures/essais", serie_mesures.ajouter),
    ("DELETE", "/api/serie-mesures/essais/{ident}", serie_mesures.retirer),
    ("GET", "/api/serie-mesures/export", serie_mesures.exporter),
)

