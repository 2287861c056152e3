"""The teacher's page's web server (aiohttp), put together from its rooms:
the teacher's state and the broker are professeur.py's; which address goes
where, routes.py's; how it answers, the lab's reponses.py.

The page is served on this machine alone: its address carries a token
once, which becomes an HttpOnly, SameSite=Strict cookie; every request must
carry it, come from this machine and name this server.
"""

import hmac

from aiohttp import web

from ..demarrage import ajouter_routes
from ..labo.connexions import session_prouvee
from ..labo.reponses import middleware_erreurs, refus
from ..labo.securite import entetes, est_boucle_locale, port_local, separer_hote
from .professeur import CLE, professeur_de
from .routes import ROUTES

__all__ = ["creer_application"]

COOKIE = "travonel_professeur"
METHODES_ACTIVES = frozenset({"POST", "PUT", "PATCH", "DELETE"})


@web.middleware
async def securite(request, handler):
    prof = professeur_de(request)
    if not est_boucle_locale(request.remote):
        return refus(403, "accès réservé au poste du professeur")
    nom, port = separer_hote(request.host)
    if nom not in ("127.0.0.1", "localhost", "[::1]") or (port or 80) != port_local(request):
        return refus(403, f"hôte non autorisé : {request.host!r}")
    if request.path == "/" and request.method == "GET" and "jeton" in request.query:
        if hmac.compare_digest(request.query["jeton"].encode(), prof.jeton.encode()):
            # The token leaves the address at once; the cookie carries the session.
            reponse = web.HTTPSeeOther("/")
            reponse.set_cookie(COOKIE, prof.cle, httponly=True, samesite="Strict", path="/")
            raise reponse
        return refus(403, "jeton faux : ouvrez l'adresse que travonel_classe a affichée")
    if not hmac.compare_digest(request.cookies.get(COOKIE, "").encode(), prof.cle.encode()):
        return refus(403, "ouvrez l'adresse complète que travonel_classe a affichée (avec son jeton)")
    session_prouvee(request)
    if request.method in METHODES_ACTIVES:
        origine = request.headers.get("Origin")
        if origine is not None and origine.lower() != f"http://{request.host}".lower():
            return refus(403, "requête refusée : elle vient d'une autre page")
        if request.headers.get("Sec-Fetch-Site", "same-origin") not in ("same-origin", "none"):
            return refus(403, "requête refusée : elle vient d'un autre site")
    return await handler(request)


async def _a_la_fermeture(app):
    await app[CLE].fermer()


async def _au_demarrage(app):
    app[CLE].demarrer()


def creer_application(professeur):
    # Outside the check of who asks: a refusal of the router (404, 405) or a
    # fault is said in French as every other refusal.
    app = web.Application(middlewares=[middleware_erreurs(lambda a: a[CLE].dossier, "travonel_classe"), securite],
                          client_max_size=1 << 16)
    app[CLE] = professeur
    app.on_response_prepare.append(entetes)
    app.on_startup.append(_au_demarrage)
    app.on_shutdown.append(_a_la_fermeture)
    ajouter_routes(app, ROUTES)
    return app
