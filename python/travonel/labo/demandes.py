"""Checks of what the page sends, before anything is started or changed.

Every request body is read strictly: a field that is not known, a value of
the wrong type, a number that is not finite or out of range is refused with
a French message (ErreurDemande, answered as 400) and nothing happens.
"""

import json
import math
import re

from ..reglages import Reglages, Schema, schema

__all__ = ["ErreurDemande", "lire_json", "demande_essai", "texte_nom", "demande_calcul",
           "demande_modele", "servir_schema", "champs_connus", "reel", "est_reel"]

# The inputs' words, as the recorder names them.
ENTREE = re.compile("|".join(schema().entrees))
# Names and units go on the program's command line and into file headers:
# printable text, no separator of the CSV or of the option (=, :).
# A spreadsheet reads a cell that starts with + - @ as a formula, as the
# recorder and the package's writers know: refused here too.
NOM_COLONNE = re.compile(r"(?![+\-@])[^\x00-\x1f\x7f,;:=\"]{1,40}")
UNITE = re.compile(r"(?![+\-@])[^\x00-\x1f\x7f,;:=\"]{0,16}")
REGLE_NOM = " (1 à 40 caractères, sans virgule, point-virgule, deux-points, = ni guillemet, ni + - @ au début)"
REGLE_UNITE = " (16 caractères au plus, sans , ; : = ni guillemet, ni + - @ au début)"
ENTREES_MAX = 16


class ErreurDemande(ValueError):
    """A request the server refuses: its message says what is wrong, in French."""


def lire_json(octets):
    """The JSON object of a request body, or ErreurDemande."""
    if not octets:
        raise ErreurDemande("corps de la requête vide : un objet JSON est attendu")
    try:
        texte = octets.decode("utf-8")
        objet = json.loads(texte, parse_constant=_constante_refusee)
    except UnicodeDecodeError:
        raise ErreurDemande("corps de la requête qui n'est pas de l'UTF-8") from None
    except json.JSONDecodeError as e:
        raise ErreurDemande(f"JSON illisible, ligne {e.lineno}, colonne {e.colno} : {_cause_json(e.msg)}") from None
    except ValueError as e:
        raise ErreurDemande(f"JSON illisible : {e}") from None
    except RecursionError:
        raise ErreurDemande("JSON trop imbriqué") from None
    if not isinstance(objet, dict):
        raise ErreurDemande("un objet JSON est attendu ({...})")
    _verifier_textes(objet, PROFONDEUR_MAX)
    return objet


# What the page sends is a few levels deep.
PROFONDEUR_MAX = 8
CAUSES_JSON = {
    "Expecting value": "valeur attendue",
    "Expecting property name enclosed in double quotes": "nom de champ entre guillemets attendu",
    "Expecting ',' delimiter": "virgule attendue",
    "Expecting ':' delimiter": "deux-points attendu",
    "Extra data": "texte en trop après l'objet",
    "Unterminated string starting at": "texte sans guillemet de fin",
    "Invalid control character at": "caractère de contrôle dans un texte",
    "Invalid \\escape": "échappement incorrect",
    "Invalid \\uXXXX escape": "échappement \\u incorrect",
}


def _cause_json(message):
    return CAUSES_JSON.get(message, "syntaxe incorrecte")


def _verifier_textes(valeur, profondeur):
    """Refuses what the rest would choke on: too deep, or a text that is not
    Unicode (a lone surrogate, \\ud800, cannot be written as UTF-8)."""
    if profondeur < 0:
        raise ErreurDemande("JSON trop imbriqué")
    if isinstance(valeur, str):
        try:
            valeur.encode("utf-8")
        except UnicodeEncodeError:
            raise ErreurDemande("texte qui n'est pas de l'Unicode valide (un demi-caractère \\uD800 à \\uDFFF "
                                "isolé)") from None
    elif isinstance(valeur, dict):
        for cle, v in valeur.items():
            _verifier_textes(cle, profondeur - 1)
            _verifier_textes(v, profondeur - 1)
    elif isinstance(valeur, list):
        for v in valeur:
            _verifier_textes(v, profondeur - 1)


def _constante_refusee(nom):
    raise ValueError(f"{nom} n'est pas un nombre JSON")


def champs_connus(objet, permis, quoi="la demande"):
    """Refuses a field of ``objet`` that is not among ``permis``."""
    inconnus = sorted(set(objet) - set(permis))
    if inconnus:
        raise ErreurDemande(f"champ inconnu dans {quoi} : {', '.join(map(repr, inconnus))}")


