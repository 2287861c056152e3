"""A run exported as a file to download: CSV (two dialects), ODS, or its own
JSON lines. The table is written in a work process and sent a chunk at a
time; the name the browser saves it under is the run's."""

import re
import urllib.parse

from aiohttp import web

from .demandes import ErreurDemande
from .etat import essai_de

__all__ = ["exporter", "FORMATS", "disposition"]

FORMATS = {"csv": (".csv", "text/csv; charset=utf-8"), "csv-fr": (".csv", "text/csv; charset=utf-8"),
           "ods": (".ods", "application/vnd.oasis.opendocument.spreadsheet"),
           "jsonl": (".jsonl", "application/jsonl; charset=utf-8")}
# The two CSV files of a run side by side in a downloads folder: named apart.
MENTIONS = {"csv-fr": " (tableur français)"}


def disposition(fiche, ident, format_):
    """The Content-Disposition of a run's file, named as the run (else its
    ID): in ASCII for old browsers, in UTF-8 for the others."""
    suffixe = FORMATS[format_][0]
    nom = re.sub(r"[^\w.-]+", "_", fiche.get("nom") or ident).strip("_") or ident
    mention = MENTIONS.get(format_, "")
    ascii_ = (nom + re.sub(r"[^\w.-]+", "_", mention).rstrip("_")).encode("ascii", "replace").decode()
    ascii_ = ascii_.replace("?", "_")
    return (f'attachment; filename="{ascii_}{suffixe}"; '
            f"filename*=UTF-8''{urllib.parse.quote(nom + mention + suffixe)}")


async def exporter(request):
    labo, ident = essai_de(request)
    format_ = request.query.get("format", "csv")
    if format_ not in FORMATS:
        raise ErreurDemande(f"format inconnu : {format_!r} (csv, csv-fr, ods ou jsonl)")
    type_ = FORMATS[format_][1]
    fiche = labo.fiche(ident)
    entetes = {"Content-Disposition": disposition(fiche, ident, format_)}
    if format_ == "jsonl":
        # The run's own file, as it is: sent by the system, not read here.
        return web.FileResponse(labo.depot.chemin_lignes(ident), headers={**entetes, "Content-Type": type_})
    # A photogate run's CSV is the recorder's own: the one this server runs.
    try:
        programme = labo.carte(None)._programme("travonel_acquisition")
    except OSError:
        programme = None
    return await labo.travaux.repondre(request, labo.demande_travail("exporter", ident, fiche, format=format_,
                                                                     programme=programme),
                                       type_, entetes=entetes)
