"""Étalonner un capteur : de la tension lue à la grandeur mesurée.

Un étalonnage est un fichier texte UTF-8 (un par étalonnage) qui nomme le
code du capteur et l'étiquette collée dessus, la grandeur et son unité, le
modèle (affine ou polynôme), ses coefficients, les points de référence
(lecture moyenne en volts, valeur de référence, écart-type des lectures,
résidu), la date et l'auteur. ``travonel_acquisition -c``, ``Carte(capteurs=True)``
et la page du labo prennent, pour chaque capteur branché, l'étalonnage le
plus récent de l'utilisateur (``~/.local/share/travonel/etalonnages/``), à
défaut celui du labo (``/etc/travonel/etalonnages/``).

    >>> import travonel
    >>> carte = travonel.Carte(capteurs=True)
    >>> p1 = travonel.mesurer_point(carte, "ead0")      # dans la glace fondante
    >>> p2 = travonel.mesurer_point(carte, "ead0")      # dans l'eau bouillante
    >>> e = travonel.etalonner([(p1, 0), (p2, 100)], code=18, etiquette="banc 3")
    >>> e.enregistrer()                                  # dans le dossier de l'utilisateur

Un fichier mal formé ou retouché (coefficients qui ne sont plus l'ajustement
des points, résidus qui ne leur correspondent plus) est refusé en entier,
avec sa ligne et la raison : ErreurEtalonnage.
"""

import datetime
import getpass
import hashlib
import math
import os
import re
import statistics
import tempfile
import unicodedata
from dataclasses import dataclass, field
from fractions import Fraction
from pathlib import Path

from .capteurs import (LigneIllisible, TableCapteursInaccessible, lignes_texte, mots, nombre_point, sans_blancs,
                       table_capteurs, texte_affichable, valeur_polynome)

__all__ = ["Etalonnage", "ErreurEtalonnage", "Point", "dossiers_etalonnages", "etalonnage_par_defaut",
           "etalonnages", "etalonner", "lire_etalonnage", "mesurer_point", "ajuster"]

DEGRE_MAXIMAL = 5
_CLES = {
    "capteur": "capteur", "étiquette": "étiquette", "etiquette": "étiquette", "grandeur": "grandeur",
    "symbole": "symbole", "unité": "unité", "unite": "unité", "modèle": "modèle", "modele": "modèle",
    "coefficients": "coefficients", "point": "point", "date": "date", "auteur": "auteur",
}
_ORDRE = ["capteur", "étiquette", "grandeur", "symbole", "unité", "modèle", "coefficients", "point", "date",
          "auteur"]
# ASCII digits only, as the recorder reads them.
_DATE = re.compile(r"(\d{4})-(\d{2})-(\d{2})(T\d{2}:\d{2}.*)?", re.ASCII)


class ErreurEtalonnage(ValueError):
    """Un étalonnage refusé : ``chemin``, ``ligne`` (0 : le fichier entier), ``raison``."""

    def __init__(self, chemin, ligne, raison):
        ou = f"{chemin}:{ligne}: " if ligne else f"{chemin} : "
        super().__init__(ou + raison)
        self.chemin, self.ligne, self.raison = chemin, ligne, raison


@dataclass
class Point:
    """Un point de référence : la lecture moyenne (V), la valeur de
    référence, l'écart-type des lectures (V) et le résidu (ajustement −
    référence)."""

    lecture: float
    reference: float
    ecart: float = 0.0
    residu: float = 0.0
    nombre: int = 0  # readings averaged; not written in the file