def est_reel(x):
    """A finite real number of JSON: not a boolean, not an integer past
    the largest float."""
    if isinstance(x, bool) or not isinstance(x, (int, float)):
        return False
    try:
        return math.isfinite(x)
    except OverflowError:
        return False


def reel(valeur, quoi, minimum=None, maximum=None, strict=False):
    """``valeur`` as a float, refused with a French message when it is not
    a finite number or lies outside [minimum, maximum] (``strict``: above
    ``minimum``)."""
    if isinstance(valeur, bool) or not isinstance(valeur, (int, float)):
        raise ErreurDemande(f"{quoi} : un nombre est attendu, pas {json.dumps(valeur, ensure_ascii=False)}")
    if not est_reel(valeur):
        raise ErreurDemande(f"{quoi} : nombre qui n'est pas fini")
    valeur = float(valeur)
    if minimum is not None and (valeur <= minimum if strict else valeur < minimum):
        raise ErreurDemande(f"{quoi} : {_montrer(valeur)} est trop petit"
                            f" (il faut {'plus de' if strict else 'au moins'} {_montrer(minimum)})")
    if maximum is not None and valeur > maximum:
        raise ErreurDemande(f"{quoi} : {_montrer(valeur)} est trop grand (au plus {_montrer(maximum)})")
    return valeur


def _entier(valeur, quoi):
    """A JSON integer (1.0 counts); its range is the recorder's to judge."""
    if isinstance(valeur, bool) or not isinstance(valeur, int):
        if isinstance(valeur, float) and valeur.is_integer():
            valeur = int(valeur)
        else:
            raise ErreurDemande(f"{quoi} : un entier est attendu, pas {json.dumps(valeur, ensure_ascii=False)}")
    return valeur


def _texte(valeur, quoi, motif=None, explication=""):
    if not isinstance(valeur, str):
        raise ErreurDemande(f"{quoi} : un texte est attendu, pas {json.dumps(valeur, ensure_ascii=False)}")
    if motif is not None and not motif.fullmatch(valeur):
        raise ErreurDemande(f"{quoi} incorrect : {valeur!r}{explication}")
    return valeur


def _montrer(x):
    return repr(x).replace(".0e", "e").removesuffix(".0").replace(".", ",")


def texte_nom(valeur, quoi="nom de l'essai"):
    """A run's name: 1 to 200 printable characters."""
    valeur = _texte(valeur, quoi).strip()
    if not valeur or len(valeur) > 200 or any(ord(c) < 32 or ord(c) == 127 for c in valeur):
        raise ErreurDemande(f"{quoi} : de 1 à 200 caractères imprimables")
    return valeur


def _sorties(valeur, quoi):
    """SORTIE=VALEUR texts, judged with the settings."""
    if valeur is None:
        return []
    if not isinstance(valeur, list):
        raise ErreurDemande(f"{quoi} : une liste est attendue (par exemple [\"sb0=1\"])")
    if len(valeur) > 16:
        raise ErreurDemande(f"{quoi} : 16 au plus")
    return [_texte(v, quoi[:-1] if quoi.endswith("s") else quoi) for v in valeur]


# The unit of an input's column when nothing changes it.
UNITES_NATURELLES = {g["genre"]: g["unite"] for g in schema().objet["entrees"]}
# The inputs a sensor can be plugged into: those read in volts.
ENTREES_CAPTEURS = {g["genre"] for g in schema().objet["entrees"] if g["unite"] == "V"}
TEXTE_LOGIQUES = Schema._plages([g for g in schema().objet["entrees"] if g["nature"] == "logique"])

CHAMPS_ESSAI = ("nom", "entrees", "periode", "duree", "nombre", "declencheur", "avant", "attente",
                "actions", "fin", "chrono", "modele", "capteurs")
# The run's numbers, by the recorder's option that takes them, as the page
# names them. Their kind (seconds or a count) and their bounds are the
# recorder's, from its --schema: the settings judge them with it.
NOMBRES_ESSAI = {"periode": "période (s)", "duree": "durée (s)", "nombre": "nombre de mesures",
                 "avant": "mesures avant le déclenchement", "attente": "attente (s)"}


def _nombre_essai(cle, valeur):
    lire = _entier if schema().options[cle]["genre"] == "entier" else reel
    return lire(valeur, NOMBRES_ESSAI[cle])


