"""The lab page's web server (aiohttp): its HTTP API and live stream.

The server holds no privilege and never touches the card: every run is a
``travonel_acquisition`` child. One run at a time. What changes anything
(POST, PATCH, DELETE) must come from the page itself, on this machine: the
session token in the X-Travonel-Jeton header, the server's own origin, and
a client on the loopback interface. With the network open (``reseau``),
other devices that gave the access code may look, never act.
"""

import asyncio
import contextlib
import hmac
import ipaddress
import json
import math
import mimetypes
import os
import re
import secrets
import tempfile
import traceback
import urllib.parse
from pathlib import Path

from aiohttp import web

from .. import __version__
from ..carte import DOSSIER_SIMULE, DOSSIERS_MODELES, Carte
from . import capteurs, demandes
from .demandes import ErreurDemande
from .essais import IDENTIFIANT, Abonnes, Acquisition, Depot, lire_essai, maintenant, nouvel_identifiant

__all__ = ["creer_application", "Labo"]

LABO = "labo"

METHODES_ACTIVES = frozenset({"POST", "PUT", "PATCH", "DELETE"})
FICHIER = re.compile(r"[A-Za-z0-9_][A-Za-z0-9._-]*(?:/[A-Za-z0-9_][A-Za-z0-9._-]*)*")
NOM_MODELE = re.compile(r"[A-Za-z0-9_-]{1,64}")
META_JETON = re.compile(r'<meta\s+name="travonel-jeton"\s+content="[^"]*"\s*/?>')
COOKIE = "travonel_acces"
ESSAIS_CODE_MAX = 20
# How long a start waits for the program to refuse its options (status 2),
# so that the page gets a 400 with the program's own message.
ATTENTE_REFUS = 0.25
FORMATS = {"csv": (".csv", "text/csv; charset=utf-8"), "csv-fr": (".csv", "text/csv; charset=utf-8"),
           "ods": (".ods", "application/vnd.oasis.opendocument.spreadsheet"),
           "jsonl": (".jsonl", "application/jsonl; charset=utf-8")}

# A page in the browser runs only what this server sends: no inline script,
# nothing from elsewhere, no framing by another site.
POLITIQUE = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
             "img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'; "
             "base-uri 'none'; form-action 'self'; object-src 'none'")


def _json(objet, statut=200):
    return web.Response(status=statut, charset="utf-8", content_type="application/json",
                        text=json.dumps(objet, ensure_ascii=False, allow_nan=False))


def _refus(statut, message):
    return _json({"erreur": message}, statut)


def _propre(v):
    if isinstance(v, float) and not math.isfinite(v):
        return None
    return v


def _liste(valeurs):
    if hasattr(valeurs, "tolist"):
        valeurs = valeurs.tolist()
    return [_propre(v) for v in valeurs]


def est_boucle_locale(adresse):
    try:
        ip = ipaddress.ip_address((adresse or "").split("%")[0])
    except ValueError:
        return False
    if ip.version == 6 and ip.ipv4_mapped is not None:
        ip = ip.ipv4_mapped
    return ip.is_loopback


def _separer_hote(hote):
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
        if not reste.startswith(":") or not reste[1:].isdigit():
            return None, None
        return nom, int(reste[1:])
    return nom, None


