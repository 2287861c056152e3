"""Une série de mesures répétées : une valeur par essai, sa moyenne, son
écart-type et l'incertitude-type de type A de la moyenne, u = s/√n.

    >>> from travonel import SerieDeMesures
    >>> g = SerieDeMesures([9.79, 9.83, 9.80, 9.82], nom="g", unite="m/s²")
    >>> g.n, g.moyenne, g.ecart_type, g.incertitude
    >>> print(g)
    g = (9,810 ± 0,009) m/s²

Ou une valeur tirée de chaque essai, comme la page la tire :

    >>> essais = [travonel.ouvrir(f) for f in fichiers]
    >>> tau = SerieDeMesures.depuis(essais, {"type": "modele", "colonne": "u_C", "modele": "charge",
    ...                                      "parametre": "tau"})
    >>> tau = SerieDeMesures.depuis(essais, lambda s: s.modeliser("u_C", "charge").parametres["tau"],
    ...                             nom="τ", unite="s")

Le résultat s'écrit avec la règle ``REGLE`` : u arrondie à deux chiffres
significatifs, la moyenne à la même décimale. Une seule mesure n'a pas
d'incertitude de type A : ``incertitude`` vaut None, et le texte le dit.
"""

import csv
import math
import os
from decimal import ROUND_HALF_UP, Decimal

__all__ = ["SerieDeMesures", "extraire", "ecrire_resultat", "REGLE", "GENRES"]

REGLE = ("u = s/√n arrondie à deux chiffres significatifs (à l'arrondi le plus proche), "
         "la moyenne arrondie à la même décimale")
# How a value is drawn from each run; the page offers the same.
GENRES = ("modele", "lecture", "pente", "chrono")
# Past these, a written result takes a power of ten.
EXPOSANT_MIN, EXPOSANT_MAX = -3, 5
EXPOSANTS = str.maketrans("-0123456789", "⁻⁰¹²³⁴⁵⁶⁷⁸⁹")


def _decimal(x):
    return Decimal(repr(float(x)))


def _chiffres(d, decimales):
    """``d`` (a Decimal) with ``decimales`` places, decimal comma, U+2212 minus."""
    texte = f"{d.quantize(Decimal(1).scaleb(-decimales), rounding=ROUND_HALF_UP):f}" if decimales > 0 else \
        f"{d.quantize(Decimal(1), rounding=ROUND_HALF_UP):f}"
    if texte.lstrip("-").strip("0.") == "":
        texte = texte.lstrip("-")
    return texte.replace(".", ",").replace("-", "\u2212")


def _significatifs(x, chiffres):
    """``x`` to ``chiffres`` significant figures, French."""
    if x == 0:
        return "0"
    rang = math.floor(math.log10(abs(x)))
    return _chiffres(_decimal(x), max(0, chiffres - 1 - rang)) if -4 <= rang < 6 else \
        _chiffres(_decimal(x / 10 ** rang), chiffres - 1) + f" × 10{str(rang).translate(EXPOSANTS)}"


def _rang_u(incertitude):
    """The place of u's last figure once rounded to two significant
    figures (0,0996 → 0,10: the place moves with it)."""
    u = _decimal(incertitude)
    rang = u.adjusted() - 1
    if u.quantize(Decimal(1).scaleb(rang), rounding=ROUND_HALF_UP).adjusted() - 1 > rang:
        rang += 1
    return rang


def ecrire_resultat(nom, valeur, incertitude, unite=""):
    """« g = (9,81 ± 0,02) m/s² » : u à deux chiffres significatifs, la
    valeur à la même décimale (``REGLE``), une puissance de dix quand les
    nombres seraient trop longs. Sans incertitude (None) : la valeur à
    quatre chiffres significatifs, sans parenthèses ; avec une incertitude
    nulle, de même."""
    unite = f" {unite}" if unite else ""
    nom = f"{nom} = " if nom else ""
    if valeur is None or not math.isfinite(valeur):
        return f"{nom}—"
    if incertitude is None or not math.isfinite(incertitude) or incertitude <= 0:
        return f"{nom}{_significatifs(valeur, 4)}{unite}"
    u = _decimal(incertitude)
    rang = _rang_u(incertitude)
    plus_grand = max(abs(valeur), incertitude)
    exposant = math.floor(math.log10(plus_grand))
    if exposant < EXPOSANT_MIN or exposant >= EXPOSANT_MAX or rang > 0:
        echelle = Decimal(1).scaleb(exposant)
        decimales = max(0, exposant - rang)
        v, e = _chiffres(_decimal(valeur) / echelle, decimales), _chiffres(u / echelle, decimales)
        return f"{nom}({v} ± {e}) × 10{str(exposant).translate(EXPOSANTS)}{unite}"
    decimales = max(0, -rang)
    return f"{nom}({_chiffres(_decimal(valeur), decimales)} ± {_chiffres(u, decimales)}){unite}"


