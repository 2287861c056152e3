"""Les grandeurs tapées par un élève : « 10 kΩ », « 2,5 mA », « 1 cm ».

    >>> lire_grandeur("10 kΩ")
    Grandeur(valeur=10000.0, unite='Ω')
    >>> lire_grandeur("2,2 µF")
    Grandeur(valeur=2.2e-06, unite='F')

Une grandeur est un nombre (virgule ou point décimal, exposant ``e``
permis), puis une unité, avec ou sans espace : la valeur est rendue dans
l'unité de base (le mètre, la seconde, le kilogramme, l'ohm…), le préfixe
appliqué. ``m`` seul est le mètre, ``ms`` la milliseconde, ``min`` la
minute (60 s), ``h`` l'heure ; ``g`` et ses multiples donnent des
kilogrammes ; ``°C``, ``%`` et ``°`` ne prennent pas de préfixe ; ``u``
s'écrit pour ``µ``, ``ohm`` pour ``Ω``. Une unité composée s'écrit avec
``/`` ou ``·`` et des puissances (``m/s²``, ``mol/L``, ``km/h``).

Les constantes d'un essai sont des grandeurs nommées (``R = 10 kΩ``) :
leurs noms suivent la règle des noms des formules et ne masquent ni une
colonne, ni le temps, ni une fonction, ni ``pi``. Un refus lève
``ErreurGrandeur`` avec un message en français.
"""

import math
import re
from typing import NamedTuple

__all__ = ["ErreurGrandeur", "Grandeur", "lire_grandeur", "nom_constante", "lire_constantes", "grandeurs",
           "CONSTANTES_MAX", "TEXTE_MAX"]

CONSTANTES_MAX = 50
TEXTE_MAX = 64
NOM_MAX = 32


class ErreurGrandeur(ValueError):
    """Une grandeur ou un nom de constante refusé : le message dit pourquoi."""


class Grandeur(NamedTuple):
    valeur: float
    unite: str


# Powers of ten, kept whole: 2,2 µF is 2.2 / 10⁶, the double nearest
# 2.2e-6, not 2.2 × 1e-6 rounded twice.
PREFIXES = {"T": 12, "G": 9, "M": 6, "k": 3, "h": 2, "d": -1, "c": -2, "m": -3, "µ": -6, "n": -9, "p": -12}
# Typed as a keyboard allows: the Greek mu and a plain u for the micro sign.
_PREFIXES_TAPES = {"μ": "µ", "u": "µ"}

# unit as typed -> ((power of ten, factor) to the base unit, base unit, takes a prefix)
UNITES = {
    **{u: ((0, 1.0), u, True) for u in ("m", "s", "A", "K", "mol", "cd", "V", "Ω", "F", "H", "C", "T", "S",
                                   "Hz", "W", "J", "N", "Pa", "Wb", "lx", "L", "rad", "eV")},
    "g": ((-3, 1.0), "kg", True),
    "ohm": ((0, 1.0), "Ω", True), "ohms": ((0, 1.0), "Ω", True), "Ohm": ((0, 1.0), "Ω", True),
    "min": ((0, 60.0), "s", False), "h": ((0, 3600.0), "s", False),
    "°C": ((0, 1.0), "°C", False), "%": ((0, 1.0), "%", False), "°": ((0, 1.0), "°", False),
    "bar": ((5, 1.0), "Pa", True),
}

_EXPOSANTS = {"²": 2, "³": 3, "⁻¹": -1, "⁻²": -2, "⁻³": -3}
_NOMBRE = re.compile(r"[-+−]?(?:[0-9]+(?:[.,][0-9]*)?|[.,][0-9]+)(?:[eE][-+−]?[0-9]+)?")
_FACTEUR = re.compile(r"(?P<unite>[^\d\s/·*^²³⁻¹]+)(?P<puissance>\^[-−]?[0-9]|[²³]|⁻[¹²³])?")
_NOM = re.compile(r"[^\W\d]\w*")


