"""The teacher's side of the broker: every bench's runs, kept in order, on disk.

A run's rows are kept only in order, each once: a row already held is
dropped, a row after a gap is not kept and the bench is told (``trou``) so
that it sends again from the last row held. What is held is on disk before
it is acknowledged: the teacher's server restarted reads its folder back
and goes on where it stopped.

Per bench, ``DOSSIER/SALLE/POSTE/ID.jsonl``: the recorder's header as its
first line, then each batch as it was accepted ({"n": first row,
"mesures": [...]} or "fronts"); ``ID.json``: name, state, summary.
"""

import contextlib
import json
import os
from pathlib import Path

from . import protocole
from ..labo.essais import IDENTIFIANT

__all__ = ["Reception", "EssaiRecu", "lire_recu", "objets_recus", "ecrire_json"]

ETATS_FIN = {"termine": "termine", "arrete": "termine", "erreur": "echec", "interrompu": "echec"}


class EssaiRecu:
    def __init__(self, poste, ident, chemin):
        self.poste, self.ident, self.chemin = poste, ident, chemin
        self.nom = None
        self.entete = None
        self.suivante = 0
        self.fin = None           # the bench's end message, once all its rows are held
        self.fin_attendue = None  # an end message whose rows are not all here yet
        self.doublons = 0
        self.trou = False
        self.accuse = -1          # rows acknowledged so far (-1: nothing yet)
        self.fd = None
        self.dernieres = None     # the latest row, for the big digits

    @property
    def etat(self):
        if self.fin is not None:
            return ETATS_FIN.get(self.fin.get("etat"), "echec")
        return "mesure"

    def fiche(self):
        return {"poste": self.poste, "id": self.ident, "nom": self.nom, "etat": self.etat,
                "nombre": self.suivante, "fin": self.fin, "doublons_ecartes": self.doublons}

    def resume(self):
        colonnes = []
        if self.entete:
            for c in self.entete.get("colonnes", []):
                if isinstance(c, dict):
                    colonnes.append({"nom": c.get("nom") or c.get("entree"), "unite": c.get("unite", ""),
                                     "entree": c.get("entree")})
        return {"id": self.ident, "nom": self.nom, "etat": self.etat, "nombre": self.suivante,
                "colonnes": colonnes, "chrono": bool(self.entete and self.entete.get("chrono")),
                "date": (self.entete or {}).get("date"), "periode": (self.entete or {}).get("periode"),
                "message": (self.fin or {}).get("message", ""), "resume": (self.fin or {}).get("resume"),
                "derniere": self.dernieres}