class SerieDeMesures:
    """Des mesures répétées d'une même grandeur.

    - ``valeurs`` : les valeurs (floats) ; ``essais`` : d'où vient chacune
      (le nom de l'essai, ou son numéro) ;
    - ``n``, ``moyenne``, ``ecart_type`` (s, avec n − 1 ; None pour n < 2),
      ``incertitude`` (u = s/√n, type A ; None pour n < 2) ;
    - ``resultat`` (et ``str(serie)``) : « g = (9,81 ± 0,02) m/s² » ;
    - ``classes()`` : l'histogramme ; ``tracer()`` : le dessiner ;
    - ``enregistrer(chemin, virgule=False)`` : CSV ou ODS (d'après
      l'extension), valeurs puis résultats.
    """

    def __init__(self, valeurs, nom="x", unite="", essais=None):
        self.valeurs = [float(v) for v in valeurs]
        for v in self.valeurs:
            if not math.isfinite(v):
                raise ValueError(f"valeur non finie dans la série : {v!r}")
        self.essais = list(essais) if essais is not None else [str(i + 1) for i in range(len(self.valeurs))]
        if len(self.essais) != len(self.valeurs):
            raise ValueError("autant d'essais que de valeurs sont attendus")
        self.nom, self.unite = nom or "x", unite or ""

    @classmethod
    def depuis(cls, series, extraction, nom=None, unite=None):
        """Une valeur tirée de chaque série (``travonel.Serie``, le chemin
        d'un fichier que ``travonel.ouvrir`` lit, ou un
        ``travonel.Chronometrage`` pour ``{"type": "chrono"}``) par
        ``extraction`` : une fonction ``serie -> nombre``, ou un dict comme
        la page en donne (voir ``extraire``). Un essai d'où rien ne se tire
        lève ValueError, qui le nomme."""
        valeurs, essais, unites = [], [], set()
        for i, serie in enumerate(series):
            if isinstance(serie, (str, os.PathLike)):
                # A file's path: read as travonel.ouvrir reads it.
                from .fichiers import ouvrir
                serie = ouvrir(serie)
            nom_essai = (getattr(serie, "meta", None) or {}).get("nom") or str(i + 1)
            try:
                if callable(extraction):
                    valeur, unite_tiree = float(extraction(serie)), None
                else:
                    valeur, _, unite_tiree = extraire(serie, extraction)
            except (ValueError, KeyError, ZeroDivisionError, OverflowError, RuntimeError) as e:
                raise ValueError(f"essai « {nom_essai} » : {e.args[0] if e.args else e}") from None
            valeurs.append(valeur)
            essais.append(nom_essai)
            if unite_tiree:
                unites.add(unite_tiree)
        if unite is None:
            unite = unites.pop() if len(unites) == 1 else ""
        if nom is None:
            nom = _symbole(extraction) if isinstance(extraction, dict) else "x"
        return cls(valeurs, nom, unite, essais)

    @property
    def n(self):
        return len(self.valeurs)

    @property
    def moyenne(self):
        return math.fsum(self.valeurs) / self.n if self.valeurs else None

    @property
    def ecart_type(self):
        if self.n < 2:
            return None
        m = self.moyenne
        return math.sqrt(math.fsum((v - m) ** 2 for v in self.valeurs) / (self.n - 1))

    @property
    def incertitude(self):
        s = self.ecart_type
        return None if s is None else s / math.sqrt(self.n)

    @property
    def resultat(self):
        if self.n == 0:
            return f"{self.nom} : aucune mesure"
        texte = ecrire_resultat(self.nom, self.moyenne, self.incertitude, self.unite)
        if self.n == 1:
            return texte + " (une seule mesure : pas d'incertitude de type A, répétez la mesure)"
        if self.incertitude == 0:
            return texte + f" ({self.n} valeurs identiques : écart-type nul, l'incertitude est celle de la résolution)"
        return texte

    def __str__(self):
        return self.resultat

    def __repr__(self):
        return f"<SerieDeMesures {self.nom} : n = {self.n}, {self.resultat}>"

    def classes(self, nombre=None):
        """L'histogramme : ``[(debut, fin, effectif)]``, ``nombre`` classes
        de même largeur (par défaut ⌈√n⌉, entre 1 et 20)."""
        if not self.valeurs:
            return []
        nombre = nombre or min(20, max(1, math.ceil(math.sqrt(self.n))))
        bas, haut = min(self.valeurs), max(self.valeurs)
        if haut == bas:
            return [(bas, haut, self.n)]
        largeur = (haut - bas) / nombre
        effectifs = [0] * nombre
        for v in self.valeurs:
            effectifs[min(nombre - 1, int((v - bas) / largeur))] += 1
        return [(bas + i * largeur, bas + (i + 1) * largeur if i < nombre - 1 else haut, k)
                for i, k in enumerate(effectifs)]

    def tracer(self, axes=None):
        """L'histogramme des valeurs (matplotlib), la moyenne en trait."""
        import matplotlib.pyplot as plt
        if axes is None:
            _, axes = plt.subplots()
        classes = self.classes()
        if classes:
            largeurs = [(f - d) or 1e-12 for d, f, _ in classes]
            axes.bar([d for d, _, _ in classes], [k for _, _, k in classes], width=largeurs, align="edge",
                     edgecolor="black")
            axes.axvline(self.moyenne, color="red")
        axes.set_xlabel(f"{self.nom} ({self.unite})" if self.unite else self.nom)
        axes.set_ylabel("effectif")
        axes.set_title(self.resultat)
        return axes.figure

    def textes(self):
        """Les figures écrites, avec l'unité : ``moyenne`` à la décimale du
        résultat, ``ecart_type`` et ``incertitude`` à deux chiffres
        significatifs ; « — » pour ce qui n'existe pas."""
        unite = f" {self.unite}" if self.unite else ""
        moyenne, s, u = self.moyenne, self.ecart_type, self.incertitude
        if moyenne is None:
            texte_moyenne = "—"
        elif u and -12 <= _rang_u(u) <= 0:
            texte_moyenne = _chiffres(_decimal(moyenne), -_rang_u(u)) + unite
        else:
            texte_moyenne = _significatifs(moyenne, 4) + unite
        deux = (lambda x: "—" if x is None else _significatifs(x, 2) + unite)
        return {"moyenne": texte_moyenne, "ecart_type": deux(s), "incertitude": deux(u)}

    def vers_dict(self):
        """Les figures de la série, en données JSON."""
        return {"nom": self.nom, "unite": self.unite, "n": self.n, "moyenne": self.moyenne,
                "ecart_type": self.ecart_type, "incertitude": self.incertitude, "resultat": self.resultat,
                "textes": self.textes(), "regle": REGLE, "classes": [list(c) for c in self.classes()]}

    def _rangees(self, virgule):
        nombre = (lambda v: "" if v is None else repr(v).replace(".", ",")) if virgule is not None and virgule \
            else (lambda v: "" if v is None else repr(v)) if virgule is not None else (lambda v: v)
        titre = f"{self.nom} ({self.unite})" if self.unite else self.nom
        yield ["essai", titre]
        for essai, v in zip(self.essais, self.valeurs):
            yield [essai, nombre(v)]
        yield []
        for libelle, v in (("n", self.n), ("moyenne", self.moyenne), ("écart-type s (n − 1)", self.ecart_type),
                           ("incertitude-type u = s/√n", self.incertitude)):
            yield [libelle, nombre(v) if not isinstance(v, int) else v]
        yield ["résultat", self.resultat]
        yield ["règle d'arrondi", REGLE]

    def enregistrer(self, chemin, virgule=False):
        """Écrit la série dans ``chemin`` : ``.ods`` (un classeur), sinon un
        CSV (``virgule`` : « ; » et virgule décimale, pour un tableur
        français). Une colonne « essai », une colonne de valeurs, puis n,
        moyenne, écart-type, incertitude et le résultat écrit."""
        from .fichiers import cellule_texte
        if str(chemin).lower().endswith(".ods"):
            from . import ods
            ods.ecrire(chemin, [(self.nom, self._rangees(None))])
            return
        with open(chemin, "w", encoding="utf-8", newline="") as f:
            ecrivain = csv.writer(f, delimiter=";" if virgule else ",", lineterminator="\n")
            for rangee in self._rangees(bool(virgule)):
                ecrivain.writerow([cellule_texte(c) if isinstance(c, str) else c for c in rangee])


