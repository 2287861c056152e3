"""« Ramasser »: every bench's runs into one folder and one workbook.

The folder has, per bench, each run as the recorder writes it (JSON
Lines), as CSV and as a spreadsheet, written by the package's own writers
(``travonel.fichiers``). The workbook ``classe.ods`` has a summary sheet,
then one sheet per bench (one per run when a bench made several: POSTE,
POSTE (2) ...). Its data sheets are those the package's writer made for
each run, copied into one workbook as a stream: memory stays bounded by a
chunk whatever the runs' length.

A run that is not shaped as the recorder writes it (a bench's odd
message, a record edited by hand) is set aside: no file, one line of the
summary sheet saying why in French; the others are gathered as usual.
"""

import json
import math
import os
import zipfile
from pathlib import Path
from xml.sax.saxutils import escape, quoteattr

from .. import ods
from ..fiche import ILLISIBLE, FicheIllisible, lire_fiche
from .controle import defaut_entete, defaut_rangees, texte
from .reception import lire_recu

__all__ = ["ramasser", "assembler_classeur", "serie_recue", "lignes_jsonl", "ecrire_jsonl"]

BLOC = 1 << 20


def serie_recue(entete, genre, rangees, nom):
    """A received run as a ``Serie`` (None for a photogate timing, which
    has no series)."""
    from ..serie import Serie, convertir

    colonnes = entete["colonnes"]
    if genre == "fronts" or entete.get("chrono"):
        return None
    lignes = [convertir(colonnes, (r[0], r[1:])) for r in rangees if len(r) == len(colonnes) + 1]
    return Serie(colonnes, lignes, entete.get("periode"), "", meta={**entete, "nom": nom})


def lignes_jsonl(entete, genre, rangees):
    """A received run's JSON lines as the recorder writes them, in UTF-8."""
    yield (json.dumps(entete, ensure_ascii=False) + "\n").encode("utf-8")
    for r in rangees:
        if genre == "fronts":
            # The edge's bound (the last pass that saw the old state), as the recorder writes it.
            objet = {"temps": r[0], **({"avant": r[3]} if len(r) > 3 and r[3] is not None else {}),
                     "entree": r[1], "etat": r[2]}
        else:
            objet = {"temps": r[0], "valeurs": r[1:]}
        yield (json.dumps(objet, ensure_ascii=False) + "\n").encode("utf-8")


def ecrire_jsonl(entete, genre, rangees, chemin):
    with open(chemin, "wb") as f:
        f.writelines(lignes_jsonl(entete, genre, rangees))


def ramasser(dossier_salle, destination):
    """Gathers the runs under ``dossier_salle`` (POSTE/ID.jsonl + ID.json)
    into ``destination``; returns what was written, and the runs set aside."""
    dossier_salle, destination = Path(dossier_salle), Path(destination)
    destination.mkdir(parents=True, exist_ok=False, mode=0o700)
    # The recorder's own summary, when it gives one: what went wrong says so beside the rows.
    resume = [["poste", "essai", "nom", "état", "lignes", "durée (s)", "en retard", "créneaux sautés",
               "panne", "message", "fichier"]]
    feuilles = []
    ecartes = []
    for dossier_poste in sorted(p for p in dossier_salle.iterdir() if p.is_dir()):
        poste = dossier_poste.name
        sortie = destination / poste
        fiches = sorted(dossier_poste.glob("*.json"))
        for k, chemin_fiche in enumerate(fiches):
            ident = chemin_fiche.stem
            try:
                fiche = lire_fiche(chemin_fiche)
            except (OSError, FicheIllisible):
                fiche = None
            entete, genre, rangees, motif = None, None, [], None
            if fiche is None:
                fiche, motif = {}, ILLISIBLE
            elif fiche.get("etat") == "ecarte":
                motif = texte(fiche.get("motif")) or "mis à l'écart à la réception"
            else:
                try:
                    if chemin_fiche.with_suffix(".jsonl").exists():   # none: ended before its header
                        entete, genre, rangees = lire_recu(chemin_fiche.with_suffix(".jsonl"))
                except OSError as e:
                    motif = f"fichier de l'essai illisible ({e.strerror})"
                else:
                    motif = _defaut(entete, genre, rangees)
            nom = texte(fiche.get("nom"), 200) or ident
            fin = fiche.get("fin") if isinstance(fiche.get("fin"), dict) else {}
            etat = texte(fiche.get("etat"), 40) or "mesure"
            fichier = ""
            if motif is None and entete is not None:
                try:
                    fichier, feuille = _ecrire(entete, genre, rangees, nom, sortie, ident)
                except (OSError, ValueError) as e:
                    motif = f"écriture impossible ({getattr(e, 'strerror', None) or e})"
                except Exception:   # one run's fault stays that run's: the others are gathered
                    motif = "écriture impossible (erreur interne)"
                else:
                    if feuille is not None:
                        feuilles.append((poste if len(fiches) == 1 else f"{poste} ({k + 1})", feuille))
            if motif is not None:
                ecartes.append({"poste": poste, "essai": ident, "motif": motif})
                resume.append([poste, ident, nom, "mis à l'écart", None, None, None, None, None,
                               f"essai mis à l'écart : {motif}", ""])
                continue
            duree = rangees[-1][0] if rangees else None
            message = texte(fin.get("message"))
            if etat == "mesure":
                message = (message + " ; " if message else "") + "encore en cours au ramassage"
            bilan = fin.get("resume") if isinstance(fin.get("resume"), dict) else {}
            if texte(bilan.get("message")) and texte(bilan.get("message")) not in message:
                message = (message + " ; " if message else "") + texte(bilan.get("message"))
            resume.append([poste, ident, nom, ETATS_AFFICHES.get(etat, etat), len(rangees), duree,
                           _simple(bilan.get("en_retard")), _simple(bilan.get("sautees")), _simple(bilan.get("genre")),
                           message or texte(fin.get("bilan")), fichier])
    classeur = destination / "classe.ods"
    assembler_classeur(feuilles, resume, classeur)
    return {"dossier": os.fspath(destination), "classeur": os.fspath(classeur),
            "essais": len(resume) - 1, "feuilles": [t for t, _ in feuilles], "ecartes": ecartes}


