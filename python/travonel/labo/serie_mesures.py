"""The lab's series of measurements: one value drawn from each chosen run
(a fit's parameter, a photogate result, a reading or a tangent's slope at
a time), their mean, standard deviation and type-A uncertainty
(travonel.serie_mesures computes the figures, the work process draws each
run's value). One series per runs folder, kept in its file
``serie_mesures.json`` beside the runs; every change is pushed to the pages
on the live stream ({"type": "serie_mesures", "serie": ...}). A run that
ends while the series follows new runs gets its value drawn the same way.

    GET    /api/serie-mesures                      the series and its figures
    PUT    /api/serie-mesures                      {nom, unite, extraction, suivre, essais}: drawn again
    DELETE /api/serie-mesures                      emptied
    POST   /api/serie-mesures/essais               {essai}: that run's value added
    DELETE /api/serie-mesures/essais/{ident}       that run's value left out
    GET    /api/serie-mesures/export?format=csv|csv-fr|ods
"""

import contextlib
import json
import math
import os
import sys

from aiohttp import web

from ..serie_mesures import GENRES, SerieDeMesures
from .demandes import NOM_COLONNE, REGLE_NOM, REGLE_UNITE, UNITE, ErreurDemande, champs_connus
from ..ecriture import remplacer_json
from ..flux_evenements import evenement
from .essais import IDENTIFIANT, cause_os
from .etat import labo_de
from .exports import FORMATS
from .reponses import corps_json, reponse_json
from .travaux import DELAI_CALCUL, RefusTravail, hors_delai

__all__ = ["lire", "definir", "vider", "ajouter", "retirer", "exporter", "apres_essai", "essai_change", "FICHIER"]

FICHIER = "serie_mesures.json"
ESSAIS_MAX = 200
CHAMPS_EXTRACTION = {"type", "colonne", "modele", "parametre", "x", "debut", "fin", "points", "calcul", "mode",
                     "entrees", "largeur", "distance", "coupe", "grandeur"}
CLE = "_serie_mesures"


def _vide():
    return {"nom": "", "unite": "", "extraction": None, "suivre": True, "valeurs": [], "refus": []}


def _chemin(labo):
    return labo.depot.dossier / FICHIER


def etat_de(labo):
    """The series as kept (read from its file once, then held here)."""
    serie = getattr(labo, CLE, None)
    if serie is None:
        serie = _vide()
        with contextlib.suppress(OSError, ValueError):
            lue = json.loads(_chemin(labo).read_text(encoding="utf-8"))
            if isinstance(lue, dict) and isinstance(lue.get("valeurs"), list):
                serie.update({k: lue[k] for k in serie if k in lue})
        setattr(labo, CLE, serie)
    return serie


def figures(serie):
    mesures = SerieDeMesures([v["valeur"] for v in serie["valeurs"]], serie["nom"] or "x", serie["unite"],
                             [v["nom"] for v in serie["valeurs"]])
    return mesures


def decrire(serie):
    return {**serie, "figures": figures(serie).vers_dict()}


def _garder(labo, serie):
    """Written whole (a full disk leaves the file as it was), then pushed."""
    chemin = _chemin(labo)
    remplacer_json(chemin, serie)
    setattr(labo, CLE, serie)
    decrite = decrire(serie)
    labo.abonnes.envoyer(evenement({"type": "serie_mesures", "serie": decrite}))
    return decrite


def lire_extraction(objet):
    if not isinstance(objet, dict):
        raise ErreurDemande("extraction : un objet est attendu ({\"type\": …})")
    inconnus = sorted(set(objet) - CHAMPS_EXTRACTION)
    if inconnus:
        raise ErreurDemande(f"extraction : champ inconnu : {', '.join(inconnus)}")
    if objet.get("type") not in GENRES:
        raise ErreurDemande(f"extraction : type parmi {', '.join(GENRES)}")
    for cle in ("x", "debut", "fin"):
        v = objet.get(cle)
        if v is not None and (isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v)):
            raise ErreurDemande(f"extraction : {cle} : un nombre est attendu")
    for cle in ("colonne", "modele", "parametre", "mode", "largeur", "distance", "grandeur"):
        v = objet.get(cle)
        if v is not None and (not isinstance(v, str) or len(v) > 200):
            raise ErreurDemande(f"extraction : {cle} : un texte de 200 caractères au plus")
    entrees = objet.get("entrees")
    if entrees is not None and (not isinstance(entrees, list) or len(entrees) > 16
                                or not all(isinstance(e, str) and len(e) < 8 for e in entrees)):
        raise ErreurDemande("extraction : entrees : une liste d'entrées logiques")
    calcul = objet.get("calcul")
    if calcul is not None and (not isinstance(calcul, dict) or set(calcul) - {"formule", "unite"}
                               or not all(isinstance(v, str) and len(v) <= 200 for v in calcul.values())):
        raise ErreurDemande("extraction : calcul : {\"formule\", \"unite\"}")
    return objet


