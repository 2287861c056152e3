"""A run's file read in chunks: what a late client is sent, what a repair
counts, never the whole file in memory.

The file holds whole lines only (the server appends them whole), so a
chunk ends at its last newline and the next one starts right after it.
"""

from ..flux_enregistreur import blocs_entiers, decoder_morceau

__all__ = ["MORCEAU", "morceaux", "compter"]

# About 4,000 rows of a few inputs: small enough that a chunk's work is a
# few milliseconds, large enough that a long run is few chunks.
MORCEAU = 256 * 1024


def morceaux(chemin, limite=None, entete=None, taille=MORCEAU):
    """The run's file as ``Morceau`` objects (flux_enregistreur), one per
    chunk, the header carried from one to the next; up to ``limite`` bytes.
    A last line cut short is left out."""
    with open(chemin, "rb") as f:
        for bloc in blocs_entiers(f, taille, limite):
            morceau = decoder_morceau(bloc.splitlines(), entete)
            entete = morceau.entete
            yield morceau


def compter(chemin):
    """(entete, rows and edges, bytes of whole lines, bilan) of a run's file,
    read in chunks."""
    entete, nombre, octets, bilan = None, 0, 0, None
    with open(chemin, "rb") as f:
        for bloc in blocs_entiers(f, MORCEAU):
            octets += len(bloc)
            morceau = decoder_morceau(bloc.splitlines(), entete)
            entete = morceau.entete
            nombre += len(morceau.mesures) + len(morceau.fronts)
            bilan = morceau.bilan or bilan
    return entete, nombre, octets, bilan
