"""Modéliser une série : ajuster un modèle aux mesures, avec les incertitudes.

    >>> m = serie.modeliser("u_C", "charge")
    >>> m.equation
    'u_C = 0,9980 × (1 − exp(−t / 0,50021)) + 0,0011'
    >>> m.parametres["tau"], m.incertitudes["tau"]
    (0.50021, 0.00031)
    >>> m.textes()["tau"]
    'τ = (0,50021 ± 0,00031) s'

Les modèles (``x`` est l'abscisse, le temps ``t`` par défaut) :

- ``lineaire`` : a·x ; ``affine`` : a·x + b ; ``parabole`` : a·x² + b·x + c ;
- ``exponentielle`` : A·exp(−x/τ) + B ;
- ``charge`` : A·(1 − exp(−(x − x0)/τ)) + B, et B avant x0 ; x0, le début de
  la charge, n'est pas ajusté : c'est ``debut`` quand il est donné et
  positif, 0 sinon (le début de l'acquisition, ou son déclenchement) ;
- ``puissance`` : a·x^n (abscisses positives) ;
- ``sinus`` : A·sin(2π·f·x + φ) + B ;
- ``sinus_amorti`` : A·exp(−x/τ)·sin(2π·f·x + φ) + B ;
- une formule libre : ``"a*exp(-t/tau)+b"`` ; l'abscisse s'y nomme ``t``
  (le temps) ou par son nom de colonne, ou ``x`` ; ses paramètres sont les
  autres noms, hors fonctions et ``pi``.

Les valeurs de départ de l'ajustement sont trouvées à partir de la forme
de la courbe, sur au plus quelques milliers de points répartis sur
l'intervalle : elles coûtent moins que l'ajustement lui-même. Les
incertitudes sont les incertitudes-types tirées de la covariance de
l'ajustement (moindres carrés, écart des mesures estimé d'après les
résidus). Des paramètres dont les effets se compensent (``a*t^0 + b*t^0``)
sont refusés, nommés. Une formule a au plus ``PARAMETRES_MAX`` paramètres,
et un ajustement fait au plus ``TRAVAIL_MAX`` évaluations de points.
``ajuster(x, y, modele, ...)`` fait le même travail sans série, en fonction
pure dont les arguments et le résultat passent d'un processus à l'autre.
L'ajustement passe par scipy (paquet Debian python3-scipy).
"""

import html
import math
import warnings

from . import formules
from .formules import ErreurFormule, Formule

__all__ = ["ErreurModelisation", "Modele", "modeliser", "ajuster", "arguments_ajustement", "MODELES", "PARAMETRES_MAX", "TRAVAIL_MAX"]

# A free formula fits at most this many parameters: a class's models have
# a handful, and each one more multiplies the fit's work.
PARAMETRES_MAX = 10
# The work of one fit, starts included, in evaluations of the model at one
# point: a few seconds of arithmetic, whatever the formula and the points.
TRAVAIL_MAX = 200_000_000


class ErreurModelisation(ValueError):
    """Un modèle qu'on ne peut pas ajuster : le message dit pourquoi."""


def _np():
    return formules._np()


def _scipy_optimize():
    try:
        from scipy import optimize
    except ImportError:
        raise ImportError("modéliser demande scipy (paquet Debian python3-scipy)") from None
    return optimize


# ---- the models: parameters, function, starting values, equation --------

def _lineaire(x, a):
    return a * x


def _affine(x, a, b):
    return a * x + b


def _parabole(x, a, b, c):
    return (a * x + b) * x + c


def _exponentielle(x, A, tau, B):
    return A * _np().exp(-x / tau) + B


class _charge:
    """A·(1 − exp(−(x − x0)/τ)) + B, flat at B before x0; an object, so that
    a fitted model crosses to another process."""

    def __init__(self, x0):
        self.x0 = x0

    def __call__(self, x, A, tau, B):
        np = _np()
        return A * (1 - np.exp(-np.maximum(x - self.x0, 0) / tau)) + B


def _puissance(x, a, n):
    return a * _np().power(x, n)


def _sinus(x, A, f, phi, B):
    np = _np()
    return A * np.sin(2 * np.pi * f * x + phi) + B


def _sinus_amorti(x, A, tau, f, phi, B):
    np = _np()
    return A * np.exp(-x / tau) * np.sin(2 * np.pi * f * x + phi) + B


def _moindres_carres(colonnes, y):
    """Linear least squares: coefficients and the sum of squared residuals."""
    np = _np()
    matrice = np.column_stack(colonnes)
    coef, _, _, _ = np.linalg.lstsq(matrice, y, rcond=None)
    return coef, float(np.sum((matrice @ coef - y) ** 2))


# Starting values need the curve's shape, not every point: they are looked
# for on at most this many points, spread over the interval.
POINTS_DEPART = 1000


def _reduire(xs, ys, points=None):
    np = _np()
    points = points or POINTS_DEPART
    if len(xs) <= points:
        return xs, ys
    garde = np.linspace(0, len(xs) - 1, points).round().astype(np.intp)
    return xs[garde], ys[garde]


def _taus(x):
    """Time constants to try, from far shorter to far longer than the span,
    decays and growths."""
    np = _np()
    etendue = float(np.ptp(x)) or 1.0
    essais = etendue * np.logspace(-2.5, 1.5, 60)
    return np.concatenate((essais, -essais))


def _meilleur_tau(x, y, forme):
    """[A, τ, B] of the best A·forme(x, τ) + B: for each τ, A and B are a
    linear fit, all τ at once; a coarse grid from far shorter to far longer
    than the span, decays and growths, then a finer one around its best."""
    np = _np()
    x, y = _reduire(x, y, POINTS_DEPART)
    etendue = float(np.ptp(x)) or 1.0
    grossiers = etendue * np.logspace(-2.5, 1.5, 17)
    meilleur = _essayer_taus(x, y, forme, np.concatenate((grossiers, -grossiers)))
    if meilleur is None:
        return None
    pas = 10 ** (4 / 16)
    fins = meilleur[1] * np.logspace(-1, 1, 17, base=pas)
    return _essayer_taus(x, y, forme, fins) or meilleur


