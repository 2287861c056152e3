"""La table des capteurs que reconnaît la carte.

Le fichier ``capteurs.txt`` (installé dans /usr/share/travonel/) dit, pour
chaque code de capteur que présente un connecteur, son nom, sa grandeur, son
symbole, son unité et, quand on la connaît, la conversion de la tension lue
en grandeur. C'est le même fichier que lisent ``travonel_acquisition -c`` et
la page du labo.

    >>> from travonel.capteurs import table_capteurs
    >>> table_capteurs()[18].grandeur
    'température'
"""

import math
import os
import re
from collections import namedtuple
from dataclasses import dataclass
from pathlib import Path

from .fichiers import raison_systeme

__all__ = ["Mesure", "Capteur", "ErreurTableCapteurs", "TableCapteursInaccessible", "chemin_table", "lire_table", "table_capteurs"]

_INSTALLEE = Path("/usr/share/travonel/capteurs.txt")
# The copy that travels with the package as the build puts it together
# (build/python/, and a venv installed from there).
_PAQUET = Path(__file__).resolve().parent / "donnees" / "capteurs.txt"
# The source tree's, for a package used from a checkout.
_SOURCES = Path(__file__).resolve().parent.parent.parent / "donnees" / "capteurs.txt"


Mesure = namedtuple("Mesure", "valeur unite nom colonne")
Mesure.__doc__ = """Une mesure d'un capteur : sa valeur, son unité, le nom de sa colonne
(θ…) et la description de la colonne (code, étalonnage)."""


class TableCapteursInaccessible(OSError):
    """La table des capteurs ne peut être lue : le message, en français, dit
    pourquoi et, quand elle manque, où on l'a cherchée et quoi installer."""

    def __init__(self, message):
        super().__init__(message)

    def __str__(self):
        return self.args[0]


def _introuvable(chemins):
    return TableCapteursInaccessible(
        f"table des capteurs introuvable ({', '.join(str(c) for c in chemins)}) : installez le paquet "
        "travonel, ou le paquet Python depuis build/python, ou nommez la table dans TRAVONEL_CAPTEURS")


class ErreurTableCapteurs(ValueError):
    """Une table des capteurs mal formée : ``chemin``, ``ligne``, ``raison``."""

    def __init__(self, chemin, ligne, raison):
        super().__init__(f"{chemin}:{ligne}: {raison}")
        self.chemin, self.ligne, self.raison = chemin, ligne, raison


@dataclass(frozen=True)
class Capteur:
    """Une ligne de la table : ``conversion`` est ``None`` quand aucune
    conversion physique n'est connue (le capteur se lit alors en volts tant
    qu'il n'est pas étalonné), sinon les coefficients c0, c1… de
    grandeur = c0 + c1·U + c2·U² + …"""

    code: int
    nom: str
    grandeur: str
    symbole: str
    unite: str
    gamme: tuple
    conversion: tuple = None

    @property
    def connu(self):
        """Vrai quand la table dit ce que mesure le capteur."""
        return self.grandeur != "?"

    def convertir(self, volts):
        """La grandeur pour ``volts`` par la conversion de la table, ou
        ``None`` sans conversion connue."""
        if self.conversion is None:
            return None
        return valeur_polynome(self.conversion, volts)


def valeur_polynome(coefficients, u):
    s = 0.0
    for c in reversed(coefficients):
        s = s * u + c
    return s