def _symbole(extraction):
    genre = extraction.get("type")
    if genre == "modele":
        return str(extraction.get("parametre") or "x")
    if genre == "pente":
        return f"d{extraction.get('colonne')}/dt"
    if genre == "chrono":
        return {"acceleration": "a", "periode": "T", "vitesse_moyenne": "v", "duree": "Δt"}.get(
            extraction.get("grandeur"), "x")
    return str(extraction.get("colonne") or "x")


def _nombre(extraction, cle):
    v = extraction.get(cle)
    if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
        raise ValueError(f"{cle} : un nombre est attendu")
    return float(v)


def _colonne(serie, extraction):
    """The column's values: measured, or calculated with the formula the
    extraction carries when the run has no such column yet."""
    nom = extraction.get("colonne")
    if not isinstance(nom, str) or not nom:
        raise ValueError("colonne : un nom de colonne est attendu")
    if nom not in serie.colonnes:
        calcul = extraction.get("calcul")
        if not isinstance(calcul, dict):
            raise ValueError(f"pas de colonne « {nom} » dans cet essai")
        serie.calculer(nom, calcul.get("formule", ""), calcul.get("unite", ""))
    return serie[nom], serie.unites.get(nom, "")


def _indice_proche(temps, x):
    meilleur, ecart = None, math.inf
    for i, t in enumerate(temps):
        t = float(t)
        if t == t and abs(t - x) < ecart:
            meilleur, ecart = i, abs(t - x)
    return meilleur