def _essayer_taus(x, y, forme, taus):
    np = _np()
    with np.errstate(all="ignore"):
        E = forme(x[np.newaxis, :], taus[:, np.newaxis])
        finis = np.all(np.isfinite(E), axis=1)
        E, taus = E[finis], taus[finis]
        n = x.size
        Se, See, Sey, Sy = E.sum(axis=1), np.einsum("ij,ij->i", E, E), E @ y, y.sum()
        det = n * See - Se ** 2
        A = (n * Sey - Se * Sy) / det
        B = (Sy - A * Se) / n
        # The residual of a least-squares line in closed form: enough to
        # rank the τ, and no n-by-τ array to build.
        reste = float(y @ y) - A * Sey - B * Sy
        reste[~(det > 1e-12 * n * See) | ~np.isfinite(reste)] = np.inf
    if not len(reste) or not np.isfinite(reste.min()):
        return None
    i = int(np.argmin(reste))
    return [float(A[i]), float(taus[i]), float(B[i])]


def _depart_exponentielle(x, y):
    np = _np()
    depart = _meilleur_tau(x, y, lambda x, tau: np.exp(-x / tau))
    return depart or [float(np.ptp(y)), float(np.ptp(x)) or 1.0, float(np.mean(y))]


def _depart_charge(x0):
    def depart(x, y):
        np = _np()
        return _meilleur_tau(x, y, lambda x, tau: 1 - np.exp(-np.maximum(x - x0, 0) / tau)) \
            or [float(np.ptp(y)), float(np.ptp(x)) or 1.0, float(np.min(y))]
    return depart


def _depart_polynome(degre, sans_constante=False):
    def depart(x, y):
        colonnes = [x ** k for k in range(degre, 0 if sans_constante else -1, -1)]
        coef, _ = _moindres_carres(colonnes, y)
        return list(coef)
    return depart


def _depart_puissance(x, y):
    np = _np()
    garde = (x > 0) & (y != 0)
    if garde.sum() < 2:
        return [1.0, 1.0]
    n, ln_a = np.polyfit(np.log(x[garde]), np.log(np.abs(y[garde])), 1)
    return [float(np.sign(np.median(y[garde])) * np.exp(ln_a)), float(n)]


def _frequence(x, y):
    """The main frequency: the peak of the spectrum (resampled on a regular
    grid, zero-padded), else from the zero crossings."""
    np = _np()
    n = len(x)
    etendue = float(x[-1] - x[0])
    if n < 4 or etendue <= 0:
        return 1.0
    grille = np.linspace(x[0], x[-1], n)
    v = np.interp(grille, x, y)
    v = v - v.mean()
    pas = etendue / (n - 1)
    # Zero-padding for a finer peak; past a few thousand points the run is
    # long enough, and a twice longer transform suffices.
    taille = 8 * n if n <= 8192 else 1 << (2 * n - 1).bit_length()
    spectre = np.abs(np.fft.rfft(v * np.hanning(n), taille))
    freqs = np.fft.rfftfreq(taille, pas)
    spectre[freqs < 0.5 / etendue] = 0  # less than half a period is not seen
    k = int(np.argmax(spectre))
    if spectre[k] > 0:
        if 0 < k < len(spectre) - 1:
            # Parabolic interpolation around the peak.
            a, b, c = spectre[k - 1], spectre[k], spectre[k + 1]
            d = (a - 2 * b + c)
            decalage = 0.5 * (a - c) / d if d else 0.0
            return float(freqs[k] + decalage * (freqs[1] - freqs[0]))
        return float(freqs[k])
    passages = np.count_nonzero(np.diff(np.signbit(v)))
    return max(passages, 1) / (2 * etendue)


def _reduire_sinus(x, y, f0):
    """The points a start of a sine is looked for on: fewer, but enough per
    period that the frequency is not aliased."""
    return _reduire(x, y, max(POINTS_DEPART, int(40 * f0 * float(x[-1] - x[0])) + 1))


def _depart_sinus(x, y):
    np = _np()
    f0 = _frequence(x, y)
    x, y = _reduire_sinus(x, y, f0)
    meilleur = None
    for f in f0 * np.linspace(0.9, 1.1, 21):
        w = 2 * np.pi * f * x
        (a, b, B), r = _moindres_carres([np.sin(w), np.cos(w), np.ones_like(x)], y)
        if meilleur is None or r < meilleur[0]:
            meilleur = (r, [math.hypot(a, b), f, math.atan2(b, a), B])
    return meilleur[1]


def _depart_sinus_amorti(x, y):
    np = _np()
    f0 = _frequence(x, y)
    x, y = _reduire_sinus(x, y, f0)
    meilleur = None
    for tau in _taus(x)[:60]:
        e = np.exp(-x / tau)
        if not np.all(np.isfinite(e)):
            continue
        for f in f0 * np.linspace(0.9, 1.1, 11):
            w = 2 * np.pi * f * x
            (a, b, B), r = _moindres_carres([e * np.sin(w), e * np.cos(w), np.ones_like(x)], y)
            if meilleur is None or r < meilleur[0]:
                meilleur = (r, [math.hypot(a, b), tau, f, math.atan2(b, a), B])
    return meilleur[1]


def _ranger_sinus(p, i_A, i_f, i_phi):
    """One writing of the same sine: A > 0, f > 0, φ in ]−π, π]."""
    p = list(p)
    if p[i_f] < 0:
        p[i_f], p[i_phi], p[i_A] = -p[i_f], -p[i_phi], -p[i_A]
    if p[i_A] < 0:
        p[i_A], p[i_phi] = -p[i_A], p[i_phi] + math.pi
    p[i_phi] = math.pi - (math.pi - p[i_phi]) % (2 * math.pi)
    return p