def _identifiants(liste):
    if not isinstance(liste, list) or len(liste) > ESSAIS_MAX:
        raise ErreurDemande(f"essais : une liste de {ESSAIS_MAX} essais au plus")
    for ident in liste:
        if not isinstance(ident, str) or not IDENTIFIANT.fullmatch(ident):
            raise ErreurDemande("essais : des identifiants d'essais sont attendus")
    return list(dict.fromkeys(liste))


async def _valeur(labo, ident, extraction):
    """{"essai", "nom", "valeur", "incertitude"}, or {"essai", "nom", "raison"}
    for a run from which no value could be drawn."""
    try:
        fiche = labo.fiche(ident)
    except (OSError, ValueError) as e:
        return {"essai": ident, "nom": ident, "raison": f"essai illisible ({e})"}
    nom = fiche.get("nom") or ident
    if fiche.get("etat") == "en_cours":
        return {"essai": ident, "nom": nom, "raison": "essai en cours : sa valeur viendra à sa fin"}
    try:
        r = await labo.travaux.resultat(labo.demande_travail("extraire", ident, fiche, extraction=extraction),
                                        delai=DELAI_CALCUL, delai_texte=hors_delai("calcul trop long : arrêté"))
    except RefusTravail as e:
        if e.statut in (409, 499, 503):
            # Cancelled, or the server stopping: nothing said of the run.
            raise
        return {"essai": ident, "nom": nom, "raison": str(e)}
    return {"essai": ident, "nom": nom, "valeur": r["valeur"], "incertitude": r.get("incertitude"),
            "unite": r.get("unite", "")}


def _ranger(serie, resultats):
    """Each run's value (or refusal) put in place of any it had, the runs in
    the order of their IDs: the order they were made, to the second."""
    idents = {r["essai"] for r in resultats}
    valeurs = [v for v in serie["valeurs"] if v["essai"] not in idents]
    refus = [r for r in serie["refus"] if r["essai"] not in idents]
    for r in resultats:
        if "raison" in r:
            refus.append(r)
        else:
            valeurs.append({k: r[k] for k in ("essai", "nom", "valeur", "incertitude")})
            if not serie["unite"] and r.get("unite"):
                serie["unite"] = r["unite"]
    serie["valeurs"] = sorted(valeurs, key=lambda v: v["essai"])
    serie["refus"] = sorted(refus, key=lambda v: v["essai"])
    return serie


def _garder_ou_dire(labo, serie):
    try:
        return _garder(labo, serie)
    except OSError as e:
        raise web.HTTPInsufficientStorage(
            text=json.dumps({"erreur": f"série non gardée : {cause_os(e)}"}, ensure_ascii=False),
            content_type="application/json") from None


async def lire(request):
    return reponse_json(decrire(etat_de(labo_de(request))))


async def definir(request):
    labo = labo_de(request)
    objet = await corps_json(request)
    champs_connus(objet, ("nom", "unite", "extraction", "suivre", "essais"))
    nom = objet.get("nom", "")
    if not isinstance(nom, str) or (nom and not NOM_COLONNE.fullmatch(nom)):
        raise ErreurDemande("nom : le symbole de la grandeur" + REGLE_NOM)
    unite = objet.get("unite", "")
    if not isinstance(unite, str) or not UNITE.fullmatch(unite):
        raise ErreurDemande("unite" + REGLE_UNITE)
    extraction = lire_extraction(objet.get("extraction"))
    idents = _identifiants(objet.get("essais", []))
    for ident in idents:
        labo.verifier(ident)
    resultats = [await _valeur(labo, i, extraction) for i in idents]
    serie = {**_vide(), "nom": nom, "unite": unite, "extraction": extraction,
             "suivre": bool(objet.get("suivre", True))}
    return reponse_json(_garder_ou_dire(labo, _ranger(serie, resultats)))