class Labo:
    """The server's state: the runs folder, the card, the current run."""

    def __init__(self, dossier, carte_options, reseau=False, noms_hote=(), code=None, dossier_page=None):
        options = dict(carte_options or {})
        self.programmes = options.get("dossier")
        self.simulee = bool(options.get("simulee") or options.get("modele"))
        self.env = options.get("env")
        self.modeles = self._modeles_exemples()
        self.modele_defaut = None
        if options.get("modele"):
            self.modele_defaut = self.resoudre_modele(options["modele"], depuis_commande=True)
        self.depot = Depot(dossier)
        self.reparees = self.depot.reparer()
        self.abonnes = Abonnes()
        self.courant = None
        self.jeton = secrets.token_urlsafe(32)
        self.reseau = bool(reseau)
        self.code = code
        self.cle_acces = secrets.token_urlsafe(32)
        self.essais_code = {}
        self.noms_hote = {"127.0.0.1", "localhost", "[::1]"} | {n.lower() for n in noms_hote}
        self.dossier_page = Path(dossier_page) if dossier_page else None
        self._cartes = {}
        self._taches = set()
        self._demarrage = False
        self.classe = None   # set by the command when the bench publishes to the class

    # -- the card ---------------------------------------------------------

    @staticmethod
    def _modeles_exemples():
        modeles = {}
        for dossier in DOSSIERS_MODELES:
            if dossier.is_dir():
                for chemin in sorted(dossier.glob("*.txt")):
                    if NOM_MODELE.fullmatch(chemin.stem):
                        modeles.setdefault(chemin.stem, chemin.resolve())
        return modeles

    def resoudre_modele(self, texte, depuis_commande=False):
        """The path of a model: an example's bare name, or an absolute path
        of an existing file (a relative one too from the command line)."""
        nom = texte[:-4] if texte.endswith(".txt") else texte
        if NOM_MODELE.fullmatch(nom) and nom in self.modeles:
            return self.modeles[nom]
        chemin = Path(texte).expanduser()
        if (chemin.is_absolute() or depuis_commande) and chemin.is_file():
            return chemin.resolve()
        connus = ", ".join(sorted(self.modeles)) or "aucun"
        raise ErreurDemande(f"modèle inconnu : {texte!r} (exemples : {connus} ; ou le chemin absolu d'un fichier)")

    def nom_modele(self, chemin):
        if chemin is None:
            return None
        for nom, c in self.modeles.items():
            if c == chemin:
                return nom
        return str(chemin)

    def carte(self, modele):
        """The Carte that runs a program; one per model, kept, so that an
        example model is copied once and its experiment restarted each run."""
        cle = str(modele) if modele else ""
        carte = self._cartes.get(cle)
        if carte is None:
            if not self.simulee:
                carte = Carte(self.programmes, env=self.env)
            elif modele:
                carte = Carte(self.programmes, modele=modele, env=self.env)
            else:
                carte = Carte(self.programmes or DOSSIER_SIMULE, env=self.env)
            self._cartes[cle] = carte
        if modele:
            # The model's experiment starts now (a capacitor charges from the start).
            carte.recommencer()
        return carte

    # -- runs -----------------------------------------------------------

    def fiche(self, ident):
        if self.courant is not None and self.courant.ident == ident:
            return self.courant.fiche
        return self.depot.lire_fiche(ident)

    def verifier(self, ident):
        if not IDENTIFIANT.fullmatch(ident) or not self.depot.existe(ident):
            raise web.HTTPNotFound(text="essai inconnu")

    async def demarrer(self, objet):
        demande = demandes.demande_essai(objet)
        if self.courant is not None or self._demarrage:
            nom = self.courant.fiche.get("nom", "") if self.courant else ""
            return _refus(409, f"une acquisition est déjà en cours{f' (« {nom} »)' if nom else ''} : arrêtez-la d'abord")
        # Taken before the first await: two starts at once make one run.
        self._demarrage = True
        try:
            return await self._demarrer(demande, objet)
        finally:
            self._demarrage = False

    async def _demarrer(self, demande, objet):
        modele = self.modele_defaut
        if demande["modele"] is not None:
            if not self.simulee:
                raise ErreurDemande("la vraie carte n'a pas de modèle : pour la carte simulée, "
                                    "lancez travonel_labo --simulee")
            modele = self.resoudre_modele(demande["modele"])
        try:
            carte = self.carte(modele)
        except (FileNotFoundError, OSError) as e:
            # Programs removed or a model gone since the server started.
            return _refus(500, str(e))
        argv = commande(carte, demande["params"])
        ident = nouvel_identifiant()
        nom = demande["nom"] or f"Essai {len(self.depot.identifiants()) + 1}"
        fiche = {"nom": nom, "date": maintenant(), "etat": "en_cours", "calculees": [],
                 "carte": "simulee" if self.simulee else "reelle",
                 "modele": str(modele) if modele else None, "demande": objet}
        try:
            self.depot.ecrire_fiche(ident, fiche)
        except OSError as e:
            return _refus(500, f"écriture impossible dans {self.depot.dossier} : {e.strerror or e}")
        acquisition = Acquisition(self.depot, ident, fiche, argv, carte.env, self.abonnes)
        acquisition.classe = self.classe
        try:
            await acquisition.demarrer()
        except OSError as e:
            self.depot.supprimer(ident)
            return _refus(500, f"le programme d'acquisition n'a pas pu être lancé : {e}")
        self.courant = acquisition
        tache = asyncio.ensure_future(self._suivre(acquisition))
        self._taches.add(tache)
        tache.add_done_callback(self._taches.discard)
        # A refused option ends the program at once, with status 2: say it here.
        with contextlib.suppress(asyncio.TimeoutError):
            await asyncio.wait_for(acquisition.signe.wait(), ATTENTE_REFUS)
        if acquisition.fini.done() and acquisition.statut == 2 and acquisition.nombre == 0:
            self.depot.supprimer(ident)
            return _refus(400, acquisition.message)
        return _json({"id": ident}, 201)

    async def _suivre(self, acquisition):
        await acquisition.fini
        if self.courant is acquisition:
            self.courant = None

    async def fermer(self):
        """Stop the run under way and wait for its program: nothing is left
        running behind the server."""
        if self.courant is not None:
            self.courant.arreter("serveur")
            await asyncio.shield(self.courant.fini)
        if self.classe is not None:
            await asyncio.get_running_loop().run_in_executor(None, self.classe.fermer)
        self.abonnes.fermer()
        self.depot.fermer()

    # -- loading runs --------------------------------------------------------

    def charger(self, ident, fiche):
        """(entete, serie or None, fronts) of a run, its calculated columns
        computed again (runs in a worker thread)."""
        entete, mesures, fronts = lire_essai(self.depot.chemin_lignes(ident))
        if entete is None:
            return None, None, fronts
        if entete.get("chrono") or (fronts and not mesures):
            return entete, None, fronts
        from ..serie import Serie, convertir

        colonnes = entete["colonnes"]
        lignes = [convertir(colonnes, (r[0], r[1:])) for r in mesures if len(r) == len(colonnes) + 1]
        serie = Serie(colonnes, lignes, entete.get("periode"), fiche.get("bilan", ""),
                      meta={**entete, "nom": fiche.get("nom")})
        for calcul in fiche.get("calculees", []):
            try:
                serie.calculer(calcul["nom"], calcul["formule"], calcul.get("unite", ""))
            except (ValueError, KeyError):
                continue
        return entete, serie, fronts

    def vue(self, ident, fiche, entete, serie, fronts):
        calculees = {c["nom"]: c for c in fiche.get("calculees", [])}
        vue = {"id": ident, "nom": fiche.get("nom"), "date": fiche.get("date"), "etat": fiche.get("etat"),
               "message": fiche.get("message", ""), "bilan": fiche.get("bilan", ""),
               "resume": fiche.get("resume"),
               "demande": fiche.get("demande"), "meta": entete or {}, "temps": [], "colonnes": [], "fronts": fronts}
        if serie is not None:
            vue["temps"] = _liste(serie.temps)
            for nom, valeurs in serie.colonnes.items():
                calcul = calculees.get(nom)
                vue["colonnes"].append({
                    "nom": nom, "unite": serie.unites.get(nom, ""),
                    "entree": None if calcul else serie.entrees.get(nom),
                    "valeurs": _liste(valeurs), "calculee": calcul is not None,
                    "formule": calcul["formule"] if calcul else None})
        return vue


