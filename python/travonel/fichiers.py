"""Les séries en fichiers : CSV (les deux usages), JSON Lines, classeur ODS.

``ouvrir(chemin)`` relit ce que ``travonel_acquisition`` ou
``Serie.enregistrer`` ont écrit ; le format vient de l'extension :
``.jsonl``/``.json``, ``.ods``, et du CSV pour tout autre nom. Un CSV à
point-virgule est lu avec la virgule décimale (tableur réglé en français),
un CSV à virgule avec le point décimal.

Le classeur ODS passe par odfpy (paquet Debian python3-odf).
"""

import csv
import json
import math
import os
import re
from pathlib import Path

from .serie import Serie, _texte_nombre, convertir

__all__ = ["ouvrir", "enregistrer"]

FEUILLE_MESURES = "mesures"
LIGNES_MAX = 2_000_000
FEUILLE_META = "métadonnées"
_TITRE = re.compile(r"^(.*?)\s*\(([^()]*)\)\s*$")
_ENTREE = re.compile(r"^(ead|ea|eb)\d+$")


def _odf():
    try:
        from odf import opendocument, table, teletype, text
    except ImportError:
        raise ImportError("les classeurs .ods demandent odfpy (paquet Debian python3-odf)") from None
    return opendocument, table, text, teletype


def _sorte(chemin):
    suffixe = Path(chemin).suffix.lower()
    return {".jsonl": "jsonl", ".json": "jsonl", ".ods": "ods"}.get(suffixe, "csv")


def enregistrer(serie, chemin, virgule=False):
    """Écrit ``serie`` dans ``chemin`` au format de son extension ; rend le
    chemin."""
    sorte = _sorte(chemin)
    if sorte == "jsonl":
        _ecrire_jsonl(serie, chemin)
    elif sorte == "ods":
        _ecrire_ods(serie, chemin)
    else:
        _ecrire_csv(serie, chemin, virgule)
    return chemin


def ouvrir(chemin):
    """La ``Serie`` enregistrée dans ``chemin`` (CSV, JSON Lines ou ODS).

    Un fichier sans nom d'essai prend le nom du fichier (``essai_1`` pour
    ``essai_1.csv``) : c'est ce qui le nomme dans un tracé superposé.
    """
    sorte = _sorte(chemin)
    if sorte == "jsonl":
        serie = Serie.depuis_json(chemin)
    elif sorte == "ods":
        serie = _lire_ods(chemin)
    else:
        serie = _lire_csv(chemin)
    serie.meta.setdefault("nom", Path(chemin).stem)
    return serie


def _valeur(v):
    """A cell's number as Python's own: int, float, or None for a missing one."""
    if hasattr(v, "item"):
        v = v.item()
    if isinstance(v, float) and not math.isfinite(v):
        return None
    return v


def _ecrire_csv(serie, chemin, virgule):
    colonnes = list(serie.colonnes.values())
    with open(chemin, "w", encoding="utf-8", newline="") as f:
        ecrivain = csv.writer(f, delimiter=";" if virgule else ",", lineterminator="\n")
        ecrivain.writerow(serie.titres())
        for i, t in enumerate(serie.temps):
            temps = f"{float(t):.6f}"
            ecrivain.writerow(
                [temps.replace(".", ",") if virgule else temps]
                + [_texte_nombre(c[i].item() if hasattr(c[i], "item") else c[i], virgule) for c in colonnes]
            )


def _entete(serie):
    entete = dict(serie.meta)
    entete["colonnes"] = serie.descriptions()
    entete["periode"] = serie.periode
    if serie.bilan:
        entete["bilan"] = serie.bilan
    return entete