def _entree_essai(i, e, chrono, capteurs, vues):
    """(mot, nom or None, échelle or None) of the request's input i, after
    the inputs already ``vues``."""
    if isinstance(e, str):
        e = {"entree": e}
    if not isinstance(e, dict):
        raise ErreurDemande(f"entrée {i} : un objet {{\"entree\": ...}} est attendu")
    champs_connus(e, ("entree", "nom", "unite", "echelle", "capteur"), f"l'entrée {i}")
    mot = _texte(e.get("entree"), f"entrée {i}", ENTREE, f" ({schema().texte_entrees()})")
    if mot in vues:
        raise ErreurDemande(f"entrée {mot} donnée deux fois")
    logique = mot in schema().logiques
    if chrono and not logique:
        raise ErreurDemande(f"chronométrage : seulement des entrées logiques ({TEXTE_LOGIQUES}), pas {mot}")
    nom = e.get("nom")
    if nom is not None and nom != "":
        nom = _texte(nom, f"nom de {mot}", NOM_COLONNE, REGLE_NOM)
    nom = nom if nom and nom != mot else None
    unite = e.get("unite")
    unite = "" if unite is None else _texte(unite, f"unité de {mot}", UNITE, REGLE_UNITE)
    genre = mot.rstrip("0123456789")
    echelle = e.get("echelle")
    # A sensor's column: the recorder gives its quantity and unit (-c).
    capteur = e.get("capteur") is True and capteurs is True and genre in ENTREES_CAPTEURS
    if echelle is not None:
        if logique:
            raise ErreurDemande(f"échelle de {mot} : seulement pour une entrée analogique")
        if not isinstance(echelle, list) or len(echelle) != 2:
            raise ErreurDemande(f"échelle de {mot} : [a, b] est attendu (a × valeur + b)")
        a = reel(echelle[0], f"échelle de {mot}, coefficient a")
        b = reel(echelle[1], f"échelle de {mot}, coefficient b")
        return mot, nom, (a, b, unite) if unite else (a, b)
    if unite and unite != UNITES_NATURELLES[genre] and not capteur:
        if logique:
            raise ErreurDemande(f"unité de {mot} : une entrée logique n'a pas d'unité")
        # A unit typed without a scale: the values stay, the unit is the user's.
        return mot, nom, (1.0, 0.0, unite)
    return mot, nom, None


def _declencheur_essai(declencheur, entrees, chrono):
    """The page's trigger, {"entree", "sens", "seuil"}, which the settings
    read as they read the recorder's text."""
    if not isinstance(declencheur, dict):
        raise ErreurDemande("déclencheur : un objet {\"entree\", \"sens\", \"seuil\"} est attendu")
    champs_connus(declencheur, ("entree", "sens", "seuil"), "le déclencheur")
    mot = _texte(declencheur.get("entree"), "entrée du déclencheur", ENTREE)
    if mot not in entrees and not chrono:
        raise ErreurDemande(f"déclencheur sur {mot}, qui n'est pas parmi les entrées mesurées")
    if declencheur.get("seuil") is not None:
        reel(declencheur["seuil"], "seuil du déclencheur")
    return declencheur