def _unite_simple(morceau, texte):
    """(factor, base unit) of one unit with its prefix: an exact unit is
    read first, so that m is a metre, min a minute and h an hour."""
    if morceau in UNITES:
        facteur, base, _ = UNITES[morceau]
        return facteur, base
    tete, reste = morceau[0], morceau[1:]
    tete = _PREFIXES_TAPES.get(tete, tete)
    if tete in PREFIXES and reste in UNITES:
        facteur, base, prefixable = UNITES[reste]
        if not prefixable:
            raise ErreurGrandeur(f"« {texte} » : l'unité « {reste} » ne prend pas de préfixe")
        return (PREFIXES[tete] + facteur[0], facteur[1]), base
    if reste in UNITES and tete.isalpha():
        raise ErreurGrandeur(f"« {texte} » : préfixe inconnu « {morceau[0]} » devant {reste} "
                             "(préfixes : T G M k h d c m µ n p)")
    raise ErreurGrandeur(f"« {texte} » : unité inconnue « {morceau} » (par exemple V, A, Ω, s, m, g, F, Hz, °C)")


def _ecrire_puissance(base, n):
    if n == 1:
        return base
    return base + {2: "²", 3: "³", -1: "⁻¹", -2: "⁻²", -3: "⁻³"}.get(n, f"^{n}")


def _lire_unite(unite, texte):
    """(factor, base unit) of a unit, simple or made of factors joined by
    / and ·."""
    dix, facteur, haut, bas = 0, 1.0, [], []
    morceaux = re.split(r"([/·*])", unite)
    if morceaux[0] == "":
        raise ErreurGrandeur(f"« {texte} » : l'unité commence par « {morceaux[1]} »")
    cote = haut
    for i, morceau in enumerate(morceaux):
        if i % 2:
            cote = bas if morceau == "/" else haut if not bas else bas
            continue
        m = _FACTEUR.fullmatch(morceau)
        if not m:
            if re.search(r"[0-9]", morceau):
                raise ErreurGrandeur(f"« {texte} » : deux nombres ; une grandeur est un nombre et son unité "
                                     "(par exemple 10 kΩ)")
            raise ErreurGrandeur(f"« {texte} » : unité illisible « {morceau or unite} »")
        f, base = _unite_simple(m.group("unite"), texte)
        p = m.group("puissance")
        n = 1 if not p else _EXPOSANTS.get(p) or int(p[1:].replace("−", "-"))
        signe = 1 if cote is haut else -1
        dix += signe * n * f[0]
        facteur *= f[1] ** (signe * n)
        cote.append(_ecrire_puissance(base, n))
    if len(bas) > 1:
        return (dix, facteur), "/".join(["·".join(haut), "(" + "·".join(bas) + ")"])
    return (dix, facteur), "/".join(["·".join(haut), *bas])


def lire_grandeur(texte):
    """La ``Grandeur(valeur, unite)`` d'un texte tapé, la valeur dans
    l'unité de base ; ``ErreurGrandeur`` pour un texte refusé."""
    if not isinstance(texte, str):
        raise ErreurGrandeur(f"une grandeur s'écrit en texte (par exemple « 10 kΩ »), pas {type(texte).__name__}")
    propre = texte.strip()
    if not propre:
        raise ErreurGrandeur("valeur vide : tapez un nombre et son unité, par exemple 10 kΩ")
    if len(propre) > TEXTE_MAX:
        raise ErreurGrandeur(f"valeur trop longue ({len(propre)} caractères, {TEXTE_MAX} au plus)")
    m = _NOMBRE.match(propre)
    if not m:
        raise ErreurGrandeur(f"« {propre} » : la valeur commence par un nombre (par exemple 10 kΩ ou 2,5 mA)")
    ecrit = m.group().replace("−", "-").replace(",", ".")
    try:
        nombre = float(ecrit)
    except ValueError:
        raise ErreurGrandeur(f"« {propre} » : nombre illisible « {m.group()} »") from None
    reste = propre[m.end():].strip()
    if reste[:1].isdigit() or reste[:1] in (",", ".", "-", "+", "−"):
        raise ErreurGrandeur(f"« {propre} » : deux nombres ; une grandeur est un nombre et son unité "
                             "(par exemple 10 kΩ)")
    (dix, facteur), unite = _lire_unite(reste, propre) if reste else ((0, 1.0), "")
    valeur = nombre * facteur
    if dix and abs(dix) <= 300:
        valeur = valeur * 10.0 ** dix if dix > 0 else valeur / 10.0 ** -dix
    elif dix:
        valeur = math.inf
    mantisse = re.split("[eE]", ecrit)[0]
    if not math.isfinite(valeur) or (valeur == 0 and mantisse.strip("+-0.")):
        raise ErreurGrandeur(f"« {propre} » : nombre hors limites")
    return Grandeur(valeur, unite)


