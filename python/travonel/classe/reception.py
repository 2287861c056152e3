"""The teacher's side of the broker: every bench's runs, kept in order, on disk.

A run's rows are kept only in order, each once: a row already held is
dropped, a row after a gap is not kept and the bench is told (``trou``) so
that it sends again from the last row held. What is held is on disk before
it is acknowledged: the teacher's server restarted reads its folder back
and goes on where it stopped. Rows of a run not held here (another folder,
wiped) are answered ``reprendre``: the bench sends it from its header;
rows past the end of a run ended here (let go while silent) are answered
``refuse``: the bench gives it up. A run the bench sends again while it
has a newer one says so (``ancien``): it is received without taking the
current run's place on the page.

Per bench, ``DOSSIER/SALLE/POSTE/ID.jsonl``: the recorder's header as its
first line, then each batch as it was accepted ({"n": first row,
"mesures": [...]} or "fronts"); ``ID.json``: name, state, summary.

One bench never breaks the class (``controle``): a message past the size
limit is dropped unread; a header or rows not shaped as the recorder gives
them set the run aside (state ``ecarte``, the reason in French, on the
page and in « Ramasser »), and the bench is told so; a bench may have only
``OUVERTS_PAR_POSTE`` runs taking rows at once; one file is held open per
bench, whatever the number of its runs. A restart reads the runs back one
line at a time.
"""

import os
import sys
import time
from pathlib import Path

from . import protocole
from .controle import INACTIF, OUVERTS_PAR_POSTE, TAILLE_MESSAGE, defaut_entete, defaut_rangees, texte
from ..bilan import avis
from ..ecriture import remplacer_json
from ..fiche import FicheIllisible, lire_fiche
from ..labo.essais import IDENTIFIANT

__all__ = ["Reception", "EssaiRecu", "lire_recu", "lots_recus", "morceaux_recus", "objets_recus"]

# Said at most once a minute per bench (standard error and the page): a
# bench that floods cannot flood the teacher's log.
SIGNALER_TOUS = 60.0
# A message taken whole as its line holds these keys and no other.
CLES_LIGNES = frozenset({"essai", "genre", "n", "mesures", "fronts"})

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
        self.dernieres = None     # the latest row, for the big digits
        self.ecarte = None        # why the run was set aside, in French
        self.vu = time.monotonic()  # its latest message

    @property
    def ouvert(self):
        return self.fin is None and self.ecarte is None

    @property
    def etat(self):
        if self.ecarte is not None:
            return "ecarte"
        if self.fin is not None:
            return ETATS_FIN.get(self.fin.get("etat"), "echec")
        return "mesure"

    def fiche(self):
        fiche = {"poste": self.poste, "id": self.ident, "nom": self.nom, "etat": self.etat,
                 "nombre": self.suivante, "fin": self.fin, "doublons_ecartes": self.doublons}
        if self.ecarte is not None:
            fiche["motif"] = self.ecarte
        return fiche

    def resume(self):
        colonnes = []
        if self.entete:
            for c in self.entete.get("colonnes", []):
                if isinstance(c, dict):
                    colonnes.append({"nom": c.get("nom") or c.get("entree"), "unite": c.get("unite", ""),
                                     "entree": c.get("entree")})
        periode = (self.entete or {}).get("periode")
        resume = (self.fin or {}).get("resume")
        return {"id": self.ident, "nom": self.nom, "etat": self.etat, "nombre": self.suivante,
                "colonnes": colonnes, "chrono": bool(self.entete and self.entete.get("chrono")),
                "date": (self.entete or {}).get("date"), "periode": periode,
                "message": _motif(self.ecarte) if self.ecarte is not None else (self.fin or {}).get("message", ""),
                "resume": resume,
                # What went wrong, said as the lab page's « Exploiter » says it.
                "avis": avis(resume, periode if isinstance(periode, (int, float)) and not isinstance(periode, bool)
                             else None),
                "derniere": self.dernieres}


def _motif(motif):
    return f"essai mis à l'écart : {motif}"


