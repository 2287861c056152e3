"""Who may use the lab server, and which model files a page may name.

Only the account that started the server acts. Every account of the
machine reaches the loopback address, so the address alone proves
nothing: the server makes a secret at start, prints it in the address it
opens (``http://127.0.0.1:PORT/?jeton=…``), and a browser that brings it
gets a session cookie (HttpOnly, SameSite=Strict) in exchange. Without
the cookie, a client of this machine gets a page that says which address
to open, and nothing else. With the network open, other devices that gave
the access code may look, never act.

Every request that changes something must also carry the page's own
token (a header a page of another site cannot set), come from the
server's own origin and from this machine.
"""

import hmac
import html
import ipaddress
import os
import secrets
from pathlib import Path

from aiohttp import web

from .connexions import session_prouvee
from .demandes import ErreurDemande
from .reponses import refus

__all__ = ["Acces", "middleware", "entetes", "POLITIQUE", "est_boucle_locale", "port_local", "Modeles",
           "sous_dossier"]

COOKIE_SESSION = "travonel_session"
COOKIE_LECTEUR = "travonel_acces"
ENTETE_JETON = "X-Travonel-Jeton"
METHODES_ACTIVES = frozenset({"POST", "PUT", "PATCH", "DELETE"})
ESSAIS_CODE_MAX = 20
# A page in the browser runs only what this server sends: no inline script,
# nothing from elsewhere, no framing by another site.
POLITIQUE = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
             "img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'; "
             "base-uri 'none'; form-action 'self'; object-src 'none'")


def _egal(donne, attendu):
    """Constant-time comparison of a client's text with a secret; any text
    (non-ASCII, lone surrogates from a header) is simply not equal."""
    if not isinstance(donne, str) or not attendu:
        return False
    return hmac.compare_digest(donne.encode("utf-8", "surrogateescape"), attendu.encode("ascii"))


def est_boucle_locale(adresse):
    try:
        ip = ipaddress.ip_address((adresse or "").split("%")[0])
    except ValueError:
        return False
    if ip.version == 6 and ip.ipv4_mapped is not None:
        ip = ip.ipv4_mapped
    return ip.is_loopback


def separer_hote(hote):
    """(name, port) of a Host header; port None when absent."""
    hote = (hote or "").strip().lower()
    if hote.startswith("["):
        fin = hote.find("]")
        if fin < 0:
            return None, None
        nom, reste = hote[: fin + 1], hote[fin + 1:]
    else:
        nom, _, reste = hote.partition(":")
        reste = ":" + reste if _ else ""
    if reste:
        if not reste.startswith(":") or not reste[1:].isdigit() or len(reste) > 6:
            return None, None
        return nom, int(reste[1:])
    return nom, None


class Acces:
    """The server's secrets: the session's (in the opened address and the
    cookie), the page's (in the page, sent back as a header), and, with the
    network open, the access code and the readers' cookie."""

    def __init__(self, reseau=False, code=None, noms_hote=()):
        self.session = secrets.token_urlsafe(32)
        self.page = secrets.token_urlsafe(32)
        self.reseau = bool(reseau)
        self.code = code
        self.cle_lecteur = secrets.token_urlsafe(32)
        self.essais_code = {}
        self.noms_hote = {"127.0.0.1", "localhost", "[::1]"} | {n.lower() for n in noms_hote}
        # In the order given: the first is the one the class is told.
        self.noms_reseau = [n.lower() for n in noms_hote]

    def adresse(self, port):
        """The address to open: the only way in for the server's user."""
        return f"http://127.0.0.1:{port}/?jeton={self.session}"

    def proprietaire(self, request):
        return (est_boucle_locale(request.remote)
                and _egal(request.cookies.get(nom_cookie(COOKIE_SESSION, request)), self.session))

    def lecteur(self, request):
        return self.reseau and _egal(request.cookies.get(nom_cookie(COOKIE_LECTEUR, request)), self.cle_lecteur)


def nom_cookie(base, request):
    # A browser keeps cookies by host, not by port: two servers on one
    # machine each need their own name.
    return f"{base}_{port_local(request)}"


def port_local(request):
    """The port this server was reached on (the socket's, not the Host header's)."""
    sockname = request.transport.get_extra_info("sockname") if request.transport else None
    return sockname[1] if sockname else None