def nom_constante(nom, pris=()):
    """Le nom d'une constante, vérifié : celui d'une formule (lettres,
    chiffres, _, sans chiffre en tête) qui ne masque rien de ``pris`` (les
    colonnes de l'essai), ni le temps, ni une fonction, ni pi."""
    from .formules import CONSTANTES, FONCTIONS

    if not isinstance(nom, str):
        raise ErreurGrandeur(f"le nom d'une constante est un texte, pas {type(nom).__name__}")
    nom = nom.strip()
    if not nom:
        raise ErreurGrandeur("constante sans nom : écrivez par exemple R = 10 kΩ")
    if len(nom) > NOM_MAX or not _NOM.fullmatch(nom):
        raise ErreurGrandeur(f"nom de constante refusé « {nom[:NOM_MAX]} » : des lettres, des chiffres et _, "
                             f"sans chiffre au début, {NOM_MAX} caractères au plus")
    if nom in ("t", "temps"):
        raise ErreurGrandeur(f"« {nom} » désigne le temps : choisissez un autre nom de constante")
    if nom == "x":
        raise ErreurGrandeur("« x » désigne l'abscisse d'un modèle : choisissez un autre nom de constante")
    if nom in FONCTIONS:
        raise ErreurGrandeur(f"« {nom} » est une fonction des formules : choisissez un autre nom de constante")
    if nom in CONSTANTES or nom == "π":
        raise ErreurGrandeur(f"« {nom} » vaut déjà π : choisissez un autre nom de constante")
    if nom in pris:
        raise ErreurGrandeur(f"« {nom} » est une colonne de l'essai : choisissez un autre nom de constante")
    return nom


def lire_constantes(liste, pris=()):
    """Les constantes d'un essai, lues et vérifiées : ``liste`` de
    ``{"nom", "texte"}`` ; rend ``[{"nom", "texte", "valeur", "unite"}]``,
    dans l'ordre. Refuse un nom donné deux fois et plus de
    ``CONSTANTES_MAX`` constantes."""
    if not isinstance(liste, list):
        raise ErreurGrandeur("constantes : une liste de {\"nom\", \"texte\"} est attendue")
    if len(liste) > CONSTANTES_MAX:
        raise ErreurGrandeur(f"trop de constantes ({len(liste)}, {CONSTANTES_MAX} au plus)")
    sortie, vus = [], set()
    for i, element in enumerate(liste, 1):
        if not isinstance(element, dict) or set(element) - {"nom", "texte"}:
            raise ErreurGrandeur(f"constante {i} : un objet {{\"nom\", \"texte\"}} est attendu")
        nom = nom_constante(element.get("nom"), pris)
        if nom in vus:
            raise ErreurGrandeur(f"constante « {nom} » donnée deux fois")
        vus.add(nom)
        texte = element.get("texte")
        try:
            grandeur = lire_grandeur(texte)
        except ErreurGrandeur as e:
            raise ErreurGrandeur(f"constante {nom} : {e}") from None
        sortie.append({"nom": nom, "texte": texte.strip(), "valeur": grandeur.valeur, "unite": grandeur.unite})
    return sortie


def grandeur(valeur):
    """A ``Grandeur`` from what a caller may give: a Grandeur, a number
    (no unit), a text (« 10 kΩ »), (value, unit) or {"valeur", "unite"}."""
    if isinstance(valeur, Grandeur):
        return valeur
    if isinstance(valeur, str):
        return lire_grandeur(valeur)
    if isinstance(valeur, dict):
        valeur = (valeur.get("valeur"), valeur.get("unite") or "")
    if isinstance(valeur, (tuple, list)) and len(valeur) == 2 and isinstance(valeur[1], str):
        nombre, unite = valeur
    else:
        nombre, unite = valeur, ""
    if isinstance(nombre, bool) or not isinstance(nombre, (int, float)) or not math.isfinite(float(nombre)):
        raise ErreurGrandeur(f"valeur de constante refusée : {valeur!r} (un nombre fini, ou un texte « 10 kΩ »)")
    return Grandeur(float(nombre), unite)


def grandeurs(constantes):
    """``{nom: Grandeur}`` from a mapping of names to what ``grandeur``
    takes, or from a list of ``{"nom", "valeur", "unite"}`` as a run keeps
    them; None gives {}."""
    if not constantes:
        return {}
    if isinstance(constantes, list):
        constantes = {c["nom"]: c for c in constantes}
    sortie = {}
    for nom, valeur in constantes.items():
        try:
            sortie[nom] = grandeur(valeur)
        except ErreurGrandeur as e:
            raise ErreurGrandeur(f"constante {nom} : {e}") from None
    return sortie
