"""The lab page's sensors: what is plugged into each connector, the inputs a
simulated card's model drives, and the calibration panel's readings, fit and
saving. Every reading is a ``travonel_acquisition`` child, never while a run
holds the card; a calibration is written only in the user's own folder."""

import asyncio
import math
import re
from pathlib import Path

from ..capteurs import TableCapteursInaccessible, table_capteurs
from ..etalonnage import ErreurEtalonnage, Point, etalonnage_par_defaut, etalonnages, etalonner
from .demandes import ErreurDemande, reel
from .etat import labo_de
from .reponses import Conflit, corps_json, reponse_json

__all__ = ["lire", "point", "etalonnage", "entrees_du_modele"]

ENTREE_CAPTEUR = re.compile(r"ead[0-3]")
AFFECTATION = re.compile(r"\s*(ead[0-7]|eb(?:1[0-5]|[0-9]))\s*=([^#]*)(?:#(.*))?$")
DUREE_POINT = 2.0
POINTS_MAX = 20


def _nombre_de_lectures(valeur, i):
    """How many readings a point averages: absent or 0 when unknown."""
    try:
        nombre = int(valeur or 0)
    except (TypeError, ValueError, OverflowError):
        nombre = -1
    if isinstance(valeur, bool) or nombre < 0:
        raise ErreurDemande(f"point {i}, nombre de lectures : un entier positif ou nul")
    return nombre


def entrees_du_modele(texte):
    """The inputs a model drives, in its order: [{"entree", "commentaire"}],
    the comment being the one on the line, else the comment lines just
    above it (as the example models explain each input)."""
    entrees, au_dessus = [], []
    for ligne in texte.lstrip("\ufeff").splitlines():
        propre = ligne.strip()
        if propre.startswith("#"):
            au_dessus.append(propre.lstrip("#").strip())
            continue
        m = AFFECTATION.match(ligne)
        if m and m.group(1) not in {e["entree"] for e in entrees}:
            commentaire = (m.group(3) or "").strip() or " ".join(t for t in au_dessus if t)
            entrees.append({"entree": m.group(1), "commentaire": commentaire})
        au_dessus = []
    return entrees


def _modele(labo, texte):
    if texte in (None, ""):
        return labo.modele_defaut
    if not labo.simulee:
        raise ErreurDemande("la vraie carte n'a pas de modèle")
    return labo.resoudre_modele(texte)


def _libre(labo):
    if labo.occupee:
        # Said as it is: a bare 409 would reach the page as « erreur 409 ».
        raise Conflit("la carte est occupée (une acquisition ou une lecture est en cours) : "
                      "les capteurs se lisent entre deux essais")


async def _avec_la_carte(labo, fonction, *args):
    """Runs fonction aside, the card held: no run starts meanwhile."""
    _libre(labo)
    labo.carte_tenue = True
    try:
        return await asyncio.get_running_loop().run_in_executor(None, fonction, *args)
    finally:
        labo.carte_tenue = False


def _resume_etalonnage(e):
    if e is None:
        return None
    return {"chemin": str(e.chemin), "date": e.date, "etiquette": e.etiquette, "auteur": e.auteur,
            "modele": e.modele, "coefficients": e.coefficients, "symbole": e.symbole, "unite": e.unite,
            "grandeur": e.grandeur, "sha256": e.empreinte,
            "points": [[p.lecture, p.reference, p.ecart, p.residu] for p in e.points]}


def _lire_capteurs(carte, modele):
    """What the page shows of the sensors (runs in a worker thread)."""
    try:
        table = table_capteurs()
        avis_table = None
    except TableCapteursInaccessible as e:
        table, avis_table = {}, str(e)
    except ValueError as e:
        table, avis_table = {}, f"table des capteurs illisible : {e}"
    serie = carte.acquerir(["ead0", "ead2"], periode=0.01, nombre=1, capteurs=True)
    connecteurs = []
    for lettre, colonne in zip("AB", serie.meta["colonnes"]):
        code = colonne.get("code")
        ligne = table.get(code)
        etalonnage = etalonnage_par_defaut(code) if code is not None else None
        connecteurs.append({
            "connecteur": lettre, "code": code, "capteur": colonne.get("capteur"),
            "nom": ligne.nom if ligne else None,
            "grandeur": (etalonnage.grandeur if etalonnage else ligne.grandeur if ligne and ligne.connu else None),
            "symbole": (etalonnage.symbole if etalonnage else ligne.symbole if ligne and ligne.connu else None),
            "unite": (etalonnage.unite if etalonnage else ligne.unite if ligne and ligne.connu else None),
            "conversion": ligne.conversion is not None if ligne else False,
            "etalonnage": _resume_etalonnage(etalonnage),
            # What a run with the sensors writes for channel 0 of the connector.
            "colonne": {"entree": colonne["entree"], "nom": colonne.get("nom"), "unite": colonne.get("unite")},
        })
    _, refuses = etalonnages()
    reponse = {"connecteurs": connecteurs, "modele": None,
               "avis": [str(e) for e in refuses] + ([avis_table] if avis_table else [])}
    if modele is not None:
        try:
            texte = Path(modele).read_text(encoding="utf-8", errors="replace")
        except OSError as e:
            raise ErreurDemande(f"modèle illisible : {e.strerror or e}") from None
        reponse["modele"] = {"chemin": str(modele), "entrees": entrees_du_modele(texte)}
    return reponse


