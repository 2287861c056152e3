"""The lab page's web server (aiohttp): its HTTP API and live stream.

The server holds no privilege and never touches the card: every run is a
``travonel_acquisition`` child. One run at a time. Who may look and act is
securite.py's: only the account that started the server acts.
"""

import asyncio
import concurrent.futures
import contextlib
import errno
import hashlib
import json
import mimetypes
import os
import re
import traceback
import urllib.parse
from pathlib import Path

from aiohttp import web

from .. import __version__
from ..carte import DOSSIER_SIMULE, DOSSIERS_MODELES, Carte
from . import capteurs, classe, demandes, exploitation, televersement
from .constantes import ajouter_routes as routes_constantes
from .demandes import ErreurDemande
from .chronometrage import ajouter_routes as routes_chronometrage
from .securite import Acces, Modeles, middleware
from .travaux import RefusTravail, Travaux
from .essais import (IDENTIFIANT, Abonnes, Acquisition, Depot, cause_erreur_os, cause_os, conseil_disque,
                     evenements_rattrapage, maintenant, nouvel_identifiant)

__all__ = ["creer_application", "Labo"]

LABO = "labo"

FICHIER = re.compile(r"[A-Za-z0-9_][A-Za-z0-9._-]*(?:/[A-Za-z0-9_][A-Za-z0-9._-]*)*")
NOM_MODELE = re.compile(r"[A-Za-z0-9_-]{1,64}")
META_JETON = re.compile(r'<meta\s+name="travonel-jeton"\s+content="[^"]*"\s*/?>')
# How long a start waits for the program to refuse its options (status 2),
# so that the page gets a 400 with the program's own message.
ATTENTE_REFUS = 0.25
# The longest a calculated column or a fit may take before it is stopped
# (TRAVONEL_LABO_DELAI_CALCUL, in seconds, changes it).
def _delai_calcul():
    try:
        delai = float(os.environ.get("TRAVONEL_LABO_DELAI_CALCUL", "60"))
    except ValueError:
        delai = 60.0
    return delai if 0 < delai < 1e6 else 60.0


DELAI_CALCUL = _delai_calcul()
# Below this, the runs' disk is said to be full: a run of a few seconds
# would not fit.
DISQUE_PRESQUE_PLEIN = 1 << 20
FORMATS = {"csv": (".csv", "text/csv; charset=utf-8"), "csv-fr": (".csv", "text/csv; charset=utf-8"),
           "ods": (".ods", "application/vnd.oasis.opendocument.spreadsheet"),
           "jsonl": (".jsonl", "application/jsonl; charset=utf-8")}
# The two CSV files of a run side by side in a downloads folder: named apart.
MENTIONS = {"csv-fr": " (tableur français)"}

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


class Labo:
    """The server's state: the runs folder, the card, the current run."""

    def __init__(self, dossier, carte_options, reseau=False, noms_hote=(), code=None, dossier_page=None):
        options = dict(carte_options or {})
        self.programmes = options.get("dossier")
        self.simulee = bool(options.get("simulee") or options.get("modele"))
        self.env = options.get("env")
        self.modeles = Modeles(self._modeles_exemples(), options.get("dossiers_modeles") or ())
        self.modele_defaut = None
        if options.get("modele"):
            self.modele_defaut = self.resoudre_modele(options["modele"], depuis_commande=True)
            if self.modeles.nom(self.modele_defaut) is None:
                # The folder of the model given at start is one the user chose.
                self.modeles.permettre(self.modele_defaut.parent)
        self.depot = Depot(dossier)
        self.reparees = self.depot.reparer()
        self.abonnes = Abonnes()
        self.courant = None
        self.acces = Acces(reseau, code, noms_hote)
        self.dossier_page = Path(dossier_page) if dossier_page else None
        self._cartes = {}
        # Late clients read the run's file a few at a time, in threads of
        # their own: the others wait their turn, the live stream does not.
        self.lecteurs = concurrent.futures.ThreadPoolExecutor(4, thread_name_prefix="rattrapage")
        self.rattrapages = asyncio.Semaphore(4)
        self.travaux = Travaux()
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
        """The path of a model: from the command line, a file (any path) or
        an example's bare name; from the page, see Modeles.resoudre."""
        if not depuis_commande:
            return self.modeles.resoudre(texte)
        chemin = Path(texte).expanduser()
        if chemin.is_file():
            return chemin.resolve()
        nom = texte[:-4] if texte.endswith(".txt") else texte
        if "/" not in texte and nom in self.modeles.exemples:
            return self.modeles.exemples[nom]
        connus = ", ".join(sorted(self.modeles.exemples)) or "aucun"
        raise ErreurDemande(f"modèle inconnu : {texte!r} (exemples : {connus} ; ou le chemin d'un fichier)")

    def nom_modele(self, chemin):
        if chemin is None:
            return None
        return self.modeles.nom(chemin) or str(chemin)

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
            raise Introuvable("essai inconnu")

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
            quoi = f" ({e.filename})" if e.filename else ""
            return _refus(500, f"la carte ne peut pas être préparée{quoi} : {cause_os(e)}")
        argv = commande(carte, demande["params"])
        ident = nouvel_identifiant()
        nom = demande["nom"] or f"Essai {len(self.depot.identifiants()) + 1}"
        fiche = {"nom": nom, "date": maintenant(), "etat": "en_cours", "calculees": [],
                 "carte": "simulee" if self.simulee else "reelle",
                 "modele": str(modele) if modele else None, "demande": objet}
        if modele:
            # What ran, exactly: the text the program read (a run's copy of
            # an example, or the file itself).
            fiche["modele_sha256"] = empreinte(carte.modele)
        try:
            self.depot.ecrire_fiche(ident, fiche)
        except OSError as e:
            return _refus(507 if e.errno in (errno.ENOSPC, errno.EDQUOT) else 500,
                          cause_erreur_os(e, self.depot.dossier))
        self.depot.reserver(ident)
        acquisition = Acquisition(self.depot, ident, fiche, argv, carte.env, self.abonnes)
        acquisition.classe = self.classe
        try:
            await acquisition.demarrer()
        except OSError as e:
            self.depot.supprimer(ident)
            return _refus(500, f"le programme d'acquisition n'a pas pu être lancé : {cause_os(e)}")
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
        self.travaux.fermer()
        self.lecteurs.shutdown(wait=False, cancel_futures=True)
        self.depot.fermer()