@dataclass
class Etalonnage:
    code: int
    etiquette: str
    grandeur: str
    symbole: str
    unite: str
    degre: int
    coefficients: list
    points: list
    date: str
    auteur: str
    chemin: Path = None
    empreinte: str = None  # SHA-256 of the file's bytes
    _texte: str = field(default=None, repr=False)

    def convertir(self, volts):
        """La grandeur pour une lecture en volts."""
        return valeur_polynome(self.coefficients, volts)

    @property
    def modele(self):
        return "affine" if self.degre == 1 else f"polynome {self.degre}"

    def incertitudes(self):
        """Les incertitudes-types des coefficients c0, c1… tirées de la
        dispersion des points autour du polynôme (s² = Σ résidus² / (n − p),
        p coefficients) ; None quand les points n'en disent rien : pas plus de
        points que de coefficients (deux points pour une droite)."""
        return incertitudes_coefficients([(p.lecture, p.reference) for p in self.points], self.coefficients)

    def texte(self):
        """Le fichier, tel qu'il s'enregistre."""
        if self._texte is not None:
            return self._texte
        lignes = [f"# Étalonnage d'un capteur de la carte ESAO3 : {self.grandeur} en {self.unite}",
                  "# point : lecture (V), référence, écart-type des lectures (V), résidu",
                  f"capteur : {self.code}", f"étiquette : {self.etiquette}", f"grandeur : {self.grandeur}",
                  f"symbole : {self.symbole}", f"unité : {self.unite}", f"modèle : {self.modele}",
                  "coefficients : " + " ".join(_nombre(c) for c in self.coefficients)]
        lignes += [f"point : {_nombre(p.lecture)} {_nombre(p.reference)} {_nombre(p.ecart)} {_nombre(p.residu)}"
                   for p in self.points]
        lignes += [f"date : {self.date}", f"auteur : {self.auteur}"]
        return "\n".join(lignes) + "\n"

    def difference(self, autre):
        """Le plus grand écart entre cet étalonnage et ``autre`` sur les
        lectures de ses points (dans l'unité de la grandeur)."""
        lectures = [p.lecture for p in self.points]
        u = [min(lectures) + (max(lectures) - min(lectures)) * k / 20 for k in range(21)]
        return max(abs(self.convertir(x) - autre.convertir(x)) for x in u)

    def enregistrer(self, chemin=None, dossier=None):
        """Écrit le fichier (d'un coup : un lecteur ne voit jamais un fichier
        à moitié écrit) et rend son chemin. Par défaut dans le dossier des
        étalonnages de l'utilisateur, sous un nom tiré du capteur et de la
        date ; un fichier existant n'est jamais écrasé."""
        texte = self.texte()
        lire_texte_etalonnage(texte, "(à enregistrer)")  # what is written reads back
        if chemin is None:
            dossier = Path(dossier) if dossier is not None else dossiers_etalonnages()[0]
            dossier.mkdir(parents=True, exist_ok=True)
            base = "-".join(filter(None, [str(self.code), _fichier(self.symbole), _fichier(self.etiquette),
                                         _fichier(self.date.replace(":", ""))]))
            chemin = dossier / f"{base}.txt"
            n = 2
            while chemin.exists():
                chemin = dossier / f"{base}-{n}.txt"
                n += 1
        chemin = Path(chemin)
        fd, provisoire = tempfile.mkstemp(dir=chemin.parent, prefix=".etalonnage-", suffix=".tmp")
        try:
            with os.fdopen(fd, "w", encoding="utf-8", newline="\n") as f:
                f.write(texte)
            os.chmod(provisoire, 0o644)
            os.link(provisoire, chemin)  # fails rather than replace an existing file
        finally:
            os.unlink(provisoire)
        self.chemin = chemin.resolve()
        self.empreinte = hashlib.sha256(texte.encode("utf-8")).hexdigest()
        self._texte = texte
        return self.chemin


def _nombre(x):
    x = float(x)
    if x == int(x) and abs(x) < 1e15:
        return str(int(x))
    return repr(x)


def _fichier(texte):
    t = unicodedata.normalize("NFKD", texte).encode("ascii", "ignore").decode()
    return re.sub(r"[^A-Za-z0-9]+", "-", t).strip("-")[:40]


def ajuster(points, degre=1):
    """Les coefficients c0, c1… du polynôme des moindres carrés par les
    points (lecture, référence) ; ValueError s'il y a moins de lectures
    distinctes que de coefficients, ou si l'ajustement sort des réels."""
    n = degre + 1
    refus = f"il faut au moins {max(2, n)} points de lectures différentes pour ce modèle"
    if degre < 1 or len({p[0] for p in points}) < n:
        raise ValueError(refus)
    # Normal equations in exact fractions: no power of a reading overflows
    # nor loses digits, so the fit never says less than the recorder's.
    m = [[Fraction(0)] * (n + 1) for _ in range(n)]
    for u, y in points:
        u, y = Fraction(u), Fraction(y)
        puissances = [u ** k for k in range(2 * n)]
        for i in range(n):
            for j in range(n):
                m[i][j] += puissances[i + j]
            m[i][n] += puissances[i] * y
    for c in range(n):
        pivot = max(range(c, n), key=lambda r: abs(m[r][c]))
        if m[pivot][c] == 0:
            raise ValueError(refus)
        m[c], m[pivot] = m[pivot], m[c]
        for r in range(n):
            if r != c:
                f = m[r][c] / m[c][c]
                m[r] = [a - f * b for a, b in zip(m[r], m[c])]
    try:
        coefficients = [float(m[i][n] / m[i][i]) for i in range(n)]
    except OverflowError:
        raise ValueError(refus) from None
    return coefficients


