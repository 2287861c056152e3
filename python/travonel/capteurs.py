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

__all__ = ["Mesure", "Capteur", "ErreurTableCapteurs", "TableCapteursInaccessible", "chemin_table", "lire_table",
           "table_capteurs", "texte_affichable", "sans_blancs", "mots", "lignes_texte", "nombre_point"]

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


def texte_affichable(texte):
    """A text from a file for a message, as the recorder shows it: control
    characters and bytes that were not UTF-8 as \\xNN."""
    def montrer(c):
        o = ord(c)
        if 0xDC80 <= o <= 0xDCFF:  # a byte kept by surrogateescape
            o -= 0xDC00
        return f"\\x{o:02X}"
    return re.sub("[\x00-\x1f\x7f\udc80-\udcff]", lambda m: montrer(m.group()), texte)


def sans_blancs(texte):
    """The blanks the recorder trims: spaces and tabs, and a line's \\r."""
    return texte.lstrip(" \t").rstrip(" \t\r")


def mots(texte):
    """Split at blanks as the recorder splits: spaces and tabs, nothing else."""
    return [m for m in re.split(r"[ \t]+", texte) if m]


class LigneIllisible(ValueError):
    """A line of a text file that is not UTF-8: its number in ``ligne``."""

    def __init__(self, ligne):
        super().__init__("la ligne n'est pas en UTF-8")
        self.ligne = ligne


def lignes_texte(texte):
    """(numéro, ligne) of a UTF-8 text file, as the recorder cuts it: at
    \\n only, one byte-order mark dropped. A line that was not UTF-8 (read
    with errors="surrogateescape", or holding a lone surrogate) raises
    LigneIllisible when reached, so that an earlier fault is said first."""
    for numero, ligne in enumerate(texte.removeprefix("\ufeff").split("\n"), 1):
        try:
            ligne.encode("utf-8")
        except UnicodeEncodeError:
            raise LigneIllisible(numero) from None
        yield numero, ligne


def _conversion(texte):
    m = mots(texte)
    if m == ["inconnue"]:
        return None
    if m and m[0] == "affine":
        attendus = 2
    elif m and m[0] in ("polynome", "polynôme"):
        attendus = len(m) - 1
        if not 2 <= attendus <= 6:
            raise ValueError("un polynôme prend de 2 à 6 coefficients C0 C1 C2…")
    else:
        raise ValueError(f"conversion « {texte_affichable(texte)} » : affine A B, polynome C0 C1 C2… ou inconnue")
    if len(m) != attendus + 1:
        raise ValueError("affine prend deux nombres A B (grandeur = A × U + B)")
    lus = []
    for mot in m[1:]:
        x = nombre_point(mot)
        if x is None:
            raise ValueError(f"nombre incorrect « {texte_affichable(mot)} » (les décimales suivent un point)")
        lus.append(x)
    return (lus[1], lus[0]) if m[0] == "affine" else tuple(lus)


def lire_table(texte, chemin="capteurs.txt"):
    """Les capteurs d'un texte de table, par code ; ErreurTableCapteurs avec
    la ligne pour une table mal formée (rien n'en est gardé). Mêmes lignes
    acceptées, mêmes refus et mêmes mots que l'enregistreur (la table
    tests/capteurs_cas.tsv est commune aux deux)."""
    table = {}
    try:
        for numero, ligne in lignes_texte(texte):
            ligne = sans_blancs(ligne)
            if not ligne or ligne.startswith("#"):
                continue
            _ligne_table(table, numero, ligne, chemin)
    except LigneIllisible as e:
        raise ErreurTableCapteurs(chemin, e.ligne, str(e)) from None
    return table


def _ligne_table(table, numero, ligne, chemin):
    def refus(raison):
        return ErreurTableCapteurs(chemin, numero, raison)
    champs = [sans_blancs(c) for c in ligne.split("|")]
    if len(champs) != 7:
        raise refus("7 champs séparés par « | » attendus (code, nom, grandeur, symbole, unité, gamme, "
                    f"conversion), {len(champs)} trouvés")
    code, nom, grandeur, symbole, unite, gamme, conversion = champs
    if not (code.isascii() and code.isdigit()) or int(code) > 255:
        raise refus(f"code incorrect « {texte_affichable(code)} » (un entier de 0 à 255)")
    if int(code) in table:
        raise refus(f"le code {int(code)} est déjà dans la table")
    if not all((nom, grandeur, symbole, unite)):
        raise refus("nom, grandeur, symbole et unité ne sont jamais vides (« ? » : inconnu, « - » : sans unité)")
    g = [nombre_point(m) for m in mots(gamme)]
    if len(g) != 2 or None in g or not g[0] < g[1]:
        raise refus(f"gamme incorrecte « {texte_affichable(gamme)} » (deux nombres : minimum maximum, en volts)")
    try:
        c = _conversion(conversion)
    except ValueError as e:
        raise refus(str(e)) from None
    if c is not None and "?" in (grandeur, unite):
        raise refus("une conversion mène à une grandeur et une unité connues")
    table[int(code)] = Capteur(int(code), nom, grandeur, symbole, unite, tuple(g), c)


def table_capteurs(chemin=None):
    """La table installée (ou celle de ``chemin``), par code."""
    if chemin is None:
        chemin = chemin_table()
        if not chemin.exists() and not os.environ.get("TRAVONEL_CAPTEURS"):
            raise _introuvable([_INSTALLEE, _PAQUET, _SOURCES])
    chemin = Path(chemin)
    try:
        # Bytes that are not UTF-8 are refused with their line, as the recorder does.
        texte = chemin.read_bytes().decode("utf-8", "surrogateescape")
    except FileNotFoundError:
        raise _introuvable([chemin]) from None
    except OSError as e:
        raise TableCapteursInaccessible(f"table des capteurs illisible : {chemin} ({raison_systeme(e)})") from None
    return lire_table(texte, str(chemin))