def objets_recus(chemin):
    """The whole lines of a run the teacher received, decoded, one at a time."""
    with open(chemin, "rb") as f:
        for ligne in f:
            if not ligne.endswith(b"\n"):
                break
            objet = protocole.decoder(ligne)
            if objet is not None:
                yield objet


def lots_recus(chemin):
    """A received run one line at a time: (header, None, None) for its
    header, then (header, kind, rows) per batch."""
    entete = None
    for objet in objets_recus(chemin):
        if entete is None and isinstance(objet.get("colonnes"), list):
            entete = objet
            yield entete, None, None
            continue
        for g in ("mesures", "fronts"):
            if isinstance(objet.get(g), list):
                yield entete, g, objet[g]


def lire_recu(chemin):
    """(entete, genre, rows) of a run the teacher received."""
    entete, genre, rangees = None, None, []
    for entete, g, lot in lots_recus(chemin):
        if lot is not None:
            genre = genre or g
            rangees.extend(lot)
    return entete, genre, rangees


def morceaux_recus(chemin, nombre, taille=20000):
    """The first ``nombre`` rows of a received run as (kind, rows) pieces
    of about ``taille`` rows, read as they are given out."""
    genre, morceau, lues = None, [], 0
    if nombre <= 0:
        return
    for _, g, lot in lots_recus(chemin):
        if lot is None:
            continue
        genre = genre or g
        lot = lot[:nombre - lues]
        morceau.extend(lot)
        lues += len(lot)
        if len(morceau) >= taille or lues >= nombre:
            yield genre, morceau
            morceau = []
        if lues >= nombre:
            return
    if morceau:
        yield genre, morceau


