"""Les séries en fichiers : CSV (les deux usages), JSON Lines, classeur ODS.

``ouvrir(chemin)`` relit ce que ``travonel_acquisition`` ou
``Serie.enregistrer`` ont écrit, et ce qu'un tableur a enregistré ; le
format vient de l'extension : ``.jsonl``/``.json``, ``.ods``, et du CSV pour
tout autre nom. Un CSV à point-virgule est lu avec la virgule décimale
(tableur réglé en français), un CSV à virgule avec le point décimal ; il
peut être en UTF-8, en UTF-16 (avec sa marque d'ordre) ou en Windows-1252,
ce qu'enregistre un tableur français.

Tout fichier qu'on ne peut pas lire lève ``FichierIllisible`` (un
``ValueError``), ou ``FichierInaccessible`` (aussi un ``OSError``) quand on
ne peut pas l'ouvrir, avec la raison en français. Un fichier ne peut pas
dépasser les bornes d'une série (lignes, colonnes, cellules, octets
décompressés) : elles sont vérifiées pendant la lecture, dont le temps ne
croît qu'avec la taille du fichier.

Le classeur ODS est lu et écrit au fil de l'eau (``travonel.ods``).
"""

import codecs
import csv
import errno
import itertools
import json
import math
import os
import re
from array import array
from pathlib import Path

from . import ods
from .fiche import FicheIllisible, lire_fiche
from .table_lue import TableLue
from .flux_enregistreur import BILAN, VEILLE, description_valide, genre_objet, lire_bilan, \
    lire_entete, lire_json, lire_mesure
from .serie import Serie, numpy_ou_rien, texte_nombre, lu_comme_formule

__all__ = ["ouvrir", "enregistrer", "FichierIllisible", "FichierInaccessible", "cellule_texte", "valeur_json", "rangee_json"]

FEUILLE_MESURES = "mesures"
FEUILLE_META = "métadonnées"
LIGNES_MAX = ods.LIGNES_MAX
COLONNES_MAX = ods.COLONNES_MAX
CELLULES_MAX = ods.CELLULES_MAX
OCTETS_MAX = ods.OCTETS_MAX
# A JSON line: the header carries the metadata; a scan is far shorter.
LIGNE_JSON_MAX = 16 << 20
LIGNE_CSV_MAX = 1 << 20
_TITRE = re.compile(r"^(.*?)\s*\(([^()]*)\)\s*$")
# Other tools write the unit in brackets (« U_C [V] ») or after a slash
# (« t/s », the quotient of a quantity by its unit).
_CROCHETS = re.compile(r"^(.*?)\s*\[([^\[\]]*)\]\s*$")
_BARRE = re.compile(r"^([^/]*?)\s*/\s*(\S.*)$")
# A first column in one of these units is the time, turned into seconds.
UNITES_TEMPS = {"s": 1.0, "ms": 1e-3, "µs": 1e-6, "us": 1e-6, "min": 60.0, "h": 3600.0}
_NOMS_TEMPS = ("t", "temps", "time", "tps", "chrono")
_NON_IDENTIFIANT = re.compile(r"\W+")
_ENTREE = re.compile(r"^(ead|ea|eb)\d+$")
_ENTIER = re.compile(r"[-+]?\d+")
_PAQUET = 4096
_ENTIER_MAX = 1 << 63


class FichierIllisible(ValueError):
    """Un fichier que ``ouvrir`` ne peut pas lire : le message dit pourquoi,
    en français, et où."""


class FichierInaccessible(FichierIllisible, OSError):
    """Un fichier qu'on ne peut pas ouvrir (absent, interdit, un dossier) ;
    ``errno`` est celui du système."""

    def __init__(self, message, numero=None):
        super().__init__(message)
        self.errno = numero

    def __str__(self):
        return str(self.args[0])

    def __reduce__(self):
        return (type(self), (self.args[0], self.errno))


_RAISONS = {errno.ENOENT: "fichier introuvable", errno.EACCES: "lecture interdite (droits du fichier)",
            errno.EPERM: "lecture interdite", errno.EISDIR: "c'est un dossier, pas un fichier",
            errno.ENOTDIR: "un élément du chemin n'est pas un dossier", errno.ELOOP: "trop de liens symboliques",
            errno.ENAMETOOLONG: "nom trop long", errno.EIO: "erreur de lecture du disque"}


