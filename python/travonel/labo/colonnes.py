"""A run's columns kept as binary beside its JSON lines (``ID.colonnes``).

Reading 600,000 rows of JSON costs seconds and a Python object per value;
the page, the fits and the exports all want the same arrays. They are
parsed once, the first time the run is opened, and kept in a file of
little-endian float64 arrays that later openings read as they are: the
measured columns, then the calculated ones.

The file: ``MAGIE``, the head's length (uint64), the head (JSON: the
key of the JSON lines it was read from, the run's header and edges, one
description per column), blanks up to a multiple of 8 bytes, then ``n``
values of the times and of each column in turn, then of the uncertainty of
each calculated column that carries one (``"incertitude": true`` in its
description: a derivative or an integral), in the columns' order. It is
stale as soon as the
JSON lines change (size or modification time) and its calculated part as
soon as the run's calculated columns do: it is then written again.

Everything here runs in the work's child process (processus_travail.py), never in
the server: a client opening a run does not slow the recorder.
"""

import contextlib
import fcntl
import json
import os
import struct
import warnings
from pathlib import Path

from ..ecriture import remplacer

__all__ = ["Colonnes", "colonnes", "ecrire_binaire", "copier_cache", "ouvrir_cache_frais", "tete_binaire",
           "chemin_cache", "MAGIE", "cle_lignes", "description_colonne", "tete_alignee"]

MAGIE = b"TRVCOL1\n"
# 2: derivee() became a local fit and the uncertainties were added; a copy
# of the first kind holds the derivatives of before.
# 3: the doubtful rows are kept in the head.
# 4: a calculated column's step (its "pas") is kept in its description.
VERSION = 4
# Copied from the cache to the client this many bytes at a time.
BLOC = 1 << 20
_MESURE = b'{"temps":'


def chemin_cache(lignes):
    return Path(lignes).with_suffix(".colonnes")


def cle_lignes(lignes):
    stat = os.stat(lignes)
    return {"version": VERSION, "taille": stat.st_size, "mtime": stat.st_mtime_ns}


class Colonnes:
    """A run's arrays: ``entete`` (the recorder's header, or None),
    ``fronts``, ``temps`` and ``valeurs`` (float64 arrays, NaN for a missing
    value), ``descriptions`` (one per array of ``valeurs``: nom, unite,
    entree, calculee, formule, entiere; a calculated one also incertitude,
    whether it carries one, and trous, the holes its integrals bridge),
    ``incertitudes`` (one array per description that has ``incertitude``,
    in their order), ``calculees`` (the record's list they were computed
    from) and ``douteuses`` (the indexes of the rows the recorder marked
    doubtful: their sampling instant is not known well enough for a tangent
    or a fit)."""

    def __init__(self, entete, fronts, temps, valeurs, descriptions, calculees, incertitudes=(), douteuses=()):
        self.entete, self.fronts = entete, fronts
        self.douteuses = [int(i) for i in douteuses]
        self.temps, self.valeurs = temps, valeurs
        self.descriptions, self.calculees = descriptions, calculees
        self.incertitudes = list(incertitudes)

    @property
    def n(self):
        return 0 if self.temps is None else len(self.temps)


# -- parsing the JSON lines ------------------------------------------------------

def _rapides(lignes, k, n=None):
    """The rows of lines all written as the recorder writes a scan
    (``{"temps":t,"avant":a,"valeurs":[v,...]}``, ``"avant"`` absent from
    a run recorded before rows carried it, ``,"douteuse":true`` at the end
    of a doubtful one), as an (n, k+1) array parsed by numpy in one go and
    the indexes of the doubtful rows; None when any of them is not exactly
    that. ``n``: how many lines ``lignes`` holds when they are already
    joined."""
    import numpy as np

    n = len(lignes) if n is None else n
    texte = b"\n".join(lignes)
    # A doubtful row's mark as one more number at the end of every row.
    drapeau = b',"douteuse":true}' in texte
    if drapeau:
        texte = texte.replace(b'],"douteuse":true}', b"\x00").replace(b"]}", b",0]}").replace(b"\x00", b",1]}")
    texte = texte.replace(b']}\n{"temps":', b",")
    if not (texte.startswith(_MESURE) and texte.endswith(b"]}")):
        return None
    texte = texte[len(_MESURE):-2]
    avant = b',"avant":' in texte
    if avant:
        texte = texte.replace(b',"avant":', b",")
    texte = texte.replace(b',"valeurs":[', b",")
    if b"null" in texte:
        texte = texte.replace(b"null", b"nan")
    with warnings.catch_warnings():
        # numpy says that it stopped at text that is not a number by a warning.
        warnings.simplefilter("error")
        try:
            valeurs = np.fromstring(texte, dtype=np.float64, sep=",")
        except (ValueError, DeprecationWarning):
            return None
    largeur = k + 1 + avant + drapeau
    if valeurs.size != n * largeur:
        return None
    valeurs = valeurs.reshape(n, largeur)
    douteuses = np.flatnonzero(valeurs[:, -1] == 1) if drapeau else np.empty(0, dtype=np.int64)
    if avant or drapeau:
        valeurs = np.ascontiguousarray(np.delete(valeurs, ([1] if avant else []) + ([largeur - 1] if drapeau else []),
                                                 axis=1))
    return valeurs, douteuses