# name -> parameters, their units (y, x, y/x...), function (or a factory
# taking x0), starting values, equation pattern (x and values substituted)
MODELES = {
    "lineaire": (("a",), ("y/x",), _lineaire, _depart_polynome(1, True), "{a} × {x}"),
    "affine": (("a", "b"), ("y/x", "y"), _affine, _depart_polynome(1), "{a} × {x}{b:+}"),
    "parabole": (("a", "b", "c"), ("y/x²", "y/x", "y"), _parabole, _depart_polynome(2),
                 "{a} × {x}²{b:+} × {x}{c:+}"),
    "exponentielle": (("A", "tau", "B"), ("y", "x", "y"), _exponentielle, _depart_exponentielle,
                      "{A} × exp(−{x} / {tau}){B:+}"),
    "charge": (("A", "tau", "B"), ("y", "x", "y"), None, None, "{A} × (1 − exp(−{xx0} / {tau})){B:+}"),
    "puissance": (("a", "n"), ("", ""), _puissance, _depart_puissance, "{a} × {x}^{n}"),
    "sinus": (("A", "f", "phi", "B"), ("y", "1/x", "rad", "y"), _sinus, _depart_sinus,
              "{A} × sin(2π × {f} × {x}{phi:+}){B:+}"),
    "sinus_amorti": (("A", "tau", "f", "phi", "B"), ("y", "x", "1/x", "rad", "y"), _sinus_amorti,
                     _depart_sinus_amorti, "{A} × exp(−{x} / {tau}) × sin(2π × {f} × {x}{phi:+}){B:+}"),
}

GRECS = {"tau": "τ", "phi": "φ"}


# ---- numbers as a physics class writes them ------------------------------

_EXPOSANTS = str.maketrans("-0123456789", "⁻⁰¹²³⁴⁵⁶⁷⁸⁹")


def _chiffres(valeur, incertitude):
    """Significant digits of the value: down to the uncertainty's second
    digit, as ecrire_mesure rounds it, between 2 and 7."""
    if valeur == 0 or not math.isfinite(valeur):
        return 3
    if not (incertitude and math.isfinite(incertitude)):
        return 4
    n = math.floor(math.log10(abs(valeur))) - math.floor(math.log10(incertitude)) + 2
    return min(max(n, 2), 7)


def ecrire_nombre(valeur, chiffres=4):
    """``valeur`` en français : virgule décimale, « − », puissances de dix
    écrites « × 10⁻⁵ » hors de 10⁻³..10⁶."""
    if not math.isfinite(valeur):
        return "∞" if valeur > 0 else "−∞" if valeur < 0 else "NaN"
    if valeur == 0:
        return "0"
    e = math.floor(math.log10(abs(float(f"{valeur:.{chiffres - 1}e}"))))
    if -3 <= e < 6:
        texte = f"{valeur:.{max(chiffres - 1 - e, 0)}f}"
    else:
        mantisse = f"{valeur / 10 ** e:.{chiffres - 1}f}"
        texte = f"{mantisse} × 10{str(e).translate(_EXPOSANTS)}"
    return texte.replace("-", "−").replace(".", ",")


def ecrire_mesure(valeur, incertitude):
    """« 0,5002 ± 0,0003 » : l'incertitude à deux chiffres significatifs,
    la valeur arrondie au même rang ; « (2,000 ± 0,031) × 10⁻⁶ » hors de
    10⁻³..10⁶."""
    if not (incertitude and math.isfinite(incertitude)):
        return ecrire_nombre(valeur, _chiffres(valeur, incertitude))
    if incertitude < abs(valeur) * 1e-6:
        # Exact data: more digits would be noise of the arithmetic.
        return f"{ecrire_nombre(valeur, 7)} ± {ecrire_nombre(incertitude, 2)}"
    rang = math.floor(math.log10(incertitude)) - 1  # the uncertainty's second digit
    e = math.floor(math.log10(max(abs(valeur), incertitude)))
    puissance = 0 if -3 <= e < 6 and rang >= -6 else e
    rang -= puissance
    decimales = max(-rang, 0)
    echelle = 10.0 ** puissance

    def ecrire(x):
        return f"{round(x / echelle, -rang):.{decimales}f}".replace("-", "−").replace(".", ",")

    texte = f"{ecrire(valeur)} ± {ecrire(incertitude)}"
    return f"({texte}) × 10{str(puissance).translate(_EXPOSANTS)}" if puissance else texte


def ecrire_r2(r2):
    """R² avec les chiffres qui le distinguent de 1 : « 0,99998 »,
    « 0,95 », « 1 » pour un accord exact."""
    if not math.isfinite(r2):
        return "—"
    if r2 >= 1:
        return "1"
    decimales = max(2, min(15, math.ceil(-math.log10(1 - r2) - 1e-9)))
    texte = f"{r2:.{decimales}f}"
    while float(texte) >= 1 and decimales < 17:  # rounded up to 1: one more digit
        decimales += 1
        texte = f"{r2:.{decimales}f}"
    return texte.replace("-", "−").replace(".", ",")


def _court(v):
    """A value given, not measured (x0): as short as it is written."""
    return formules._nombre_court(v).replace("-", "−").replace(".", ",")


def ecrire_parametre(nom, valeur, incertitude, unite="", fixe=False):
    """Un paramètre comme l'écrit une classe de physique :
    « τ = (0,50021 ± 0,00031) s », l'incertitude à deux chiffres
    significatifs et la valeur arrondie au même rang ; un paramètre fixé
    « x0 = 0 s (fixé) », jamais « 0 ± 0 »."""
    symbole = GRECS.get(nom, nom)
    suite = f" {unite}" if unite else ""
    if fixe:
        return f"{symbole} = {_court(valeur)}{suite} (fixé)"
    mesure = ecrire_mesure(valeur, incertitude)
    if unite and "±" in mesure and not mesure.startswith("("):
        mesure = f"({mesure})"
    return f"{symbole} = {mesure}{suite}"