def commande(carte, params):
    """The argv of the acquisition program for a checked request: the
    package's own builder judges every value once more."""
    from ..acquisition import commande as construire

    try:
        return construire(carte, **params)
    except (TypeError, ValueError) as e:
        raise ErreurDemande(str(e)) from None


# -- security -----------------------------------------------------------------

def _refus_page(message):
    html = ("<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>travonel_labo</title></head>"
            "<body><h1>travonel_labo</h1><p>" + message + "</p>"
            "<form method=\"get\" action=\"/\"><label>Code d'accès : <input name=\"code\" "
            "autocomplete=\"off\" autofocus></label> <button>Entrer</button></form></body></html>")
    return web.Response(status=403, text=html, content_type="text/html", charset="utf-8")


@web.middleware
async def securite(request, handler):
    labo = request.app[LABO]
    api = request.path.startswith("/api/")
    # Only the names this server is reached by: a page of another site that
    # points its own name at this address (DNS rebinding) is refused.
    nom, port = _separer_hote(request.host)
    local_port = None
    sockname = request.transport.get_extra_info("sockname") if request.transport else None
    if sockname:
        local_port = sockname[1]
    if nom not in labo.noms_hote or (port or 80) != local_port:
        return _refus(403, f"hôte non autorisé : {request.host!r} (ouvrez http://127.0.0.1:{local_port}/)")
    locale = est_boucle_locale(request.remote)
    if not locale:
        if not labo.reseau:
            return _refus(403, "accès réservé à ce poste")
        if not hmac.compare_digest(request.cookies.get(COOKIE, ""), labo.cle_acces):
            code = request.query.get("code")
            if request.method == "GET" and request.path == "/" and code is not None:
                return _entrer_code(request, labo, code)
            if api:
                return _refus(403, "code d'accès requis : ouvrez la page et donnez le code affiché par le serveur")
            return _refus_page("Donnez le code d'accès affiché dans le terminal du serveur.")
    if request.method in METHODES_ACTIVES:
        if not locale:
            return _refus(403, "lecture seule : seul le poste où tourne travonel_labo peut lancer, arrêter ou modifier")
        origine = request.headers.get("Origin")
        if origine is not None and origine.lower() != f"http://{request.host}".lower():
            return _refus(403, f"requête refusée : elle vient d'une autre page ({origine})")
        if request.headers.get("Sec-Fetch-Site", "same-origin") not in ("same-origin", "none"):
            return _refus(403, "requête refusée : elle vient d'un autre site")
        jeton = request.headers.get("X-Travonel-Jeton", "")
        if not hmac.compare_digest(jeton.encode(), labo.jeton.encode()):
            return _refus(403, "jeton de session absent ou faux : rechargez la page")
    return await handler(request)


