"""Chronométrage : les fronts des entrées logiques, datés à la microseconde."""

import re

from .serie import _tableau

__all__ = ["Chronometrage"]

_LOGIQUE = re.compile(r"eb(?:[0-9]|1[0-5])")


class Chronometrage:
    """Les changements d'état enregistrés par ``Carte.chrono``.

    Attributs :

    - ``fronts`` : la liste des fronts ``(temps, entree, etat)`` dans l'ordre
      où ils sont arrivés : le temps en secondes depuis le temps zéro, l'entrée
      (``"eb0"``), le nouvel état (1 pour un front montant, 0 descendant) ;
    - ``entrees`` : les entrées surveillées ;
    - ``meta`` : les métadonnées de l'enregistrement (la première ligne JSON
      du programme : date, déclencheur, actions...), un dictionnaire ;
    - ``bilan`` : le bilan du programme (passages par seconde, pire écart
      entre deux passages, qui est la résolution des temps).

    ``temps(entree, etat)`` donne les instants des fronts choisis et
    ``intervalles(entree, etat)`` les durées entre deux fronts successifs
    parmi eux : la période d'un pendule par ``intervalles("eb0", etat=1)``,
    le passage d'une barrière à l'autre par ``intervalles(etat=1)`` avec deux
    entrées. Tableaux numpy quand numpy est installé, listes sinon.
    """

    def __init__(self, fronts, meta=None, bilan=""):
        self.fronts = [(float(t), str(e), int(s)) for t, e, s in fronts]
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
        return f"<Chronometrage de {len(self)} fronts : {', '.join(self.entrees)}>"

    def _choisis(self, entree, etat):
        if entree is not None and entree not in self.entrees:
            raise KeyError(f"entrée {entree!r} non surveillée (surveillées : {', '.join(self.entrees)})")
        if etat not in (None, 0, 1):
            raise ValueError(f"etat : 0, 1 ou None, pas {etat!r}")
        return [t for t, e, s in self.fronts if (entree is None or e == entree) and (etat is None or s == etat)]

    def temps(self, entree=None, etat=None):
        """Les instants des fronts de ``entree`` (toutes par défaut), vers
        l'état ``etat`` (1 : montants, 0 : descendants, None : tous)."""
        return _tableau(self._choisis(entree, etat), False)

    def intervalles(self, entree=None, etat=None):
        """Les durées entre deux fronts successifs parmi ceux que choisissent
        ``entree`` et ``etat`` (comme pour ``temps``) : n fronts, n − 1 durées."""
        t = self._choisis(entree, etat)
        return _tableau([b - a for a, b in zip(t, t[1:])], False)


def lire_front(objet, numero):
    """(temps, entree, etat) from one JSON line of a timing run."""
    try:
        temps, entree, etat = objet["temps"], objet["entree"], objet["etat"]
        if not isinstance(temps, (int, float)) or isinstance(temps, bool):
            raise ValueError
        if not isinstance(entree, str) or not _LOGIQUE.fullmatch(entree):
            raise ValueError
        if etat not in (0, 1) or isinstance(etat, bool):
            raise ValueError
        return float(temps), entree, int(etat)
    except (KeyError, TypeError, ValueError):
        raise ValueError(f"ligne {numero} : front mal formé : {objet!r}") from None