# A run's state as the summary sheet writes it for a reader; the states
# kept on disk stay the words the programs exchange.
ETATS_AFFICHES = {"termine": "terminé", "echec": "échec", "mesure": "en cours"}


def _defaut(entete, genre, rangees):
    """Why a received run cannot be gathered, in French; None when it can."""
    if entete is None:
        return "lignes sans en-tête" if rangees else None
    defaut = defaut_entete(entete)
    if defaut is None and rangees:
        defaut = defaut_rangees(rangees, genre, entete)
    return defaut


def _ecrire(entete, genre, rangees, nom, sortie, ident):
    """The run's files; (its JSON Lines path for the summary, its ODS or None)."""
    from .. import fichiers

    sortie.mkdir(exist_ok=True, mode=0o700)
    ecrire_jsonl(entete, genre, rangees, sortie / f"{ident}.jsonl")
    serie = serie_recue(entete, genre, rangees, nom)
    if serie is None:
        return f"{sortie.name}/{ident}.jsonl", None
    fichiers.enregistrer(serie, sortie / f"{ident}.csv")
    fichiers.enregistrer(serie, sortie / f"{ident}.ods")
    return f"{sortie.name}/{ident}.jsonl", sortie / f"{ident}.ods"


def _simple(v):
    """A summary's cell: a number or a short text, nothing else a bench may have put there."""
    if isinstance(v, str):
        return texte(v, 200)
    return v if isinstance(v, (int, float)) and not isinstance(v, bool) else None


# -- one workbook from the writer's own ---------------------------------------------------

def _cellule(v):
    if isinstance(v, bool) or v is None or (isinstance(v, float) and not math.isfinite(v)):
        return "<table:table-cell/>"
    if isinstance(v, (int, float)):
        return ods.cellule(v)   # as the run's sheets write a number
    texte = str(v)
    if texte[:1] in ("=", "+", "-", "@"):
        texte = "'" + texte   # never read as a formula
    return f'<table:table-cell office:value-type="string"><text:p>{escape(texte)}</text:p></table:table-cell>'


def _table_resume(lignes):
    rangs = "".join("<table:table-row>" + "".join(_cellule(v) for v in l) + "</table:table-row>" for l in lignes)
    return f'<table:table table:name="résumé">{rangs}</table:table>'.encode("utf-8")


class _Flux:
    def __init__(self, brut):
        self.brut, self.reste = brut, b""


def _chercher_tampon(flux, motif, sortie=None):
    tampon = flux.reste
    flux.reste = b""
    garde = len(motif) - 1
    avant = []
    while True:
        i = tampon.find(motif)
        if i >= 0:
            (sortie.write if sortie is not None else avant.append)(tampon[:i])
            flux.reste = tampon[i + len(motif):]
            return b"".join(avant) if sortie is None else True
        coupe = max(0, len(tampon) - garde)
        (sortie.write if sortie is not None else avant.append)(tampon[:coupe])
        tampon = tampon[coupe:]
        bloc = flux.brut.read(BLOC)
        if not bloc:
            return None
        tampon += bloc


