"""A run's binary copy (``ID.colonnes``) made while it is recorded.

Parsing a long run's JSON lines at its end costs seconds: the page that
opens it as soon as it ends would wait for them. The reader thread already
decodes every batch of rows for the live stream; here it appends their
values to one file per array (``.ID.colonnes.J``), and at the end the copy
is put together from them (the head, then each array in turn), exactly as
colonnes.py would have written it from the file. Memory stays that of a
batch. Anything that goes wrong (no room, an odd row) gives up the copy,
never the run: it is then made from the JSON lines at the first opening.
"""

import contextlib
import fcntl
import math
import os
import struct
import sys
from array import array
from pathlib import Path

from ..ecriture import remplacer
from ..serie import colonne_entiere, noms_uniques
from .colonnes import MAGIE, cle_lignes, description_colonne, tete_alignee, chemin_cache, signature_calculs

__all__ = ["CopieDirecte", "effacer_morceaux"]

_NAN = math.nan


def _morceau(lignes, j):
    lignes = Path(lignes)
    return lignes.with_name(f".{lignes.stem}.colonnes.{j}")


def effacer_morceaux(lignes):
    """The arrays' files of a run, left by a server that stopped mid-run."""
    lignes = Path(lignes)
    for chemin in lignes.parent.glob(f".{lignes.stem}.colonnes.*"):
        with contextlib.suppress(OSError):
            chemin.unlink()


class CopieDirecte:
    """Fed by the reader thread (``ajouter``), finished once the run's file
    is closed (``terminer``), or dropped (``abandonner``)."""

    def __init__(self, lignes):
        self.lignes = Path(lignes)
        self.entete = None
        self.n = 0
        self._fichiers = None   # the times', then each column's
        self._entieres = None   # columns still holding whole numbers only
        self.douteuses = []     # the rows marked doubtful, from the run's first
        self._abandon = False

    def ajouter(self, entete, mesures, douteuses=()):
        """Appends a batch of scans; ``douteuses``: the indexes in
        ``mesures`` of those marked doubtful."""
        if self._abandon or entete is None or not mesures:
            return
        if entete.get("chrono"):
            # Edges only: a timing run's copy holds no arrays, and is small to make.
            self.abandonner()
            return
        try:
            if self._fichiers is None:
                self._ouvrir(entete)
            k = len(self.entete["colonnes"])
            marquees = set(douteuses)
            gardees = [i for i, r in enumerate(mesures) if len(r) == k + 1]
            rangees = [mesures[i] for i in gardees]
            self.douteuses.extend(self.n + j for j, i in enumerate(gardees) if i in marquees)
            for j, f in enumerate(self._fichiers):
                valeurs = [_NAN if r[j] is None else r[j] for r in rangees]
                if j and self._entieres[j - 1]:
                    self._entieres[j - 1] = all(isinstance(v, int) or (isinstance(v, float) and v.is_integer())
                                                for v in valeurs)
                tableau = array("d", valeurs)
                if sys.byteorder != "little":
                    tableau.byteswap()
                f.write(tableau.tobytes())
            self.n += len(rangees)
        except (OSError, TypeError, ValueError, OverflowError, KeyError):
            self.abandonner()

    def _ouvrir(self, entete):
        self.entete = entete
        colonnes = entete["colonnes"]
        self._entieres = [colonne_entiere(c) for c in colonnes]
        self._fichiers = []
        for j in range(len(colonnes) + 1):
            fd = os.open(_morceau(self.lignes, j), os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o600)
            self._fichiers.append(os.fdopen(fd, "wb", buffering=1 << 16))

    def _fermer(self):
        for f in self._fichiers or []:
            with contextlib.suppress(OSError):
                f.close()

    def abandonner(self):
        self._abandon = True
        self._fermer()
        self._fichiers = None
        effacer_morceaux(self.lignes)

    def terminer(self, fiche):
        """Puts the copy together, keyed to the run's file as it now lies
        (closed: it changes no more). True when it was written."""
        if self._abandon or self._fichiers is None:
            self.abandonner()
            return False
        try:
            for f in self._fichiers:
                f.flush()
            tailles = [os.fstat(f.fileno()).st_size for f in self._fichiers]
            if any(t != 8 * self.n for t in tailles):
                raise ValueError("tableaux inégaux")
            self._fermer()
            colonnes = self.entete["colonnes"]
            descriptions = [description_colonne(c, nom, False, e)
                            for c, nom, e in zip(colonnes, noms_uniques(colonnes), self._entieres)]
            # The file's own lock, as colonnes.py takes it: a page reading
            # the run meanwhile sees the copy whole or not at all.
            with open(self.lignes, "rb") as verrou:
                fcntl.flock(verrou, fcntl.LOCK_EX)
                tete = {"cle": cle_lignes(self.lignes), "n": self.n, "mesures": True, "entete": self.entete,
                        "fronts": [], "colonnes": descriptions,
                        # Measured columns only: a run that has calculated
                        # ones already gets them at its first opening.
                        "calculees": signature_calculs({**fiche, "calculees": []}),
                        "douteuses": self.douteuses}
                texte = tete_alignee(tete)

                def ecrire(sortie):
                    sortie.write(MAGIE + struct.pack("<Q", len(texte)) + texte)
                    sortie.flush()
                    for j in range(len(colonnes) + 1):
                        with open(_morceau(self.lignes, j), "rb") as morceau:
                            _copier(morceau, sortie)

                # Made again from the run's file if lost: not waited on the disk.
                remplacer(chemin_cache(self.lignes), ecrire, durable=False)
            return True
        except (OSError, ValueError, TypeError, KeyError):
            return False
        finally:
            self._abandon = True
            self._fichiers = None
            effacer_morceaux(self.lignes)


def _copier(source, destination):
    # In the kernel where it can: the arrays are not read into Python.
    reste = os.fstat(source.fileno()).st_size
    decalage = 0
    while reste > 0:
        try:
            fait = os.copy_file_range(source.fileno(), destination.fileno(), reste, decalage)
        except OSError:
            fait = 0
        if fait <= 0:
            source.seek(decalage)
            while bloc := source.read(1 << 20):
                destination.write(bloc)
            destination.flush()
            return
        reste -= fait
        decalage += fait