async def entetes(request, reponse):
    """Every answer's headers (on_response_prepare): nothing sniffed, no
    referrer, no framing, the page's policy, nothing kept in a cache."""
    reponse.headers.setdefault("X-Content-Type-Options", "nosniff")
    reponse.headers.setdefault("Referrer-Policy", "no-referrer")
    reponse.headers.setdefault("X-Frame-Options", "DENY")
    reponse.headers.setdefault("Content-Security-Policy", POLITIQUE)
    reponse.headers.setdefault("Cache-Control", "no-store")


def page_refus(titre, message, code=False, statut=403):
    """A small page of its own (no script, nothing loaded): why, and what to do."""
    # A phone's keyboard in capitals, no correction, a field a thumb can hit.
    formulaire = ("<form method=\"get\" action=\"/\"><label for=\"code\">Code d'accès</label>"
                  "<input id=\"code\" name=\"code\" autocomplete=\"off\" autocapitalize=\"characters\" "
                  "autocorrect=\"off\" spellcheck=\"false\" enterkeyhint=\"go\" maxlength=\"32\" required autofocus>"
                  "<button>Entrer</button></form>") if code else ""
    style = ("<style>body{font-family:sans-serif;margin:1em;max-width:40em;line-height:1.4}"
             "h1{font-size:1.3em}label{display:block;font-weight:bold;margin:.5em 0}"
             "input{font-size:1.6em;width:100%;box-sizing:border-box;padding:.3em;letter-spacing:.15em;"
             "text-transform:uppercase;font-family:monospace}"
             "button{font-size:1.3em;margin-top:.6em;padding:.4em 1.4em;min-height:48px}</style>")
    texte = ("<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
             f"<title>travonel_labo</title>{style}</head>"
             f"<body><h1>{html.escape(titre)}</h1><p>{html.escape(message)}</p>{formulaire}</body></html>")
    return web.Response(status=statut, text=texte, content_type="text/html", charset="utf-8")


def _entrer_code(request, acces, code):
    adresse = request.remote or "?"
    if acces.essais_code.get(adresse, 0) >= ESSAIS_CODE_MAX:
        return page_refus("travonel_labo", "Trop de codes faux depuis cet appareil : "
                          "relancez le serveur pour réessayer.")
    if acces.code and _egal(code.strip().upper(), acces.code):
        reponse = web.HTTPSeeOther("/")
        reponse.set_cookie(nom_cookie(COOKIE_LECTEUR, request), acces.cle_lecteur, httponly=True, samesite="Strict", path="/")
        raise reponse
    acces.essais_code[adresse] = acces.essais_code.get(adresse, 0) + 1
    return page_refus("travonel_labo", "Code d'accès faux. Donnez le code affiché dans le terminal du serveur.",
                      code=True)


def _ouvrir_session(request, acces, jeton):
    if not est_boucle_locale(request.remote):
        return page_refus("travonel_labo", "Ce lien ne sert que sur le poste où tourne travonel_labo.")
    if not _egal(jeton, acces.session):
        return page_refus("Lien périmé ou faux",
                          "Ce jeton n'est pas celui du serveur en marche (a-t-il été relancé ?) : "
                          "ouvrez l'adresse complète que travonel_labo vient d'afficher dans son terminal.")
    # The secret leaves the address bar and the history at once.
    reponse = web.HTTPSeeOther("/")
    reponse.set_cookie(nom_cookie(COOKIE_SESSION, request), acces.session, httponly=True, samesite="Strict", path="/")
    raise reponse


def _sans_acces(request, acces, locale, port):
    if request.path.startswith("/api/"):
        if locale:
            return refus(403, "accès réservé au compte qui a lancé travonel_labo : ouvrez l'adresse "
                               f"complète qu'il affiche dans son terminal (http://127.0.0.1:{port}/?jeton=…)")
        return refus(403, "code d'accès requis : ouvrez la page et donnez le code affiché par le serveur")
    if locale:
        message = (f"Ouvrez l'adresse complète que travonel_labo affiche dans son terminal, "
                   f"http://127.0.0.1:{port}/?jeton=… : elle seule donne accès au laboratoire, "
                   "et seulement au compte qui l'a lancé.")
        if acces.reseau:
            message += " Sinon, pour regarder seulement, donnez le code d'accès affiché."
        return page_refus("travonel_labo : ouvrez l'adresse du terminal", message, code=acces.reseau)
    return page_refus("travonel_labo", "Donnez le code d'accès affiché dans le terminal du serveur.", code=True)


