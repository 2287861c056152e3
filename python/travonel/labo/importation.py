"""A run made from a file: a CSV, a spreadsheet or JSON Lines that another
tool (or this package) wrote becomes a run of the lab page, exploited as a
measured one.

The file is read by ``travonel.ouvrir`` (its bounds and its French
refusals), then written as the recorder writes a run: ``ID.jsonl`` (a
header, one line per row, a summary) and ``ID.json``, the record, in state
« importe » with where the numbers came from.

    >>> from travonel.labo.importation import importer
    >>> importer("mesures.csv", "~/.local/share/travonel/essais")
    '20261213-104512-3fa2c1'
"""

import contextlib
import json
import math
import os
from pathlib import Path

from ..fichiers import FichierIllisible, ouvrir, rangee_json
from ..serie import lu_comme_formule
from .essais import Depot, maintenant, nouvel_identifiant

__all__ = ["importer", "preparer", "fiche_importee", "ImportRefuse", "FORMATS", "format_du_nom"]

# What a file's extension says of its format; any other name is read as CSV.
FORMATS = {".csv": "csv", ".txt": "csv", ".tsv": "csv", ".ods": "ods", ".jsonl": "jsonl", ".json": "jsonl"}
# Steps this close to their median make a regular period (a phone's clock
# jitters a little).
ECART_REGULIER = 0.02
_PAQUET = 4096
# The header's keys that describe the run itself, not the recorder's
# set-up that made it: rewritten here.
_CLES_REFAITES = ("colonnes", "periode", "nom", "bilan", "bilan_programme", "date", "source")


class ImportRefuse(FichierIllisible):
    """Un fichier qui ne fait pas un essai : la raison, en français."""


def format_du_nom(nom):
    return FORMATS.get(Path(nom).suffix.lower(), "csv")


def _periode_reguliere(temps):
    """The period when the times are evenly spaced, else None."""
    import numpy as np

    if len(temps) < 2:
        return None
    pas = np.diff(np.asarray(temps, dtype=float))
    median = float(np.median(pas))
    if not (median > 0 and math.isfinite(median)):
        return None
    if float(np.max(np.abs(pas - median))) > ECART_REGULIER * median:
        return None
    return float(f"{median:.6g}")


def ecrire_lignes(serie, chemin, source):
    """Writes the series as the recorder's JSON lines into ``chemin`` (a new
    file); gives (header, number of rows, summary)."""
    colonnes = []
    for d in serie.descriptions():
        # What a column says of its sensor is kept; a formula is not: its
        # values are the file's, not computed here.
        c = {k: v for k, v in d.items() if k != "formule"}
        c.update(entree=d.get("entree") or "", nom=d["nom"], unite=d.get("unite") or "")
        colonnes.append(c)
    entete = {k: v for k, v in serie.meta.items() if k not in _CLES_REFAITES}
    # Only a time has a period: another abscissa's steps are none.
    periode = None if serie.meta.get("abscisse") else _periode_reguliere(serie.temps)
    entete.update(date=maintenant(), periode=periode, colonnes=colonnes, source=source)
    noms = list(serie.colonnes)
    temps = serie.temps
    n = len(temps)
    avant, douteuses = serie.avant, serie.douteuses
    fd = os.open(chemin, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o644)
    with open(fd, "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(entete, ensure_ascii=False, allow_nan=False, default=str) + "\n")
        for debut in range(0, n, _PAQUET):
            fin = min(n, debut + _PAQUET)
            morceaux = [temps[debut:fin]] + [serie.colonnes[c][debut:fin] for c in noms]
            listes = [m.tolist() if hasattr(m, "tolist") else list(m) for m in morceaux]
            # A recorder's file (its CSV, its JSON lines) keeps each row's
            # bound: the page leaves its doubtful rows out as for a run.
            bornes = zip(list(avant[debut:fin]), list(douteuses[debut:fin]))
            f.writelines(json.dumps(rangee_json(t, a, d, valeurs), ensure_ascii=False, allow_nan=False) + "\n"
                         for (a, d), (t, *valeurs) in zip(bornes, zip(*listes)))
        duree = float(temps[-1] - temps[0]) if n else 0.0
        resume = {"fin": "terminee", "mesures": n, "duree": duree if math.isfinite(duree) else None,
                  "importe": True}
        f.write(json.dumps({"bilan": resume}, ensure_ascii=False) + "\n")
    return entete, n, resume


def preparer(fichier, original, chemin_lignes):
    """Reads ``fichier`` (sent under the name ``original``) and writes the
    run's lines to ``chemin_lignes``; gives what its record needs. Raises
    ``ImportRefuse`` with the reason, naming the file by its original name."""
    original = Path(original).name or "fichier"
    try:
        serie = ouvrir(fichier)
    except FichierIllisible as e:
        raise ImportRefuse(str(e).replace(str(fichier), f"« {original} »")) from None
    if serie.meta.get("chrono"):
        raise ImportRefuse(f"« {original} » : un chronométrage ne s'importe pas (fronts, pas de colonnes)")
    if not serie.colonnes:
        raise ImportRefuse(f"« {original} » : aucune colonne de mesures après la première")
    if len(serie) == 0:
        raise ImportRefuse(f"« {original} » : aucune ligne de nombres")
    for nom, unite in serie.unites.items():
        # A name read from the file goes into the page and the exports.
        if lu_comme_formule(nom) or lu_comme_formule(unite):
            raise ImportRefuse(f"« {original} » : colonne « {nom} » refusée : un tableur la lirait comme "
                               "une formule")
    source = {"fichier": original, "format": format_du_nom(original)}
    try:
        entete, nombre, resume = ecrire_lignes(serie, chemin_lignes, source)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(chemin_lignes)
        raise
    return {"colonnes": [c["nom"] for c in entete["colonnes"]], "nombre": nombre, "resume": resume,
            "source": source, "nom": Path(original).stem[:200] or "Import"}


def fiche_importee(prepare, nom=None):
    """The record of an imported run. No recorder's summary: nothing was
    late or skipped, nothing was measured here."""
    nom = nom or prepare["nom"]
    return {"nom": nom, "date": maintenant(), "etat": "importe", "calculees": [], "colonnes": prepare["colonnes"],
            "nombre": prepare["nombre"], "resume": None, "source": prepare["source"],
            "message": f"importé de « {prepare['source']['fichier']} »"}


def importer(chemin, dossier, nom=None):
    """Fait un essai de la page du labo avec le fichier ``chemin`` (CSV dans
    l'un ou l'autre usage, classeur ODS, JSON Lines), rangé dans ``dossier``
    (le dossier des essais de ``travonel_labo``) ; rend son identifiant.

    Lève ``ImportRefuse`` (un ``ValueError``) pour un fichier qui ne fait
    pas un essai, ``travonel.labo.essais.DossierOccupe`` quand un serveur se
    sert du dossier (importez alors par sa page)."""
    depot = Depot(dossier)
    try:
        ident = nouvel_identifiant()
        prepare = preparer(chemin, Path(chemin).name, depot.chemin_lignes(ident))
        try:
            depot.ecrire_fiche(ident, fiche_importee(prepare, nom))
        except BaseException:
            depot.supprimer(ident)
            raise
        return ident
    finally:
        depot.fermer()
