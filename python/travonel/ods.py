"""Classeurs ODS lus et écrits au fil de l'eau, avec la bibliothèque standard.

Un classeur ODS est une archive zip dont ``content.xml`` porte les feuilles.
``ecrire(destination, feuilles)`` l'écrit rangée par rangée, depuis
n'importe quel itérable de rangées, compressé au fil de l'écriture : la
mémoire ne dépend pas du nombre de rangées. Une cellule numérique porte sa
valeur exacte et le texte qu'un tableur affiche (« 0,5 », virgule
décimale), comme un tableur l'écrit : pandas, odfpy et LibreOffice y lisent
les mêmes nombres. ``lire(chemin)`` le relit avec expat, sans arbre en mémoire, et
refuse, au fil de la lecture, un classeur qui dépasse les bornes d'une
série (octets décompressés, rangées, colonnes, cellules) avant de les avoir
dépensées.

Une cellule de texte n'est jamais une formule dans un classeur ODS : un nom
« =1+1 » y reste un texte.
"""

import math
import re
import zipfile
import zlib
from xml.parsers import expat

__all__ = ["ClasseurIllisible", "cellule", "ecrire", "ecrire_membres", "lire", "LIGNES_MAX", "COLONNES_MAX", "CELLULES_MAX",
           "OCTETS_MAX", "NIVEAU", "TYPE_MIME"]

TYPE_MIME = "application/vnd.oasis.opendocument.spreadsheet"

# What a series can be. A series of 2 million scans of a few inputs fits;
# a few bytes of XML that repeat a row or a cell without end do not.
LIGNES_MAX = 2_000_000
COLONNES_MAX = 1_000
CELLULES_MAX = 10_000_000
# content.xml as written here takes 100 to 140 bytes a number cell (its
# value and its shown text): 10 million cells fit.
OCTETS_MAX = 2 << 30
# Beyond this size, the XML may be at most this many times its compressed
# size: a spreadsheet compresses 5 to 30 times, a zip bomb thousands.
OCTETS_SANS_RAPPORT = 64 << 20
# The spaces that text:s elements stand for, in the whole document.
ESPACES_MAX = 1 << 20
RAPPORT_MAX = 200
# Every member but mimetype is deflated at this level. Level 1 keeps even the
# most repetitive sheet the writer makes (a thousand columns of zeros) near
# 120 times smaller, under RAPPORT_MAX, so the package reads its own files
# back at any size; level 6 reached 240 there, for a file a fifth smaller on
# real runs.
NIVEAU = 1


class ClasseurIllisible(ValueError):
    """Un classeur qu'on ne peut pas lire : le message dit pourquoi, en français."""


# ---- writing ---------------------------------------------------------------

_MANIFESTE = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" '
    'manifest:version="1.2">'
    f'<manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="{TYPE_MIME}"/>'
    '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
    '<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>'
    '</manifest:manifest>')

_ESPACES = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
            'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
            'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')

_STYLES = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           f'<office:document-styles {_ESPACES} office:version="1.2"><office:styles/></office:document-styles>')

_DEBUT = ('<?xml version="1.0" encoding="UTF-8"?>\n'
          f'<office:document-content {_ESPACES} office:version="1.2">'
          '<office:body><office:spreadsheet>')
_FIN = '</office:spreadsheet></office:body></office:document-content>'

_VIDE = "<table:table-cell/>"
# Characters XML 1.0 cannot carry (controls, lone surrogates, U+FFFE/FFFF).
_INTERDITS = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")
_SPECIAUX = re.compile(r'[&<>"\t\n\r]| {2,}|^ | $')
_ECHAPPES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "\t": "<text:tab/>",
             "\n": "<text:line-break/>", "\r": "<text:line-break/>"}


def _special(m):
    s = m.group()
    if s in _ECHAPPES:
        return _ECHAPPES[s]
    # Spaces that a reader would collapse or drop are counted.
    if m.start() == 0:
        return f'<text:s text:c="{len(s)}"/>'
    return " " if len(s) == 1 and m.end() < len(m.string) else f' <text:s text:c="{len(s) - 1}"/>' \
        if len(s) > 1 else '<text:s/>'


def _texte(valeur):
    texte = _INTERDITS.sub("\ufffd", valeur)
    return _SPECIAUX.sub(_special, texte)