def empreinte(chemin):
    """SHA-256 of a model's text, or None when it cannot be read."""
    try:
        with open(chemin, "rb") as f:
            return hashlib.file_digest(f, "sha256").hexdigest()
    except OSError:
        return None


def commande(carte, params):
    """The argv of the acquisition program for a checked request: the
    package's own builder judges every value once more."""
    from ..acquisition import commande as construire

    try:
        return construire(carte, **params)
    except (TypeError, ValueError) as e:
        raise ErreurDemande(str(e)) from None


# aiohttp's own refusals are in English: each status gets its sentence here.
MESSAGES_HTTP = {
    400: "requête mal formée",
    404: "introuvable",
    405: "méthode non permise ici",
    413: "requête trop grande (1 Mio au plus)",
    414: "adresse trop longue",
    415: "type de contenu non pris en charge",
    431: "en-têtes trop grands",
}


class Introuvable(web.HTTPNotFound):
    """A 404 whose text is the server's own sentence, in French."""

    def __init__(self, texte):
        super().__init__(text=texte)
        self.phrase = texte


def _reponse_erreur(request, statut, texte):
    if request.path.startswith("/api/"):
        return _refus(statut, texte)
    return web.Response(status=statut, text=f"travonel_labo : {texte}\n", charset="utf-8")


@web.middleware
async def erreurs(request, handler):
    try:
        return await handler(request)
    except ErreurDemande as e:
        return _refus(400, str(e))
    except RefusTravail as e:
        return _reponse_erreur(request, e.statut, str(e))
    except web.HTTPException as e:
        if e.status < 400:
            raise
        texte = getattr(e, "phrase", None) or MESSAGES_HTTP.get(e.status) or f"erreur {e.status}"
        return _reponse_erreur(request, e.status, texte)
    except (asyncio.CancelledError, ConnectionError):
        raise
    except OSError as e:
        # The disk or a file: said in French, the details in the terminal.
        traceback.print_exc()
        return _reponse_erreur(request, 507 if e.errno in (errno.ENOSPC, errno.EDQUOT) else 500,
                               cause_erreur_os(e, request.app[LABO].depot.dossier))
    except Exception as e:
        # A fault of the server itself: the page shows a sentence, the terminal the details.
        traceback.print_exc()
        return _reponse_erreur(request, 500, f"erreur interne du serveur ({type(e).__name__}) : "
                                             "voyez le terminal de travonel_labo")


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
        raise Introuvable("page introuvable : elle n'est pas installée") from None
    return ressources.dossier_page()