def parcourir_recu(chemin):
    """(header, rows, last row, fault) of a received run, read one line
    at a time: memory holds a batch, whatever the run's length. The fault
    is the first thing the recorder would not have written, in French."""
    entete, nombre, derniere, defaut = None, 0, None, None
    for entete, genre, lot in lots_recus(chemin):
        if lot is None:
            defaut = defaut or defaut_entete(entete)
            continue
        if defaut is None:
            defaut = ("lignes sans en-tête" if entete is None
                      else defaut_rangees(lot, genre, entete, nombre))
        nombre += len(lot)
        derniere = lot[-1] if lot else derniere
    return entete, nombre, derniere, defaut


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
        self.annonces = {}          # poste -> the run it last said it measures, until it leaves
        self._a_confirmer = None    # presences held before a (re)connection, not yet sent again
        self.ouverts = {}           # poste -> {id: EssaiRecu} still taking rows
        self.alertes = {}           # poste -> what was last refused it, in French
        self._signales = {}         # poste -> when it was last said
        self._fichiers = {}         # poste -> (id, fd): one open file per bench
        self._bouges = set()        # runs that took rows since the last acknowledgements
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
                e = EssaiRecu(poste, fiche.stem, fiche.with_suffix(".jsonl"))
                try:
                    f = lire_fiche(fiche)
                except FicheIllisible as illisible:
                    f, e.ecarte = {}, str(illisible)
                except OSError:
                    continue
                e.nom = f.get("nom") if isinstance(f.get("nom"), str) else None
                e.fin = f.get("fin") if isinstance(f.get("fin"), dict) else None
                if f.get("etat") == "ecarte":
                    e.ecarte = texte(f.get("motif")) or "essai mis à l'écart"
                try:
                    if e.chemin.exists():
                        self._tronquer(e.chemin)
                        entete, e.suivante, e.dernieres, defaut = parcourir_recu(e.chemin)
                        e.entete = entete if defaut_entete(entete) is None else None
                        e.ecarte = e.ecarte or defaut
                except OSError as erreur:
                    e.ecarte = e.ecarte or f"fichier de l'essai illisible ({erreur.strerror})"
                self.essais[(poste, e.ident)] = e
                self.courants[poste] = e
                if e.ouvert:
                    self.ouverts.setdefault(poste, {})[e.ident] = e

    @staticmethod
    def _tronquer(chemin):
        """A line cut by a crash is taken off, looking back from the end only."""
        with open(chemin, "r+b") as f:
            taille = fin = f.seek(0, os.SEEK_END)
            coupe = 0
            while fin > 0:
                debut = max(0, fin - (1 << 16))
                f.seek(debut)
                i = f.read(fin - debut).rfind(b"\n")
                if i >= 0:
                    coupe = debut + i + 1
                    break
                fin = debut
            if coupe != taille:
                f.truncate(coupe)

    def _ecrire_fiche(self, e):
        # In the event loop, at every run's start and end: not waited on the disk.
        remplacer_json(e.chemin.with_suffix(".json"), e.fiche(), durable=False)

    def _ajouter(self, e, octets):
        tenu = self._fichiers.get(e.poste)
        if tenu is None or tenu[0] != e.ident:
            # A bench writes one run at a time: its other run's file is closed.
            self._fermer_fichier(e.poste)
            fd = os.open(e.chemin, os.O_WRONLY | os.O_CREAT | os.O_APPEND | os.O_CLOEXEC, 0o600)
            tenu = self._fichiers[e.poste] = (e.ident, fd)
        vue = memoryview(octets)
        while vue:
            vue = vue[os.write(tenu[1], vue):]

    def _fermer_fichier(self, poste, ident=None):
        tenu = self._fichiers.get(poste)
        if tenu is not None and ident in (None, tenu[0]):
            del self._fichiers[poste]
            os.close(tenu[1])

    def fermer(self):
        for poste in list(self._fichiers):
            self._fermer_fichier(poste)

    # -- messages ----------------------------------------------------------------

    def message(self, poste, quoi, charge):
        if not protocole_nom(poste):
            return
        if len(charge) > TAILLE_MESSAGE:
            # The broker's limit, checked again: never decoded, never kept.
            self._signaler(poste, f"message de {len(charge) / 2 ** 20:.1f} Mio refusé "
                                  f"(au plus {TAILLE_MESSAGE // 2 ** 20} Mio)")
            return
        if quoi == "presence" and not charge:
            # Its retained presence cleared: the bench was removed from the room.
            self._oublier(poste)
            return
        objet = protocole.decoder(charge)
        if objet is None:
            return
        if quoi == "presence":
            self._presence(poste, objet)
        elif quoi == "essai":
            self._message_essai(poste, objet, charge)

    def _presence(self, poste, objet):
        etat = "hors_ligne" if objet.get("etat") == "hors_ligne" else "en_ligne"
        self.presence[poste] = etat
        self._confirmer(poste)
        if etat == "hors_ligne":
            self.annonces.pop(poste, None)
        self.diffuser(poste, "presence", {"presence": etat})
        if etat == "en_ligne" and isinstance(objet.get("essai"), dict):
            self._annonce(poste, objet["essai"])

    def _message_essai(self, poste, objet, charge):
        ident = objet.get("essai")
        if not isinstance(ident, str) or not IDENTIFIANT.fullmatch(ident):
            return
        if self.presence.get(poste) != "en_ligne":
            # The broker hands messages on in the order it took them: the
            # will came before anything the bench sent once back. A run's
            # message is news of the bench, whether its presence comes later.
            self.presence[poste] = "en_ligne"
            self.diffuser(poste, "presence", {"presence": "en_ligne"})
        self._confirmer(poste)
        genre = objet.get("genre")
        e = self.essais.get((poste, ident))
        total = objet.get("total") if genre == "fin" else None
        total = total if isinstance(total, int) and not isinstance(total, bool) else None
        if e is not None:
            e.vu = time.monotonic()
            if e.ecarte is not None:
                # Set aside: the bench is told again, nothing more is kept.
                self._accuser(e, force=True)
                return
            if e.fin is not None and self._au_dela(e, genre, objet, total):
                # Ended here with fewer rows (let go while silent): what
                # comes now can no longer be taken; the bench is told to stop.
                self.accuser(poste, {"essai": ident, "entete": True, "suivante": e.suivante, "fin": True,
                                     "trou": False, "refuse": True, "motif": (
                                         f"essai déjà clos chez le professeur avec {e.suivante} lignes")})
                return
        if genre == "entete":
            self._entete_recue(poste, ident, objet, e)
        elif genre == "lignes":
            if e is None or e.entete is None:
                # A run not known here (another folder, wiped): from its start, header first.
                self._reprendre(poste, ident)
                return
            self._lignes(e, objet, bytes(charge))
        elif genre == "fin":
            self._fin_recue(poste, ident, objet, e, total)

    def _entete_recue(self, poste, ident, objet, e):
        if e is None:
            if not self._place(poste):
                return
            e = self._nouveau(poste, ident, objet, ancien=objet.get("ancien") is True)
        elif e.entete is None and e.suivante == 0 and e.fin is None:
            # Its header asked for again (the run was known by its end alone).
            self._prendre_entete(e, objet)
        self._accuser(e, force=True)

    def _fin_recue(self, poste, ident, objet, e, total):
        if e is None:
            if total:
                self._reprendre(poste, ident)
                return
            # Ended before its header: the run is nothing but its end.
            if not self._place(poste):
                return
            e = self._nouveau(poste, ident, {"nom": None, "entete": None}, sans_entete=True,
                              ancien=objet.get("ancien") is True)
        elif e.entete is None and total and e.fin is None:
            self._reprendre(poste, ident)
            return
        if e.fin is None:
            e.fin_attendue = objet
            self._achever(e)
        self._accuser(e, force=True)
        if isinstance(total, int) and e.suivante < total:
            e.trou = True

    def _reprendre(self, poste, ident):
        """Asks a bench for a run this teacher does not hold, from its
        start: an older bench reads ``trou`` at row 0 and sends again as before."""
        self.accuser(poste, {"essai": ident, "entete": False, "suivante": 0, "fin": False, "trou": True,
                             "reprendre": True})

    @staticmethod
    def _au_dela(e, genre, objet, total):
        """Whether a message for an ended run brings rows past its end."""
        if genre == "lignes":
            n = objet.get("n")
            rangees = objet.get("mesures") if isinstance(objet.get("mesures"), list) else objet.get("fronts")
            return isinstance(n, int) and isinstance(rangees, list) and n + len(rangees) > e.suivante
        return genre == "fin" and total is not None and total > e.suivante

    def _prendre_entete(self, e, objet):
        entete = objet.get("entete")
        defaut = defaut_entete(entete)
        if defaut is not None:
            self._ecarter(e, defaut)
            return
        e.entete = entete
        e.nom = e.nom or texte(objet.get("nom"), 200) or None
        self._ajouter(e, protocole.coder(entete) + b"\n")
        self._ecrire_fiche(e)
        if self.courants.get(e.poste) is e:
            self.diffuser(e.poste, "essai", e.resume())

    def _oublier(self, poste):
        self.annonces.pop(poste, None)
        if self.presence.pop(poste, None) is not None:
            self.diffuser(poste, "presence", {"presence": None})

    def _confirmer(self, poste):
        if self._a_confirmer is not None:
            self._a_confirmer.discard(poste)

    def attendre_presences(self):
        """(Re)connected with a clean session: the broker now sends every
        retained presence, and nothing of a presence cleared meanwhile."""
        self._a_confirmer = set(self.presence)

    def presences_relues(self):
        """Every retained presence of the (re)connection read: a bench held
        here that none came for was removed while the teacher was away, and
        is forgotten as a cleared presence is."""
        oubliees, self._a_confirmer = self._a_confirmer or (), None
        for poste in list(oubliees):
            self._oublier(poste)

    def _annonce(self, poste, essai):
        """The run a bench says it measures now (its retained presence): a
        teacher's server starting late shows it at once, before whatever
        older runs the bench still owes. Its header is acknowledged; its
        live rows then show the gap, and the bench sends it from there."""
        ident = essai.get("id")
        if not isinstance(ident, str) or not IDENTIFIANT.fullmatch(ident) or not isinstance(essai.get("entete"), dict):
            return
        self.annonces[poste] = ident
        e = self.essais.get((poste, ident))
        if e is None:
            if not self._place(poste):
                return
            e = self._nouveau(poste, ident, essai)
            self._accuser(e, force=True)
        elif e.ecarte is not None:
            self._accuser(e, force=True)

    def _relancer(self, e):
        """Asks the bench for a run from the next row held: it sends again at
        once rather than after its own delay. Once: a bench away is not
        asked again and again."""
        self._accuser(e, force=True, trou=True)

    def relancer_ouverts(self):
        """Once (re)connected to the broker: every run still open here is
        asked for again, whatever was lost while the teacher was away."""
        for ouverts in self.ouverts.values():
            for e in list(ouverts.values()):
                self._relancer(e)

    def _place(self, poste):
        """Whether ``poste`` may open one more run. At the bound, its run
        silent the longest is let go if it has been silent long enough."""
        ouverts = self.ouverts.setdefault(poste, {})
        if len(ouverts) < OUVERTS_PAR_POSTE:
            return True
        ancien = min(ouverts.values(), key=lambda x: x.vu)
        if time.monotonic() - ancien.vu >= INACTIF:
            ancien.fin_attendue = {"etat": "interrompu", "total": ancien.suivante, "message": (
                f"abandonné : plus rien reçu depuis {INACTIF:.0f} s alors que le poste ouvrait d'autres "
                "essais (l'essai reste entier sur le poste)")}
            self._achever(ancien)
            return True
        self._signaler(poste, f"nouvel essai refusé : déjà {len(ouverts)} essais ouverts à la fois")
        return False

    def _nouveau(self, poste, ident, objet, sans_entete=False, ancien=False):
        (self.dossier / poste).mkdir(exist_ok=True, mode=0o700)
        e = EssaiRecu(poste, ident, self.dossier / poste / f"{ident}.jsonl")
        e.nom = texte(objet.get("nom"), 200) or None
        entete = objet.get("entete")
        defaut = None if sans_entete else defaut_entete(entete)
        if defaut is None and entete is not None:
            e.entete = entete
            self._ajouter(e, protocole.coder(entete) + b"\n")
        self.essais[(poste, ident)] = e
        # An old run sent again never takes the current one's place: the
        # bench says so (``ancien``), or it announced a newer run it measures
        # now (identifiers begin with the run's date and time on the bench;
        # the announcement lasts until it leaves).
        annonce = self.annonces.get(poste)
        if poste not in self.courants or not (ancien or (annonce is not None and ident < annonce)):
            self.courants[poste] = e
        courant = self.courants[poste] is e
        if defaut is not None:
            self._ecarter(e, defaut)
        else:
            self.ouverts.setdefault(poste, {})[ident] = e
            self._ecrire_fiche(e)
            # A new run taken: what was refused this bench before is over.
            self.alertes.pop(poste, None)
        if courant:
            self.diffuser(poste, "essai", e.resume())
        return e

    def _ecarter(self, e, motif):
        """The run is set aside: what it held stays on disk, nothing more is
        kept, the bench is told, the page and « Ramasser » say why."""
        e.ecarte = motif
        self.ouverts.get(e.poste, {}).pop(e.ident, None)
        self._fermer_fichier(e.poste, e.ident)
        self._ecrire_fiche(e)
        self._signaler(e.poste, f"essai {e.ident} mis à l'écart : {motif}")
        self._accuser(e, force=True)

    def _signaler(self, poste, texte_):
        self.alertes[poste] = texte_
        maintenant = time.monotonic()
        if maintenant - self._signales.get(poste, -SIGNALER_TOUS) < SIGNALER_TOUS:
            return
        self._signales[poste] = maintenant
        print(f"travonel_classe : {poste} : {texte_}", file=sys.stderr, flush=True)
        self.diffuser(poste, "alerte", {"alerte": texte_})

    def _lignes(self, e, objet, charge=None):
        n = objet.get("n")
        genre = "mesures" if isinstance(objet.get("mesures"), list) else "fronts"
        rangees = objet.get(genre)
        if not isinstance(n, int) or isinstance(n, bool) or not isinstance(rangees, list) or n < 0:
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
        defaut = defaut_rangees(rangees, genre, e.entete, e.suivante)
        if defaut is not None:
            self._ecarter(e, defaut)
            return
        if charge is not None and n == e.suivante and b"\n" not in charge and objet.keys() <= CLES_LIGNES \
                and not isinstance(objet.get("fronts" if genre == "mesures" else "mesures"), list):
            # Taken whole: the message itself is the line.
            self._ajouter(e, charge + b"\n")
        else:
            self._ajouter(e, protocole.coder({"n": e.suivante, genre: rangees}) + b"\n")
        e.suivante += len(rangees)
        self._bouges.add(e)
        e.dernieres = rangees[-1] if rangees else e.dernieres
        e.trou = False
        if self.courants.get(e.poste) is e:
            self.diffuser(e.poste, genre, {"id": e.ident, "n": e.suivante - len(rangees), genre: rangees})
        if e.fin_attendue is not None:
            self._achever(e)

    def _achever(self, e):
        total = e.fin_attendue.get("total")
        if not isinstance(total, int) or isinstance(total, bool):
            total = None
        if total is not None and e.suivante < total:
            return
        f = e.fin_attendue
        e.fin = {"etat": texte(f.get("etat"), 40), "message": texte(f.get("message")),
                 "bilan": texte(f.get("bilan"), 20000), "total": total, "resume": _resume(f.get("resume"))}
        e.fin_attendue = None
        self.ouverts.get(e.poste, {}).pop(e.ident, None)
        self._fermer_fichier(e.poste, e.ident)
        self._ecrire_fiche(e)
        self.diffuser(e.poste, "fin", e.resume())

    def _accuser(self, e, force=False, trou=False):
        if not force and e.accuse == e.suivante and not e.trou:
            return
        e.accuse = e.suivante
        objet = {"essai": e.ident, "entete": e.entete is not None or e.fin is not None or e.ecarte is not None,
                 "suivante": e.suivante, "fin": e.fin is not None or e.ecarte is not None, "trou": e.trou or trou}
        if e.ecarte is not None:
            objet.update(ecarte=True, motif=e.ecarte)
        self.accuser(e.poste, objet)

    def accuser_tout(self):
        """Called often: one acknowledgement per run that moved, not per
        message; only runs still open or that took rows since are looked at."""
        bouges, self._bouges = self._bouges, set()
        for e in dict.fromkeys([*bouges, *(x for ouverts in self.ouverts.values() for x in ouverts.values())]):
            if e.fin is None or e.accuse != e.suivante:
                if e.accuse != e.suivante or e.trou:
                    self._accuser(e)

    def etat_postes(self):
        postes = {}
        for poste in sorted(set(self.presence) | set(self.courants)):
            e = self.courants.get(poste)
            presence = self.presence.get(poste, "hors_ligne")
            etat = "hors_ligne" if presence == "hors_ligne" else (e.etat if e is not None else "attente")
            postes[poste] = {"presence": presence, "essai": e.resume() if e else None, "etat": etat,
                             "alerte": self.alertes.get(poste, "")}
        return postes


def _resume(resume):
    """The recorder's summary as a bench sent it: its plain fields only."""
    if not isinstance(resume, dict):
        return None
    propre = {}
    for cle, v in list(resume.items())[:64]:
        if isinstance(cle, str) and len(cle) <= 64 and (v is None or isinstance(v, (bool, int, float, str))):
            propre[cle] = texte(v) if isinstance(v, str) else v
    return propre


def protocole_nom(nom):
    from .configuration import NOM

    return bool(NOM.fullmatch(nom))