def _attribut(texte):
    texte = _INTERDITS.sub("\ufffd", texte)
    return texte.replace("&", "&amp;").replace("<", "&lt;").replace('"', "&quot;").replace("\t", "&#9;") \
        .replace("\n", "&#10;").replace("\r", "&#13;")


def _affichee(r):
    # The value exactly, and beside it the text a spreadsheet shows, as one
    # writes it: readers that look at the text (pandas) find the cell full.
    # The text is written as the CSV writes a number (no ".0"), with the
    # decimal comma of the package's French files; the value attribute stays
    # the exact number, whatever the reader's language.
    texte = r[:-2] if r.endswith(".0") else r
    return (f'<table:table-cell office:value-type="float" office:value="{r}">'
            f'<text:p>{texte.replace(".", ",")}</text:p></table:table-cell>')


def _nombre(v):
    if v != v or v in (math.inf, -math.inf):
        return _VIDE
    return _affichee(repr(v))


def _cellule(v):
    """One cell's XML: a number cell, a text cell, or an empty one."""
    t = type(v)
    if t is float:
        return _nombre(v)
    if v is None:
        return _VIDE
    if t is int:
        return _affichee(str(v))
    if hasattr(v, "item") and not isinstance(v, str):  # a numpy number
        return _cellule(v.item())
    if isinstance(v, bool):
        v = str(v)
    elif isinstance(v, (int, float)):
        return _cellule(float(v) if isinstance(v, float) else int(v))
    return ('<table:table-cell office:value-type="string"><text:p>'
            f'{_texte(str(v))}</text:p></table:table-cell>')


def cellule(valeur):
    """Le XML d'une cellule, tel que ``ecrire`` l'écrit : un nombre (sa
    valeur exacte et son texte affiché), un texte, ou une cellule vide."""
    return _cellule(valeur)


def _rangee(valeurs):
    return "<table:table-row>" + "".join(map(_cellule, valeurs)) + "</table:table-row>"


def ecrire_membres(archive):
    """Écrit dans ``archive`` (un ``zipfile.ZipFile`` ouvert en écriture)
    ce qui précède ``content.xml`` : le type, stocké et en premier, puis le
    manifeste et les styles, compressés comme l'archive."""
    # The type first and stored, as readers of the format expect.
    archive.writestr(zipfile.ZipInfo("mimetype"), TYPE_MIME, compress_type=zipfile.ZIP_STORED)
    archive.writestr("META-INF/manifest.xml", _MANIFESTE)
    archive.writestr("styles.xml", _STYLES)


def ecrire(destination, feuilles, niveau=NIVEAU):
    """Écrit un classeur dans ``destination`` (un chemin ou un fichier
    binaire ouvert en écriture).

    ``feuilles`` : des ``(nom, rangées)`` ; chaque rangée est une suite de
    valeurs : nombre (cellule numérique), texte, ``None`` (cellule vide ; un
    NaN aussi). Les rangées peuvent venir d'un générateur : elles sont
    écrites à mesure, par paquets, et rien ne les garde en mémoire.
    """
    with zipfile.ZipFile(destination, "w", zipfile.ZIP_DEFLATED, compresslevel=niveau) as archive:
        ecrire_membres(archive)
        with archive.open("content.xml", "w", force_zip64=True) as contenu:
            contenu.write(_DEBUT.encode())
            for nom, rangees in feuilles:
                contenu.write(f'<table:table table:name="{_attribut(str(nom))}">'.encode())
                paquet = []
                for valeurs in rangees:
                    paquet.append(_rangee(valeurs))
                    if len(paquet) >= 2048:
                        contenu.write("".join(paquet).encode("utf-8"))
                        paquet.clear()
                paquet.append("</table:table>")
                contenu.write("".join(paquet).encode("utf-8"))
            contenu.write(_FIN.encode())


# ---- reading ---------------------------------------------------------------

_ESPACES_NOMMES = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
                   "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
                   "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0"}