def _entrer_code(request, labo, code):
    adresse = request.remote or "?"
    if labo.essais_code.get(adresse, 0) >= ESSAIS_CODE_MAX:
        return _refus_page("Trop de codes faux depuis cet appareil : relancez le serveur pour réessayer.")
    if labo.code and hmac.compare_digest(code.strip().upper().encode(), labo.code.encode()):
        reponse = web.HTTPSeeOther("/")
        reponse.set_cookie(COOKIE, labo.cle_acces, httponly=True, samesite="Strict", path="/")
        raise reponse
    labo.essais_code[adresse] = labo.essais_code.get(adresse, 0) + 1
    return _refus_page("Code d'accès faux. Donnez le code affiché dans le terminal du serveur.")


@web.middleware
async def erreurs(request, handler):
    try:
        return await handler(request)
    except ErreurDemande as e:
        return _refus(400, str(e))
    except web.HTTPException as e:
        if e.status < 400 or not request.path.startswith("/api/"):
            raise
        message = {404: "introuvable", 405: "méthode non permise ici", 413: "requête trop grande"}
        texte = e.text if e.text and not e.text.startswith(str(e.status)) else message.get(e.status, e.reason)
        return _refus(e.status, texte)
    except (asyncio.CancelledError, ConnectionError):
        raise
    except Exception as e:
        if not request.path.startswith("/api/"):
            raise
        # A fault of the server itself: the page shows a sentence, the terminal the details.
        traceback.print_exc()
        return _refus(500, f"erreur interne du serveur ({type(e).__name__} : {e}) : voyez le terminal de travonel_labo")


async def _entetes(request, reponse):
    reponse.headers.setdefault("X-Content-Type-Options", "nosniff")
    reponse.headers.setdefault("Referrer-Policy", "no-referrer")
    reponse.headers.setdefault("X-Frame-Options", "DENY")
    reponse.headers.setdefault("Content-Security-Policy", POLITIQUE)
    reponse.headers.setdefault("Cache-Control", "no-store")


# -- handlers -------------------------------------------------------------------

async def _corps(request):
    if request.content_type != "application/json":
        raise ErreurDemande("corps attendu en JSON (Content-Type: application/json)")
    return demandes.lire_json(await request.read())


def _page(labo):
    if labo.dossier_page is not None:
        return labo.dossier_page
    # Another copy of the page (one being worked on) without reinstalling.
    if os.environ.get("TRAVONEL_PAGE"):
        return Path(os.environ["TRAVONEL_PAGE"])
    try:
        from . import ressources
    except ImportError:
        raise web.HTTPNotFound(text="page introuvable : elle n'est pas installée") from None
    return ressources.dossier_page()


def _fichier_sous(dossier, chemin):
    if not FICHIER.fullmatch(chemin) or ".." in chemin.split("/"):
        raise web.HTTPNotFound()
    fichier = (dossier / chemin).resolve()
    if dossier.resolve() not in fichier.parents or not fichier.is_file():
        raise web.HTTPNotFound()
    return fichier


