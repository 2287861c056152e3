"""A table read row by row (a CSV file, a spreadsheet's sheet), kept by
columns as it comes: a row costs its cells and nothing more, so a series of
a million rows is read in the memory of its columns.

A column holds reals in an ``array('d')`` (8 bytes a cell) for as long as
its cells are reals; the first cell of another kind (a CSV's text) makes it
a list. An empty cell is NaN in either, and the first empty row of the
first column is noted: the time may not have one.

The first row is the titles. The row after them is also kept whole, for
the header's reading: a row of units under the titles is taken off
(``retirer_premiere``), a file without titles gets its first row back among
the data (``inserer_premiere``)."""

import math
from array import array

NAN = math.nan


def _vide(v):
    return v is None or (isinstance(v, str) and not v.strip())


class TableLue:
    def __init__(self):
        self.titres = None
        self.debut = []            # the first row after the titles, as it came
        self.colonnes = None       # a column each: array('d') or list
        self.temps_vide = None     # the first row whose first cell is empty
        self.lignes = 0
        self.trop_longue = None    # (row, width) of the first row with more values than titles

    def append(self, rangee):
        """One row; rows without a value are skipped."""
        if not rangee or (type(rangee[0]) is not float and all(_vide(v) for v in rangee)):
            return
        if self.titres is None:
            self.titres = list(rangee)
            largeur = len(rangee)
            self.colonnes = [array("d") for _ in range(largeur)]
            return
        if not self.debut:
            self.debut.append(list(rangee))
        ligne = self.lignes
        self.lignes += 1
        largeur = len(self.colonnes)
        n = len(rangee)
        if n > largeur:
            # Extra cells are only allowed empty.
            if self.trop_longue is None and any(not _vide(v) for v in rangee[largeur:]):
                self.trop_longue = (ligne, n)
            rangee = rangee[:largeur]
            n = largeur
        colonnes = self.colonnes
        for i, v in enumerate(rangee):
            colonne = colonnes[i]
            if type(v) is float:
                colonne.append(v)
            elif v is None:
                colonne.append(NAN)
                if i == 0 and self.temps_vide is None:
                    self.temps_vide = ligne
            else:
                if type(colonne) is array:
                    colonnes[i] = colonne = colonne.tolist()
                colonne.append(v)
        for i in range(n, largeur):
            colonnes[i].append(NAN)

    def vider(self):
        """Everything forgotten: a sheet read in case no other was the one."""
        self.__init__()

    def __len__(self):
        return self.lignes

    def retirer_premiere(self):
        """The first row after the titles taken off (a row of units)."""
        for colonne in self.colonnes:
            del colonne[0]
        if self.temps_vide == 0:
            # It was this row's: the next empty one, if any, is sought again.
            temps = self.colonnes[0]
            self.temps_vide = next((k for k, v in enumerate(temps) if v is None or v != v), None)
        elif self.temps_vide is not None:
            self.temps_vide -= 1
        if self.trop_longue is not None:
            self.trop_longue = (self.trop_longue[0] - 1, self.trop_longue[1])
        self.debut.pop(0)
        self.lignes -= 1

    def inserer_premiere(self, rangee):
        """A row put first among the data (titles that were numbers)."""
        for i, v in enumerate(rangee):
            colonne = self.colonnes[i]
            if v is None:
                colonne.insert(0, NAN)
            elif type(v) is float or type(colonne) is not array:
                colonne.insert(0, v)
            else:
                self.colonnes[i] = colonne = colonne.tolist()
                colonne.insert(0, v)
        if rangee and rangee[0] is None:
            self.temps_vide = 0
        elif self.temps_vide is not None:
            self.temps_vide += 1
        if self.trop_longue is not None:
            self.trop_longue = (self.trop_longue[0] + 1, self.trop_longue[1])
        self.debut.insert(0, list(rangee))
        self.lignes += 1