# (handler's name, qualified name)
_NOMS = (("FEUILLE", "table:table"), ("NOM", "table:name"), ("RANGEE", "table:table-row"),
         ("RANGEES_REPETEES", "table:number-rows-repeated"), ("CELLULE", "table:table-cell"),
         ("CELLULE_COUVERTE", "table:covered-table-cell"), ("COLONNES_REPETEES", "table:number-columns-repeated"),
         ("TYPE", "office:value-type"), ("VALEUR", "office:value"), ("ANNOTATION", "office:annotation"),
         ("PARAGRAPHE", "text:p"), ("ESPACE", "text:s"), ("NOMBRE_ESPACES", "text:c"), ("TAB", "text:tab"),
         ("SAUT", "text:line-break"))


def _noms(espaces):
    """The names as expat gives them: qualified as written when the file
    uses the usual prefixes (the fast path), else namespace and local name."""
    if not espaces:
        return {cle: nom for cle, nom in _NOMS}
    return {cle: f"{_ESPACES_NOMMES[nom.split(':')[0]]} {nom.split(':')[1]}" for cle, nom in _NOMS}


class _PrefixesInhabituels(Exception):
    """The document binds the usual prefixes otherwise: read it again with
    namespaces."""


_NUMERIQUES = frozenset(("float", "percentage", "currency"))


def _repetition(attributs, cle, quoi):
    texte = attributs.get(cle)
    if texte is None:
        return 1
    if not (texte.isascii() and texte.isdigit() and len(texte) <= 12):
        raise ClasseurIllisible(f"{quoi} répétée « {texte[:20]} » fois : pas un nombre entier")
    return max(int(texte), 1)


def _lecteur(espaces, recueil):
    """A reader's handlers, for names with or without namespaces."""
    return _Lecteur(_noms(espaces), espaces, recueil)