def incertitudes_coefficients(points, coefficients):
    """Standard uncertainties of a least-squares polynomial's coefficients:
    the diagonal of s² (XᵀX)⁻¹, s² the residuals' sum of squares over
    n − p; None with no more points than coefficients, or beyond the reals.
    In exact fractions, as the fit itself."""
    n = len(coefficients)
    if len(points) <= n:
        return None
    c = [Fraction(x) for x in coefficients]
    lus = [(Fraction(u), Fraction(y)) for u, y in points]
    s2 = sum((sum(ck * u ** k for k, ck in enumerate(c)) - y) ** 2 for u, y in lus) / (len(lus) - n)
    m = [[sum(u ** (i + j) for u, _ in lus) for j in range(n)] + [Fraction(int(k == i)) for k in range(n)]
         for i in range(n)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(m[r][col]))
        if m[pivot][col] == 0:
            return None
        m[col], m[pivot] = m[pivot], m[col]
        m[col] = [a / m[col][col] for a in m[col]]
        for r in range(n):
            if r != col:
                f = m[r][col]
                m[r] = [a - f * b for a, b in zip(m[r], m[col])]
    try:
        return [math.sqrt(float(s2 * m[k][n + k])) for k in range(n)]
    except OverflowError:
        return None


def _proches(a, b, echelle):
    return abs(a - b) <= 1e-6 * (1 + abs(echelle))


def lire_texte_etalonnage(texte, chemin="étalonnage"):
    """Un étalonnage depuis son texte ; ErreurEtalonnage sinon."""
    vus, lignes_points, valeurs, points = {}, [], {}, []
    try:
        for numero, ligne in lignes_texte(texte):
            _ligne_etalonnage(sans_blancs(ligne), numero, chemin, vus, valeurs, points, lignes_points)
    except LigneIllisible as e:
        raise ErreurEtalonnage(chemin, e.ligne, str(e)) from None
    return _verifier(texte, chemin, vus, valeurs, points, lignes_points)


def _ligne_etalonnage(ligne, numero, chemin, vus, valeurs, points, lignes_points):
    """One line read into what the file says so far."""
    if not ligne or ligne.startswith("#"):
        return
    if ":" not in ligne:
        raise ErreurEtalonnage(chemin, numero, "« clé : valeur » attendu")
    cle, valeur = (sans_blancs(x) for x in ligne.split(":", 1))
    if cle not in _CLES:
        raise ErreurEtalonnage(chemin, numero, f"clé inconnue « {texte_affichable(cle)} » ({', '.join(_ORDRE)})")
    cle = _CLES[cle]
    if cle != "point" and cle in vus:
        raise ErreurEtalonnage(chemin, numero, f"{cle} est déjà donné ligne {vus[cle]}")
    vus[cle] = numero
    if not valeur:
        raise ErreurEtalonnage(chemin, numero, f"{cle} sans valeur")
    if cle == "capteur":
        if not (valeur.isascii() and valeur.isdigit()) or int(valeur) > 255:
            raise ErreurEtalonnage(chemin, numero, f"code de capteur incorrect « {texte_affichable(valeur)} » "
                                                   "(un entier de 0 à 255)")
        valeurs[cle] = int(valeur)
    elif cle == "modèle":
        lus = mots(valeur)
        if lus == ["affine"]:
            valeurs[cle] = 1
        elif (len(lus) == 2 and lus[0] in ("polynome", "polynôme") and len(lus[1]) == 1
              and "1" <= lus[1] <= str(DEGRE_MAXIMAL)):
            valeurs[cle] = int(lus[1])
        else:
            raise ErreurEtalonnage(chemin, numero, f"modèle inconnu « {texte_affichable(valeur)} » (affine, ou "
                                                   f"polynome 2 à polynome {DEGRE_MAXIMAL})")
    elif cle == "coefficients":
        c = []
        for m in mots(valeur):
            x = nombre_point(m)
            if x is None:
                raise ErreurEtalonnage(chemin, numero, f"coefficient incorrect « {texte_affichable(m)} » "
                                                       "(les décimales suivent un point)")
            c.append(x)
        valeurs[cle] = c
    elif cle == "point":
        lus = mots(valeur)
        if len(lus) != 4:
            raise ErreurEtalonnage(chemin, numero, "un point s'écrit avec 4 nombres : lecture (V), référence, "
                                                   "écart-type (V), résidu")
        x = [nombre_point(m) for m in lus]
        for m, v in zip(lus, x):
            if v is None:
                raise ErreurEtalonnage(chemin, numero, f"nombre incorrect « {texte_affichable(m)} » "
                                                       "(les décimales suivent un point)")
        if x[2] < 0:
            raise ErreurEtalonnage(chemin, numero, "un écart-type n'est jamais négatif")
        points.append(Point(*x))
        lignes_points.append(numero)
    elif cle == "date":
        d = _DATE.fullmatch(valeur)
        if not d or not 1 <= int(d.group(2)) <= 12 or not 1 <= int(d.group(3)) <= 31:
            raise ErreurEtalonnage(chemin, numero, f"date incorrecte « {texte_affichable(valeur)} » "
                                                   "(AAAA-MM-JJ ou AAAA-MM-JJTHH:MM…)")
        valeurs[cle] = valeur
    else:
        valeurs[cle] = valeur