def raison_systeme(e):
    """Why the system refused a file, in French (an OSError's errno)."""
    return _RAISONS.get(e.errno, f"erreur du système n° {e.errno}" if e.errno else "illisible")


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
    ``essai_1.csv``) : c'est ce qui le nomme dans un tracé superposé. Lève
    ``FichierIllisible`` (un ``ValueError``) pour un fichier qui n'est pas
    une série, ``FichierInaccessible`` pour un fichier qu'on ne peut pas
    ouvrir.
    """
    sorte = _sorte(chemin)
    try:
        if sorte == "jsonl":
            serie = _avec_fiche(chemin, _lire_jsonl(chemin))
        elif sorte == "ods":
            serie = _lire_ods(chemin)
        else:
            serie = _lire_csv(chemin)
    except FichierIllisible:
        raise
    except OSError as e:
        raison = raison_systeme(e)
        raise FichierInaccessible(f"{chemin} : {raison}", e.errno) from None
    except (ValueError, RecursionError) as e:
        raise FichierIllisible(f"{chemin} : {e}") from None
    except OverflowError:
        raise FichierIllisible(f"{chemin} : un nombre au-delà de ce qu'un réel peut tenir") from None
    serie.meta.setdefault("nom", Path(chemin).stem)
    _reprendre_constantes(serie)
    return serie


def _reprendre_constantes(serie):
    """The constants a file kept (or a lab run's exploitation), given back
    to the series; one that no longer fits (a column of that name) is left
    in the metadata only."""
    exploitation = serie.meta.get("exploitation")
    liste = serie.meta.get("constantes")
    if not isinstance(liste, list) and isinstance(exploitation, dict):
        liste = exploitation.get("constantes")
    for c in liste if isinstance(liste, list) else []:
        try:
            serie.definir_constante(c["nom"], {"valeur": c["valeur"], "unite": c.get("unite") or ""})
        except (ValueError, KeyError, TypeError, AttributeError):
            continue


def valeur_json(v):
    """A series' value as a JSON line holds it: int, float, or None for a
    missing one."""
    if hasattr(v, "item"):
        v = v.item()
    if isinstance(v, float) and not math.isfinite(v):
        return None
    return v


def rangee_json(t, avant, douteuse, valeurs):
    """A row as the recorder writes it: its time, its bound when it has
    one (and whether it is doubtful), its values."""
    rangee = {"temps": float(t)}
    if avant is not None and math.isfinite(avant):
        rangee["avant"] = float(avant)
        if douteuse:
            rangee["douteuse"] = True
    rangee["valeurs"] = [valeur_json(v) for v in valeurs]
    return rangee


def cellule_texte(texte):
    """``texte`` pour une cellule de CSV : précédé d'une apostrophe quand un
    tableur le lirait comme une formule (« =1+1 » devient « '=1+1 »), tel
    quel sinon. ``ouvrir`` ôte cette apostrophe."""
    return "'" + texte if lu_comme_formule(texte) else texte


def _paquets(serie):
    """The series' rows, a few thousand at a time, as Python numbers:
    (times, [column values...]) per chunk."""
    temps = serie.temps
    colonnes = list(serie.colonnes.values())
    for debut in range(0, len(temps), _PAQUET):
        fin = debut + _PAQUET
        morceaux = [temps[debut:fin]] + [c[debut:fin] for c in colonnes]
        yield [m.tolist() if hasattr(m, "tolist") else list(m) for m in morceaux]


def _bornee(serie):
    """Whether some row of the series carries the bound of its sampling."""
    avant = getattr(serie, "avant", ())
    return any(a == a for a in avant)


def _ecrire_csv(serie, chemin, virgule):
    # A series the recorder bounded keeps its bound, in the recorder's two
    # last columns; one without (imported, older) writes none.
    bornee = _bornee(serie)
    with open(chemin, "w", encoding="utf-8", newline="") as f:
        ecrivain = csv.writer(f, delimiter=";" if virgule else ",", lineterminator="\n")
        ecrivain.writerow([cellule_texte(t) for t in serie.titres()] + (list(TITRES_BORNE) if bornee else []))
        for debut, (temps, *colonnes) in zip(range(0, len(serie.temps), _PAQUET), _paquets(serie)):
            textes = [[f"{float(t):.6f}" for t in temps]]
            textes += [[texte_nombre(v, virgule) for v in c] for c in colonnes]
            if bornee:
                fin = debut + len(temps)
                textes.append(["" if a != a else f"{float(a):.6f}" for a in serie.avant[debut:fin]])
                textes.append(["" if a != a else "1" if d else "0"
                               for a, d in zip(serie.avant[debut:fin], serie.douteuses[debut:fin])])
            if virgule:
                textes[0] = [t.replace(".", ",") for t in textes[0]]
                if bornee:
                    textes[-2] = [t.replace(".", ",") for t in textes[-2]]
            ecrivain.writerows(zip(*textes))


def _entete(serie):
    entete = dict(serie.meta)
    entete["colonnes"] = serie.descriptions()
    entete["periode"] = serie.periode
    if serie.bilan:
        entete["bilan"] = serie.bilan
    if getattr(serie, "constantes", None):
        entete["constantes"] = [{"nom": n, "valeur": g.valeur, "unite": g.unite} for n, g in serie.constantes.items()]
    else:
        entete.pop("constantes", None)
    return entete


def _ecrire_jsonl(serie, chemin):
    with open(chemin, "w", encoding="utf-8", newline="\n") as f:
        f.write(json.dumps(_entete(serie), ensure_ascii=False, default=str) + "\n")
        avant, douteuses = getattr(serie, "avant", ()), getattr(serie, "douteuses", ())
        bornee = _bornee(serie)
        k = 0
        for temps, *colonnes in _paquets(serie):
            for t, *valeurs in zip(temps, *colonnes):
                ligne = rangee_json(t, avant[k] if bornee else None, bornee and douteuses[k], valeurs)
                f.write(json.dumps(ligne, ensure_ascii=False) + "\n")
                k += 1


def _lisible(v):
    """A metadata value for a reader: numbers and texts as they are, the
    rest as JSON text."""
    if v is None or isinstance(v, bool) or isinstance(v, (list, dict)):
        return json.dumps(v, ensure_ascii=False, default=str)
    return v


def _rangees_mesures(serie):
    yield serie.titres()
    for temps, *colonnes in _paquets(serie):
        yield from zip(temps, *colonnes)


def _rangees_meta(serie):
    # Key, value for a reader, and the exact value as JSON for ouvrir().
    yield ["clé", "valeur", "JSON"]
    for cle, v in _entete(serie).items():
        if cle == "colonnes":
            continue
        yield [cle, _lisible(v), json.dumps(v, ensure_ascii=False, default=str)]
    descriptions = serie.descriptions()
    yield ["colonnes", "", json.dumps(descriptions, ensure_ascii=False)]
    yield []
    champs = ["nom", "entree", "unite", "connecteur", "capteur", "formule"]
    yield ["colonne", "entrée", "unité", "connecteur", "capteur", "formule"]
    for d in descriptions:
        yield [d.get(c) for c in champs]


def _ecrire_ods(serie, chemin):
    # A text cell of an ODS sheet is never a formula: names stay as they are.
    ods.ecrire(os.fspath(chemin), [(FEUILLE_MESURES, _rangees_mesures(serie)),
                                   (FEUILLE_META, _rangees_meta(serie))])


def _lire_ods(chemin):
    # The measures' sheet is the one of that name, else the first: the first
    # is read by columns until one of that name comes, which then replaces it.
    choisie = None

    def recueil(nom, numero):
        nonlocal choisie
        if nom == FEUILLE_META and numero > 0:
            return []
        if numero == 0 or (nom == FEUILLE_MESURES and choisie[0] != FEUILLE_MESURES):
            if choisie is not None and isinstance(choisie[1], TableLue):
                choisie[1].vider()
            choisie = (nom, TableLue() if nom != FEUILLE_META else [])
            return choisie[1]
        return None

    feuilles = ods.lire(os.fspath(chemin), recueil)
    if not feuilles:
        raise FichierIllisible(f"{chemin} : classeur sans feuille")
    nom, table = choisie
    meta = {}
    for feuille, lignes in feuilles:
        if feuille != FEUILLE_META or not isinstance(lignes, list):
            continue
        for cellules in lignes[1:]:
            if not cellules:
                break  # the readable table of columns follows
            if len(cellules) >= 3 and isinstance(cellules[0], str) and isinstance(cellules[2], str):
                try:
                    meta[cellules[0]] = json.loads(cellules[2])
                except (ValueError, RecursionError):
                    meta[cellules[0]] = cellules[1]
    del feuilles
    if isinstance(table, list):
        # A lone sheet of metadata, read as data too.
        rangees, table = table, TableLue()
        for rangee in rangees:
            table.append(rangee)
    if table.titres is None:
        raise FichierIllisible(f"{chemin} : feuille « {nom} » vide")
    # A first row of numbers is no header: kept as numbers, it is data.
    table.titres = [c if _est_nombre(c) else str(c) if c is not None else "" for c in table.titres]
    return _serie(chemin, table, meta, None)


def _est_nombre(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def _encodage(debut):
    """The text's encoding from its first bytes: a byte-order mark, or
    UTF-16 without one (every other byte nul), else None (UTF-8, or
    Windows-1252 if it is not)."""
    if debut.startswith(codecs.BOM_UTF8):
        return "utf-8-sig"
    if debut.startswith((codecs.BOM_UTF16_LE, codecs.BOM_UTF16_BE)):
        return "utf-16"
    if len(debut) >= 4 and debut[1] == 0 and debut[3] == 0 and debut[0] and debut[2]:
        return "utf-16-le"
    if len(debut) >= 4 and debut[0] == 0 and debut[2] == 0 and debut[1] and debut[3]:
        return "utf-16-be"
    return None


def _lire_csv(chemin):
    with open(chemin, "rb") as brut:
        taille = os.fstat(brut.fileno()).st_size
        if taille > OCTETS_MAX:
            raise FichierIllisible(f"{chemin} : {taille} octets, plus que les {OCTETS_MAX} d'une série")
        encodage = _encodage(brut.read(4))
    for essai in ([encodage] if encodage else ["utf-8", "cp1252"]):
        try:
            with open(chemin, encoding=essai, newline="") as texte:
                return _lire_texte_csv(chemin, texte)
        except UnicodeDecodeError:
            # Not UTF-8: Windows-1252 is what a French spreadsheet saves.
            if essai == "utf-8":
                continue
            raise FichierIllisible(f"{chemin} : texte illisible en {_NOMS_ENCODAGES.get(essai, essai)} : "
                                   "enregistrez-le en UTF-8") from None
    raise AssertionError("unreachable")


_NOMS_ENCODAGES = {"cp1252": "UTF-8 comme en Windows-1252", "utf-16": "UTF-16", "utf-16-le": "UTF-16",
                   "utf-16-be": "UTF-16", "utf-8-sig": "UTF-8"}


def _lignes_bornees(chemin, texte):
    """The text's lines, each at most LIGNE_CSV_MAX characters: a line of a
    million fields is refused before the CSV reader splits it."""
    for numero in itertools.count(1):
        ligne = texte.readline(LIGNE_CSV_MAX + 1)
        if not ligne:
            return
        if len(ligne) > LIGNE_CSV_MAX:
            raise FichierIllisible(f"{chemin}, ligne {numero} : plus de {LIGNE_CSV_MAX} caractères, "
                                   f"plus qu'une rangée de {COLONNES_MAX} colonnes")
        yield ligne


def _lire_texte_csv(chemin, texte):
    lignes = _lignes_bornees(chemin, texte)
    premiere = next(lignes, "")
    # Tab-separated text (a copy from a spreadsheet) takes either decimal mark.
    separateur = ";" if ";" in premiere else "\t" if "\t" in premiere else ","
    virgule = separateur != ","
    lecteur = csv.reader(itertools.chain([premiere], lignes), delimiter=separateur, strict=True)
    table, cellules = TableLue(), 0
    try:
        for rangee in lecteur:
            if not any(c.strip() for c in rangee):
                continue
            if len(rangee) > COLONNES_MAX:
                raise FichierIllisible(f"{chemin}, ligne {lecteur.line_num} : {len(rangee)} colonnes, plus que "
                                       f"les {COLONNES_MAX} d'une série")
            if table.titres is not None:
                cellules += len(rangee)
                if len(table) >= LIGNES_MAX or cellules > CELLULES_MAX:
                    raise FichierIllisible(f"{chemin} : plus de {min(LIGNES_MAX, len(table))} lignes ou de "
                                           f"{CELLULES_MAX} valeurs, un fichier trop grand pour une série")
            table.append(rangee)
    except csv.Error as e:
        raise FichierIllisible(f"{chemin}, ligne {lecteur.line_num} : {_raison_csv(str(e))}") from None
    if table.titres is None:
        raise FichierIllisible(f"{chemin} : fichier vide")
    # What this package's writer put before a name a spreadsheet would take
    # for a formula goes away.
    table.titres = [t[1:] if t.startswith("'") and lu_comme_formule(t[1:]) else t for t in table.titres]
    return _serie(chemin, table, {}, virgule)


def _raison_csv(message):
    if "NUL" in message:
        return "caractère nul (octet 0) : ce n'est pas un fichier texte"
    if "field limit" in message:
        return f"champ de plus de {csv.field_size_limit()} caractères"
    if "end of data" in message:
        return "guillemet ouvert jamais fermé"
    return "guillemet mal placé (un champ entre guillemets doit être suivi du séparateur)"


def _lire_jsonl(chemin):
    entete, temps, colonnes_valeurs, meta, bilan_programme = None, [], None, None, None
    avant, douteuses = array("d"), []
    with open(chemin, "rb") as f:
        for n in itertools.count(1):
            ligne = f.readline(LIGNE_JSON_MAX + 1)
            if not ligne:
                break
            if len(ligne) > LIGNE_JSON_MAX:
                raise FichierIllisible(f"{chemin}, ligne {n} : plus de {LIGNE_JSON_MAX} octets")
            if not ligne.strip():
                continue
            objet = lire_json(ligne, n)
            # The recorder's standby readings are no rows; its summary is the
            # run's, kept with it.
            genre = genre_objet(objet, meta)
            if genre == VEILLE:
                continue
            if genre == BILAN:
                bilan_programme = lire_bilan(objet, n)
                continue
            if entete is None:
                colonnes, periode = lire_entete(objet)
                if len(colonnes) > COLONNES_MAX:
                    raise FichierIllisible(f"{chemin} : {len(colonnes)} colonnes, plus que les {COLONNES_MAX} "
                                           "d'une série")
                entete, meta = (colonnes, periode), objet
                colonnes_valeurs = [[] for _ in colonnes]
                continue
            mesure = lire_mesure(objet, len(entete[0]), n)
            t, valeurs = mesure
            if len(temps) >= LIGNES_MAX or len(temps) * (len(valeurs) + 1) > CELLULES_MAX:
                raise FichierIllisible(f"{chemin} : plus de {len(temps)} lignes, un fichier trop grand "
                                       "pour une série")
            temps.append(float(t))
            avant.append(math.nan if mesure.avant is None else mesure.avant)
            douteuses.append(mesure.douteuse)
            for liste, v in zip(colonnes_valeurs, valeurs):
                liste.append(v)
    if entete is None:
        raise FichierIllisible(f"{chemin} : série vide : pas même la ligne qui décrit les colonnes")
    colonnes, periode = entete
    bilan = meta.get("bilan") or ""
    if bilan_programme is not None:
        meta = {**meta, "bilan_programme": bilan_programme}
    serie = _depuis_colonnes(chemin, colonnes, temps, colonnes_valeurs, periode, bilan, meta)
    serie._bornes(avant, douteuses)
    return serie


def _avec_fiche(chemin, serie):
    """A run of the lab page (``ID.jsonl`` with its record ``ID.json``
    beside it) as the page shows it: its name, its calculated columns
    computed again, and what the students made of it in
    ``meta["exploitation"]`` (the fits, constants, tangents...)."""
    try:
        fiche = lire_fiche(Path(chemin).with_suffix(".json"))
    except (OSError, FicheIllisible):
        return serie
    if isinstance(fiche.get("nom"), str) and fiche["nom"]:
        serie.meta["nom"] = fiche["nom"]
    exploitation = fiche.get("exploitation")
    serie.meta["exploitation"] = exploitation if isinstance(exploitation, dict) else {}
    if numpy_ou_rien() is not None:
        for calcul in fiche.get("calculees", []):
            # As the page computed them; one that no longer computes is left out, as there.
            try:
                serie.calculer(calcul["nom"], calcul["formule"], calcul.get("unite", ""))
            except (ValueError, KeyError, TypeError, ZeroDivisionError, OverflowError):
                continue
    return serie


def _depuis_colonnes(chemin, colonnes, temps, listes, periode, bilan, meta):
    """The series, each column's values of its type: raw ones as integers
    when they all are, the rest as reals (NaN for a missing value)."""
    finales = []
    for c, liste in zip(colonnes, listes):
        if type(liste) is array:
            # Reals already, NaN where empty.
            finales.append(liste)
            continue
        entiere = (c["entree"].startswith(("ea", "eb")) and not c["entree"].startswith("ead")
                   and not c.get("unite") and not c.get("_echelle")
                   and all(type(v) is int and -_ENTIER_MAX <= v < _ENTIER_MAX for v in liste))
        if not entiere:
            try:
                liste = [math.nan if v is None else float(v) for v in liste]
            except OverflowError:
                raise FichierIllisible(f"{chemin} : un nombre au-delà de ce qu'un réel peut tenir") from None
        finales.append(liste)
    return Serie.depuis_colonnes(colonnes, temps, finales, periode, bilan, meta)


_CONTROLES = re.compile("[\x00-\x1f\x7f]")


def _montrer(texte, limite=80):
    """A text from the file for a message: short, control characters shown
    as escapes."""
    texte = _CONTROLES.sub(lambda m: f"\\x{ord(m.group()):02x}", texte)
    return texte if len(texte) <= limite else texte[:limite] + "…"


def _nombre_csv(champ, virgule):
    """A CSV field as a number: int, float, None when empty; ValueError
    otherwise."""
    champ = champ.strip()
    if not champ:
        return None
    if _ENTIER.fullmatch(champ):
        return int(champ)
    return float(champ.replace(",", ".") if virgule else champ)


def _colonne_de_nombres(chemin, valeurs, titre, virgule, premiere_ligne):
    """One column's cells as numbers (texts read as CSV numbers), with the
    place of the first that is not one."""
    if type(valeurs) is array or all(type(v) is float for v in valeurs):
        return valeurs
    sortie = []
    for numero, v in enumerate(valeurs, premiere_ligne):
        if v is None or type(v) is float:
            sortie.append(v)
            continue
        if isinstance(v, str) and virgule is not None:
            try:
                sortie.append(_nombre_csv(v, virgule))
                continue
            except ValueError:
                pass
        raise FichierIllisible(f"{chemin}, ligne {numero}, colonne « {_montrer(titre)} » : "
                               f"« {_montrer(str(v).strip())} » n'est pas un nombre")
    return sortie


def _serie(chemin, table, meta, virgule):
    """A series from a table whose first column is the abscissa (the time,
    in this package's files). ``virgule``: None for cells already typed (a
    spreadsheet), else the CSV's decimal mark."""
    titres = table.titres
    bornes = _bornes_lues(chemin, table, virgule)
    titres = table.titres
    colonnes = meta.get("colonnes")
    propre = (isinstance(colonnes, list) and len(colonnes) == len(titres) - 1
              and all(description_valide(c) for c in colonnes))
    premiere, facteur, abscisse = 2, 1.0, None
    if not propre and not (titres and isinstance(titres[0], str) and titres[0].strip() == "temps (s)"):
        # Another tool's table: its header read as such tools write it.
        titres, colonnes, premiere, facteur, abscisse = _entetes_etrangers(chemin, titres, table, virgule)
        propre = True
    titres = [str(t) for t in titres]
    largeur = len(titres)
    if largeur > COLONNES_MAX:
        raise FichierIllisible(f"{chemin} : {largeur} colonnes, plus que les {COLONNES_MAX} d'une série")
    if not propre:
        colonnes = []
        for titre in titres[1:]:
            m = _TITRE.match(titre) or _CROCHETS.match(titre)
            # « u [ead1] » is this package's name for the second of two inputs
            # of one name, not a unit.
            nom, unite = (m.group(1), m.group(2)) if m and not _ENTREE.match(m.group(2)) else (titre.strip(), "")
            colonnes.append({"entree": nom if _ENTREE.match(nom) else "", "nom": nom, "unite": unite})
    # Rows were cut to the width of the titles as they came: missing cells
    # empty, extra ones only when empty.
    if table.trop_longue is not None:
        ligne, n = table.trop_longue
        raise FichierIllisible(f"{chemin}, ligne {ligne + premiere} : plus de valeurs ({n}) que de titres "
                               f"({largeur})")
    valeurs = table.colonnes
    for i, titre in enumerate(titres):
        valeurs[i] = _colonne_de_nombres(chemin, valeurs[i], titre, virgule, premiere)
    temps = valeurs[0]
    # An empty cell, or a CSV's blank text.
    vide = table.temps_vide
    if type(temps) is not array and None in temps:
        vide = min(temps.index(None), vide if vide is not None else len(temps))
    if vide is not None:
        quoi = "pas de temps" if abscisse is None else f"pas de valeur de « {_montrer(titres[0])} »"
        raise FichierIllisible(f"{chemin}, ligne {vide + premiere} : {quoi}")
    if facteur != 1.0:
        temps = [t * facteur for t in temps]
    # An infinite or undefined time has no place on an axis (nor in JSON).
    k = _premier_non_fini(temps)
    if k is not None:
        quoi = "temps" if abscisse is None else f"valeur de « {_montrer(titres[0])} »"
        raise FichierIllisible(f"{chemin}, ligne {k + premiere} : {quoi} « {temps[k]} » qui n'est pas un nombre fini")
    if abscisse is not None:
        meta = {**meta, "abscisse": abscisse}
    # Raw values and states come back as integers, whatever the cells held.
    listes = []
    for c, liste in zip(colonnes, valeurs[1:]):
        brute = (c["entree"].startswith(("ea", "eb")) and not c["entree"].startswith("ead")
                 and not c.get("unite") and not c.get("formule"))
        if brute and all(v is None or (-_ENTIER_MAX <= v < _ENTIER_MAX and float(v).is_integer())
                         for v in liste):
            liste = [None if v is None else int(v) for v in liste]
        listes.append(liste)
    periode = meta.get("periode")
    if "periode" not in meta or not (periode is None or (isinstance(periode, (int, float))
                                                          and not isinstance(periode, bool))):
        # A step of another quantity than the time is no period.
        periode = _periode(temps) if abscisse is None else None
    bilan = meta.get("bilan") or ""
    if type(temps) is not array:
        temps = array("d", temps)
    serie = _depuis_colonnes(chemin, colonnes, temps, listes, periode, bilan, {**meta, "periode": periode})
    if bornes is not None:
        serie._bornes(*bornes)
    return serie


# The recorder's two last columns: each row's sampling began at « avant »
# (its bound is [avant, temps]), « douteuse » is 1 when that bound was too
# wide to trust the time. Both empty: a run recorded before rows carried it.
TITRES_BORNE = ("avant (s)", "douteuse")


def _bornes_lues(chemin, table, virgule):
    """The recorder's bound columns taken off the table, as (avant, douteuses)
    (NaN and False where empty), or None when the table has none."""
    titres = table.titres
    if not (len(titres) >= 4 and isinstance(titres[0], str) and titres[0].strip() == "temps (s)"
            and tuple(t.strip() if isinstance(t, str) else t for t in titres[-2:]) == TITRES_BORNE):
        return None
    largeur = len(titres)
    avant = _colonne_de_nombres(chemin, table.colonnes[largeur - 2], titres[-2], virgule, 2)
    drapeaux = _colonne_de_nombres(chemin, table.colonnes[largeur - 1], titres[-1], virgule, 2)
    for numero, d in enumerate(drapeaux, 2):
        if not (d is None or d != d or d in (0, 1)):
            raise FichierIllisible(f"{chemin}, ligne {numero}, colonne « douteuse » : « {d} » n'est ni 0 ni 1")
    del table.colonnes[largeur - 2:]
    table.titres = titres[:largeur - 2]
    return ([math.nan if a is None else float(a) for a in avant], [d == 1 for d in drapeaux])


def _premier_non_fini(valeurs):
    """The place of the first value that is infinite or NaN, or None."""
    np = numpy_ou_rien()
    if np is not None:
        finis = np.isfinite(np.asarray(valeurs, dtype=float))
        return None if finis.all() else int(np.argmin(finis))
    return next((k for k, v in enumerate(valeurs) if not math.isfinite(v)), None)


def _periode(temps):
    """The period read from the times: their median step to three
    significant digits, as a period is chosen (the times carry the scans'
    jitter)."""
    if len(temps) < 2:
        return None
    np = numpy_ou_rien()
    if np is not None:
        pas = np.diff(np.asarray(temps, dtype=float))
        k = len(pas) // 2
        median = float(np.partition(pas, k)[k])
    else:
        pas = sorted(b - a for a, b in zip(temps, temps[1:]))
        median = pas[len(pas) // 2]
    return float(f"{median:.3g}") if median > 0 and math.isfinite(median) else None


def _unite(texte):
    """A unit as written in a header: parentheses or brackets around it
    dropped, powers written as exponents (m/s^2 is m/s²)."""
    u = str(texte).strip()
    if len(u) >= 2 and (u[0], u[-1]) in (("(", ")"), ("[", "]")):
        u = u[1:-1].strip()
    return u.replace("^2", "²").replace("^3", "³").replace("**2", "²")


def titre_et_unite(titre):
    """(nom, unité) d'un titre de colonne tel que l'écrivent les logiciels
    de sciences et les applications de téléphone : « U (V) », « U_C [V] »,
    « t/s » ; (titre, "") sans unité reconnue."""
    texte = str(titre).strip()
    for motif in (_TITRE, _CROCHETS, _BARRE):
        m = motif.match(texte)
        if m and m.group(1).strip() and m.group(2).strip():
            return m.group(1).strip(), _unite(m.group(2))
    return texte, ""


def identifiant(nom, pris=()):
    """``nom`` fait nom de la langue des formules (lettres, chiffres, _ ; pas
    de chiffre en tête ; ni t, ni temps, ni une fonction), distinct de ceux de
    ``pris``."""
    from .formules import CONSTANTES, FONCTIONS
    propre = _NON_IDENTIFIANT.sub("_", str(nom)).strip("_") or "colonne"
    if propre[0].isdigit():
        propre = "c_" + propre
    if propre in FONCTIONS or propre in CONSTANTES or propre in ("t", "temps"):
        propre += "_"
    base, k = propre, 2
    while propre in pris:
        propre, k = f"{base}_{k}", k + 1
    return propre


def _cellule_nombre(v, virgule):
    if _est_nombre(v):
        return True
    if not isinstance(v, str) or not v.strip():
        return False
    try:
        _nombre_csv(v, True if virgule is None else virgule)
        return True
    except ValueError:
        return False


def _est_temps(nom, unite):
    if unite:
        return unite in UNITES_TEMPS
    bas = nom.strip().lower()
    return bas in _NOMS_TEMPS or bas.startswith(("temps", "time"))


def _entetes_etrangers(chemin, titres, table, virgule):
    """Another tool's header: the titles, the columns' descriptions, the
    file's line of the first row of data, the factor that makes the first
    column seconds, and the abscissa's description when it is not the time.

    Forms read: units in the titles (« U (V) », « U_C [V] », « t/s »), a
    second row of units under bare titles, no header at all (a file of
    numbers). Names become names of the formula language; each column keeps
    its title for display."""
    premiere = 2
    if titres and all(_cellule_nombre(c, virgule) for c in titres):
        # Numbers only: no header.
        table.inserer_premiere(list(titres))
        n = len(titres)
        titres = ["x"] + (["y"] if n == 2 else [f"y{i}" for i in range(1, n)])
        noms_unites = [(t, "") for t in titres]
        premiere = 1
    else:
        titres = ["" if t is None else str(t) for t in titres]
        for t in titres:
            if lu_comme_formule(t.strip()) and not _cellule_nombre(t, virgule):
                raise FichierIllisible(f"{chemin} : titre de colonne « {_montrer(t.strip())} » refusé : "
                                       "un tableur le lirait comme une formule")
        noms_unites = [titre_et_unite(t) for t in titres]
        # A row of units under bare titles (« temps;tension » then « s;V »).
        if table.debut and any(not u for _, u in noms_unites):
            suivante = table.debut[0]
            textes = [c for c in suivante if c not in (None, "") and not (isinstance(c, str) and not c.strip())]
            if textes and not any(_cellule_nombre(c, virgule) for c in textes) and len(suivante) <= len(titres):
                table.retirer_premiere()
                premiere = 3
                noms_unites = [(n, u or (_unite(c) if isinstance(c, str) else ""))
                               for (n, u), c in zip(noms_unites, list(suivante) + [""] * len(titres))]
                for _, u in noms_unites:
                    if lu_comme_formule(u):
                        raise FichierIllisible(f"{chemin} : unité « {_montrer(u)} » refusée : un tableur la "
                                               "lirait comme une formule")
    if len(titres) > COLONNES_MAX:
        raise FichierIllisible(f"{chemin} : {len(titres)} colonnes, plus que les {COLONNES_MAX} d'une série")
    nom_x, unite_x = noms_unites[0] if noms_unites else ("", "")
    pris = set()
    abscisse, facteur = None, 1.0
    if _est_temps(nom_x, unite_x):
        facteur = UNITES_TEMPS.get(unite_x, 1.0)
    else:
        nom = identifiant(nom_x or "x", pris)
        pris.add(nom)
        abscisse = {"nom": nom, "unite": unite_x, "titre": titres[0]}
    colonnes = []
    for i, (titre, (nom, unite)) in enumerate(zip(titres[1:], noms_unites[1:]), 2):
        propre = identifiant(nom or f"colonne {i}", pris)
        pris.add(propre)
        colonnes.append({"entree": "", "nom": propre, "unite": unite, "titre": titre.strip() or propre})
    return titres, colonnes, premiere, facteur, abscisse
