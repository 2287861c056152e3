"""The step each column of a run was measured to, for the page's digits.

A measured column's step is the converter's (1000 codes a volt on an
analog input, a code on a raw one) through the scale asked for it or the
sensor's conversion; a calculated column's is those steps carried through
its formula to first order: the sum over the measured columns x it reads of
|∂f/∂x| × step(x), each term found as f's change when x moves one step.
The page writes a value's last digit at its step's first significant digit.
"""

import re

from .demandes import est_reel

__all__ = ["PAS_VOLT", "pas_mesure", "pas_calcules"]

PAS_VOLT = 0.001
# Rows the propagation looks at, spread over the run: a step is a typical
# row's, not each row's.
_LIGNES = 1000


def pas_mesure(colonne, echelle=None):
    """The step of a measured column from the recorder's header (its input,
    its sensor's conversion from volts) and the scale [a, b] asked for it;
    None when nothing says it. Through a conversion that is not affine, the
    finest step over the converter's range, so that no digit is lost."""
    entree = (colonne or {}).get("entree") or ""
    a = abs(echelle[0]) if isinstance(echelle, (list, tuple)) and echelle and est_reel(echelle[0]) else None
    if re.fullmatch(r"eb\d+", entree):
        return 1.0
    if re.fullmatch(r"ea\d+", entree):
        return (a or None) if a is not None else 1.0
    if not re.fullmatch(r"ead\d+", entree):
        return None
    if a is not None:
        return a * PAS_VOLT or None
    c = [x for x in (colonne.get("conversion") or []) if est_reel(x)]
    if len(c) < 2:
        return PAS_VOLT
    fin = None
    for code in range(1024):
        u = code * PAS_VOLT
        d = sum(k * c[k] * u ** (k - 1) for k in range(1, len(c)))
        pas = abs(d) * PAS_VOLT
        if pas > 0 and (fin is None or pas < fin):
            fin = pas
    return fin


def _tete(entete, description):
    # The recorder's header of a measured column: its conversion is there.
    for c in (entete or {}).get("colonnes") or []:
        if isinstance(c, dict) and c.get("entree") and c.get("entree") == description.get("entree"):
            return c
    return description


def echelle_demandee(demande, entree):
    """The scale [a, b] a run's set-up asked for an input, or None."""
    for e in (demande or {}).get("entrees") or []:
        if isinstance(e, dict) and e.get("entree") == entree and isinstance(e.get("echelle"), list):
            return e["echelle"]
    return None


def pas_calcules(serie, fiche, recalculer):
    """{name: step} of the calculated columns of ``serie`` (a run's Serie,
    its calculated columns computed from ``fiche``'s list), from the
    measured columns' steps. None for a column whose formula moves with no
    measured step (a derivative's, which carries its uncertainty instead).
    ``recalculer(entete, temps, valeurs, descriptions)`` gives the Serie of
    those measured columns with the calculated ones computed again
    (colonnes.py's, which owns how a run's columns are computed)."""
    import numpy as np

    n = 0 if serie.temps is None else len(serie.temps)
    noms = list(serie.formules)
    if not n or not noms:
        return {}
    demande = fiche.get("demande") or {}
    mesurees = [nom for nom in serie.colonnes if nom not in serie.formules]
    # The header's measured columns come first, in order; the calculated
    # ones were added after them.
    entete = {**serie.meta, "colonnes": list(serie.meta.get("colonnes") or [])[:len(mesurees)]}
    descriptions = [{"nom": nom, "unite": serie.unites.get(nom, ""), "entree": serie.entrees.get(nom),
                     "calculee": False, "entiere": np.issubdtype(np.asarray(serie.colonnes[nom]).dtype, np.integer)}
                    for nom in mesurees]
    pas = [pas_mesure(_tete(entete, d), echelle_demandee(demande, d["entree"])) for d in descriptions]
    lignes = np.unique(np.linspace(0, n - 1, min(n, _LIGNES)).astype(np.int64))
    temps = np.asarray(serie.temps, dtype=float)[lignes]

    def calculee(decale=None):
        valeurs = [np.asarray(serie.colonnes[nom])[lignes] + (p if j == decale else 0)
                   for j, (nom, p) in enumerate(zip(mesurees, pas))]
        return recalculer(entete, temps, valeurs, descriptions)

    base = calculee()
    somme = {nom: np.zeros(len(lignes)) for nom in noms}
    for j, p in enumerate(pas):
        if not p:
            continue
        decalee = calculee(j)
        for nom in noms:
            if nom in decalee.colonnes and nom in base.colonnes:
                ecart = np.abs(np.asarray(decalee.colonnes[nom], dtype=float) - np.asarray(base.colonnes[nom], dtype=float))
                somme[nom] = somme[nom] + ecart
    resultat = {}
    for nom in noms:
        valeurs = somme[nom][np.isfinite(somme[nom])]
        m = float(np.median(valeurs)) if len(valeurs) else 0.0
        x = np.abs(np.asarray(base.colonnes.get(nom, []), dtype=float))
        echelle = float(np.max(x[np.isfinite(x)], initial=0.0))
        # A change of rounding's dust only (a derivative of a shifted curve): no step.
        resultat[nom] = m if m > 1e-12 * echelle and m > 0 else None
    return resultat