def middleware(acces_de):
    """The aiohttp middleware; acces_de(app) gives the server's Acces."""

    @web.middleware
    async def securite(request, handler):
        acces = acces_de(request.app)
        port = port_local(request)
        # Only the names this server is reached by: a page of another site that
        # points its own name at this address (DNS rebinding) is refused.
        nom, port_hote = separer_hote(request.host)
        if nom not in acces.noms_hote or (port_hote or 80) != port:
            return refus(403, f"hôte non autorisé : {request.host!r} (ouvrez http://127.0.0.1:{port}/)")
        locale = est_boucle_locale(request.remote)
        if not locale and not acces.reseau:
            return refus(403, "accès réservé à ce poste")
        if request.method == "GET" and request.path == "/" and "jeton" in request.query:
            return _ouvrir_session(request, acces, request.query.get("jeton"))
        proprietaire = acces.proprietaire(request)
        if not proprietaire and not acces.lecteur(request):
            if acces.reseau and request.method == "GET" and request.path == "/" and "code" in request.query:
                return _entrer_code(request, acces, request.query.get("code"))
            return _sans_acces(request, acces, locale, port)
        request["proprietaire"] = proprietaire
        # Shown the session or the readers' cookie: the connection may stay.
        session_prouvee(request)
        if request.method in METHODES_ACTIVES:
            if not proprietaire:
                return refus(403, "lecture seule : seul le poste où tourne travonel_labo peut lancer, "
                                  "arrêter ou modifier")
            origine = request.headers.get("Origin")
            if origine is not None and origine.lower() != f"http://{request.host}".lower():
                return refus(403, "requête refusée : elle vient d'une autre page")
            if request.headers.get("Sec-Fetch-Site", "same-origin") not in ("same-origin", "none"):
                return refus(403, "requête refusée : elle vient d'un autre site")
            if not _egal(request.headers.get(ENTETE_JETON, ""), acces.page):
                return refus(403, "jeton de session absent ou faux : rechargez la page")
        return await handler(request)

    return securite


# -- model files ----------------------------------------------------------------

def sous_dossier(chemin, dossier):
    """``chemin`` is ``dossier`` or under it (both resolved by the caller)."""
    return chemin == dossier or dossier in chemin.parents


class Modeles:
    """The models a page may run: the examples, by name, and the files under
    the folders the server's user chose at start (the folder of --modele,
    each --dossier-modeles). A model is a file: a path always means that
    file, never an example that shares its name."""

    def __init__(self, exemples, dossiers=()):
        self.exemples = dict(exemples)
        self.dossiers = []
        for d in dossiers:
            d = Path(d).expanduser().resolve()
            if d not in self.dossiers:
                self.dossiers.append(d)

    def permettre(self, dossier):
        dossier = Path(dossier).resolve()
        if dossier not in self.dossiers:
            self.dossiers.append(dossier)

    def nom(self, chemin):
        """The example's name of a path, or None."""
        for nom, c in self.exemples.items():
            if c == chemin:
                return nom
        return None

    def exemple(self, texte):
        """The example a bare name means (with or without .txt), or None."""
        if "/" in texte:
            return None
        return self.exemples.get(texte[:-4] if texte.endswith(".txt") else texte)

    def connus(self):
        return ", ".join(sorted(self.exemples)) or "aucun"

    def resoudre(self, texte):
        """The path of the model a page names: an example's bare name, or an
        absolute path of a regular file under a chosen folder."""
        exemple = self.exemple(texte)
        if exemple is not None:
            return exemple
        chemin = Path(texte)
        if not chemin.is_absolute():
            raise ErreurDemande(f"modèle inconnu : {texte!r} (exemples : {self.connus()} ; "
                                "ou le chemin absolu d'un fichier)")
        try:
            reel = chemin.resolve(strict=True)
        except (OSError, RuntimeError):
            reel = None
        if reel is None or not any(sous_dossier(reel, d) for d in self.dossiers):
            # Same answer whether the file exists or not: the page learns
            # nothing of files outside the chosen folders.
            dossiers = ", ".join(str(d) for d in self.dossiers) or "aucun"
            raise ErreurDemande(f"modèle refusé : {texte!r} n'est pas dans un dossier de modèles choisi au "
                                f"lancement (dossiers : {dossiers} ; relancez travonel_labo avec "
                                "--dossier-modeles DOSSIER)")
        if not reel.is_file():
            raise ErreurDemande(f"modèle refusé : {texte!r} n'est pas un fichier ordinaire")
        if not os.access(reel, os.R_OK):
            raise ErreurDemande(f"modèle illisible : {texte!r} (droits du fichier)")
        return reel