def _verifier(texte, chemin, vus, valeurs, points, lignes_points):
    """The whole file: every key given, and coefficients, points and
    residuals that still agree."""
    for cle in _ORDRE:
        if cle not in vus:
            raise ErreurEtalonnage(chemin, 0, f"il manque « {cle} »")
    degre, coefficients = valeurs["modèle"], valeurs["coefficients"]
    if len(coefficients) != degre + 1:
        raise ErreurEtalonnage(chemin, vus["coefficients"],
                               f"le modèle veut {degre + 1} coefficients, {len(coefficients)} donnés")
    try:
        if len(points) < 2:
            raise ValueError
        ajuste = ajuster([(p.lecture, p.reference) for p in points], degre)
    except ValueError:
        raise ErreurEtalonnage(chemin, vus["point"], f"il faut au moins {max(2, degre + 1)} points de lectures "
                                                     "différentes pour ce modèle") from None
    for p, numero in zip(points, lignes_points):
        calcule = valeur_polynome(coefficients, p.lecture)
        if not _proches(valeur_polynome(ajuste, p.lecture), calcule, p.reference):
            raise ErreurEtalonnage(chemin, vus["coefficients"],
                                   "les coefficients ne sont pas l'ajustement des points (fichier modifié ?)")
        if not _proches(calcule - p.reference, p.residu, p.reference):
            raise ErreurEtalonnage(chemin, numero, "le résidu ne correspond pas aux coefficients (fichier modifié ?)")
    return Etalonnage(valeurs["capteur"], valeurs["étiquette"], valeurs["grandeur"], valeurs["symbole"],
                      valeurs["unité"], degre, coefficients, points, valeurs["date"], valeurs["auteur"],
                      empreinte=hashlib.sha256(texte.encode("utf-8")).hexdigest(), _texte=texte)


def lire_etalonnage(chemin):
    """L'étalonnage du fichier ``chemin`` ; ErreurEtalonnage (avec la ligne)
    s'il est mal formé ou retouché, rien n'en étant gardé."""
    chemin = Path(chemin)
    try:
        octets = chemin.read_bytes()
    except OSError as e:
        raise ErreurEtalonnage(chemin, 0, e.strerror or str(e)) from None
    if len(octets) > 1 << 20:
        raise ErreurEtalonnage(chemin, 0, "fichier trop grand (plus de 1 Mio)")
    # Bytes that are not UTF-8 are refused at their line, in the file's order.
    e = lire_texte_etalonnage(octets.decode("utf-8", "surrogateescape"), str(chemin))
    e.chemin = chemin.resolve()
    e.empreinte = hashlib.sha256(octets).hexdigest()
    return e


def dossiers_etalonnages():
    """Les dossiers des étalonnages, celui de l'utilisateur d'abord
    (``$XDG_DATA_HOME/travonel/etalonnages``, ``~/.local/share/…`` par
    défaut), puis celui du labo (``$TRAVONEL_ETALONNAGES_LABO``, sinon
    ``/etc/travonel/etalonnages``)."""
    donnees = os.environ.get("XDG_DATA_HOME", "")
    if donnees.startswith("/"):
        utilisateur = Path(donnees) / "travonel" / "etalonnages"
    else:
        utilisateur = Path(os.path.expanduser("~")) / ".local" / "share" / "travonel" / "etalonnages"
    labo = os.environ.get("TRAVONEL_ETALONNAGES_LABO", "")
    return [utilisateur, Path(labo if labo.startswith("/") else "/etc/travonel/etalonnages")]


def etalonnages(code=None):
    """(étalonnages valables, refusés) des deux dossiers : les premiers
    comme ``(dossier, Etalonnage)``, les seconds comme ErreurEtalonnage."""
    bons, refuses = [], []
    for dossier in dossiers_etalonnages():
        try:
            noms = sorted(n for n in os.listdir(dossier) if n.endswith(".txt") and not n.startswith("."))
        except OSError:
            continue
        for nom in noms:
            try:
                e = lire_etalonnage(dossier / nom)
            except ErreurEtalonnage as erreur:
                refuses.append(erreur)
                continue
            if code is None or e.code == code:
                bons.append((dossier, e))
    return bons, refuses