class _Signe:
    """A number in an equation; formatted with "+", it becomes " + v" or
    " − |v|"."""

    def __init__(self, valeur, incertitude, fixe=False):
        self.valeur, self.incertitude, self.fixe = valeur, incertitude, fixe

    def __format__(self, forme):
        chiffres = _chiffres(self.valeur, self.incertitude)
        if self.fixe:
            # A value given, not measured: as short as it was typed.
            texte = _court(abs(self.valeur) if forme == "+" else self.valeur)
            if forme == "+":
                return f" − {texte}" if self.valeur < 0 else f" + {texte}"
            return texte
        if forme == "+":
            texte = ecrire_nombre(abs(self.valeur), chiffres)
            return f" − {texte}" if self.valeur < 0 else f" + {texte}"
        return ecrire_nombre(self.valeur, chiffres)


def _unite(sorte, ux, uy):
    if not (ux or uy) and sorte not in ("rad",):
        return ""
    if sorte == "y":
        return uy
    if sorte == "x":
        return ux
    if sorte == "1/x":
        return "Hz" if ux == "s" else f"1/{ux}" if ux else ""
    if sorte == "rad":
        return "rad"
    if sorte.startswith("y/"):
        bas = sorte[2:].replace("x", ux) if ux else ""
        return f"{uy}/{bas}" if uy and bas else uy or (f"1/{bas}" if bas else "")
    return ""


class Modele:
    """Un modèle ajusté à une colonne.

    - ``modele`` : son nom (``"charge"``) ou sa formule ;
    - ``colonne``, ``x`` : les grandeurs en ordonnée et en abscisse ;
    - ``parametres`` : ``{nom: valeur}`` ; ``incertitudes`` : ``{nom:
      incertitude-type}`` (0 pour une valeur fixée, comme x0) ;
    - ``unites`` : ``{nom: unité}`` des paramètres, quand elle se déduit ;
    - ``r2`` : le coefficient de détermination ; ``residus`` : mesure −
      modèle, aux abscisses ``abscisses`` ajustées (``mesures``) ;
    - ``equation`` : en français, ``"u_C = 0,998 × (1 − exp(−t / 0,5002))"`` ;
    - ``evaluer(x)``, ``courbe()``, ``tracer(axes)``, ``vers_dict()``.
    """

    def __init__(self, modele, colonne, x, noms, fonction, valeurs, incertitudes, abscisses, mesures,
                 equation, unites, nom_x, fixes=()):
        np = _np()
        self.modele, self.colonne, self.x = modele, colonne, x
        self._fonction = fonction
        self._fixes = tuple(fixes)
        self.parametres = {n: float(v) for n, v in zip(noms, valeurs)}
        self.incertitudes = {n: float(u) for n, u in zip(noms, incertitudes)}
        self.abscisses, self.mesures = abscisses, mesures
        self.residus = mesures - self.evaluer(abscisses)
        total = float(np.sum((mesures - mesures.mean()) ** 2))
        reste = float(np.sum(self.residus ** 2))
        self.r2 = 1.0 - reste / total if total > 0 else (1.0 if reste == 0 else 0.0)
        self.equation = equation
        self.unites = unites
        self.nom_x = nom_x
        self.unite_x, self.unite_y = "", ""

    def evaluer(self, x):
        """Les valeurs du modèle aux abscisses ``x`` (nombre ou tableau)."""
        np = _np()
        valeurs = [self.parametres[n] for n in self.parametres if n not in self._fixes]
        with np.errstate(all="ignore"):
            return self._fonction(np.asarray(x, dtype=float), *valeurs)

    def courbe(self, points=500):
        """``(x, y)`` : la courbe du modèle sur l'intervalle ajusté, de quoi
        la tracer (le début d'une charge compris)."""
        np = _np()
        debut, fin = float(self.abscisses[0]), float(self.abscisses[-1])
        grille = np.linspace(debut, fin, max(int(points), 2))
        x0 = self.parametres.get("x0") if "x0" in self._fixes else None
        if x0 is not None and debut < x0 < fin:
            grille = np.sort(np.append(grille, x0))
        return grille, self.evaluer(grille)

    def __repr__(self):
        return f"<Modele {self.modele} : {self.equation} (R² = {ecrire_r2(self.r2)})>"

    def lignes_parametres(self):
        """``[(nom affiché, « valeur ± incertitude », unité)]`` ; un paramètre
        fixé (x0) donne « 0 (fixé) »."""
        return [(GRECS.get(n, n),
                 f"{_court(v)} (fixé)" if n in self._fixes else ecrire_mesure(v, self.incertitudes[n]),
                 self.unites.get(n, ""))
                for n, v in self.parametres.items()]

    def textes(self):
        """``{nom: « τ = (0,50021 ± 0,00031) s »}`` : chaque paramètre écrit
        comme dans un compte rendu (voir ``ecrire_parametre``)."""
        return {n: ecrire_parametre(n, v, self.incertitudes[n], self.unites.get(n, ""), n in self._fixes)
                for n, v in self.parametres.items()}

    def vers_dict(self):
        """Ce qu'il faut pour JSON : paramètres, incertitudes, R², équation,
        et ``affichage`` : les mêmes, écrits pour être lus (une ligne par
        paramètre : nom, symbole, valeur arrondie, unité, fixé ou non ; R²)."""
        def fini(v):
            return v if math.isfinite(v) else None
        textes = self.textes()
        lignes = [{"nom": n, "symbole": s, "valeur": v, "unite": u, "fixe": n in self._fixes, "texte": textes[n]}
                  for n, (s, v, u) in zip(self.parametres, self.lignes_parametres())]
        return {"parametres": {n: fini(v) for n, v in self.parametres.items()},
                "incertitudes": {n: fini(v) for n, v in self.incertitudes.items()},
                "r2": fini(self.r2), "equation": self.equation,
                "affichage": {"parametres": lignes, "r2": ecrire_r2(self.r2)}}

    def tracer(self, axes=None):
        """Trace les mesures ajustées et la courbe du modèle, l'équation en
        légende ; rend les ``axes``."""
        from . import vues
        return vues.tracer_modele(self, axes)

    def _repr_html_(self):
        from .vues import image_modele
        lignes = "".join(
            f"<tr><td>{html.escape(n)}</td><td>{html.escape(v)}</td><td>{html.escape(u)}</td></tr>"
            for n, v, u in self.lignes_parametres())
        return (f"<div class=\"travonel-modele\"><p><b>{html.escape(self.equation)}</b></p>"
                f"<table><tr><th>paramètre</th><th>valeur</th><th>unité</th></tr>{lignes}</table>"
                f"<p>R² = {html.escape(ecrire_r2(self.r2))} ; "
                f"{len(self.abscisses)} points</p>{image_modele(self)}</div>")