_NOMBRE = re.compile(r"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def nombre_point(texte):
    """A number written with a full stop, never a comma, as the recorder reads
    it (no inf, no digits of other scripts, no underflow to zero, under 128
    characters); None otherwise."""
    if not _NOMBRE.fullmatch(texte) or len(texte.lstrip("+-")) >= 128:
        return None
    v = float(texte)
    mantisse = re.split(r"[eE]", texte)[0]
    if not math.isfinite(v) or (v == 0 and mantisse.strip("+-.0")):
        return None
    return v


def chemin_table():
    """``$TRAVONEL_CAPTEURS``, sinon le fichier installé, sinon la copie du
    paquet, sinon celui des sources ; le fichier installé quand aucun n'existe."""
    v = os.environ.get("TRAVONEL_CAPTEURS")
    if v:
        return Path(v)
    for chemin in (_INSTALLEE, _PAQUET, _SOURCES):
        if chemin.is_file():
            return chemin
    return _INSTALLEE


def _conversion(texte):
    mots = texte.split()
    if mots == ["inconnue"]:
        return None
    if mots and mots[0] == "affine" and len(mots) == 3:
        a, b = (nombre_point(m) for m in mots[1:])
        if a is None or b is None:
            raise ValueError("nombre incorrect (les décimales suivent un point)")
        return (b, a)
    if mots and mots[0] in ("polynome", "polynôme") and 3 <= len(mots) <= 7:
        c = [nombre_point(m) for m in mots[1:]]
        if None in c:
            raise ValueError("nombre incorrect (les décimales suivent un point)")
        return tuple(c)
    raise ValueError(f"conversion « {texte} » : affine A B, polynome C0 C1 C2… ou inconnue")


def lire_table(texte, chemin="capteurs.txt"):
    """Les capteurs d'un texte de table, par code ; ErreurTableCapteurs avec
    la ligne pour une table mal formée (rien n'en est gardé)."""
    table = {}
    for numero, ligne in enumerate(texte.lstrip("\ufeff").splitlines(), 1):
        ligne = ligne.strip()
        if not ligne or ligne.startswith("#"):
            continue
        champs = [c.strip() for c in ligne.split("|")]
        if len(champs) != 7:
            raise ErreurTableCapteurs(chemin, numero, f"7 champs séparés par « | » attendus, {len(champs)} trouvés")
        code, nom, grandeur, symbole, unite, gamme, conversion = champs
        if not code.isdigit() or not code.isascii() or int(code) > 255:
            raise ErreurTableCapteurs(chemin, numero, f"code incorrect « {code} » (un entier de 0 à 255)")
        if int(code) in table:
            raise ErreurTableCapteurs(chemin, numero, f"le code {int(code)} est déjà dans la table")
        if not all((nom, grandeur, symbole, unite)):
            raise ErreurTableCapteurs(chemin, numero, "nom, grandeur, symbole et unité ne sont jamais vides")
        g = [nombre_point(m) for m in gamme.split()]
        if len(g) != 2 or None in g or not g[0] < g[1]:
            raise ErreurTableCapteurs(chemin, numero, f"gamme incorrecte « {gamme} »")
        try:
            c = _conversion(conversion)
        except ValueError as e:
            raise ErreurTableCapteurs(chemin, numero, str(e)) from None
        if c is not None and "?" in (grandeur, unite):
            raise ErreurTableCapteurs(chemin, numero, "une conversion mène à une grandeur et une unité connues")
        table[int(code)] = Capteur(int(code), nom, grandeur, symbole, unite, tuple(g), c)
    return table


def table_capteurs(chemin=None):
    """La table installée (ou celle de ``chemin``), par code."""
    if chemin is None:
        chemin = chemin_table()
        if not chemin.exists() and not os.environ.get("TRAVONEL_CAPTEURS"):
            raise _introuvable([_INSTALLEE, _PAQUET, _SOURCES])
    chemin = Path(chemin)
    try:
        texte = chemin.read_text(encoding="utf-8")
    except FileNotFoundError:
        raise _introuvable([chemin]) from None
    except OSError as e:
        raise TableCapteursInaccessible(f"table des capteurs illisible : {chemin} ({raison_systeme(e)})") from None
    except UnicodeDecodeError:
        raise ErreurTableCapteurs(chemin, 0, "texte illisible en UTF-8") from None
    return lire_table(texte, str(chemin))