def _lentes(morceau, k):
    import numpy as np

    douteuses = set(morceau.douteuses)
    garder = [i for i, r in enumerate(morceau.mesures) if len(r) == k + 1]
    rangees = [morceau.mesures[i] for i in garder]
    if not rangees:
        return None, [], np.empty(0, dtype=np.int64)
    # Which columns still hold JSON integers only (raw values, states).
    entieres = [all(isinstance(r[j + 1], int) and not isinstance(r[j + 1], bool) for r in rangees)
                for j in range(k)]
    marquees = np.array([j for j, i in enumerate(garder) if i in douteuses], dtype=np.int64)
    return np.array(rangees, dtype=np.float64), entieres, marquees


def _lire(lignes):
    """(entete, fronts, temps, [columns], entieres) of a run's file, a chunk
    at a time; a chunk of scans is parsed by numpy, anything else by the
    stream's own decoder."""
    import numpy as np

    from ..flux_enregistreur import decoder_morceau
    from ..serie import colonne_entiere
    from ..flux_enregistreur import blocs_entiers
    from .lecture import MORCEAU

    entete, fronts, morceaux, entieres = None, [], [], None
    douteuses, rangs = [], 0

    def garder(tableau, marquees):
        nonlocal rangs
        morceaux.append(tableau)
        if len(marquees):
            douteuses.append(marquees + rangs)
        rangs += len(tableau)

    with open(lignes, "rb") as f:
        for bloc in blocs_entiers(f, MORCEAU):
            if entete is not None and not entete.get("chrono"):
                k = len(entete["colonnes"])
                # The middle of a run: scans only, parsed as one text.
                if bloc.startswith(_MESURE) and bloc.count(b"\n") == 1 + bloc.count(b'\n{"temps":', 0, -1):
                    lus = _rapides([bloc[:-1]], k, bloc.count(b"\n"))
                    if lus is not None:
                        garder(*lus)
                        continue
            lignes_bloc = bloc.split(b"\n")
            if entete is not None and not entete.get("chrono"):
                scans = [l for l in lignes_bloc if l.startswith(_MESURE)]
                autres = [l for l in lignes_bloc if l and not l.startswith(_MESURE)]
                lus = _rapides(scans, k) if scans else None
                if lus is not None or not scans:
                    morceau = decoder_morceau(autres, entete)
                    if not morceau.mesures:
                        if lus is not None:
                            garder(*lus)
                        fronts.extend(morceau.fronts)
                        continue
            morceau = decoder_morceau(lignes_bloc, entete)
            if entete is None and morceau.entete is not None:
                entete = morceau.entete
            fronts.extend(list(front) for front in morceau.fronts)
            if entete is None or entete.get("chrono") or not morceau.mesures:
                continue
            tableau, entieres_bloc, marquees = _lentes(morceau, len(entete["colonnes"]))
            if tableau is not None:
                garder(tableau, marquees)
                if entieres is None:
                    entieres = [True] * len(entieres_bloc)
                entieres = [a and b for a, b in zip(entieres, entieres_bloc)]
    if entete is None or entete.get("chrono"):
        return entete, fronts, None, None, None, []
    k = len(entete["colonnes"])
    if not morceaux:
        vide = np.empty(0)
        return entete, fronts, vide, [vide.copy() for _ in range(k)], [False] * k, []
    # One column at a time: the data once, and one column more at most.
    temps = np.concatenate([m[:, 0] for m in morceaux])
    colonnes = []
    for j in range(k):
        colonnes.append(np.concatenate([m[:, j + 1] for m in morceaux]))
    del morceaux
    sortie_entieres = []
    for j, c in enumerate(entete["colonnes"]):
        entiere = colonne_entiere(c) and (entieres is None or entieres[j])
        if entiere:
            v = colonnes[j]
            entiere = bool(np.all(np.isfinite(v)) and np.all(v == np.trunc(v)))
        sortie_entieres.append(entiere)
    douteuses = np.concatenate(douteuses).tolist() if douteuses else []
    return entete, fronts, temps, colonnes, sortie_entieres, douteuses