async def lire(request):
    labo = labo_de(request)
    modele = _modele(labo, request.query.get("modele"))
    # A new card for a reading: no experiment restarted, unlike a run's.
    return reponse_json(await _avec_la_carte(labo, _lire_capteurs, labo.nouvelle_carte(modele), modele))


def _entree(objet):
    entree = objet.get("entree")
    if not isinstance(entree, str) or not ENTREE_CAPTEUR.fullmatch(entree):
        raise ErreurDemande("entrée d'un capteur : ead0 ou ead1 (connecteur A), ead2 ou ead3 (connecteur B)")
    return entree


def _lire_point(carte, entree, duree):
    serie = carte.acquerir([entree], periode=0.02, duree=duree, capteurs=False)
    valeurs = [float(v) for v in serie[entree] if not math.isnan(float(v))]
    if not valeurs:
        raise ErreurDemande("aucune lecture")
    moyenne = sum(valeurs) / len(valeurs)
    ecart = math.sqrt(sum((v - moyenne) ** 2 for v in valeurs) / (len(valeurs) - 1)) if len(valeurs) > 1 else 0.0
    return {"entree": entree, "lecture": moyenne, "ecart": ecart, "nombre": len(valeurs),
            "min": min(valeurs), "max": max(valeurs)}


async def point(request):
    """Two seconds of readings of an input, in volts: their mean and spread."""
    labo = labo_de(request)
    objet = await corps_json(request)
    entree = _entree(objet)
    carte = labo.nouvelle_carte(_modele(labo, objet.get("modele")))
    return reponse_json(await _avec_la_carte(labo, _lire_point, carte, entree, DUREE_POINT))


def _texte(v, quoi, longueur=60):
    if v is None:
        return ""
    if not isinstance(v, str) or len(v) > longueur or any(c in v for c in "\r\n\t"):
        raise ErreurDemande(f"{quoi} : un texte d'une ligne, {longueur} caractères au plus")
    return v.strip()


def _calibrer(objet):
    code = objet.get("code")
    if isinstance(code, bool) or not isinstance(code, int) or not 0 <= code <= 255:
        raise ErreurDemande("code de capteur : un entier de 0 à 255")
    degre = objet.get("degre", 1)
    if isinstance(degre, bool) or not isinstance(degre, int) or not 1 <= degre <= 3:
        raise ErreurDemande("modèle : affine (1) ou polynôme de degré 2 ou 3")
    brutes = objet.get("points")
    if not isinstance(brutes, list) or not 2 <= len(brutes) <= POINTS_MAX:
        raise ErreurDemande(f"points : de 2 à {POINTS_MAX} points relevés, chacun avec sa référence")
    points = []
    for i, p in enumerate(brutes, 1):
        if not isinstance(p, dict):
            raise ErreurDemande(f"point {i} : un objet est attendu")
        lecture = Point(reel(p.get("lecture"), f"point {i}, lecture"), math.nan,
                        abs(reel(p.get("ecart", 0.0), f"point {i}, écart-type")), 0.0,
                        _nombre_de_lectures(p.get("nombre"), i))
        points.append((lecture, reel(p.get("reference"), f"point {i}, référence")))
    champs = {k: _texte(objet.get(k), k) or None for k in ("grandeur", "symbole", "unite")}
    try:
        e = etalonner(points, code, etiquette=_texte(objet.get("etiquette"), "étiquette"), degre=degre,
                      **{k: v for k, v in champs.items() if v}, **(
                          {"auteur": _texte(objet.get("auteur"), "auteur")} if objet.get("auteur") else {}))
    except ValueError as erreur:
        raise ErreurDemande(str(erreur)) from None
    precedent = etalonnage_par_defaut(code)
    reponse = {"coefficients": e.coefficients, "incertitudes": e.incertitudes(), "modele": e.modele, "grandeur": e.grandeur, "symbole": e.symbole,
               "unite": e.unite,
               "points": [{"lecture": p.lecture, "reference": p.reference, "ecart": p.ecart, "residu": p.residu}
                          for p in e.points],
               "precedent": _resume_etalonnage(precedent),
               "difference": e.difference(precedent) if precedent is not None else None,
               "chemin": None}
    if objet.get("enregistrer") is True:
        try:
            reponse["chemin"] = str(e.enregistrer())
        except (OSError, ErreurEtalonnage) as erreur:
            raise ErreurDemande(f"enregistrement impossible : {erreur}") from None
    return reponse


async def etalonnage(request):
    """The fit of the points relevés, its residuals and its difference from
    the calibration in use; saved in the user's folder when asked."""
    objet = await corps_json(request)
    return reponse_json(await asyncio.get_running_loop().run_in_executor(None, _calibrer, objet))
