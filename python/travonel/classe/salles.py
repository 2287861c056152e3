"""Several rooms followed by one teacher's server (the school's teacher).

Each room has its own ``Reception`` (its folder ``DOSSIER/SALLE/``); the
teacher's server sees them as one, a bench being named « SALLE:POSTE »
(no room or bench name holds a colon). Only the teacher's own room, if it
is among them, is acknowledged: the other rooms' benches have their own
teacher, and two teachers answering one bench would mislead it.
"""

from collections.abc import Mapping

from .reception import Reception

__all__ = ["Salles", "cle", "separer"]


def cle(salle, poste):
    return f"{salle}:{poste}"


def separer(nom):
    """(salle, poste) of « SALLE:POSTE »; (None, nom) for anything else."""
    salle, deux_points, poste = nom.partition(":")
    return (salle, poste) if deux_points else (None, nom)


class _Vue(Mapping):
    """The rooms' ``courants`` (by bench) or ``essais`` (by (bench, id)), as one mapping."""

    def __init__(self, salles, attribut):
        self.salles, self.attribut = salles, attribut

    def _route(self, nom):
        paire = isinstance(nom, tuple)
        salle, poste = separer(nom[0] if paire else nom)
        reception = self.salles.receptions.get(salle)
        if reception is None:
            return None, None
        return getattr(reception, self.attribut), ((poste, nom[1]) if paire else poste)

    def __getitem__(self, nom):
        table, sienne = self._route(nom)
        if table is None:
            raise KeyError(nom)
        return table[sienne]

    def _cles(self):
        for salle, reception in self.salles.receptions.items():
            for k in getattr(reception, self.attribut):
                yield (cle(salle, k[0]), k[1]) if isinstance(k, tuple) else cle(salle, k)

    def __iter__(self):
        return iter(list(self._cles()))

    def __len__(self):
        return sum(len(getattr(r, self.attribut)) for r in self.salles.receptions.values())


class Salles:
    """Rooms' receptions as one, with the interface of ``Reception``."""

    def __init__(self, dossier, salles, accuser, diffuser):
        """``accuser``: {room: accuser(poste, objet)} for the rooms this
        server acknowledges; ``diffuser(bench, genre, objet)`` as for one room."""
        self.receptions = {}
        for salle in salles:
            def dire(poste, genre, objet, salle=salle):
                diffuser(cle(salle, poste), genre, objet)
            self.receptions[salle] = Reception(dossier, salle, accuser.get(salle, _muet), dire)
        self.courants = _Vue(self, "courants")
        self.essais = _Vue(self, "essais")

    def message(self, nom, quoi, charge):
        salle, poste = separer(nom)
        if salle in self.receptions:
            self.receptions[salle].message(poste, quoi, charge)

    def accuser_tout(self):
        for reception in self.receptions.values():
            reception.accuser_tout()

    def relancer_ouverts(self):
        # A room not acknowledged here stays silent (its accuser is muted).
        for reception in self.receptions.values():
            reception.relancer_ouverts()

    def fermer(self):
        for reception in self.receptions.values():
            reception.fermer()

    def etat_postes(self):
        postes = {}
        for salle, reception in self.receptions.items():
            for poste, etat in reception.etat_postes().items():
                postes[cle(salle, poste)] = {**etat, "salle": salle}
        return postes


def _muet(poste, objet):
    """A room followed, not acknowledged: its own teacher does that."""