# -- the cache file ------------------------------------------------------------------

def nombre_tableaux(tete):
    """How many arrays of n values follow a cache's head: the times, each
    column, each uncertainty."""
    colonnes = tete["colonnes"]
    return int(bool(tete.get("mesures"))) + len(colonnes) + sum(1 for d in colonnes if d.get("incertitude"))


def _lire_tete(f):
    """(head, where the arrays start) of an open cache file; (None, 0) for
    a file that is not one."""
    debut = f.read(len(MAGIE) + 8)
    if len(debut) < len(MAGIE) + 8 or debut[:len(MAGIE)] != MAGIE:
        return None, 0
    (taille,) = struct.unpack("<Q", debut[len(MAGIE):])
    if taille > 1 << 30:
        return None, 0
    return json.loads(f.read(taille)), len(MAGIE) + 8 + taille


def _depuis_cache(lignes):
    """The cache's Colonnes when it was read from these very JSON lines."""
    import numpy as np

    chemin = chemin_cache(lignes)
    try:
        with open(chemin, "rb") as f:
            tete, debut = _lire_tete(f)
            if not isinstance(tete, dict) or tete.get("cle") != cle_lignes(lignes):
                return None
            n, descriptions = tete["n"], tete["colonnes"]
            if os.fstat(f.fileno()).st_size != debut + 8 * n * nombre_tableaux(tete):
                return None
            temps = np.fromfile(f, dtype="<f8", count=n) if tete.get("mesures") else None
            valeurs = [np.fromfile(f, dtype="<f8", count=n) for _ in descriptions]
            incertitudes = [np.fromfile(f, dtype="<f8", count=n) for d in descriptions if d.get("incertitude")]
    except (OSError, ValueError, KeyError, TypeError):
        return None
    return Colonnes(tete.get("entete"), tete.get("fronts") or [], temps,
                    valeurs, descriptions, tete.get("calculees"), incertitudes,
                    douteuses=tete.get("douteuses") or [])


def tete_alignee(tete):
    texte = json.dumps(tete, ensure_ascii=False, allow_nan=False).encode("utf-8")
    # The arrays start on a multiple of 8 bytes: read where they lie.
    texte += b" " * (-(len(MAGIE) + 8 + len(texte)) % 8)
    return texte


def _ecrire_cache(lignes, cle, cols):
    tete = {"cle": cle, "n": cols.n, "mesures": cols.temps is not None, "entete": cols.entete,
            "fronts": cols.fronts, "colonnes": cols.descriptions, "calculees": cols.calculees,
            "douteuses": cols.douteuses}

    def ecrire(f):
        texte = tete_alignee(tete)
        f.write(MAGIE + struct.pack("<Q", len(texte)) + texte)
        for tableau in ([cols.temps] if cols.temps is not None else []) + list(cols.valeurs) + cols.incertitudes:
            f.write(tableau.astype("<f8", copy=False).tobytes())

    # No room, or a folder that cannot be written: the run is served all the
    # same. A copy made again from the run's file: not waited on the disk.
    with contextlib.suppress(OSError, ValueError):
        remplacer(chemin_cache(lignes), ecrire, durable=False)


def description_colonne(c, nom, calcul, entiere):
    return {"nom": nom, "unite": c.get("unite") or "", "entree": None if calcul else c.get("entree"),
            "calculee": calcul, "formule": c.get("formule") if calcul else None, "entiere": entiere}


def _serie_mesuree(cols, fiche):
    """The Serie of the measured columns (raw ones as integers again)."""
    import numpy as np

    from ..serie import Serie

    entete = cols.entete
    serie = Serie(entete["colonnes"], [], entete.get("periode"), fiche.get("bilan", ""),
                  meta={**entete, "nom": fiche.get("nom")})
    serie.temps = cols.temps
    douteuses = np.zeros(len(cols.temps), dtype=bool)
    douteuses[[i for i in cols.douteuses if i < len(douteuses)]] = True
    serie._bornes(np.full(len(cols.temps), np.nan), douteuses)
    mesurees = [d for d in cols.descriptions if not d["calculee"]]
    for nom, d, valeurs in zip(list(serie.colonnes), mesurees, cols.valeurs):
        serie.colonnes[nom] = valeurs.astype(np.int64) if d.get("entiere") else valeurs
    return serie


