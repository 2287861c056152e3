"""The lab page's web server (aiohttp), put together from its rooms.

The server holds no privilege and never touches the card: every run is a
``travonel_acquisition`` child. One run at a time. Its state is etat.py's
(Labo); which address goes where, routes.py's; who may look and act,
securite.py's; how it answers and says its errors, reponses.py's.
"""

from aiohttp import web

from ..demarrage import ajouter_routes
from .etat import LABO, Labo
from .reponses import middleware_erreurs
from .routes import ROUTES
from .securite import entetes, middleware

__all__ = ["creer_application", "Labo"]


async def _a_la_fermeture(app):
    await app[LABO].fermer()


def creer_application(dossier, carte_options, reseau=False, noms_hote=(), code=None, dossier_page=None):
    """The aiohttp application of the lab page.

    - ``dossier``: where runs are kept (ID.jsonl, ID.json);
    - ``carte_options``: {"dossier": folder of the programs or None (the
      PATH: the real card), "simulee": bool, "modele": a model (path or an
      example's name) or None, "dossiers_modeles": folders whose models the
      page may name, "env": extra variables for the programs};
    - ``reseau``: other devices may look (with ``code``), never act;
      ``noms_hote`` are the names and addresses they reach the server by.
    """
    labo = Labo(dossier, carte_options, reseau, noms_hote, code, dossier_page)
    app = web.Application(middlewares=[middleware_erreurs(lambda a: a[LABO].depot.dossier),
                                       middleware(lambda a: a[LABO].acces)],
                          client_max_size=1 << 20)
    app[LABO] = labo
    app["acces"] = labo.acces
    app.on_response_prepare.append(entetes)
    app.on_shutdown.append(_a_la_fermeture)
    ajouter_routes(app, ROUTES)
    return app
