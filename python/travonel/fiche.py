"""A run's record, ``ID.json`` beside its JSON lines, read here and only
here.

The lab server writes it for its runs (name, date, state, calculated
columns, what the students made of the run), the teacher's server for
each bench's run it received; the package reads it to open a run as the
page shows it. A record edited by hand, cut by a full disk or left by
an older program is refused the same way wherever it is read.
"""

import json
import os

__all__ = ["FICHE_MAX", "ILLISIBLE", "FicheIllisible", "lire_fiche"]

# A record is a few kilobytes, a little more with a long exploitation
# (bounded by the lab server); anything larger is not one.
FICHE_MAX = 8 << 20

# What every reader says of a record it cannot take.
ILLISIBLE = "fiche de l'essai illisible"


class FicheIllisible(ValueError):
    """A record that is not one: its text is ``ILLISIBLE``, the detail in
    ``raison`` (for a log)."""

    def __init__(self, chemin, raison):
        super().__init__(ILLISIBLE)
        self.chemin, self.raison = chemin, raison


def lire_fiche(chemin):
    """The record at ``chemin``: a JSON object of at most ``FICHE_MAX``
    bytes that says its state (a text) and, when it has calculated
    columns, holds them as a list of objects. Anything else raises
    ``FicheIllisible``; the disk's own failures stay ``OSError``."""
    with open(chemin, "rb") as f:
        taille = os.fstat(f.fileno()).st_size
        if taille > FICHE_MAX:
            raise FicheIllisible(chemin, "trop grande")
        # As large as the file says (read(n) sets n bytes aside first), one
        # more to see it grow past the bound meanwhile.
        octets = f.read(taille + 1)
    if len(octets) > FICHE_MAX:
        raise FicheIllisible(chemin, "trop grande")
    try:
        fiche = json.loads(octets.decode("utf-8"))
    except (ValueError, RecursionError):
        raise FicheIllisible(chemin, "pas du JSON en UTF-8") from None
    if not isinstance(fiche, dict):
        raise FicheIllisible(chemin, "pas un objet JSON")
    if not isinstance(fiche.get("etat"), str):
        raise FicheIllisible(chemin, "sans état")
    calculees = fiche.get("calculees", [])
    if not isinstance(calculees, list) or not all(isinstance(c, dict) for c in calculees):
        raise FicheIllisible(chemin, "colonnes calculées qui ne sont pas une liste d'objets")
    return fiche
