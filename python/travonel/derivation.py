"""La dérivée et l'intégrale d'une colonne le long du temps, sans enjamber
un trou de la série.

- ``derivee(y, x, periode, points)`` : en chaque ligne, la pente d'un
  ajustement local par moindres carrés sur ``points`` lignes (7 par
  défaut, comme la tangente de la page), centrées sur la ligne autant que
  son morceau le permet : une parabole, dont la pente est prise à la ligne
  même (sur des lignes régulières et centrées, c'est la pente de la droite
  de la tangente ; au bord d'un morceau, où les lignes sont d'un seul
  côté, la tangente prend aussi une parabole). Exacte sur une parabole,
  quel que soit le pas. Rend les valeurs et leur incertitude-type
  (l'écart-type de la pente, tiré de la dispersion des lignes autour de
  l'ajustement).
- ``integrale(y, x, periode, incertitudes)`` : la somme des trapèzes
  depuis la première mesure ; un trou (ou une valeur absente) est comblé
  par le trapèze qui le traverse, et l'écart entre ses deux bords (les
  rectangles à gauche et à droite) s'ajoute à l'incertitude. Rend les
  valeurs, leur incertitude et le nombre de trous enjambés.

Un trou : deux lignes consécutives plus éloignées que 1,5 période (des
créneaux sautés par l'enregistreur), la règle du tableau et du graphique.
Sans période connue (un fichier importé), la série n'a pas de trou.
"""

import math

import numpy as np

__all__ = ["derivee", "integrale", "morceaux", "POINTS", "POINTS_MAX", "TROU"]

# The tangent's default count of points of its local fit, and its maximum.
POINTS = 7
POINTS_MAX = 501
# A step of more than 1.5 periods between two rows: slots were skipped.
TROU = 1.5
# Values handled at a time: the windows of a block stay a few megabytes.
VALEURS_PAR_BLOC = 1 << 19


def _periode_valable(periode):
    try:
        p = float(periode)
    except (TypeError, ValueError):
        return None
    return p if math.isfinite(p) and p > 0 else None


def morceaux(x, periode):
    """Where each stretch without a hole starts: an array of row indices,
    0 first, then each row that comes after a hole."""
    x = np.asarray(x, dtype=float)
    p = _periode_valable(periode)
    if p is None or x.size < 2:
        return np.zeros(1, dtype=np.intp)
    with np.errstate(invalid="ignore"):
        coupures = np.flatnonzero(np.diff(x) > TROU * p) + 1
    return np.concatenate(([0], coupures)).astype(np.intp)