class _Lecteur:
    """The handlers of one reading: rows of each sheet, as lists of floats,
    texts and None (trailing empty cells dropped, empty rows kept once),
    each given to what ``recueil`` chose for its sheet. Each element the
    reading cares for has its handler at its start and at its end."""

    def __init__(self, noms, espaces, recueil):
        self.espaces_nommes = espaces
        self.recueil = recueil
        # The attributes' names, as this reading sees them.
        self.nom = noms["NOM"]
        self.rangees_repetees = noms["RANGEES_REPETEES"]
        self.colonnes_repetees = noms["COLONNES_REPETEES"]
        self.type = noms["TYPE"]
        self.valeur_nombre = noms["VALEUR"]
        self.nombre_espaces = noms["NOMBRE_ESPACES"]
        self.debuts = {noms["CELLULE"]: self._debut_cellule, noms["CELLULE_COUVERTE"]: self._debut_cellule,
                       noms["PARAGRAPHE"]: self._debut_paragraphe, noms["ESPACE"]: self._debut_espace,
                       noms["TAB"]: self._debut_tab, noms["SAUT"]: self._debut_saut,
                       noms["RANGEE"]: self._debut_rangee, noms["ANNOTATION"]: self._debut_annotation,
                       noms["FEUILLE"]: self._debut_feuille}
        self.fins = {noms["CELLULE"]: self._fin_cellule, noms["CELLULE_COUVERTE"]: self._fin_cellule,
                     noms["PARAGRAPHE"]: self._fin_paragraphe, noms["RANGEE"]: self._fin_rangee,
                     noms["FEUILLE"]: self._fin_feuille}
        self.feuilles = []
        self.rangees = None     # what takes the rows of the sheet being read
        self.apres_vide = False  # the last row given was empty
        self.rangee = None      # the row being read
        self.vides = 0          # empty cells not yet written out (maybe a trailing run)
        self.repetition = 1
        self.cellule = None     # a cell's text being gathered, as a list of pieces
        self.valeur = None
        self.repetition_cellule = 1
        self.paragraphes = 0
        self.dans_paragraphe = 0
        self.ignore = 0         # depth inside what is not the cell's text (annotation, inner table)
        self.lignes = 0
        self.cellules = 0
        self.racine = True
        self.espaces = 0

    def debut(self, nom, attributs):
        if self.ignore:
            self.ignore += 1
            return
        traiter = self.debuts.get(nom)
        if traiter is not None:
            traiter(attributs)
        elif self.racine:
            self.racine = False
            if not self.espaces_nommes and any(attributs.get(f"xmlns:{p}") != u
                                               for p, u in _ESPACES_NOMMES.items()):
                raise _PrefixesInhabituels

    def fin(self, nom):
        if self.ignore:
            self.ignore -= 1
            return
        traiter = self.fins.get(nom)
        if traiter is not None:
            traiter()

    def texte(self, donnees):
        if self.dans_paragraphe and not self.ignore and self.cellule is not None:
            self.cellule.append(donnees)

    def _debut_cellule(self, attributs):
        if self.rangee is None:
            return
        self.dans_paragraphe = 0
        self.repetition_cellule = 1 if self.colonnes_repetees not in attributs \
            else _repetition(attributs, self.colonnes_repetees, "cellule")
        if attributs.get(self.type) in _NUMERIQUES:
            texte = attributs.get(self.valeur_nombre, "")
            try:
                self.valeur = float(texte)
            except ValueError:
                raise ClasseurIllisible(f"rangée {self.lignes + 1} : cellule numérique de valeur "
                                        f"« {texte[:40]} », qui n'est pas un nombre") from None
            self.cellule = None
        else:
            self.valeur = None
            self.cellule = []
            self.paragraphes = 0

    def _debut_paragraphe(self, attributs):
        if self.cellule is not None:
            if self.paragraphes:
                self.cellule.append("\n")
            self.paragraphes += 1
            self.dans_paragraphe += 1

    def _debut_espace(self, attributs):
        if self.dans_paragraphe and self.cellule is not None:
            n = _repetition(attributs, self.nombre_espaces, "espace")
            # A few bytes of XML stand for n spaces: their sum is bounded.
            self.espaces += n
            if self.espaces > ESPACES_MAX:
                raise ClasseurIllisible(f"plus de {ESPACES_MAX} espaces répétés dans les textes du classeur")
            self.cellule.append(" " * n)

    def _debut_tab(self, attributs):
        if self.dans_paragraphe and self.cellule is not None:
            self.cellule.append("\t")

    def _debut_saut(self, attributs):
        if self.dans_paragraphe and self.cellule is not None:
            self.cellule.append("\n")

    def _debut_rangee(self, attributs):
        if self.rangees is None:
            return
        if self.rangee is not None:
            self.ignore = 1  # a row inside a row: not this sheet's
            return
        self.rangee = []
        self.vides = 0
        self.repetition = 1 if self.rangees_repetees not in attributs \
            else _repetition(attributs, self.rangees_repetees, "rangée")

    def _debut_annotation(self, attributs):
        self.ignore = 1

    def _debut_feuille(self, attributs):
        if self.rangees is not None:
            self.ignore = 1  # a table inside a cell: not a sheet
            return
        nom_feuille = attributs.get(self.nom, "")
        self.rangees = self.recueil(nom_feuille, len(self.feuilles))
        self.apres_vide = False
        self.feuilles.append((nom_feuille, self.rangees))

    def _fin_cellule(self):
        if self.rangee is None:
            return
        valeur = self.valeur
        if self.cellule is not None:
            valeur = "".join(self.cellule) or None
            self.cellule = None
            self.dans_paragraphe = 0
        n = self.repetition_cellule
        if valeur is None:
            self.vides += n
            return
        rangee = self.rangee
        if len(rangee) + self.vides + n > COLONNES_MAX:
            raise ClasseurIllisible(f"rangée {self.lignes + 1} : plus de {COLONNES_MAX} colonnes, "
                                    "un classeur trop large pour une série")
        if self.vides:
            rangee.extend([None] * self.vides)
            self.vides = 0
        if n == 1:
            rangee.append(valeur)
        else:
            rangee.extend([valeur] * n)

    def _fin_paragraphe(self):
        if self.dans_paragraphe:
            self.dans_paragraphe -= 1

    def _fin_rangee(self):
        rangee = self.rangee
        if rangee is None:
            return
        self.rangee = None
        rangees = self.rangees
        if not rangee:
            # Empty rows end a block; a spreadsheet repeats them by the
            # million: one is enough.
            if not self.apres_vide:
                self.apres_vide = True
                rangees.append(rangee)
            return
        self.apres_vide = False
        n = self.repetition
        self.lignes += n
        self.cellules += n * len(rangee)
        if self.lignes > LIGNES_MAX:
            raise ClasseurIllisible(f"plus de {LIGNES_MAX} lignes, un classeur trop grand pour une série")
        if self.cellules > CELLULES_MAX:
            raise ClasseurIllisible(f"plus de {CELLULES_MAX} cellules, un classeur trop grand pour une série")
        if n == 1:
            rangees.append(rangee)
        else:
            for _ in range(n):
                rangees.append(rangee)

    def _fin_feuille(self):
        self.rangees = None