def extraire(serie, extraction):
    """``(valeur, incertitude ou None, unité)`` tirés d'un essai.

    ``extraction`` (un dict) :

    - ``{"type": "modele", "colonne", "modele", "parametre", "x", "debut", "fin"}`` :
      un paramètre du modèle ajusté (``Serie.modeliser``), avec son incertitude ;
    - ``{"type": "lecture", "colonne", "x"}`` : la valeur de la colonne au
      temps x, interpolée entre ses deux points voisins (la lecture d'un
      curseur) ; ``"calcul": {"formule", "unite"}`` calcule la colonne
      d'abord quand l'essai ne l'a pas ;
    - ``{"type": "pente", "colonne", "x", "points"}`` : la pente de la
      tangente au point le plus proche de x (ajustement local sur
      ``points`` points, 7 par défaut), avec son incertitude ;
    - ``{"type": "chrono", "mode", "entrees", "largeur", "distance", "coupe",
      "grandeur"}`` : un résultat des portes optiques (sans ``mode`` : entre
      deux portes quand l'essai en surveille deux, dans une sinon)
      (``travonel.portes.exploiter``) sur un ``Chronometrage`` :
      ``acceleration`` (g en chute libre), ``periode``, ``vitesse_moyenne``
      ou ``duree`` (entre deux portes).
    """
    if not isinstance(extraction, dict) or extraction.get("type") not in GENRES:
        raise ValueError(f"extraction : un type parmi {', '.join(GENRES)} est attendu")
    genre = extraction["type"]
    if genre == "chrono":
        return _extraire_chrono(serie, extraction)
    if not hasattr(serie, "colonnes"):
        raise ValueError("cet essai n'a pas de colonnes de mesures")
    if genre == "modele":
        parametre = extraction.get("parametre")
        reglages = {k: extraction[k] for k in ("x", "debut", "fin") if extraction.get(k) is not None}
        m = serie.modeliser(extraction.get("colonne"), extraction.get("modele"), **reglages)
        if parametre not in m.parametres:
            raise ValueError(f"le modèle n'a pas de paramètre « {parametre} » ({', '.join(m.parametres)})")
        return _fini(m.parametres[parametre]), m.incertitudes.get(parametre), m.unites.get(parametre, "")
    x = _nombre(extraction, "x")
    valeurs, unite = _colonne(serie, extraction)
    temps = serie.temps
    if genre == "lecture":
        return _fini(_interpoler(temps, valeurs, x)), None, unite
    from .derivation import POINTS, POINTS_MAX, derivee
    points = extraction.get("points", POINTS)
    if isinstance(points, bool) or not isinstance(points, int) or not 2 <= points <= POINTS_MAX:
        raise ValueError(f"points : un entier de 2 à {POINTS_MAX}")
    i = _indice_proche(temps, x)
    if i is None:
        raise ValueError("l'essai n'a pas de points")
    import numpy as np
    pentes, incertitudes = derivee(np.asarray(valeurs, dtype=float), np.asarray(temps, dtype=float),
                                   serie.periode, points)
    u = float(incertitudes[i])
    return _fini(float(pentes[i])), u if math.isfinite(u) else None, f"{unite}/s" if unite else "1/s"