def derivee(y, x, periode=None, points=POINTS):
    """(dérivées, incertitudes-types) de ``y`` par rapport à ``x``, par
    ajustement local sur ``points`` lignes d'un même morceau ; NaN là où
    la ligne n'a pas de valeur, ou est seule dans son morceau."""
    y = np.asarray(y, dtype=float)
    x = np.asarray(x, dtype=float)
    n = y.size
    valeurs = np.full(n, np.nan)
    incertitudes = np.full(n, np.nan)
    if n < 2:
        return valeurs, incertitudes
    points = max(2, min(int(points), POINTS_MAX))
    debuts = morceaux(x, periode)
    fins = np.append(debuts[1:], n)
    lignes = np.arange(n)
    # Each row's stretch [a, b), its window [debut, debut + k) inside it,
    # centred on the row where the stretch allows. A parabola wherever three
    # rows allow one: centred on regular rows its slope is the line's, and
    # its curvature no longer counts as scatter in the uncertainty.
    quel = np.searchsorted(debuts, lignes, side="right") - 1
    a, b = debuts[quel], fins[quel]
    k = np.minimum(points, b - a)
    debut = np.clip(lignes - (k - 1) // 2, a, b - k)
    degre = np.where(k >= 3, 2, 1)
    utiles = (k >= 2) & np.isfinite(y) & np.isfinite(x)
    for kk, dd in sorted({(int(p), int(q)) for p, q in zip(k[utiles], degre[utiles])}):
        choisies = np.flatnonzero(utiles & (k == kk) & (degre == dd))
        bloc = max(1, VALEURS_PAR_BLOC // kk)
        for i in range(0, choisies.size, bloc):
            rangs = choisies[i:i + bloc]
            pente, ecart = _ajuster(x, y, rangs, debut[rangs], kk, dd)
            valeurs[rangs] = pente
            incertitudes[rangs] = ecart
    return valeurs, incertitudes


def _ajuster(x, y, rangs, debut, k, degre):
    """The slope at each row of ``rangs`` of a least-squares polynomial of
    ``degre`` over its window of ``k`` rows from ``debut``, and the slope's
    standard error; NaN where the window cannot tell it."""
    fenetres = debut[:, None] + np.arange(k)
    xs = x[fenetres] - x[rangs][:, None]
    ys = y[fenetres]
    poids = (np.isfinite(xs) & np.isfinite(ys)).astype(float)
    xs = np.where(poids > 0, xs, 0.0)
    ys = np.where(poids > 0, ys, 0.0)
    # x scaled to [-1, 1] around the row: the normal equations stay well
    # conditioned whatever the time's unit and magnitude.
    etendue = np.max(np.abs(xs), axis=1)
    sur = np.where(etendue > 0, etendue, 1.0)
    us = xs / sur[:, None]
    p = degre + 1
    base = np.stack([us ** j for j in range(p)], axis=2)              # (m, k, p)
    pesee = base * poids[:, :, None]
    normale = np.einsum("mkp,mkq->mpq", pesee, base)
    second = np.einsum("mkp,mk->mp", pesee, ys)
    compte = poids.sum(axis=1)
    determinant = np.linalg.det(normale)
    valable = (etendue > 0) & (compte >= p) & (np.abs(determinant) > 1e-12 * compte ** p)
    normale[~valable] = np.eye(p)
    inverse = np.linalg.inv(normale)
    coefficients = np.einsum("mpq,mq->mp", inverse, second)
    residus = (ys - np.einsum("mkp,mp->mk", base, coefficients)) * poids
    libres = compte - p
    with np.errstate(invalid="ignore", divide="ignore"):
        variance = np.where(libres > 0, np.sum(residus ** 2, axis=1) / np.where(libres > 0, libres, 1), np.nan)
        pente = coefficients[:, 1] / sur
        ecart = np.sqrt(variance * inverse[:, 1, 1]) / sur
    pente[~valable] = np.nan
    ecart[~valable] = np.nan
    return pente, ecart


def integrale(y, x, periode=None, incertitudes=None):
    """(intégrales, incertitudes, trous enjambés) de ``y`` le long de ``x``
    depuis la première ligne qui a une valeur. ``incertitudes`` : celles de
    ``y``, s'il en a (leur intégrale, le pire cas d'erreurs liées, s'ajoute)."""
    y = np.asarray(y, dtype=float)
    x = np.asarray(x, dtype=float)
    n = y.size
    valeurs = np.full(n, np.nan)
    ecarts = np.full(n, np.nan)
    mesurees = np.flatnonzero(np.isfinite(y) & np.isfinite(x))
    if mesurees.size == 0:
        return valeurs, ecarts, 0
    ym, xm = y[mesurees], x[mesurees]
    pas = np.diff(xm)
    morceaux_ = (ym[1:] + ym[:-1]) / 2 * pas
    # A step over a hole, or over a row without a value, is bridged by its
    # trapezoid: the rectangles on its two sides bound what it missed.
    p = _periode_valable(periode)
    enjambe = np.diff(mesurees) > 1
    if p is not None:
        enjambe |= pas > TROU * p
    part = np.where(enjambe, np.abs(ym[1:] - ym[:-1]) * np.abs(pas) / 2, 0.0)
    if incertitudes is not None:
        # An uncertainty unknown at a row (a fit without spare points)
        # adds nothing rather than hiding the whole rest of the run.
        um = np.nan_to_num(np.broadcast_to(np.asarray(incertitudes, dtype=float), y.shape)[mesurees], nan=0.0)
        part = part + (np.abs(um[1:]) + np.abs(um[:-1])) / 2 * np.abs(pas)
    valeurs[mesurees] = np.concatenate(([0.0], np.cumsum(morceaux_)))
    ecarts[mesurees] = np.concatenate(([0.0], np.cumsum(part)))
    return valeurs, ecarts, int(np.count_nonzero(enjambe))