def _colonne(serie, nom, role):
    if nom in ("temps", "t") or nom == serie.abscisse()[0]:
        return (serie.temps, *serie.abscisse())
    try:
        valeurs = serie[nom]
    except KeyError:
        connus = ", ".join(["temps", *serie.colonnes])
        raise ErreurModelisation(f"{role} « {nom} » : pas de telle colonne (colonnes : {connus})") from None
    vrai = next((n for n in serie.colonnes if serie.colonnes[n] is valeurs), nom)
    return valeurs, vrai, serie.unites.get(vrai, "")


def modeliser(serie, colonne, modele, x="temps", debut=None, fin=None, constantes=None, depart=None):
    """Ajuste ``modele`` à la colonne ``colonne`` de ``serie`` en fonction
    de ``x``, sur les abscisses de ``debut`` à ``fin`` (bornes comprises) ;
    rend un ``Modele``. Voir ``Serie.modeliser``."""
    return ajuster(*arguments_ajustement(serie, colonne, modele, x, debut, fin, constantes), depart=depart)


def arguments_ajustement(serie, colonne, modele, x="temps", debut=None, fin=None, constantes=None):
    """Les arguments de ``ajuster`` pour ``serie.modeliser(colonne, modele,
    x, debut, fin)`` : des tableaux, des textes et des nombres, qui passent
    à un autre processus (``executeur.submit(ajuster, *arguments)``)."""
    y_tout, nom_y, unite_y = _colonne(serie, colonne, "colonne")
    x_tout, nom_x, unite_x = _colonne(serie, x, "abscisse")
    # A row whose sampling instant the recorder could not bound is left out,
    # as a missing value is: its time may be off by a stall.
    douteuses = getattr(serie, "douteuses", None)
    if douteuses is not None and len(douteuses) == len(y_tout) and any(douteuses):
        np = _np()
        y_tout = np.array(y_tout, dtype=float)
        y_tout[np.asarray(douteuses, dtype=bool)] = np.nan
    autres = sorted(set(serie.colonnes) | set(serie.entrees.values()))
    toutes = serie.toutes_constantes(constantes) if hasattr(serie, "toutes_constantes") else {}
    return (x_tout, y_tout, modele, nom_y, nom_x, unite_x, unite_y, debut, fin, autres, toutes)


class _Travail:
    """What is left of the work one fit may do, in point-evaluations of
    the model (evaluations × points)."""

    def __init__(self, total):
        self.total = self.reste = total

    def depenser(self, evaluations, points):
        self.reste -= evaluations * points


def ajuster(x, y, modele, nom_y="y", nom_x="temps", unite_x="", unite_y="", debut=None, fin=None,
            autres=(), constantes=None, depart=None):
    """Le ``Modele`` de ``y`` en fonction de ``x`` (deux suites de nombres) :
    ce que fait ``Serie.modeliser``, sans la série. ``autres`` : les noms
    des autres colonnes, qu'une formule ne peut pas prendre pour des
    paramètres. ``constantes`` : ``{nom: valeur}`` (un nombre, une
    ``Grandeur`` ou un texte « 10 kΩ ») ; un paramètre du modèle qui porte
    le nom d'une constante est fixé à sa valeur, et rendu comme fixé.

    Une fonction pure : ses arguments et le ``Modele`` rendu passent d'un
    processus à l'autre (pickle), de sorte qu'un serveur peut la lancer dans
    un processus à part et l'arrêter. Son travail est borné : au plus
    ``PARAMETRES_MAX`` paramètres, et ``TRAVAIL_MAX`` évaluations de points
    en tout (essais de départ compris).

    ``depart`` : ``{paramètre: valeur}``, un point de départ donné à la
    main (la modélisation manuelle qui précède l'ajustement) ; essayé le
    premier, à côté des départs automatiques, et le meilleur ajustement
    l'emporte. Un départ incomplet ou qui nomme un paramètre inconnu est
    refusé.
    """
    np = _np()
    optimize = _scipy_optimize()
    depart_main = depart
    xs, ys, debut = _points_dans(x, y, debut, fin)
    lettre = "t" if nom_x == "temps" else nom_x

    from .grandeurs import grandeurs
    constantes = grandeurs(constantes)
    formule, noms, sortes, fonction, depart, patron, donnes, fixes = _forme(
        modele, xs, debut, autres, nom_y, nom_x, constantes)

    if len(xs) <= len(noms):
        raise ErreurModelisation(
            f"trop peu de mesures pour le modèle « {modele} » : {len(xs)} dans l'intervalle, "
            f"il en faut plus que ses {len(noms)} paramètres")
    if np.ptp(xs) == 0:
        raise ErreurModelisation(f"toutes les abscisses valent {xs[0]:g} : rien à modéliser")

    # A parameter fixed by a constant needs no start.
    if isinstance(depart_main, dict):
        depart_main = {n: v for n, v in depart_main.items() if n not in donnes}
    donne = _depart_donne(modele, noms, depart_main)
    valeurs, covariance = _meilleur_ajustement(optimize, modele, nom_y, fonction, depart, donne, xs, ys, len(noms))
    incertitudes = _incertitudes_determinees(modele, noms, fonction, xs, valeurs, covariance)

    valeurs, incertitudes = list(valeurs), list(incertitudes)
    if modele in ("sinus", "sinus_amorti") and not {"A", "f", "phi"} & set(donnes):
        # One writing of the sine, whichever other parameter is a constant.
        valeurs = _ranger_sinus(valeurs, noms.index("A"), noms.index("f"), noms.index("phi"))

    tous = list(noms) + list(fixes)
    droite = _membre_droit(formule, patron, lettre, noms, valeurs, incertitudes, donnes, fixes)
    m = Modele(modele, nom_y, nom_x, tous, fonction, valeurs + list(fixes.values()),
               incertitudes + [0.0] * len(fixes), xs, ys, f"{nom_y} = {droite}",
               {n: _unite(s, unite_x, unite_y) for n, s in zip(noms, sortes) if _unite(s, unite_x, unite_y)},
               lettre, fixes)
    if "x0" in fixes and unite_x:
        m.unites["x0"] = unite_x
    m.unites.update({n: constantes[n].unite for n in donnes if constantes[n].unite})
    m.unite_x, m.unite_y = unite_x, unite_y
    return m