def signature_calculs(fiche):
    """What the calculated columns depend on besides the measures: their
    formulas and the run's constants. A cache made with another is stale."""
    exploitation = fiche.get("exploitation")
    constantes = exploitation.get("constantes") if isinstance(exploitation, dict) else None
    calculees = fiche.get("calculees", [])
    if not isinstance(constantes, list) or not constantes:
        return calculees
    return {"calculees": calculees, "constantes": [[c.get("nom"), c.get("texte")] for c in constantes
                                                   if isinstance(c, dict)]}


def poser_constantes(serie, fiche):
    """The run's constants given to its series, for its calculations and fits."""
    exploitation = fiche.get("exploitation")
    constantes = exploitation.get("constantes") if isinstance(exploitation, dict) else None
    for constante in constantes if isinstance(constantes, list) else []:
        try:
            # Read again from what was typed: the record is only data.
            serie.definir_constante(constante["nom"], constante["texte"])
        except (ValueError, KeyError, TypeError):
            continue


def calculer_colonnes(serie, fiche):
    """The run's constants, then its calculated columns computed again with
    them (one whose formula no longer computes is left out)."""
    poser_constantes(serie, fiche)
    for calcul in fiche.get("calculees", []):
        try:
            serie.calculer(calcul["nom"], calcul["formule"], calcul.get("unite", ""))
        except (ValueError, KeyError, ZeroDivisionError, OverflowError, TypeError):
            continue
    return serie


def pas_des_calculees(serie, fiche):
    """The calculated columns' steps (precision.pas_calcules); none when
    they cannot be found: the columns are served all the same."""
    from .precision import pas_calcules

    def recalculer(entete, temps, valeurs, descriptions):
        return calculer_colonnes(_serie_mesuree(Colonnes(entete, [], temps, valeurs, descriptions, None), fiche),
                                 fiche)

    try:
        return pas_calcules(serie, fiche, recalculer)
    except (ValueError, KeyError, TypeError, ArithmeticError, IndexError, ImportError, AttributeError):
        return {}


def _poser_calculee(serie, d, valeurs, incertitudes):
    # As Serie.calculer leaves a column it computed.
    serie.meta["colonnes"].append({"entree": "", "nom": d["nom"], "unite": d["unite"], "formule": d["formule"]})
    serie.colonnes[d["nom"]] = valeurs
    serie.unites[d["nom"]] = d["unite"]
    serie.entrees[d["nom"]] = ""
    serie.formules[d["nom"]] = d["formule"]
    if incertitudes is not None:
        serie.incertitudes[d["nom"]] = incertitudes
    if d.get("trous"):
        serie.trous_enjambes[d["nom"]] = d["trous"]


def colonnes(lignes, fiche, garder=True):
    """(Colonnes, Serie or None) of a run: from its cache when it is fresh,
    else read from the JSON lines (and, ``garder``, the cache written).
    The Serie holds the calculated columns too; None for a timing run."""
    import numpy as np

    from ..serie import noms_uniques

    calculees = signature_calculs(fiche)
    verrou = None
    if garder:
        # Pages opening the run at once (the teacher's and the students' at
        # its end) read it once: the others wait, then find the cache. The
        # lock is the JSON lines' own (no file more on a full disk).
        with contextlib.suppress(OSError):
            verrou = open(lignes, "rb")
            fcntl.flock(verrou, fcntl.LOCK_EX)
    try:
        cle = cle_lignes(lignes)
        cols = _depuis_cache(lignes)
        if cols is None:
            entete, fronts, temps, valeurs, entieres, douteuses = _lire(lignes)
            descriptions = []
            if temps is not None:
                # Under the names the series gives them (two alike are told apart).
                noms = noms_uniques(entete["colonnes"])
                descriptions = [description_colonne(c, nom, False, e)
                                for c, nom, e in zip(entete["colonnes"], noms, entieres)]
            cols = Colonnes(entete, fronts, temps, valeurs or [], descriptions, None, douteuses=douteuses)
            ecrire = garder
        else:
            ecrire = False
        if cols.temps is None or cols.entete is None:
            if ecrire:
                cols.calculees = calculees
                _ecrire_cache(lignes, cle, cols)
            return cols, None
        serie = _serie_mesuree(cols, fiche)
        if cols.calculees == calculees:
            poser_constantes(serie, fiche)
            incertitudes = iter(cols.incertitudes)
            for d, v in zip(cols.descriptions, cols.valeurs):
                if d["calculee"]:
                    _poser_calculee(serie, d, v, next(incertitudes) if d.get("incertitude") else None)
            return cols, serie
        # Calculated columns added, changed or removed: computed again
        # from the measured ones, and kept.
        calculer_colonnes(serie, fiche)
        pas = pas_des_calculees(serie, fiche)
        mesurees = [(d, v) for d, v in zip(cols.descriptions, cols.valeurs) if not d["calculee"]]
        descriptions = [d for d, _ in mesurees]
        valeurs = [v for _, v in mesurees]
        incertitudes = []
        for nom in serie.formules:
            descriptions.append({"nom": nom, "unite": serie.unites.get(nom, ""), "entree": None,
                                 "calculee": True, "formule": serie.formules[nom], "entiere": False,
                                 "incertitude": nom in serie.incertitudes,
                                 "trous": serie.trous_enjambes.get(nom, 0), "pas": pas.get(nom)})
            valeurs.append(np.asarray(serie.colonnes[nom], dtype=np.float64))
            if nom in serie.incertitudes:
                incertitudes.append(np.asarray(serie.incertitudes[nom], dtype=np.float64))
        cols = Colonnes(cols.entete, cols.fronts, cols.temps, valeurs, descriptions, calculees, incertitudes,
                        douteuses=cols.douteuses)
        if garder:
            _ecrire_cache(lignes, cle, cols)
        return cols, serie
    finally:
        if verrou is not None:
            verrou.close()