def _statique(fichier):
    type_, _ = mimetypes.guess_type(fichier.name)
    if fichier.suffix == ".js":
        type_ = "text/javascript"
    reponse = web.FileResponse(fichier, headers={"Cache-Control": "no-cache"})
    if type_:
        reponse.content_type = type_
    return reponse


async def index(request):
    labo = request.app[LABO]
    fichier = _page(labo) / "index.html"
    if not fichier.is_file():
        raise web.HTTPNotFound(text="page introuvable : index.html n'est pas installé")
    texte = fichier.read_text(encoding="utf-8")
    jeton = labo.jeton if est_boucle_locale(request.remote) else ""
    meta = f'<meta name="travonel-jeton" content="{jeton}">'
    texte, n = META_JETON.subn(meta, texte, count=1)
    if n == 0:
        texte = re.sub(r"(<head[^>]*>)", lambda m: m.group(1) + meta, texte, count=1)
    return web.Response(text=texte, content_type="text/html", charset="utf-8")


async def page(request):
    return _statique(_fichier_sous(_page(request.app[LABO]), request.match_info["chemin"]))


async def graphique(request):
    try:
        from . import ressources

        dossier = ressources.dossier_graphique()
    except (ImportError, FileNotFoundError):
        raise web.HTTPNotFound() from None
    return _statique(_fichier_sous(Path(dossier), request.match_info["chemin"]))


async def etat(request):
    labo = request.app[LABO]
    return _json({"carte": "simulee" if labo.simulee else "reelle", "modeles": sorted(labo.modeles),
                  "modele": labo.nom_modele(labo.modele_defaut),
                  "en_cours": labo.courant.ident if labo.courant else None,
                  "lecture_seule": not est_boucle_locale(request.remote), "version": __version__})


async def flux(request):
    labo = request.app[LABO]
    reponse = web.StreamResponse(headers={"Content-Type": "text/event-stream; charset=utf-8",
                                          "Cache-Control": "no-cache", "X-Accel-Buffering": "no"})
    await reponse.prepare(request)
    file = labo.abonnes.abonner()
    try:
        await reponse.write(b"retry: 1000\n\n")
        acquisition = labo.courant
        if acquisition is not None:
            # The rows already sent to the others, from the file; what comes
            # next is in this client's queue already.
            limite, debut = acquisition.octets_diffuses, acquisition.entete is not None
            await reponse.write(acquisition.evenement_attente())
            if debut:
                rattrapage = await asyncio.get_running_loop().run_in_executor(
                    None, acquisition.evenements_rattrapage, limite)
                for morceau in rattrapage:
                    await reponse.write(morceau)
        while True:
            try:
                octets = await asyncio.wait_for(file.get(), 15)
            except asyncio.TimeoutError:
                await reponse.write(b": ping\n\n")
                continue
            if octets is None:
                break
            morceaux, fini = [octets], False
            while not file.empty():
                suivant = file.get_nowait()
                if suivant is None:
                    fini = True
                    break
                morceaux.append(suivant)
            await reponse.write(b"".join(morceaux))
            if fini:
                break
    except (ConnectionResetError, ConnectionError):
        pass
    finally:
        labo.abonnes.desabonner(file)
    return reponse


async def lister(request):
    labo = request.app[LABO]
    sortie = []
    for ident in labo.depot.identifiants():
        try:
            fiche = labo.fiche(ident)
        except (OSError, ValueError):
            continue
        courant = labo.courant is not None and labo.courant.ident == ident
        colonnes = list(fiche.get("colonnes") or [])
        if courant and labo.courant.entete is not None:
            colonnes = [c.get("nom") or c.get("entree") for c in labo.courant.entete.get("colonnes", [])]
        colonnes += [c["nom"] for c in fiche.get("calculees", [])]
        sortie.append({"id": ident, "nom": fiche.get("nom"), "date": fiche.get("date"),
                       "etat": fiche.get("etat"), "nombre": labo.courant.nombre if courant else fiche.get("nombre", 0),
                       "colonnes": colonnes, "message": fiche.get("message", "")})
    return _json(sortie)


async def creer(request):
    return await request.app[LABO].demarrer(await _corps(request))


async def arreter(request):
    labo = request.app[LABO]
    if labo.courant is None:
        return _refus(409, "aucune acquisition en cours")
    labo.courant.arreter("page")
    return _json({"id": labo.courant.ident})


async def _en_fond(fonction, *args):
    return await asyncio.get_running_loop().run_in_executor(None, fonction, *args)