def _fichier_sous(dossier, chemin):
    if len(chemin) > 255 or not FICHIER.fullmatch(chemin) or ".." in chemin.split("/"):
        raise web.HTTPNotFound()
    try:
        fichier = (dossier / chemin).resolve()
        if dossier.resolve() not in fichier.parents or not fichier.is_file():
            raise web.HTTPNotFound()
    except OSError:
        raise web.HTTPNotFound() from None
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
        raise Introuvable("page introuvable : index.html n'est pas installé")
    texte = fichier.read_text(encoding="utf-8")
    jeton = labo.acces.page if request.get("proprietaire") else ""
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
    defaut = labo.modele_defaut
    libre, total = labo.depot.espace_libre()
    plein = libre is not None and libre < min(DISQUE_PRESQUE_PLEIN, total // 8)
    return _json({"disque": {"libre": libre, "plein": plein,
                             "message": conseil_disque(labo.depot.dossier) if plein else None},
                  "carte": "simulee" if labo.simulee else "reelle", "modeles": sorted(labo.modeles.exemples),
                  "modele": labo.nom_modele(defaut), "modele_chemin": str(defaut) if defaut else None,
                  "dossiers_modeles": [str(d) for d in labo.modeles.dossiers],
                  "en_cours": labo.courant.ident if labo.courant else None,
                  "lecture_seule": not request.get("proprietaire"), "version": __version__})


async def flux(request):
    labo = request.app[LABO]
    reponse = web.StreamResponse(headers={"Content-Type": "text/event-stream; charset=utf-8",
                                          "Cache-Control": "no-cache", "X-Accel-Buffering": "no"})
    chunked = request.version >= (1, 1)
    if chunked:
        reponse.enable_chunked_encoding()
    await reponse.prepare(request)
    file = labo.abonnes.abonner()
    try:
        await reponse.write(b"retry: 1000\n\n")
        acquisition = labo.courant
        if acquisition is not None:
            # The rows already sent to the others, from the file, one chunk
            # at a time (read aside, written when the client took the last);
            # what comes next is in this client's queue already.
            limite, entete = acquisition.octets_diffuses, acquisition.entete
            await reponse.write(acquisition.evenement_attente())
            if entete is not None:
                await reponse.write(acquisition.evenement_debut(entete))
                morceaux = evenements_rattrapage(acquisition.ident, labo.depot.chemin_lignes(acquisition.ident),
                                                 limite)
                boucle = asyncio.get_running_loop()
                try:
                    async with labo.rattrapages:
                        while (octets := await boucle.run_in_executor(labo.lecteurs, next, morceaux, None)):
                            await reponse.write(octets)
                finally:
                    await boucle.run_in_executor(labo.lecteurs, morceaux.close)
        # Caught up: from now on the events go straight to the connection.
        if not await labo.abonnes.en_direct(file, request.transport, chunked):
            # Gone, or dropped for falling behind: the connection is closed.
            reponse.force_close()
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


def _demande_travail(labo, genre, ident, fiche, **autres):
    return {"travail": genre, "ident": ident, "fiche": fiche,
            "lignes": str(labo.depot.chemin_lignes(ident)), **autres}


async def lire(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    fiche = labo.fiche(ident)
    # A long run makes megabytes of JSON: built in a child process and sent
    # a chunk at a time, the live stream goes on.
    return await labo.travaux.repondre(request, _demande_travail(labo, "vue", ident, fiche),
                                       "application/json; charset=utf-8")


async def colonnes(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    fiche = labo.fiche(ident)
    # The view's fields, then the arrays as float64: read from the run's
    # binary copy once it is made, in a child process as every heavy work.
    return await labo.travaux.repondre(request, _demande_travail(labo, "colonnes", ident, fiche),
                                       "application/octet-stream")


async def modifier(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    objet = await _corps(request)
    demandes._champs(objet, ("nom",))
    if "nom" not in objet:
        raise ErreurDemande("rien à modifier : donnez « nom »")
    nom = demandes.texte_nom(objet["nom"])
    # Changed once written: a full disk leaves the run as it was.
    fiche = {**labo.fiche(ident), "nom": nom}
    labo.depot.ecrire_fiche(ident, fiche)
    if labo.courant is not None and labo.courant.ident == ident:
        labo.courant.fiche["nom"] = nom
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
    origine = exploitation.origine(request)

    def garder():
        # The column computed, before the run with it goes out: kept with
        # the run (a full disk: refused, the run as it was), in the record
        # as it is now (what was saved during the computation stays).
        def ajouter(actuelle):
            anciennes = [c for c in actuelle.get("calculees", []) if c.get("nom") != nom]
            return {**actuelle, "calculees": anciennes + [{"nom": nom, "formule": formule, "unite": unite}]}

        exploitation.changer_fiche(labo, ident, ajouter)
        exploitation.signaler_calculees(labo, ident, origine)

    return await labo.travaux.repondre(
        request, _demande_travail(labo, "calculer", ident, fiche, nom=nom, formule=formule, unite=unite),
        "application/json; charset=utf-8", apres_premier=garder, delai=DELAI_CALCUL,
        delai_texte=f"calcul trop long : arrêté après {DELAI_CALCUL:.0f} s")


def _manque(e):
    nom = (getattr(e, "name", None) or "").split(".")[0]
    paquet = {"scipy": "python3-scipy", "numpy": "python3-numpy", "odf": "python3-odf"}.get(nom)
    if paquet:
        return f"il manque au serveur le module {nom} : installez le paquet {paquet}"
    return str(e) if str(e) and not str(e).startswith("No module") else f"il manque au serveur le module {nom}"


async def modeliser(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    demande = demandes.demande_modele(await _corps(request))
    fiche = labo.fiche(ident)
    # Apart from the server, bounded in time, cancelled by the page.
    resultat = await labo.travaux.resultat(
        _demande_travail(labo, "modeliser", ident, fiche, reglages=demande), delai=DELAI_CALCUL,
        delai_texte=f"modélisation trop longue : arrêtée après {DELAI_CALCUL:.0f} s "
                    "(moins de paramètres, ou une partie de l'essai)", request=request)
    try:
        # Kept with the run: reopened, or on another device, the fit is there.
        exploitation.garder_modele(labo, ident, demande, resultat, exploitation.origine(request))
    except OSError as e:
        resultat["avertissement"] = f"modèle non gardé avec l'essai : {cause_erreur_os(e, labo.depot.dossier)}"
    return _json(resultat)


async def annuler_modelisations(request):
    n = request.app[LABO].travaux.annuler("modeliser")
    return _json({"annulees": n})


async def exporter(request):
    labo = request.app[LABO]
    ident = request.match_info["ident"]
    labo.verifier(ident)
    format_ = request.query.get("format", "csv")
    if format_ not in FORMATS:
        raise ErreurDemande(f"format inconnu : {format_!r} (csv, csv-fr, ods ou jsonl)")
    suffixe, type_ = FORMATS[format_]
    fiche = labo.fiche(ident)
    nom = re.sub(r"[^\w.-]+", "_", fiche.get("nom") or ident).strip("_") or ident
    mention = MENTIONS.get(format_, "")
    ascii_ = (nom + re.sub(r"[^\w.-]+", "_", mention).rstrip("_")).encode("ascii", "replace").decode()
    ascii_ = ascii_.replace("?", "_")
    disposition = (f'attachment; filename="{ascii_}{suffixe}"; '
                   f"filename*=UTF-8''{urllib.parse.quote(nom + mention + suffixe)}")
    if format_ == "jsonl":
        # The run's own file, as it is: sent by the system, not read here.
        return web.FileResponse(labo.depot.chemin_lignes(ident),
                                headers={"Content-Disposition": disposition, "Content-Type": type_})
    return await labo.travaux.repondre(request, _demande_travail(labo, "exporter", ident, fiche, format=format_),
                                       type_, entetes={"Content-Disposition": disposition})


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
    app = web.Application(middlewares=[erreurs, middleware(lambda a: a[LABO].acces)], client_max_size=1 << 20)
    app[LABO] = labo
    app["acces"] = labo.acces
    app.on_response_prepare.append(_entetes)
    app.on_shutdown.append(_a_la_fermeture)
    app.router.add_get("/", index)
    app.router.add_get("/page/{chemin:.+}", page)
    app.router.add_get("/graphique/{chemin:.+}", graphique)
    app.router.add_get("/api/etat", etat)
    app.router.add_get("/api/schema", demandes.servir_schema)
    app.router.add_get("/api/flux", flux)
    app.router.add_get("/api/essais", lister)
    app.router.add_post("/api/essais", creer)
    app.router.add_post("/api/essais/courant/arreter", arreter)
    app.router.add_get("/api/essais/{ident}", lire)
    app.router.add_get("/api/essais/{ident}/colonnes", colonnes)
    app.router.add_patch("/api/essais/{ident}", modifier)
    app.router.add_delete("/api/essais/{ident}", supprimer)
    app.router.add_post("/api/essais/{ident}/calculer", calculer)
    app.router.add_post("/api/essais/{ident}/modeliser", modeliser)
    app.router.add_post("/api/modelisations/annuler", annuler_modelisations)
    app.router.add_get("/api/essais/{ident}/export", exporter)
    capteurs.ajouter_routes(app)
    exploitation.ajouter_routes(app)
    routes_constantes(app)
    routes_chronometrage(app)
    televersement.ajouter_routes(app)
    classe.ajouter_routes(app)
    return app