def _ecrire_jsonl(serie, chemin):
    colonnes = list(serie.colonnes.values())
    with open(chemin, "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(_entete(serie), ensure_ascii=False, default=str) + "\n")
        for i, t in enumerate(serie.temps):
            ligne = {"temps": float(t), "valeurs": [_valeur(c[i]) for c in colonnes]}
            f.write(json.dumps(ligne, ensure_ascii=False) + "\n")


def _cellule(table, text, valeur):
    if valeur is None:
        return table.TableCell()
    if isinstance(valeur, (int, float)) and not isinstance(valeur, bool):
        cellule = table.TableCell(valuetype="float", value=repr(valeur))
        cellule.addElement(text.P(text=_texte_nombre(valeur, False)))
        return cellule
    cellule = table.TableCell(valuetype="string")
    cellule.addElement(text.P(text=str(valeur)))
    return cellule


def _ligne(table, text, valeurs):
    rangee = table.TableRow()
    for v in valeurs:
        rangee.addElement(_cellule(table, text, v))
    return rangee


def _lisible(v):
    """A metadata value for a reader: numbers and texts as they are, the
    rest as JSON text."""
    if v is None or isinstance(v, bool) or isinstance(v, (list, dict)):
        return json.dumps(v, ensure_ascii=False, default=str)
    return v


def _ecrire_ods(serie, chemin):
    opendocument, table, text, _ = _odf()
    document = opendocument.OpenDocumentSpreadsheet()
    mesures = table.Table(name=FEUILLE_MESURES)
    colonnes = list(serie.colonnes.values())
    mesures.addElement(_ligne(table, text, serie.titres()))
    for i, t in enumerate(serie.temps):
        mesures.addElement(_ligne(table, text, [float(t)] + [_valeur(c[i]) for c in colonnes]))
    document.spreadsheet.addElement(mesures)

    # Key, value for a reader, and the exact value as JSON for ouvrir().
    meta = table.Table(name=FEUILLE_META)
    meta.addElement(_ligne(table, text, ["clé", "valeur", "JSON"]))
    for cle, v in _entete(serie).items():
        if cle == "colonnes":
            continue
        meta.addElement(_ligne(table, text, [cle, _lisible(v), json.dumps(v, ensure_ascii=False, default=str)]))
    descriptions = serie.descriptions()
    meta.addElement(_ligne(table, text, ["colonnes", "", json.dumps(descriptions, ensure_ascii=False)]))
    meta.addElement(_ligne(table, text, []))
    champs = ["nom", "entree", "unite", "connecteur", "capteur", "formule"]
    meta.addElement(_ligne(table, text, ["colonne", "entrée", "unité", "connecteur", "capteur", "formule"]))
    for d in descriptions:
        meta.addElement(_ligne(table, text, [d.get(c) for c in champs]))
    document.spreadsheet.addElement(meta)
    document.save(os.fspath(chemin))


def _cellules_ods(rangee, table, teletype, largeur=None):
    """A row's values: floats for number cells, texts, None for empty ones;
    repeated cells expanded, trailing empty ones dropped."""
    valeurs = []
    for cellule in rangee.childNodes:
        if cellule.qname[1] not in ("table-cell", "covered-table-cell"):
            continue
        repetition = int(cellule.getAttribute("numbercolumnsrepeated") or 1)
        sorte = cellule.getAttribute("valuetype")
        if sorte in ("float", "percentage", "currency"):
            v = float(cellule.getAttribute("value"))
        else:
            v = teletype.extractText(cellule) or None
        if v is None and largeur is None and repetition > 1:
            repetition = 1  # the spreadsheet's endless empty tail
        valeurs.extend([v] * min(repetition, 10000))
        if largeur is not None and len(valeurs) >= largeur:
            break
    while valeurs and valeurs[-1] is None:
        valeurs.pop()
    return valeurs[:largeur] if largeur is not None else valeurs


def _lire_ods(chemin):
    opendocument, table, _, teletype = _odf()
    try:
        document = opendocument.load(os.fspath(chemin))
    except Exception as e:  # odfpy raises zipfile and xml errors alike
        raise ValueError(f"{chemin} : classeur ODS illisible ({e})") from None
    feuilles = document.spreadsheet.getElementsByType(table.Table)
    if not feuilles:
        raise ValueError(f"{chemin} : classeur sans feuille")
    mesures = next((f for f in feuilles if f.getAttribute("name") == FEUILLE_MESURES), feuilles[0])
    meta = {}
    for feuille in feuilles:
        if feuille.getAttribute("name") != FEUILLE_META:
            continue
        for rangee in feuille.getElementsByType(table.TableRow)[1:]:
            cellules = _cellules_ods(rangee, table, teletype)
            if not cellules:
                break  # the readable table of columns follows
            if len(cellules) >= 3 and isinstance(cellules[0], str) and isinstance(cellules[2], str):
                try:
                    meta[cellules[0]] = json.loads(cellules[2])
                except ValueError:
                    meta[cellules[0]] = cellules[1]
    rangees = []
    for rangee in mesures.getElementsByType(table.TableRow):
        repetition = int(rangee.getAttribute("numberrowsrepeated") or 1)
        cellules = _cellules_ods(rangee, table, teletype)
        if not cellules:
            continue
        if len(rangees) + repetition > LIGNES_MAX:
            # A few bytes of XML may repeat a row without end.
            raise ValueError(f"{chemin} : plus de {LIGNES_MAX} lignes, un classeur trop grand pour une série")
        rangees.extend([cellules] * repetition)
    if not rangees:
        raise ValueError(f"{chemin} : feuille « {mesures.getAttribute('name')} » vide")
    titres = [str(c) if c is not None else "" for c in rangees[0]]
    return _serie(chemin, titres, rangees[1:], meta, lambda v, *_: v)


def _lire_csv(chemin):
    with open(chemin, encoding="utf-8-sig", newline="") as f:
        texte = f.read()
    premiere = texte.split("\n", 1)[0]
    separateur = ";" if ";" in premiere else ","
    lignes = [l for l in csv.reader(texte.splitlines(), delimiter=separateur) if any(c.strip() for c in l)]
    if not lignes:
        raise ValueError(f"{chemin} : fichier vide")
    virgule = separateur == ";"

    def nombre(champ, numero, titre):
        champ = champ.strip()
        if not champ:
            return None
        if re.fullmatch(r"[-+]?\d+", champ):
            return int(champ)
        try:
            return float(champ.replace(",", ".") if virgule else champ)
        except ValueError:
            raise ValueError(f"{chemin}, ligne {numero}, colonne « {titre} » : "
                             f"« {champ} » n'est pas un nombre") from None

    return _serie(chemin, lignes[0], lignes[1:], {}, nombre)


def _serie(chemin, titres, rangees, meta, nombre):
    """A series from a table whose first column is the time."""
    if not titres or not str(titres[0]).strip().startswith("temps"):
        raise ValueError(f"{chemin} : la première colonne doit être le temps (« temps (s) »), "
                         f"pas « {titres[0] if titres else ''} »")
    largeur = len(titres)
    colonnes = meta.get("colonnes")
    if not (isinstance(colonnes, list) and len(colonnes) == largeur - 1
            and all(isinstance(c, dict) and "entree" in c for c in colonnes)):
        colonnes = []
        for titre in titres[1:]:
            m = _TITRE.match(titre)
            nom, unite = (m.group(1), m.group(2)) if m else (titre.strip(), "")
            colonnes.append({"entree": nom if _ENTREE.match(nom) else "", "nom": nom, "unite": unite})
    lignes = []
    for numero, rangee in enumerate(rangees, 2):
        rangee = list(rangee) + [None] * (largeur - len(rangee))
        if len(rangee) > largeur and any(v not in (None, "") for v in rangee[largeur:]):
            raise ValueError(f"{chemin}, ligne {numero} : plus de valeurs ({len(rangee)}) que de titres ({largeur})")
        valeurs = [nombre(v, numero, t) if isinstance(v, str) else v for v, t in zip(rangee, titres)]
        for v, t in zip(valeurs, titres):
            if v is not None and not isinstance(v, (int, float)):
                raise ValueError(f"{chemin}, ligne {numero}, colonne « {t} » : « {v} » n'est pas un nombre")
        if valeurs[0] is None:
            raise ValueError(f"{chemin}, ligne {numero} : pas de temps")
        lignes.append((valeurs[0], valeurs[1:largeur]))
    # Raw values and states come back as integers, whatever the cells held.
    entieres = [c["entree"].startswith(("ea", "eb")) and not c["entree"].startswith("ead")
                and not c.get("unite") and not c.get("formule")
                and all(v is None or float(v).is_integer() for _, l in lignes for v in [l[i]])
                for i, c in enumerate(colonnes)]
    lignes = [(t, [int(v) if e and v is not None else v for v, e in zip(l, entieres)]) for t, l in lignes]
    lignes = [convertir(colonnes, l) for l in lignes]
    periode = meta.get("periode") if "periode" in meta else _periode(lignes)
    return Serie(colonnes, lignes, periode, meta.get("bilan") or "", meta={**meta, "periode": periode})


def _periode(lignes):
    """The period read from the times: their median step to three
    significant digits, as a period is chosen (the times carry the scans'
    jitter)."""
    if len(lignes) < 2:
        return None
    pas = sorted(b[0] - a[0] for a, b in zip(lignes, lignes[1:]))
    median = pas[len(pas) // 2]
    return float(f"{median:.3g}") if median > 0 else None