def _fini(v):
    v = float(v)
    if not math.isfinite(v):
        raise ValueError("pas de valeur en ce point (une mesure absente, ou un calcul impossible)")
    return v


def _interpoler(temps, valeurs, x):
    points = [(float(t), float(v)) for t, v in zip(temps, valeurs) if t == t and v == v]
    if not points:
        raise ValueError("l'essai n'a pas de points")
    points.sort()
    if not points[0][0] <= x <= points[-1][0]:
        raise ValueError(f"x = {x:g} hors de l'essai (de {points[0][0]:g} à {points[-1][0]:g})")
    for (t0, v0), (t1, v1) in zip(points, points[1:]):
        if t0 <= x <= t1:
            return v0 if t1 == t0 else v0 + (v1 - v0) * (x - t0) / (t1 - t0)
    return points[-1][1]


GRANDEURS_CHRONO = {"acceleration": "m/s²", "periode": "s", "vitesse_moyenne": "m/s", "duree": "s"}


def _extraire_chrono(chrono, extraction):
    from .portes import exploiter, longueur
    fronts = getattr(chrono, "fronts", None)
    if fronts is None:
        fronts = list(chrono) if hasattr(chrono, "__iter__") and not hasattr(chrono, "colonnes") else None
    if not fronts:
        raise ValueError("cet essai n'est pas un chronométrage : il n'a pas de fronts")
    grandeur = extraction.get("grandeur", "acceleration")
    if grandeur not in GRANDEURS_CHRONO:
        raise ValueError(f"grandeur : {', '.join(GRANDEURS_CHRONO)}")
    entrees = extraction.get("entrees") or []
    surveillees = list(getattr(chrono, "entrees", None) or (getattr(chrono, "meta", None) or {}).get("chrono") or [])
    # Without a mode: between two gates when two are watched, else in one.
    mode = extraction.get("mode") or ("deux_portes" if len(surveillees) >= 2 else "porte")
    if not entrees:
        entrees = surveillees[:2] if mode == "deux_portes" else surveillees[:1]
    r = exploiter(fronts, mode, entrees, longueur(extraction.get("largeur"), "largeur"),
                  longueur(extraction.get("distance"), "distance"), int(extraction.get("coupe", 1)),
                  getattr(chrono, "bilan", None) if isinstance(getattr(chrono, "bilan", None), dict) else None)
    if grandeur in ("vitesse_moyenne", "duree"):
        trajets = r.get("trajets") or []
        g = trajets[0].get(grandeur) if len(trajets) == 1 else None
        if len(trajets) > 1:
            raise ValueError(f"{len(trajets)} trajets entre les portes : un seul est attendu par essai")
    else:
        g = r.get(grandeur)
    if not g or g.get("valeur") is None:
        raisons = "; ".join(r.get("remarques") or []) or "pas assez de passages"
        raise ValueError(f"pas de {grandeur.replace('_', ' ')} dans cet essai ({raisons})")
    # The interval its edges allow, as a standard uncertainty: a uniform
    # spread over [min, max].
    u = (g["max"] - g["min"]) / (2 * math.sqrt(3)) if g.get("bornee") else None
    return _fini(g["valeur"]), u, GRANDEURS_CHRONO[grandeur]