# -- the binary answer -------------------------------------------------------------

def ecrire_binaire(sortie, tete, cols, lignes=None):
    """The run for the page: the head's length (uint32, little-endian), the
    head (JSON, blanks after it so that the arrays start on a multiple of 8
    bytes), then ``n`` float64 (little-endian, NaN for a missing value) of
    the times and of each column in ``tete["colonnes"]``'s order, then of
    each uncertainty (colonnes.incertitudes). Copied
    from the cache when it holds these arrays, a megabyte at a time."""
    sortie.write(tete_binaire(tete))
    if cols.temps is None:
        return
    if lignes is not None and cols.n:
        with contextlib.suppress(FileNotFoundError), open(chemin_cache(lignes), "rb") as f:
            # The head and the arrays read from one opened file: a cache
            # written anew meanwhile replaces the name, not this file.
            if _frais(f, lignes, cols):
                reste = 8 * cols.n * (1 + len(cols.valeurs) + len(cols.incertitudes))
                while reste > 0 and (bloc := f.read(min(BLOC, reste))):
                    sortie.write(bloc)
                    reste -= len(bloc)
                if reste:
                    # Cut short: the answer is begun, it must not pass for whole.
                    raise OSError("cache des colonnes raccourci pendant sa lecture")
                return
    pas = max(1, BLOC // 8)
    for tableau in [cols.temps, *cols.valeurs, *cols.incertitudes]:
        for i in range(0, len(tableau), pas):
            sortie.write(tableau[i:i + pas].astype("<f8", copy=False).tobytes())


def ouvrir_cache_frais(lignes, calculees):
    """(open file left at its arrays, its head) when the cache is fresh for
    these JSON lines and calculated columns, else None."""
    try:
        f = open(chemin_cache(lignes), "rb")
    except OSError:
        return None
    try:
        tete, debut = _lire_tete(f)
        if (isinstance(tete, dict) and tete.get("cle") == cle_lignes(lignes) and tete.get("calculees") == calculees
                and os.fstat(f.fileno()).st_size == debut + 8 * tete["n"] * nombre_tableaux(tete)):
            return f, tete
    except (OSError, ValueError, KeyError, TypeError):
        pass
    f.close()
    return None


def tete_binaire(tete):
    """The answer's first bytes: the head's length (uint32, little-endian)
    and the head, blanks after it so that the arrays start on a multiple
    of 8 bytes."""
    texte = json.dumps(tete, ensure_ascii=False, allow_nan=False).encode("utf-8")
    texte += b" " * (-(4 + len(texte)) % 8)
    return struct.pack("<I", len(texte)) + texte


def copier_cache(sortie, lignes, calculees, tete_vue):
    """The binary answer straight from a fresh cache, without reading its
    arrays into memory (nor loading numpy): True when it was one.
    ``tete_vue(tete_du_cache)`` gives the answer's head."""
    ouvert = ouvrir_cache_frais(lignes, calculees)
    if ouvert is None:
        return False
    f, tete = ouvert
    with f:
        sortie.write(tete_binaire(tete_vue(tete)))
        while bloc := f.read(BLOC):
            sortie.write(bloc)
    return True


def _frais(f, lignes, cols):
    """Whether the open cache ``f`` holds these very arrays (left at their start)."""
    try:
        tete, _ = _lire_tete(f)
        return (isinstance(tete, dict) and tete.get("cle") == cle_lignes(lignes) and tete.get("n") == cols.n
                and tete.get("colonnes") == cols.descriptions)
    except (OSError, ValueError):
        return False
