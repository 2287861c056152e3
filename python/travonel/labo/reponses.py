"""How the lab servers answer: JSON, a refusal as {"erreur": sentence},
the JSON body of a request, and every failure said in French (aiohttp's
own refusals are in English)."""

import asyncio
import errno
import json
import sys
import traceback

from aiohttp import web, web_protocol

from ..fiche import FicheIllisible
from .demandes import ErreurDemande, lire_json
from .essais import cause_erreur_os
from .travaux import RefusTravail

__all__ = ["reponse_json", "refus", "corps_json", "statut_disque", "Introuvable", "Conflit",
           "middleware_erreurs", "Lanceur"]

# Each status aiohttp refuses by itself gets its sentence here.
MESSAGES_HTTP = {
    400: "requête mal formée",
    404: "introuvable",
    405: "méthode non permise ici",
    413: "requête trop grande (1 Mio au plus)",
    414: "adresse trop longue",
    415: "type de contenu non pris en charge",
    431: "en-têtes trop grands",
}


def reponse_json(objet, statut=200):
    return web.Response(status=statut, charset="utf-8", content_type="application/json",
                        text=json.dumps(objet, ensure_ascii=False, allow_nan=False))


def refus(statut, message):
    return reponse_json({"erreur": message}, statut)


async def corps_json(request):
    if request.content_type != "application/json":
        raise ErreurDemande("corps attendu en JSON (Content-Type: application/json)")
    return lire_json(await request.read())


def statut_disque(e):
    """507 when the disk is full (or the quota reached), else 500."""
    return 507 if e.errno in (errno.ENOSPC, errno.EDQUOT) else 500


class _AvecPhrase:
    """An HTTP refusal whose text is the server's own sentence, in French:
    the error middleware says it instead of the status's generic one."""

    def __init__(self, texte):
        super().__init__(text=texte)
        self.phrase = texte


class Introuvable(_AvecPhrase, web.HTTPNotFound):
    pass


class Conflit(_AvecPhrase, web.HTTPConflict):
    pass


def _taille(octets):
    for unite, facteur in (("Mio", 1 << 20), ("Kio", 1 << 10)):
        if octets >= facteur and octets % facteur == 0:
            return f"{octets // facteur} {unite}"
    return f"{octets} octets"


def _reponse_erreur(request, statut, texte, programme="travonel_labo"):
    if request.path.startswith("/api/"):
        return refus(statut, texte)
    return web.Response(status=statut, text=f"{programme} : {texte}\n", charset="utf-8")


def middleware_erreurs(dossier_de, programme="travonel_labo"):
    """The aiohttp middleware that says every failure; dossier_de(app) gives
    the runs folder, named when its disk fails; ``programme`` names the
    server in a page's text."""

    @web.middleware
    async def erreurs(request, handler):
        try:
            return await handler(request)
        except ErreurDemande as e:
            return refus(400, str(e))
        except RefusTravail as e:
            return _reponse_erreur(request, e.statut, str(e), programme)
        except FicheIllisible as e:
            # A record edited by hand or left by another program: said as
            # every reader of records says it, not as the server's fault.
            print(f"{programme} : {e.chemin} : {e} ({e.raison})", file=sys.stderr, flush=True)
            return _reponse_erreur(request, 409, str(e), programme)
        except web.HTTPException as e:
            if e.status < 400:
                raise
            texte = getattr(e, "phrase", None) or MESSAGES_HTTP.get(e.status) or f"erreur {e.status}"
            limite = getattr(request.app, "_client_max_size", None)
            if e.status == 413 and not getattr(e, "phrase", None) and isinstance(limite, int) and limite > 0:
                # The limit is each server's own (the teacher's is smaller).
                texte = f"requête trop grande ({_taille(limite)} au plus)"
            return _reponse_erreur(request, e.status, texte, programme)
        except (asyncio.CancelledError, ConnectionError):
            raise
        except OSError as e:
            # The disk or a file: said in French, the details in the terminal.
            traceback.print_exc()
            return _reponse_erreur(request, statut_disque(e), cause_erreur_os(e, dossier_de(request.app)),
                                   programme)
        except Exception as e:
            # A fault of the server itself: the page shows a sentence, the terminal the details.
            traceback.print_exc()
            return _reponse_erreur(request, 500, f"erreur interne du serveur ({type(e).__name__}) : "
                                                 f"voyez le terminal de {programme}", programme)

    return erreurs


# -- what aiohttp answers before any handler: a request it cannot parse ------------

class _Connexion(web_protocol.RequestHandler):
    """aiohttp's handler of one connection, whose own refusals (a request
    line or a header it cannot parse) are said in French as every other."""

    __slots__ = ()

    def handle_error(self, request, status=500, exc=None, message=None):
        super().handle_error(request, status, exc, message)  # logs it; raises if a response went out
        texte = MESSAGES_HTTP.get(status) or ("erreur interne du serveur" if status == 500 else f"erreur {status}")
        try:
            api = request.path.startswith("/api/")
        except Exception:  # a request line that did not parse has no path
            api = False
        if api:
            reponse = refus(status, texte)
        else:
            programme = getattr(self._manager, "programme", "travonel_labo")
            reponse = web.Response(status=status, text=f"{programme} : {texte}\n", charset="utf-8")
        reponse.force_close()
        return reponse


class _Serveur(web.Server):
    programme = "travonel_labo"

    def __call__(self):
        connexion = super().__call__()
        connexion.__class__ = _Connexion
        return connexion


class Lanceur(web.AppRunner):
    """web.AppRunner whose connections refuse in French what aiohttp
    refuses before the application sees it; ``programme`` names the server."""

    def __init__(self, app, programme="travonel_labo", **options):
        super().__init__(app, **options)
        self._programme = programme

    async def _make_server(self):
        serveur = await super()._make_server()
        serveur.__class__ = _Serveur
        serveur.programme = self._programme
        return serveur