def _refuser_dtd(*_):
    # content.xml never declares entities; one that does could make a few
    # bytes expand without end.
    raise ClasseurIllisible("le XML déclare un DTD ou des entités, ce qu'un classeur ne fait pas")


def _liste(nom, numero):
    return []


def lire(chemin, recueil=_liste):
    """Les feuilles du classeur ``chemin`` : ``[(nom, rangées)]``, chaque
    rangée une liste de valeurs (``float``, texte, ``None`` pour une cellule
    vide ; les cellules vides de la fin ôtées). Une rangée répétée est la
    même liste, plusieurs fois. Lève ``ClasseurIllisible`` (un
    ``ValueError``) avec la raison, en français.

    ``recueil(nom, numero)`` donne, pour chaque feuille, ce qui reçoit ses
    rangées une à une par sa méthode ``append`` (une liste par défaut) : une
    feuille se lit ainsi sans que ses rangées restent en mémoire."""
    try:
        archive = zipfile.ZipFile(chemin)
    except zipfile.BadZipFile:
        raise ClasseurIllisible("ce n'est pas un classeur ODS (pas une archive zip)") from None
    except (EOFError, ValueError, NotImplementedError):
        raise ClasseurIllisible("archive zip abîmée") from None
    with archive:
        try:
            info = archive.getinfo("content.xml")
        except KeyError:
            raise ClasseurIllisible("archive sans content.xml : ce n'est pas un classeur ODS") from None
        permis = min(OCTETS_MAX, max(OCTETS_SANS_RAPPORT, RAPPORT_MAX * info.compress_size))
        if info.file_size > permis:
            raise ClasseurIllisible(f"content.xml se décompresse en {info.file_size} octets, plus que les "
                                    f"{permis} permis pour un classeur de cette taille")
        try:
            return _analyser(archive, info, permis, False, recueil)
        except _PrefixesInhabituels:
            return _analyser(archive, info, permis, True, recueil)


def _analyser(archive, info, permis, espaces, recueil):
    lecteur = _lecteur(espaces, recueil)
    analyseur = expat.ParserCreate(namespace_separator=" ") if espaces else expat.ParserCreate()
    analyseur.buffer_text = True
    analyseur.StartElementHandler = lecteur.debut
    analyseur.EndElementHandler = lecteur.fin
    analyseur.CharacterDataHandler = lecteur.texte
    analyseur.StartDoctypeDeclHandler = _refuser_dtd
    analyseur.EntityDeclHandler = _refuser_dtd
    lus = 0
    try:
        with archive.open(info) as contenu:
            while True:
                # Small pieces: fed a megabyte at a time, expat's buffer grew
                # with the document (5 MB for 6 MB of XML); 64 KiB keeps the
                # reading's memory flat.
                morceau = contenu.read(1 << 16)
                lus += len(morceau)
                if lus > permis:
                    raise ClasseurIllisible(f"content.xml se décompresse en plus de {permis} octets, "
                                            "plus que permis pour un classeur de cette taille")
                analyseur.Parse(morceau, not morceau)
                if not morceau:
                    break
    except LookupError:
        raise ClasseurIllisible("content.xml se dit dans un encodage de caractères inconnu") from None
    except expat.ExpatError as e:
        raise ClasseurIllisible(f"XML mal formé dans content.xml, ligne {e.lineno}, colonne {e.offset + 1}") \
            from None
    except (zipfile.BadZipFile, zlib.error, EOFError):
        raise ClasseurIllisible("archive zip abîmée : content.xml ne se décompresse pas") from None
    except NotImplementedError:
        raise ClasseurIllisible("archive zip compressée d'une façon que ce lecteur ne connaît pas") from None
    except RuntimeError:
        # zipfile: an encrypted member.
        raise ClasseurIllisible("classeur chiffré (protégé par un mot de passe) : "
                                "enregistrez-le sans mot de passe") from None
    return lecteur.feuilles