def _points_dans(x, y, debut, fin):
    """The measurements to fit: finite, within [debut, fin], in the order
    of x; with the bounds read as numbers."""
    np = _np()
    x_tout = np.asarray(x, dtype=float)
    y_tout = np.asarray(y, dtype=float)
    if x_tout.shape != y_tout.shape or x_tout.ndim != 1:
        raise ErreurModelisation("abscisses et mesures : deux suites de même longueur")
    garde = np.isfinite(x_tout) & np.isfinite(y_tout)
    debut, fin = _borne(debut, "debut"), _borne(fin, "fin")
    if debut is not None:
        garde &= x_tout >= debut
    if fin is not None:
        garde &= x_tout <= fin
    ordre = np.argsort(x_tout[garde], kind="stable")
    return x_tout[garde][ordre], y_tout[garde][ordre], debut


def _forme(modele, xs, debut, autres, nom_y, nom_x, constantes):
    """What is fitted: a named model, or a formula, with the parameters
    that bear a constant's name fixed. (formule, noms, sortes, fonction,
    depart, patron, donnes, fixes): the formula (None for a named model),
    the parameters fitted and their kinds, the function of x and of them,
    its start (None: from the data's scales), the text pattern, the
    constants given, and every fixed parameter."""
    fixes = {}
    if not isinstance(modele, str):
        raise ErreurModelisation(f"modèle à donner par son nom ou sa formule, pas {type(modele).__name__}")
    if modele in MODELES:
        noms, sortes, fonction, depart, patron = MODELES[modele]
        if modele == "charge":
            x0 = float(debut) if debut is not None and debut > 0 else 0.0
            fonction, depart = _charge(x0), _depart_charge(x0)
            fixes["x0"] = x0
        if modele == "puissance" and len(xs) and xs[0] <= 0:
            raise ErreurModelisation("le modèle puissance demande des abscisses strictement positives : "
                                     "choisissez debut= après 0")
        formule = None
        donnes = {n: constantes[n].valeur for n in noms if n in constantes}
        if donnes:
            if len(donnes) == len(noms):
                raise ErreurModelisation(f"tous les paramètres du modèle « {modele} » sont des constantes "
                                         f"({', '.join(noms)}) : rien à ajuster")
            sortes = tuple(s for n, s in zip(noms, sortes) if n not in donnes)
            fonction = _Fixee(fonction, noms, donnes)
            depart = _depart_libre(depart, noms, donnes)
            noms = tuple(n for n in noms if n not in donnes)
    else:
        formule, noms, fonction, donnes = _modele_libre(autres, modele, nom_y, nom_x, constantes)
        sortes, depart, patron = ("",) * len(noms), None, None
    # Constants as fixed parameters, after the fitted ones, as x0 is.
    fixes.update(donnes)
    return formule, noms, sortes, fonction, depart, patron, donnes, fixes


def _meilleur_ajustement(optimize, modele, nom_y, fonction, depart, donne, xs, ys, parametres):
    """(values, covariance) of the best fit from the starts tried (the one
    given by hand first, when there is one), within the work allowed;
    refused when none converges."""
    travail = _Travail(TRAVAIL_MAX)
    departs = [depart(xs, ys)] if depart else _departs_libres(fonction, xs, ys, parametres, travail)
    if donne is not None:
        departs = [donne] + list(departs)
    resultat = None
    for p0 in departs:
        essai = _ajuster(optimize, fonction, xs, ys, p0, travail)
        if essai is not None and (resultat is None or essai[2] < resultat[2]):
            resultat = essai
    if resultat is None and depart:
        # The shape gave no start that converges: the data's scales may.
        for p0 in _departs_libres(fonction, xs, ys, parametres, travail)[:5]:
            essai = _ajuster(optimize, fonction, xs, ys, p0, travail)
            if essai is not None and (resultat is None or essai[2] < resultat[2]):
                resultat = essai
    if resultat is None:
        if travail.reste < _evaluations_min(parametres) * len(xs):
            raise ErreurModelisation(
                f"l'ajustement du modèle « {modele} » à « {nom_y} » n'a pas abouti dans le travail permis "
                f"({travail.total:.0e} évaluations de points, soit {travail.total // len(xs)} évaluations "
                f"du modèle sur ces {len(xs)} points) : prenez moins de paramètres ou un intervalle plus court")
        raise ErreurModelisation(
            f"l'ajustement du modèle « {modele} » à « {nom_y} » ne converge pas : le modèle ne "
            "convient pas à ces mesures, ou l'intervalle choisi (debut=, fin=) ne montre pas sa forme")
    valeurs, covariance, _ = resultat
    return valeurs, covariance