async def _vue_en_fond(labo, *args):
    # A long run makes megabytes of JSON: built aside, the live stream goes on.
    def composer():
        return json.dumps(labo.vue(*args), ensure_ascii=False, allow_nan=False)

    return web.Response(text=await _en_fond(composer), content_type="application/json", charset="utf-8")


async def lire(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    fiche = labo.fiche(ident)
    entete, serie, fronts = await _en_fond(labo.charger, ident, fiche)
    return await _vue_en_fond(labo, ident, fiche, entete, serie, fronts)


async def modifier(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    objet = await _corps(request)
    demandes._champs(objet, ("nom",))
    if "nom" not in objet:
        raise ErreurDemande("rien à modifier : donnez « nom »")
    nom = demandes.texte_nom(objet["nom"])
    fiche = labo.fiche(ident)
    fiche["nom"] = nom
    labo.depot.ecrire_fiche(ident, fiche)
    return _json({"id": ident, "nom": nom})


async def supprimer(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    if labo.courant is not None and labo.courant.ident == ident:
        return _refus(409, "cette acquisition est en cours : arrêtez-la avant de la supprimer")
    labo.depot.supprimer(ident)
    return _json({"id": ident})


async def calculer(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    nom, formule, unite = demandes.demande_calcul(await _corps(request))
    fiche = labo.fiche(ident)
    entete, serie, fronts = await _en_fond(labo.charger, ident, fiche)
    if serie is None:
        raise ErreurDemande("pas de grandeur calculée ici : l'essai n'a pas de colonnes mesurées")
    anciennes = [c for c in fiche.get("calculees", []) if c.get("nom") != nom]
    if (nom in serie.colonnes and len(anciennes) == len(fiche.get("calculees", []))) or nom in ("t", "temps"):
        raise ErreurDemande(f"une colonne mesurée s'appelle déjà {nom!r} : choisissez un autre nom")

    def calcul():
        serie.calculer(nom, formule, unite)

    try:
        await _en_fond(calcul)
    except ImportError as e:
        return _refus(500, str(e))
    except (ValueError, KeyError, ZeroDivisionError, OverflowError) as e:
        raise ErreurDemande(f"formule refusée : {_texte_erreur(e)}") from None
    # A calculated column given again is replaced (its formula corrected).
    fiche["calculees"] = anciennes + [{"nom": nom, "formule": formule, "unite": unite}]
    labo.depot.ecrire_fiche(ident, fiche)
    return await _vue_en_fond(labo, ident, fiche, entete, serie, fronts)


def _texte_erreur(e):
    return e.args[0] if isinstance(e, KeyError) and e.args else str(e)


async def modeliser(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    demande = demandes.demande_modele(await _corps(request))
    fiche = labo.fiche(ident)
    _, serie, _ = await _en_fond(labo.charger, ident, fiche)
    if serie is None:
        raise ErreurDemande("rien à modéliser : l'essai n'a pas de colonnes mesurées")

    def ajuster():
        colonne = demande.pop("colonne")
        modele = demande.pop("modele")
        m = serie.modeliser(colonne, modele, **demande)
        return _resultat_modele(serie, m, demande)

    try:
        return _json(await _en_fond(ajuster))
    except ImportError as e:
        return _refus(500, str(e))
    except (ValueError, KeyError, ZeroDivisionError, OverflowError, RuntimeError) as e:
        raise ErreurDemande(f"modélisation impossible : {_texte_erreur(e)}") from None


def _resultat_modele(serie, m, demande):
    x = demande.get("x", "temps")
    xs = serie.temps if x in ("temps", "t") else serie[x]
    xs = [float(v) for v in xs if v == v]
    debut = demande.get("debut", min(xs) if xs else 0.0)
    fin = demande.get("fin", max(xs) if xs else 1.0)
    n = 400
    abscisses = [debut + (fin - debut) * i / (n - 1) for i in range(n)]
    ordonnees = m.evaluer(abscisses)
    base = m.vers_dict() if hasattr(m, "vers_dict") else {}
    base.update({"parametres": {k: _propre(float(v)) for k, v in m.parametres.items()},
                 "incertitudes": {k: _propre(float(v)) for k, v in m.incertitudes.items()},
                 "r2": _propre(float(m.r2)), "equation": m.equation,
                 "x": abscisses, "y": _liste(ordonnees)})
    return json.loads(json.dumps(base, allow_nan=True, default=_en_json).replace("NaN", "null")
                      .replace("-Infinity", "null").replace("Infinity", "null"))


def _en_json(v):
    if hasattr(v, "tolist"):
        return v.tolist()
    return str(v)


async def exporter(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    format_ = request.query.get("format", "csv")
    if format_ not in FORMATS:
        raise ErreurDemande(f"format inconnu : {format_!r} (csv, csv-fr, ods ou jsonl)")
    suffixe, type_ = FORMATS[format_]
    fiche = labo.fiche(ident)
    entete, serie, fronts = await _en_fond(labo.charger, ident, fiche)

    def ecrire():
        with tempfile.TemporaryDirectory(prefix="travonel-") as dossier:
            chemin = Path(dossier) / f"essai{suffixe}"
            if serie is not None:
                serie.enregistrer(chemin, **({"virgule": True} if format_ == "csv-fr" else {}))
            elif format_ == "jsonl":
                return labo.depot.chemin_lignes(ident).read_bytes()
            elif format_ in ("csv", "csv-fr"):
                return csv_fronts(fronts, format_ == "csv-fr").encode("utf-8")
            else:
                raise ErreurDemande("un chronométrage s'exporte en CSV ou en JSON Lines")
            return chemin.read_bytes()

    try:
        octets = await _en_fond(ecrire)
    except ImportError as e:
        return _refus(500, str(e))
    nom = re.sub(r"[^\w.-]+", "_", fiche.get("nom") or ident).strip("_") or ident
    ascii_ = nom.encode("ascii", "replace").decode().replace("?", "_")
    disposition = (f'attachment; filename="{ascii_}{suffixe}"; '
                   f"filename*=UTF-8''{urllib.parse.quote(nom + suffixe)}")
    return web.Response(body=octets, headers={"Content-Disposition": disposition, "Content-Type": type_})


def csv_fronts(fronts, virgule):
    """The edges as the program's own CSV gives them: with their bounds, a
    last column « incertitude (s) » (temps minus the last pass that still
    saw the old state), empty where the program gave none."""
    sep = ";" if virgule else ","

    def micro(x):
        texte = f"{x:.6f}"
        return texte.replace(".", ",") if virgule else texte

    lignes = [f"temps (s){sep}entree{sep}etat{sep}incertitude (s)"]
    for t, e, v, *reste in fronts:
        avant = reste[0] if reste else None
        borne = micro(t - avant) if isinstance(avant, (int, float)) else ""
        lignes.append(f"{micro(t)}{sep}{e}{sep}{v}{sep}{borne}")
    return "\n".join(lignes) + "\n"


async def _a_la_fermeture(app):
    await app[LABO].fermer()


def creer_application(dossier, carte_options, reseau=False, noms_hote=(), code=None, dossier_page=None):
    """The aiohttp application of the lab page.

    - ``dossier``: where runs are kept (ID.jsonl, ID.json);
    - ``carte_options``: {"dossier": folder of the programs or None (the
      PATH: the real card), "simulee": bool, "modele": a model (name or
      path) or None, "env": extra variables for the programs};
    - ``reseau``: other devices may look (with ``code``), never act;
      ``noms_hote`` are the names and addresses they reach the server by.
    """
    labo = Labo(dossier, carte_options, reseau, noms_hote, code, dossier_page)
    app = web.Application(middlewares=[erreurs, securite], client_max_size=1 << 20)
    app[LABO] = labo
    app.on_response_prepare.append(_entetes)
    app.on_shutdown.append(_a_la_fermeture)
    app.router.add_get("/", index)
    app.router.add_get("/page/{chemin:.+}", page)
    app.router.add_get("/graphique/{chemin:.+}", graphique)
    app.router.add_get("/api/etat", etat)
    app.router.add_get("/api/flux", flux)
    app.router.add_get("/api/essais", lister)
    app.router.add_post("/api/essais", creer)
    app.router.add_post("/api/essais/courant/arreter", arreter)
    app.router.add_get("/api/essais/{ident}", lire)
    app.router.add_patch("/api/essais/{ident}", modifier)
    app.router.add_delete("/api/essais/{ident}", supprimer)
    app.router.add_post("/api/essais/{ident}/calculer", calculer)
    app.router.add_post("/api/essais/{ident}/modeliser", modeliser)
    app.router.add_get("/api/essais/{ident}/export", exporter)
    capteurs.ajouter_routes(app)
    return app