def etalonnage_par_defaut(code):
    """L'étalonnage que prend l'enregistreur pour ce code : le plus récent de
    l'utilisateur, sinon le plus récent du labo ; ``None`` s'il n'y en a pas."""
    bons, _ = etalonnages(code)
    for dossier in dossiers_etalonnages():
        ici = [e for d, e in bons if d == dossier]
        if ici:
            choisi = ici[0]
            for e in ici[1:]:
                if e.date >= choisi.date:
                    choisi = e
            return choisi
    return None


def etalonner(points, code, etiquette="", grandeur=None, symbole=None, unite=None, degre=1, auteur=None,
              date=None):
    """Un étalonnage depuis des points.

    - ``points`` : des couples ``(lecture, référence)`` : la lecture en
      volts (un nombre, ou un ``Point`` de ``mesurer_point`` qui apporte
      son écart-type), la référence dans l'unité de la grandeur ;
    - ``code`` : le code du capteur (18 pour un thermomètre) ; grandeur,
      symbole et unité viennent de la table des capteurs s'ils ne sont
      pas donnés ;
    - ``degre`` : 1 (affine) ou plus (polynôme), au moins degre + 1 points.

    L'étalonnage n'est pas enregistré : ``.enregistrer()`` l'écrit."""
    if not isinstance(code, int) or not 0 <= code <= 255:
        raise ValueError(f"code de capteur incorrect : {code!r} (un entier de 0 à 255)")
    if not isinstance(degre, int) or not 1 <= degre <= DEGRE_MAXIMAL:
        raise ValueError(f"degré incorrect : {degre!r} (1 à {DEGRE_MAXIMAL})")
    lus = []
    for p in points:
        lecture, reference = p
        if isinstance(lecture, Point):
            lus.append(Point(float(lecture.lecture), float(reference), float(lecture.ecart), 0.0, lecture.nombre))
        else:
            lus.append(Point(float(lecture), float(reference)))
    for p in lus:
        if not (math.isfinite(p.lecture) and math.isfinite(p.reference)):
            raise ValueError("lecture et référence sont des nombres finis")
    if grandeur is None or symbole is None or unite is None:
        try:
            ligne = table_capteurs().get(code)
        except TableCapteursInaccessible as e:
            raise ValueError(f"{e} ; ou donnez grandeur, symbole et unité") from None
        except ValueError:
            ligne = None
        if ligne is None or not ligne.connu:
            raise ValueError(f"la table des capteurs ne dit pas ce que mesure le code {code} : "
                             "donnez grandeur, symbole et unité")
        grandeur = ligne.grandeur if grandeur is None else grandeur
        symbole = ligne.symbole if symbole is None else symbole
        unite = ligne.unite if unite is None else unite
    for nom, v in (("grandeur", grandeur), ("symbole", symbole), ("unité", unite), ("étiquette", etiquette)):
        if "\n" in str(v) or "\r" in str(v):
            raise ValueError(f"{nom} tient sur une ligne")
    coefficients = ajuster([(p.lecture, p.reference) for p in lus], degre)
    for p in lus:
        p.residu = valeur_polynome(coefficients, p.lecture) - p.reference
    if date is None:
        date = datetime.datetime.now().astimezone().isoformat(timespec="seconds")
    if auteur is None:
        auteur = getpass.getuser()
    e = Etalonnage(code, str(etiquette).strip() or "-", str(grandeur), str(symbole), str(unite), degre,
                   coefficients, lus, str(date), str(auteur).strip() or "-")
    lire_texte_etalonnage(e.texte(), "(nouvel étalonnage)")
    return e


def mesurer_point(carte, entree="ead0", duree=2.0, periode=0.02):
    """Un point de lecture : la moyenne des volts de ``entree`` pendant
    ``duree`` secondes, avec leur écart-type (un ``Point`` sans référence)."""
    if not re.fullmatch(r"ead[0-3]", entree):
        raise ValueError(f"entrée d'un capteur : ead0 à ead3, pas {entree!r}")
    serie = carte.acquerir([entree], periode=periode, duree=duree, capteurs=False)
    valeurs = [float(v) for v in serie[entree] if not math.isnan(float(v))]
    if not valeurs:
        raise ValueError("aucune lecture")
    ecart = statistics.stdev(valeurs) if len(valeurs) > 1 else 0.0
    return Point(statistics.fmean(valeurs), math.nan, ecart, 0.0, len(valeurs))