async def vider(request):
    labo = labo_de(request)
    return reponse_json(_garder_ou_dire(labo, _vide()))


async def ajouter(request):
    labo = labo_de(request)
    objet = await corps_json(request)
    champs_connus(objet, ("essai",))
    ident = (_identifiants([objet.get("essai")]) or [None])[0]
    labo.verifier(ident)
    extraction = etat_de(labo)["extraction"]
    if extraction is None:
        raise ErreurDemande("pas encore de série : choisissez d'abord la grandeur tirée de chaque essai")
    resultat = await _valeur(labo, ident, extraction)
    serie = etat_de(labo)
    if serie["extraction"] != extraction:
        raise ErreurDemande("la série a changé pendant le calcul : ajoutez l'essai à nouveau")
    return reponse_json(_garder_ou_dire(labo, _ranger(dict(serie), [resultat])))


async def retirer(request):
    labo = labo_de(request)
    ident = request.match_info["ident"]
    serie = dict(etat_de(labo))
    serie["valeurs"] = [v for v in serie["valeurs"] if v["essai"] != ident]
    serie["refus"] = [r for r in serie["refus"] if r["essai"] != ident]
    return reponse_json(_garder_ou_dire(labo, serie))


async def exporter(request):
    labo = labo_de(request)
    format_ = request.query.get("format", "csv")
    if format_ not in ("csv", "csv-fr", "ods"):
        raise ErreurDemande(f"format inconnu : {format_!r} (csv, csv-fr ou ods)")
    mesures = figures(etat_de(labo))
    import tempfile
    suffixe = FORMATS[format_][0]
    with tempfile.TemporaryDirectory(prefix="travonel-") as dossier:
        chemin = os.path.join(dossier, "serie" + suffixe)
        mesures.enregistrer(chemin, virgule=format_ == "csv-fr")
        with open(chemin, "rb") as f:
            corps = f.read()
    nom = "serie_de_mesures" + (" (tableur français)" if format_ == "csv-fr" else "")
    import urllib.parse
    return web.Response(body=corps, headers={
        "Content-Type": FORMATS[format_][1],
        "Content-Disposition": f"attachment; filename=\"serie_de_mesures{suffixe}\"; "
                               f"filename*=UTF-8''{urllib.parse.quote(nom + suffixe)}"})


async def apres_essai(labo, ident):
    """A run just ended: its value added when the series follows new runs."""
    serie = etat_de(labo)
    if not serie.get("suivre") or serie.get("extraction") is None:
        return
    try:
        fiche = labo.fiche(ident)
    except (OSError, ValueError):
        return
    if fiche.get("etat") not in ("termine", "arrete", "importe"):
        return
    extraction = serie["extraction"]
    try:
        resultat = await _valeur(labo, ident, extraction)
    except RefusTravail:
        return
    serie = etat_de(labo)
    if serie.get("extraction") != extraction:
        return
    try:
        _garder(labo, _ranger(dict(serie), [resultat]))
    except OSError as e:
        print(f"travonel_labo : série de mesures non gardée ({cause_os(e)})", file=sys.stderr)


def essai_change(labo, ident, nom=None):
    """A run renamed (``nom``) or deleted (None): the series names it anew,
    or no longer holds its value."""
    serie = etat_de(labo)
    if not any(v["essai"] == ident for v in serie["valeurs"] + serie["refus"]):
        return
    if nom is None:
        garder = lambda liste: [v for v in liste if v["essai"] != ident]  # noqa: E731
    else:
        garder = lambda liste: [{**v, "nom": nom} if v["essai"] == ident else v for v in liste]  # noqa: E731
    try:
        _garder(labo, {**serie, "valeurs": garder(serie["valeurs"]), "refus": garder(serie["refus"])})
    except OSError as e:
        print(f"travonel_labo : série de mesures non gardée ({cause_os(e)})", file=sys.stderr)