def ecrire_json(chemin, objet):
    """A record written whole, by a rename, readable by this account alone."""
    chemin = Path(chemin)
    provisoire = chemin.with_name(f".{chemin.name}.tmp")
    fd = os.open(provisoire, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
    with open(fd, "w", encoding="utf-8") as f:
        json.dump(objet, f, ensure_ascii=False)
    os.replace(provisoire, chemin)


def objets_recus(chemin):
    """The whole lines of a run the teacher received, decoded, one at a time."""
    with open(chemin, "rb") as f:
        for ligne in f:
            if not ligne.endswith(b"\n"):
                break
            objet = protocole.decoder(ligne)
            if objet is not None:
                yield objet


def lire_recu(chemin):
    """(entete, genre, rows) of a run the teacher received."""
    entete, genre, rangees = None, None, []
    for objet in objets_recus(chemin):
        if entete is None and isinstance(objet.get("colonnes"), list):
            entete = objet
        for g in ("mesures", "fronts"):
            if isinstance(objet.get(g), list):
                genre = genre or g
                rangees.extend(objet[g])
    return entete, genre, rangees


class Reception:
    """Every bench of a room as the teacher holds it. Not thread-safe: the
    server feeds it from its event loop alone."""

    def __init__(self, dossier, salle, accuser, diffuser):
        self.dossier = Path(dossier) / salle
        self.dossier.mkdir(parents=True, exist_ok=True, mode=0o700)
        self.salle = salle
        self.accuser = accuser      # accuser(poste, objet): publishes an acknowledgement
        self.diffuser = diffuser    # diffuser(poste, genre, objet): tells the page
        self.essais = {}            # (poste, id) -> EssaiRecu
        self.courants = {}          # poste -> EssaiRecu (latest run)
        self.presence = {}          # poste -> "en_ligne" | "hors_ligne"
        self._relire()

    # -- on disk --------------------------------------------------------------

    def _relire(self):
        """The runs held before a restart, with the next row each expects."""
        for dossier in sorted(p for p in self.dossier.iterdir() if p.is_dir()):
            poste = dossier.name
            if not protocole_nom(poste):
                continue
            for fiche in sorted(dossier.glob("*.json")):
                if not IDENTIFIANT.fullmatch(fiche.stem):
                    continue
                with contextlib.suppress(OSError, ValueError):
                    f = json.loads(fiche.read_text(encoding="utf-8"))
                    e = EssaiRecu(poste, fiche.stem, fiche.with_suffix(".jsonl"))
                    e.nom, e.fin = f.get("nom"), f.get("fin")
                    if e.chemin.exists():
                        self._tronquer(e.chemin)
                        e.entete, _, rangees = lire_recu(e.chemin)
                        e.suivante = len(rangees)
                        e.dernieres = rangees[-1] if rangees else None
                    self.essais[(poste, e.ident)] = e
                    self.courants[poste] = e

    @staticmethod
    def _tronquer(chemin):
        with open(chemin, "r+b") as f:
            octets = f.read()
            fin = octets.rfind(b"\n") + 1
            if fin != len(octets):
                f.truncate(fin)

    def _ecrire_fiche(self, e):
        ecrire_json(e.chemin.with_suffix(".json"), e.fiche())

    def _ajouter(self, e, octets):
        if e.fd is None:
            e.fd = os.open(e.chemin, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
        vue = memoryview(octets)
        while vue:
            vue = vue[os.write(e.fd, vue):]

    def fermer(self):
        for e in self.essais.values():
            if e.fd is not None:
                os.close(e.fd)
                e.fd = None

    # -- messages ----------------------------------------------------------------

    def message(self, poste, quoi, charge):
        if not protocole_nom(poste):
            return
        objet = protocole.decoder(charge)
        if objet is None:
            return
        if quoi == "presence":
            etat = "hors_ligne" if objet.get("etat") == "hors_ligne" else "en_ligne"
            self.presence[poste] = etat
            self.diffuser(poste, "presence", {"presence": etat})
            return
        if quoi != "essai":
            return
        ident = objet.get("essai")
        if not isinstance(ident, str) or not IDENTIFIANT.fullmatch(ident):
            return
        self.presence.setdefault(poste, "en_ligne")
        genre = objet.get("genre")
        e = self.essais.get((poste, ident))
        if genre == "entete":
            if e is None:
                e = self._nouveau(poste, ident, objet)
            self._accuser(e, force=True)
        elif genre == "lignes":
            if e is None or e.entete is None:
                self.accuser(poste, {"essai": ident, "entete": False, "suivante": 0, "trou": True})
                return
            self._lignes(e, objet, bytes(charge))
        elif genre == "fin":
            if e is None:
                e = self._nouveau(poste, ident, {"nom": None, "entete": None})
            total = objet.get("total")
            if e.fin is None:
                e.fin_attendue = objet
                self._achever(e)
            self._accuser(e, force=True)
            if isinstance(total, int) and e.suivante < total:
                e.trou = True

    def _nouveau(self, poste, ident, objet):
        (self.dossier / poste).mkdir(exist_ok=True, mode=0o700)
        e = EssaiRecu(poste, ident, self.dossier / poste / f"{ident}.jsonl")
        e.nom = objet.get("nom") if isinstance(objet.get("nom"), str) else None
        entete = objet.get("entete")
        if isinstance(entete, dict) and isinstance(entete.get("colonnes"), list):
            e.entete = entete
            self._ajouter(e, protocole.coder(entete) + b"\n")
        self._ecrire_fiche(e)
        self.essais[(poste, ident)] = e
        self.courants[poste] = e
        self.diffuser(poste, "essai", e.resume())
        return e

    def _lignes(self, e, objet, charge=None):
        n = objet.get("n")
        genre = "mesures" if isinstance(objet.get("mesures"), list) else "fronts"
        rangees = objet.get(genre)
        if not isinstance(n, int) or not isinstance(rangees, list) or n < 0:
            return
        if n > e.suivante:
            e.trou = True
            return
        if n + len(rangees) <= e.suivante:
            e.doublons += len(rangees)
            return
        if n < e.suivante:
            e.doublons += e.suivante - n
            rangees = rangees[e.suivante - n:]
        propres = [r for r in rangees if isinstance(r, list)]
        if charge is not None and n == e.suivante and len(propres) == len(rangees) and b"\n" not in charge:
            # Taken whole: the message itself is the line (its other keys are ignored on reading).
            self._ajouter(e, charge + b"\n")
        else:
            self._ajouter(e, protocole.coder({"n": e.suivante, genre: propres}) + b"\n")
        rangees = propres
        e.suivante += len(rangees)
        e.dernieres = rangees[-1] if rangees else e.dernieres
        e.trou = False
        self.diffuser(e.poste, genre, {"id": e.ident, "n": e.suivante - len(rangees), genre: rangees})
        if e.fin_attendue is not None:
            self._achever(e)

    def _achever(self, e):
        total = e.fin_attendue.get("total")
        if isinstance(total, int) and e.suivante < total:
            return
        f = e.fin_attendue
        e.fin = {"etat": f.get("etat"), "message": f.get("message") or "", "bilan": f.get("bilan") or "",
                 "total": total, "resume": f.get("resume") if isinstance(f.get("resume"), dict) else None}
        e.fin_attendue = None
        if e.fd is not None:
            os.close(e.fd)
            e.fd = None
        self._ecrire_fiche(e)
        self.diffuser(e.poste, "fin", e.resume())

    def _accuser(self, e, force=False):
        if not force and e.accuse == e.suivante and not e.trou:
            return
        e.accuse = e.suivante
        self.accuser(e.poste, {"essai": e.ident, "entete": e.entete is not None or e.fin is not None,
                               "suivante": e.suivante, "fin": e.fin is not None, "trou": e.trou})

    def accuser_tout(self):
        """Called often: one acknowledgement per run that moved, not per message."""
        for e in self.essais.values():
            if e.fin is None or e.accuse != e.suivante:
                if e.accuse != e.suivante or e.trou:
                    self._accuser(e)

    def etat_postes(self):
        postes = {}
        for poste in sorted(set(self.presence) | set(self.courants)):
            e = self.courants.get(poste)
            presence = self.presence.get(poste, "hors_ligne")
            etat = "hors_ligne" if presence == "hors_ligne" else (e.etat if e is not None else "attente")
            postes[poste] = {"presence": presence, "essai": e.resume() if e else None, "etat": etat}
        return postes


def protocole_nom(nom):
    from .configuration import NOM

    return bool(NOM.fullmatch(nom))