def _incertitudes_determinees(modele, noms, fonction, xs, valeurs, covariance):
    """The parameters' standard uncertainties; refused when the
    measurements do not determine each parameter on its own."""
    np = _np()
    _verifier_distincts(modele, noms, fonction, xs, valeurs)
    incertitudes = np.sqrt(np.abs(np.diag(covariance)))
    if not np.all(np.isfinite(incertitudes)):
        raise ErreurModelisation(
            f"le modèle « {modele} » a des paramètres que les mesures ne déterminent pas "
            f"({', '.join(noms)}) : deux d'entre eux se compensent, ou l'intervalle est trop court")

    # Two parameters whose effects are the same (a·b, or A with x0) fit any
    # pair of values: their correlation is ±1, their values meaningless.
    with np.errstate(all="ignore"):
        correlation = covariance / np.outer(incertitudes, incertitudes)
    for i in range(len(noms)):
        for j in range(i):
            if incertitudes[i] > 0 and incertitudes[j] > 0 and abs(correlation[i, j]) > 1 - 1e-9:
                raise ErreurModelisation(
                    f"le modèle « {modele} » a des paramètres que les mesures ne déterminent pas : "
                    f"{GRECS.get(noms[j], noms[j])} et {GRECS.get(noms[i], noms[i])} se compensent "
                    "(un seul des deux suffit)")
    return incertitudes


def _membre_droit(formule, patron, lettre, noms, valeurs, incertitudes, donnes, fixes):
    """The fitted model's right-hand side as text, each parameter written
    with its uncertainty and each constant as given."""
    if formule is not None:
        textes = {n: _Signe(v, u).__format__("") for n, v, u in zip(noms, valeurs, incertitudes)}
        textes.update({n: _court(v) for n, v in donnes.items()})
        return formule.en_texte(textes)
    champs = {n: _Signe(v, u) for n, v, u in zip(noms, valeurs, incertitudes)}
    champs.update({n: _Signe(v, 0.0, fixe=True) for n, v in donnes.items()})
    if "x0" in fixes:
        x0 = fixes["x0"]
        champs["xx0"] = lettre if x0 == 0 else (
            f"({lettre} − {formules._nombre_court(x0)})" if x0 > 0
            else f"({lettre} + {formules._nombre_court(-x0)})")
    return patron.format(x=lettre, **champs)


def _verifier_distincts(modele, noms, fonction, xs, valeurs):
    """Refuses parameters whose effects the measurements cannot tell apart
    (p0 + p1 + p2 all times t^0, a·b...): the Jacobian at the solution,
    each column scaled to one, is then singular. Its near-null directions
    name them."""
    np = _np()
    valeurs = np.asarray(valeurs, dtype=float)
    colonnes = []
    with np.errstate(all="ignore"):
        for j in range(len(valeurs)):
            pas = 1e-5 * max(abs(valeurs[j]), 1e-3)
            plus, moins = valeurs.copy(), valeurs.copy()
            plus[j] += pas
            moins[j] -= pas
            colonnes.append((np.asarray(fonction(xs, *plus), dtype=float)
                             - np.asarray(fonction(xs, *moins), dtype=float)) / (2 * pas))
        J = np.array(colonnes)  # one row per parameter
        if not np.all(np.isfinite(J)):
            return
        normes = np.sqrt(np.einsum("ij,ij->i", J, J))
    muets = [noms[j] for j in range(len(noms)) if normes[j] == 0]
    if muets:
        raise ErreurModelisation(
            f"le modèle « {modele} » a des paramètres que les mesures ne déterminent pas : "
            f"{', '.join(GRECS.get(n, n) for n in muets)} ne change{'nt' if len(muets) > 1 else ''} rien "
            "à la courbe")
    # The singular values of a tall matrix are those of R in its QR: a
    # small square matrix to decompose.
    R = np.linalg.qr((J / normes[:, np.newaxis]).T, mode="r")
    _, valeurs_singulieres, directions = np.linalg.svd(R)
    seuil = 1e-7 * valeurs_singulieres[0]
    lies = set()
    for sigma, direction in zip(valeurs_singulieres, directions):
        if sigma < seuil:
            poids = np.abs(direction) / np.max(np.abs(direction))
            lies.update(j for j in range(len(noms)) if poids[j] > 0.05)
    if not lies:
        return
    nommes = [GRECS.get(noms[j], noms[j]) for j in sorted(lies)]
    if len(nommes) == 2:
        raise ErreurModelisation(
            f"le modèle « {modele} » a des paramètres que les mesures ne déterminent pas : "
            f"{nommes[0]} et {nommes[1]} se compensent (un seul des deux suffit)")
    raise ErreurModelisation(
        f"le modèle « {modele} » a des paramètres que les mesures ne déterminent pas : "
        f"{', '.join(nommes)} se compensent (leurs effets sur la courbe sont liés : gardez-en moins)")


def _borne(valeur, nom):
    if valeur is None:
        return None
    try:
        borne = float(valeur)
    except (TypeError, ValueError):
        raise ErreurModelisation(f"{nom}= : un nombre, pas {valeur!r}") from None
    if math.isnan(borne):
        raise ErreurModelisation(f"{nom}= : un nombre, pas NaN")
    return borne


def _evaluations_min(parametres):
    # Fewer evaluations than a few Jacobians cannot converge: not worth a try.
    return 5 * (parametres + 1)