def demande_essai(objet):
    """The checked request to start a run: a dict with the run's name, its
    model (None, a bare name or a path, judged by the caller) and the
    keywords of travonel.acquisition.commande."""
    champs_connus(objet, CHAMPS_ESSAI)
    chrono = objet.get("chrono", False)
    if not isinstance(chrono, bool):
        raise ErreurDemande("chrono : vrai ou faux (true/false)")
    brutes = objet.get("entrees")
    if not isinstance(brutes, list) or not brutes:
        raise ErreurDemande("entrees : une liste d'au moins une entrée est attendue")
    if len(brutes) > ENTREES_MAX:
        raise ErreurDemande(f"entrees : {ENTREES_MAX} au plus")
    entrees, noms, echelles = [], {}, {}
    for i, e in enumerate(brutes, 1):
        mot, nom, echelle = _entree_essai(i, e, chrono, objet.get("capteurs"), entrees)
        entrees.append(mot)
        if nom is not None:
            noms[mot] = nom
        if echelle is not None:
            echelles[mot] = echelle

    capteurs = objet.get("capteurs", False)
    if not isinstance(capteurs, bool):
        raise ErreurDemande("capteurs : vrai ou faux (true/false)")
    params = {"entrees": entrees, "noms": noms or None, "echelles": echelles or None, "chrono": chrono}
    if capteurs and not chrono:
        params["capteurs"] = True
    if chrono:
        if objet.get("periode") is not None:
            raise ErreurDemande("chronométrage : pas de période (les entrées sont surveillées sans cesse)")
        params["periode"] = None
    else:
        params["periode"] = _nombre_essai("periode", objet.get("periode"))
    for cle in ("duree", "nombre"):
        if objet.get(cle) is not None:
            params[cle] = _nombre_essai(cle, objet[cle])

    declencheur = objet.get("declencheur")
    if declencheur is not None:
        params["declencheur"] = _declencheur_essai(declencheur, entrees, chrono)
    avant = objet.get("avant")
    if avant is not None and avant != 0:
        if declencheur is None:
            raise ErreurDemande("avant : des mesures avant le déclenchement demandent un déclencheur")
        params["avant"] = _nombre_essai("avant", avant)
    elif avant is not None:
        _nombre_essai("avant", avant)
    if objet.get("attente") is not None:
        if declencheur is None:
            raise ErreurDemande("attente : une attente bornée demande un déclencheur")
        params["attente"] = _nombre_essai("attente", objet["attente"])
    actions = _sorties(objet.get("actions"), "actions")
    fin = _sorties(objet.get("fin"), "actions de fin")
    if actions:
        params["actions"] = actions
    if fin:
        params["fin"] = fin
    # Every value judged now, as the package judges it, before anything starts.
    try:
        reglages = Reglages.depuis_mots(None, **params)
    except (TypeError, ValueError) as e:
        raise ErreurDemande(str(e)) from None
    if reglages.declenchement.declencheur is not None:
        params["declencheur"] = reglages.declenchement.declencheur

    nom = objet.get("nom")
    modele = objet.get("modele")
    if modele is not None:
        modele = _texte(modele, "modèle")
        if not modele:
            modele = None
    return {"nom": None if nom is None or nom == "" else texte_nom(nom), "modele": modele,
            "params": params}


def demande_calcul(objet):
    """(nom, formule, unite) of a calculated column."""
    champs_connus(objet, ("nom", "formule", "unite"))
    nom = _texte(objet.get("nom"), "nom de la grandeur", NOM_COLONNE, REGLE_NOM)
    formule = _texte(objet.get("formule"), "formule").strip()
    if not formule or len(formule) > 1000:
        raise ErreurDemande("formule : de 1 à 1000 caractères")
    unite = objet.get("unite")
    unite = "" if unite is None else _texte(unite, "unité", UNITE, " (16 caractères au plus)")
    return nom.strip(), formule, unite


def demande_modele(objet):
    """The keywords of Serie.modeliser."""
    champs_connus(objet, ("colonne", "modele", "x", "debut", "fin", "depart"))
    colonne = _texte(objet.get("colonne"), "colonne")
    modele = _texte(objet.get("modele"), "modèle").strip()
    if not modele or len(modele) > 1000:
        raise ErreurDemande("modèle : de 1 à 1000 caractères")
    x = objet.get("x")
    x = "temps" if x is None else _texte(x, "abscisse")
    bornes = {}
    for cle in ("debut", "fin"):
        if objet.get(cle) is not None:
            bornes[cle] = reel(objet[cle], "début" if cle == "debut" else "fin")
    if "debut" in bornes and "fin" in bornes and bornes["debut"] >= bornes["fin"]:
        raise ErreurDemande("l'intervalle de modélisation est vide (début ≥ fin)")
    # The start chosen with the sliders: a few named numbers.
    depart = objet.get("depart")
    if depart is not None:
        if not isinstance(depart, dict) or len(depart) > 20:
            raise ErreurDemande("départ : {paramètre: valeur}, 20 au plus")
        depart = {_texte(n, "paramètre"): reel(v, f"départ de {n}") for n, v in depart.items()}
        bornes["depart"] = depart
    return {"colonne": colonne, "modele": modele, "x": x, **bornes}


async def servir_schema(request):
    """GET /api/schema: the recorder's description of its options, from
    which the page draws its set-up form (types, bounds, defaults, help)."""
    from aiohttp import web

    return web.Response(charset="utf-8", content_type="application/json",
                        text=json.dumps(schema().objet, ensure_ascii=False))