def assembler_classeur(feuilles, resume, chemin):
    """``chemin``: the summary sheet, then the first sheet of each workbook
    in ``feuilles`` [(sheet name, .ods path)], named as given."""
    provisoire = Path(chemin).with_name(f".{Path(chemin).name}.tmp")
    modele = feuilles[0][1] if feuilles else None
    # Deflated as the run's own files are: stored, 30 runs of 42,000 rows
    # made 210 MB.
    try:
        with zipfile.ZipFile(provisoire, "w", zipfile.ZIP_DEFLATED, compresslevel=ods.NIVEAU) as z:
            if modele is None:
                _classeur_vide(z, resume)
            else:
                with zipfile.ZipFile(modele) as source:
                    # The type first and stored, as readers of the format expect.
                    z.writestr(zipfile.ZipInfo("mimetype"), source.read("mimetype"),
                               compress_type=zipfile.ZIP_STORED)
                    for nom in source.namelist():
                        if nom not in ("mimetype", "content.xml"):
                            z.writestr(nom, source.read(nom))
                    with source.open("content.xml") as brut:
                        flux = _Flux(brut)
                        debut = _chercher_tampon(flux, b"<office:spreadsheet>")
                if debut is None:
                    raise ValueError(f"{modele} : classeur illisible (pas de feuille)")
                with z.open("content.xml", "w", force_zip64=True) as sortie:
                    sortie.write(debut + b"<office:spreadsheet>")
                    sortie.write(_table_resume(resume))
                    for titre, classeur in feuilles:
                        _copier_premiere_table(classeur, titre, sortie)
                    sortie.write(b"</office:spreadsheet></office:body></office:document-content>")
    except BaseException:
        # No half-written workbook left beside the folder.
        provisoire.unlink(missing_ok=True)
        raise
    os.replace(provisoire, chemin)
    return chemin


def _copier_premiere_table(ods, titre, sortie):
    with zipfile.ZipFile(ods) as source, source.open("content.xml") as brut:
        flux = _Flux(brut)
        if _chercher_tampon(flux, b"<table:table ") is None:
            raise ValueError(f"{ods} : pas de feuille")
        # The start tag: its name replaced by the bench's.
        balise = _chercher_tampon(flux, b">")
        if balise is None:
            raise ValueError(f"{ods} : feuille illisible")
        attributs = [a for a in _attributs(balise) if not a.startswith(b"table:name=")]
        sortie.write(b"<table:table table:name=" + quoteattr(titre).encode("utf-8") + b" "
                     + b" ".join(attributs) + b">")
        if _chercher_tampon(flux, b"</table:table>", sortie) is None:
            raise ValueError(f"{ods} : feuille tronquée")
        sortie.write(b"</table:table>")


def _attributs(balise):
    """The attributes of a start tag's inside, as bytes `name="value"`."""
    sortie, i = [], 0
    balise = balise.strip().rstrip(b"/")
    while i < len(balise):
        egal = balise.find(b"=", i)
        if egal < 0:
            break
        guillemet = balise[egal + 1:egal + 2]
        fin = balise.find(guillemet, egal + 2)
        sortie.append(balise[i:fin + 1].strip())
        i = fin + 1
    return [a for a in sortie if a]


def _classeur_vide(z, resume):
    """No bench measured anything: the summary alone, in the smallest ODS."""
    ods.ecrire_membres(z)
    z.writestr("content.xml", b'<?xml version="1.0" encoding="UTF-8"?><office:document-content '
               b'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               b'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               b'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
               b"<office:body><office:spreadsheet>" + _table_resume(resume)
               + b"</office:spreadsheet></office:body></office:document-content>")


def principal(arguments=None):
    """python3 -m travonel.classe.ramassage SALLE DESTINATION: the teacher's
    server runs the gathering in a process of its own, so that writing the
    spreadsheets never holds up the live page; the result on stdout."""
    import sys

    arguments = sys.argv[1:] if arguments is None else arguments
    if len(arguments) != 2:
        print("usage : python3 -m travonel.classe.ramassage DOSSIER_SALLE DESTINATION", file=sys.stderr)
        return 2
    try:
        resultat = ramasser(arguments[0], arguments[1])
    except (OSError, ValueError, ImportError) as e:
        print(f"ramassage impossible : {e}", file=sys.stderr)
        return 1
    except Exception as e:   # the page gets a French line, whatever went wrong
        print(f"ramassage impossible : erreur interne ({type(e).__name__})", file=sys.stderr)
        return 1
    print(json.dumps(resultat, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    raise SystemExit(principal())