def _ajuster(optimize, fonction, xs, ys, p0, travail):
    """(values, covariance, squared residuals), or None when the fit fails
    or the work left is too little for one."""
    np = _np()
    if not np.all(np.isfinite(p0)):
        return None
    maximum = int(min(20000, travail.reste // len(xs)))
    if maximum < _evaluations_min(len(p0)):
        return None
    try:
        with warnings.catch_warnings(), np.errstate(all="ignore"):
            warnings.simplefilter("ignore")
            valeurs, covariance, infos, _, _ = optimize.curve_fit(
                fonction, xs, ys, p0=list(map(float, p0)), maxfev=maximum, full_output=True)
            travail.depenser(int(infos.get("nfev", maximum)) + 1, len(xs))
            reste = float(np.sum((fonction(xs, *valeurs) - ys) ** 2))
    except (RuntimeError, ValueError, TypeError, FloatingPointError, ZeroDivisionError,
            optimize.OptimizeWarning):
        travail.depenser(maximum, len(xs))
        return None
    if not (np.all(np.isfinite(valeurs)) and math.isfinite(reste)):
        return None
    return valeurs, covariance, reste


class _Fixee:
    """A model with some of its parameters given (constants): called with
    the others only; an object, so that it crosses to another process."""

    def __init__(self, fonction, noms, donnes):
        self.fonction, self.noms, self.donnes = fonction, tuple(noms), dict(donnes)

    def __call__(self, x, *libres):
        suite = iter(libres)
        return self.fonction(x, *(self.donnes[n] if n in self.donnes else next(suite) for n in self.noms))


def _depart_donne(modele, noms, depart):
    """The start given by hand, in the order of the fitted parameters; None
    when none was given."""
    if depart is None:
        return None
    if not isinstance(depart, dict):
        raise ErreurModelisation("départ : {paramètre: valeur}")
    inconnus = sorted(set(depart) - set(noms))
    manquants = [n for n in noms if n not in depart]
    if inconnus or manquants:
        raise ErreurModelisation(
            f"départ du modèle « {modele} » : "
            + (f"paramètre{'s' if len(inconnus) > 1 else ''} inconnu{'s' if len(inconnus) > 1 else ''} "
               f"{', '.join(inconnus)}" if inconnus else f"il manque {', '.join(manquants)}"))
    valeurs = []
    for n in noms:
        v = depart[n]
        if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
            raise ErreurModelisation(f"départ du modèle « {modele} » : {n} doit être un nombre fini")
        valeurs.append(float(v))
    return valeurs


def _depart_libre(depart, noms, donnes):
    """The starting values of the parameters left free: those the model's
    shape gives, the given ones dropped."""
    def depart_libre(x, y):
        return [v for n, v in zip(noms, depart(x, y)) if n not in donnes]
    return depart_libre


class _FonctionLibre:
    """A formula as the function of a fit: f(x, *parameters); an object,
    so that a fitted model crosses to another process. ``donnes``: the
    constants it names, with their values."""

    def __init__(self, formule, noms, abscisses, donnes=None):
        self.formule, self.noms, self.abscisses = formule, noms, abscisses
        self.donnes = dict(donnes or {})

    def __call__(self, x, *p):
        np = _np()
        variables = dict(self.donnes)
        variables.update(zip(self.noms, p))
        variables.update({a: x for a in self.abscisses})
        return np.broadcast_to(np.asarray(self.formule.evaluer(variables), dtype=float), np.shape(x))


def _modele_libre(autres, texte, nom_y, nom_x, constantes=None):
    if texte.strip().isidentifier():
        proche = formules._inconnu("modèle inconnu", texte.strip(), MODELES)
        raise ErreurModelisation(f"{proche} (modèles : {', '.join(MODELES)}, ou une formule "
                                 "comme « a*exp(-t/tau)+b »)")
    try:
        formule = Formule(texte)
    except ErreurFormule as e:
        raise ErreurModelisation(f"modèle inconnu ou formule illisible : {e} "
                                 f"(modèles : {', '.join(MODELES)})") from None
    if formule.cible is not None and formule.cible != nom_y:
        raise ErreurModelisation(f"la formule donne « {formule.cible} », mais la colonne modélisée "
                                 f"est « {nom_y} »")
    if formule.calcule:
        raise ErreurModelisation("derivee() et integrale() ne servent pas dans un modèle")
    abscisses = {"t", "temps"} if nom_x == "temps" else {nom_x}
    autres = set(autres)
    if "x" not in autres:
        abscisses.add("x")  # "a*x+b", as in a maths book
    autres -= abscisses
    noms, donnes = [], {}
    for nom in formule.noms:
        if nom in abscisses:
            continue
        if constantes and nom in constantes:
            donnes[nom] = constantes[nom].valeur
            continue
        if nom in autres:
            raise ErreurModelisation(f"un modèle ne dépend que de l'abscisse ({' ou '.join(sorted(abscisses))}) :"
                                     f" « {nom} » est une autre colonne")
        noms.append(nom)
    if not noms:
        que = " (ses autres noms sont des constantes de l'essai)" if donnes else ""
        raise ErreurModelisation(f"la formule « {formule.texte} » n'a aucun paramètre à ajuster{que}")
    if len(noms) > PARAMETRES_MAX:
        raise ErreurModelisation(f"la formule a {len(noms)} paramètres ({', '.join(noms[:5])}…) : "
                                 f"{PARAMETRES_MAX} au plus")
    if not any(n in abscisses for n in formule.noms):
        raise ErreurModelisation(f"la formule « {formule.texte} » ne dépend pas de l'abscisse "
                                 f"({' ou '.join(sorted(abscisses))})")

    fonction = _FonctionLibre(formule, noms, sorted(abscisses), donnes)
    return formule, noms, fonction, donnes


def _departs_libres(fonction, xs, ys, n, travail):
    """Starting points for a free formula: each parameter tries values of
    the data's scales; the ten best by squared residuals are fitted. They
    are ranked on a few points spread over the interval."""
    np = _np()
    echelle_y = float(np.max(np.abs(ys))) or 1.0
    echelle_x = float(np.ptp(xs)) or 1.0
    f0 = _frequence(xs, ys)
    # The data's scales, and its main frequency as f, ω or a period.
    candidats = [1.0, echelle_y, -echelle_y, echelle_x / 3, 3 / echelle_x, -1.0, f0, 2 * math.pi * f0]
    combinaisons = len(candidats) ** n
    hasard = np.random.default_rng(0)
    if combinaisons <= 400:
        import itertools
        points = [list(p) for p in itertools.product(candidats, repeat=n)]
    else:
        points = [[1.0] * n] + [list(hasard.choice(candidats, n)) for _ in range(400)]
    xs, ys = _reduire(xs, ys)
    travail.depenser(len(points), len(xs))
    classes = []
    for p in points:
        with np.errstate(all="ignore"):
            try:
                r = float(np.sum((fonction(xs, *p) - ys) ** 2))
            except (ValueError, ZeroDivisionError, FloatingPointError):
                continue
        if math.isfinite(r):
            classes.append((r, p))
    classes.sort(key=lambda c: c[0])
    return [p for _, p in classes[:10]] or [[1.0] * n]
