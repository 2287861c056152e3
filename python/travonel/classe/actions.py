"""What the teacher's page asks of the runs received: every run gathered
into a folder and a workbook, one run exported, one run opened in the lab
page (« Exploiter »)."""

import asyncio
import datetime
import json
import os
import sys
from pathlib import Path

from aiohttp import web

from ..labo.reponses import refus, reponse_json
from .professeur import professeur_de
from .reception import lire_recu
from .salles import separer

__all__ = ["ramasser", "exporter", "exploiter"]


async def ramasser(request):
    prof = professeur_de(request)
    if prof.ramassage is not None:
        return refus(409, "un ramassage est déjà en cours")
    quand = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")
    if not prof.seule:
        return await _ramasser_salles(prof, quand)
    destination = prof.dossier / "ramassages" / f"{prof.salle}-{quand}"
    # In a process of its own: writing the spreadsheets takes the processor
    # for a while, and the live page must not wait for it.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (str(Path(__file__).resolve().parents[2]),
                                                                  os.environ.get("PYTHONPATH")) if p))
    try:
        prof.ramassage = await asyncio.create_subprocess_exec(
            sys.executable, "-m", "travonel.classe.ramassage", os.fspath(prof.reception.dossier),
            os.fspath(destination), stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE, env=env)
        sortie, erreurs = await prof.ramassage.communicate()
        statut = prof.ramassage.returncode
    finally:
        prof.ramassage = None
    if statut != 0:
        texte = erreurs.decode("utf-8", "replace").strip().splitlines()
        return refus(500, texte[-1] if texte else f"ramassage impossible (statut {statut})")
    return reponse_json(json.loads(sortie), 201)


async def _ramasser_salles(prof, quand):
    """Each room followed, gathered as one room is, side by side in one folder."""
    base = prof.dossier / "ramassages" / f"salles-{quand}"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in (str(Path(__file__).resolve().parents[2]),
                                                                  os.environ.get("PYTHONPATH")) if p))
    total = {"essais": 0, "dossier": os.fspath(base), "classeurs": [], "ecartes": []}
    try:
        for salle, reception in prof.reception.receptions.items():
            prof.ramassage = await asyncio.create_subprocess_exec(
                sys.executable, "-m", "travonel.classe.ramassage", os.fspath(reception.dossier),
                os.fspath(base / salle), stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.PIPE, env=env)
            sortie, erreurs = await prof.ramassage.communicate()
            if prof.ramassage.returncode != 0:
                texte = erreurs.decode("utf-8", "replace").strip().splitlines()
                return refus(500, f"{salle} : " + (texte[-1] if texte else "ramassage impossible"))
            r = json.loads(sortie)
            total["essais"] += r.get("essais", 0)
            total["classeurs"].append(r.get("classeur"))
            total["ecartes"] += [{**e, "poste": f"{salle}:{e.get('poste')}"} for e in r.get("ecartes", [])]
    finally:
        prof.ramassage = None
    total["classeur"] = ", ".join(c for c in total["classeurs"] if c)
    return reponse_json(total, 201)


async def exploiter(request):
    """One bench's run, as held now, in the lab page: its address (a new tab)."""
    import copy

    from .ouverture_labo import PasEncoreDeDonnees, ServeurExploitation, preparer
    from .reception import protocole_nom
    from ..labo.essais import IDENTIFIANT

    prof = professeur_de(request)
    poste, ident = request.match_info["poste"], request.match_info["ident"]
    salle, nom = separer(poste)
    if not protocole_nom(nom) or (salle is not None and salle not in prof.salles) or not IDENTIFIANT.fullmatch(ident):
        return refus(400, "nom de poste ou d'essai incorrect")
    e = prof.reception.essais.get((poste, ident))
    if e is None:
        return refus(404, f"essai inconnu : {poste}/{ident}")
    if e.ecarte is not None:
        return refus(409, f"essai mis à l'écart : {e.ecarte}")
    # A name no room can have (room names are lower case): never read as a room's runs.
    dossier = prof.dossier / "Exploitation"
    dossier.mkdir(exist_ok=True, mode=0o700)
    dossier = dossier / prof.salle
    dossier.mkdir(exist_ok=True, mode=0o700)
    # Taken now, in the loop that feeds the reception: how many rows are held, whether it ended.
    instantane = copy.copy(e)
    # Several rooms in one folder: the bench named with its room, two rooms' runs never mixed.
    instantane.poste = poste
    try:
        async with prof.preparations:   # one copy at a time: two clicks never write the same file at once
            nombre, partiel = await asyncio.get_running_loop().run_in_executor(None, preparer, instantane, dossier)
    except PasEncoreDeDonnees as erreur:
        return refus(409, str(erreur))
    except (OSError, ValueError) as erreur:
        return refus(500, f"copie de l'essai impossible : {erreur}")
    if prof.exploitation is None:
        prof.exploitation = ServeurExploitation(dossier)
    try:
        adresse = await prof.exploitation.adresse_prete()
    except (OSError, RuntimeError) as erreur:
        return refus(500, str(erreur))
    return reponse_json({"adresse": f"{adresse}#essai={ident}", "id": ident, "nombre": nombre,
                         "partiel": partiel}, 201)


FORMATS = {"csv": (".csv", "text/csv; charset=utf-8", False), "csv-fr": (".csv", "text/csv; charset=utf-8", True),
           "jsonl": (".jsonl", "application/jsonl; charset=utf-8", False)}


async def exporter(request):
    """One bench's run as the teacher holds it, as CSV (either usage) or JSON Lines."""
    from ..provisoire import dossier_provisoire
    from .ramassage import ecrire_jsonl, serie_recue

    prof = professeur_de(request)
    poste, ident = request.match_info["poste"], request.match_info["ident"]
    e = prof.reception.essais.get((poste, ident))
    format_ = request.query.get("format", "csv")
    if e is None or format_ not in FORMATS:
        return refus(404, "essai ou format inconnu (csv, csv-fr ou jsonl)")
    if e.ecarte is not None:
        return refus(409, f"essai mis à l'écart : {e.ecarte}")
    suffixe, type_, virgule = FORMATS[format_]

    def ecrire():
        from .. import fichiers

        entete, genre, rangees = lire_recu(e.chemin)
        with dossier_provisoire("travonel-") as dossier:
            chemin = Path(dossier) / f"essai{suffixe}"
            serie = serie_recue(entete, genre, rangees, e.nom) if entete else None
            if format_ == "jsonl" or serie is None:
                if entete is None:
                    raise ValueError("l'essai n'a pas d'en-tête : rien à exporter")
                ecrire_jsonl(entete, genre, rangees, chemin.with_suffix(".jsonl"))
                chemin = chemin.with_suffix(".jsonl")
            else:
                fichiers.enregistrer(serie, chemin, virgule=virgule)
            return chemin.read_bytes(), chemin.suffix

    try:
        octets, suffixe = await asyncio.get_running_loop().run_in_executor(None, ecrire)
    except (OSError, ValueError) as erreur:
        return refus(400, f"export impossible : {erreur}")
    nom = f"{poste}-{ident}{suffixe}"
    return web.Response(body=octets, headers={"Content-Disposition": f'attachment; filename="{nom}"',
                                              "Content-Type": type_ if suffixe != ".jsonl" else FORMATS["jsonl"][1]})
