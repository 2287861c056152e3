"""A run's file read in chunks: what a late client is sent, what a repair
counts, never the whole file in memory.

The file holds whole lines only (the server appends them whole), so a
chunk ends at its last newline and the next one starts right after it.
"""

from ..flux_enregistreur import decoder_morceau

__all__ = ["MORCEAU", "morceaux", "compter"]

# About 4,000 rows of a few inputs: small enough that a chunk's work is a
# few milliseconds, large enough that a long run is few chunks.
MORCEAU = 256 * 1024


def _blocs(f, limite, taille):
    """Bytes of whole lines, ``taille`` or a little more at a time (a
    single line longer than that comes whole), up to ``limite`` bytes."""
    reste = b""
    lu = 0
    while limite is None or lu < limite:
        voulu = taille if limite is None else min(taille, limite - lu)
        bloc = f.read(voulu)
        if not bloc:
            break
        lu += len(bloc)
        bloc = reste + bloc
        fin = bloc.rfind(b"\n")
        if fin < 0:
            reste = bloc
            continue
        reste = bloc[fin + 1:]
        yield bloc[: fin + 1]


def morceaux(chemin, limite=None, entete=None, taille=MORCEAU):
    """The run's file as ``Morceau`` objects (flux_enregistreur), one per
    chunk, the header carried from one to the next; up to ``limite`` bytes.
    A last line cut short is left out."""
    with open(chemin, "rb") as f:
        for bloc in _blocs(f, limite, taille):
            morceau = decoder_morceau(bloc.splitlines(), entete)
            entete = morceau.entete
            yield morceau


def compter(chemin):
    """(entete, rows and edges, bytes of whole lines, bilan) of a run's file,
    read in chunks."""
    entete, nombre, octets, bilan = None, 0, 0, None
    with open(chemin, "rb") as f:
        for bloc in _blocs(f, None, MORCEAU):
            octets += len(bloc)
            morceau = decoder_morceau(bloc.splitlines(), entete)
            entete = morceau.entete
            nombre += len(morceau.mesures) + len(morceau.fronts)
            bilan = morceau.bilan or bilan
    return entete, nombre, octets, bilan
