"""Chronométrage : les fronts des entrées logiques, chacun daté avec ses bornes."""

import math

from .flux_enregistreur import Front, lire_front  # noqa: F401
from .serie import tableau_de

__all__ = ["Chronometrage", "Front"]


class Chronometrage:
    """Les changements d'état enregistrés par ``Carte.chrono``.

    Attributs :

    - ``fronts`` : la liste des fronts ``(temps, entree, etat)`` dans l'ordre
      où ils sont arrivés : le temps en secondes depuis le temps zéro, l'entrée
      (``"eb0"``), le nouvel état (1 pour un front montant, 0 descendant).
      Chaque front est un ``Front``, qui se déballe comme ce triplet et porte
      aussi ``avant``, l'instant du dernier passage qui voyait encore
      l'ancien état, et ``incertitude`` (``temps - avant``) : le front a eu
      lieu entre les deux ;
    - ``entrees`` : les entrées surveillées ;
    - ``meta`` : les métadonnées de l'enregistrement (la première ligne JSON
      du programme : date, déclencheur, actions...), un dictionnaire, avec
      ``bilan_programme``, le bilan en données (passages par seconde, écart
      maximal entre deux passages, incertitude maximale...) ;
    - ``bilan`` : le bilan que le programme a écrit sur sa sortie d'erreur.

    ``temps(entree, etat)`` donne les instants des fronts choisis et
    ``intervalles(entree, etat)`` les durées entre deux fronts successifs
    parmi eux : la période d'un pendule par ``intervalles("eb0", etat=1)``,
    le passage d'une barrière à l'autre par ``intervalles(etat=1)`` avec deux
    entrées. Avec ``incertitudes=True``, chacun rend aussi l'incertitude de
    chaque valeur : celle d'un front, et pour une durée la somme de celles
    de ses deux fronts (NaN quand le programme n'a pas donné les bornes).
    Tableaux numpy quand numpy est installé, listes sinon.
    """

    def __init__(self, fronts, meta=None, bilan=""):
        self.fronts = [Front(float(f[0]), str(f[1]), int(f[2]), _avant(f)) for f in fronts]
        self.meta = dict(meta) if meta else {}
        self.bilan = bilan
        surveillees = self.meta.get("chrono")
        if not isinstance(surveillees, list):
            surveillees = sorted({e for _, e, _ in self.fronts}, key=lambda e: int(e[2:]))
        self.entrees = list(surveillees)

    def __len__(self):
        return len(self.fronts)

    def __iter__(self):
        return iter(self.fronts)

    def __getitem__(self, i):
        return self.fronts[i]

    def __repr__(self):
        pire = self.incertitude_maximale()
        marge = "" if pire is None else f", à {pire * 1e6:.0f} µs près au pire"
        avis = self.avis()
        attention = f" ; attention : {' ; '.join(avis)}" if avis else ""
        return f"<Chronometrage de {len(self)} fronts : {', '.join(self.entrees)}{marge}{attention}>"

    def avis(self):
        """Ce que le bilan du programme dit de mal du chronométrage, en
        phrases (un front daté moins bien que la résolution demandée...)."""
        from .bilan import avis
        return avis(self.meta.get("bilan_programme"))

    def _choisis(self, entree, etat):
        if entree is not None and entree not in self.entrees:
            raise KeyError(f"entrée {entree!r} non surveillée (surveillées : {', '.join(self.entrees)})")
        if etat not in (None, 0, 1):
            raise ValueError(f"etat : 0, 1 ou None, pas {etat!r}")
        return [f for f in self.fronts if (entree is None or f[1] == entree) and (etat is None or f[2] == etat)]

    def temps(self, entree=None, etat=None, incertitudes=False):
        """Les instants des fronts de ``entree`` (toutes par défaut), vers
        l'état ``etat`` (1 : montants, 0 : descendants, None : tous) ; avec
        ``incertitudes=True``, le couple (instants, incertitudes)."""
        choisis = self._choisis(entree, etat)
        instants = tableau_de([f[0] for f in choisis], False)
        if not incertitudes:
            return instants
        return instants, tableau_de([_incertitude(f) for f in choisis], False)

    def intervalles(self, entree=None, etat=None, incertitudes=False):
        """Les durées entre deux fronts successifs parmi ceux que choisissent
        ``entree`` et ``etat`` (comme pour ``temps``) : n fronts, n − 1 durées.

        Avec ``incertitudes=True``, le couple (durées, incertitudes) : une
        durée entre deux fronts est connue à la somme de leurs incertitudes
        près (chaque front a eu lieu quelque part entre ses deux passages).
        """
        choisis = self._choisis(entree, etat)
        paires = list(zip(choisis, choisis[1:]))
        durees = tableau_de([b[0] - a[0] for a, b in paires], False)
        if not incertitudes:
            return durees
        return durees, tableau_de([_incertitude(a) + _incertitude(b) for a, b in paires], False)

    def incertitude_maximale(self):
        """La plus grande incertitude d'un front (en secondes), None sans
        front ou quand le programme n'a pas donné les bornes."""
        connues = [f.incertitude for f in self.fronts if f.avant is not None]
        return max(connues) if connues else None


def _avant(front):
    if isinstance(front, Front):
        return front.avant
    return float(front[3]) if len(front) > 3 and front[3] is not None else None


def _incertitude(front):
    return math.nan if front.avant is None else front.incertitude
