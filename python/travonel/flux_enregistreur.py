"""Le flux JSON de ``travonel_acquisition -f json``, décodé en un seul endroit.

Le programme écrit un objet JSON par ligne :

- l'en-tête : les colonnes, la période, le déclencheur, les actions... ;
- une mesure par balayage, ``{"temps": t, "avant": a, "valeurs": [...]}``
  (échantillonnée entre ``avant`` et ``temps`` ; ``"douteuse": true`` à la
  fin quand cette borne est trop large pour s'y fier), ou, en
  chronométrage, un front par changement d'état, ``{"temps": t, "avant": a,
  "entree": "eb0", "etat": 1}`` : le front a eu lieu entre ``avant`` (le
  dernier passage qui voyait l'ancien état) et ``temps`` ;
- pendant l'attente d'un déclencheur, avant l'en-tête, des lectures de
  veille ``{"veille": {"ecoule", "entree", "valeur"}}``, qui ne sont jamais
  des mesures ;
- en dernier, toujours, le bilan ``{"bilan": {...}}`` : les comptes, la fin
  (``terminee``, ``arretee``, ``inachevee`` pour un chronométrage qui a
  cessé d'attendre un front, ``echec``), le genre d'un échec en un mot, les
  actions de fin faites.

``Decodeur`` lit ce flux ligne à ligne et refuse ce qui n'a pas cette forme
(``Carte.acquerir``, ``Flux``, ``Serie.depuis_json``) ; ``decoder_lignes`` et
``lire_essai`` le lisent avec indulgence, pour le fichier d'un essai que le
serveur de la page a écrit lui-même et qu'un arrêt brutal a pu couper.
"""

import json
import math
import re

__all__ = ["ENTETE", "MESURE", "FRONT", "VEILLE", "BILAN", "FINS", "Decodeur", "Front", "Mesure", "Morceau",
           "lire_entete", "lire_mesure", "lire_json", "description_valide", "genre_objet", "lire_front", "lire_bilan", "lire_veille", "decoder_lignes",
           "decoder_morceau", "lire_essai", "lignes_entieres", "blocs_entiers",
           "apercu"]

# What a line of the stream is.
ENTETE, MESURE, FRONT, VEILLE, BILAN = "entete", "mesure", "front", "veille", "bilan"

# How a run ended, as the summary says it.
FINS = ("terminee", "arretee", "inachevee", "echec")

_LOGIQUE = re.compile(r"eb(?:[0-9]|1[0-5])")


def _nombre(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


class Front(tuple):
    """Un front ``(temps, entree, etat)``, qui se déballe comme un triplet.

    ``avant`` est l'instant du dernier passage qui voyait encore l'ancien
    état : le front a eu lieu dans ``]avant, temps]``, et ``incertitude``
    (``temps - avant``) dit à quel point il est daté. Les deux valent None
    quand le programme ne les a pas donnés.
    """

    def __new__(cls, temps, entree, etat, avant=None):
        front = super().__new__(cls, (temps, entree, etat))
        front.avant = avant
        return front

    def __getnewargs__(self):
        return (*self, self.avant)

    @property
    def temps(self):
        return self[0]

    @property
    def entree(self):
        return self[1]

    @property
    def etat(self):
        return self[2]

    @property
    def incertitude(self):
        return None if self.avant is None else self[0] - self.avant

    def __repr__(self):
        if self.avant is None:
            return f"Front{tuple.__repr__(self)}"
        return f"Front({self[0]!r}, {self[1]!r}, {self[2]!r}, avant={self.avant!r})"


class Mesure(tuple):
    """Une mesure ``(temps, valeurs)``, qui se déballe comme un couple.

    Le convertisseur échantillonne à l'écriture qui lance la conversion :
    ``avant`` et ``temps`` sont les lectures de l'horloge juste avant et
    juste après, la mesure a été prise dans ``[avant, temps]``, et
    ``incertitude`` (``temps - avant``) dit à quel point elle est datée.
    ``douteuse`` : cette borne est plus large que ce que le programme tolère
    (un dixième de la période, 1 ms au plus) ; une tangente ou une
    modélisation la laisse de côté. ``avant`` vaut None quand le programme
    ne l'a pas donné.
    """

    def __new__(cls, temps, valeurs, avant=None, douteuse=False):
        mesure = super().__new__(cls, (temps, valeurs))
        mesure.avant = avant
        mesure.douteuse = douteuse
        return mesure

    def __getnewargs__(self):
        return (*self, self.avant, self.douteuse)

    @property
    def temps(self):
        return self[0]

    @property
    def valeurs(self):
        return self[1]

    @property
    def incertitude(self):
        return None if self.avant is None else self[0] - self.avant

    def __repr__(self):
        fin = f", avant={self.avant!r}" if self.avant is not None else ""
        fin += ", douteuse=True" if self.douteuse else ""
        return f"Mesure({self[0]!r}, {self[1]!r}{fin})"


def genre_objet(objet, entete):
    """What a decoded JSON object is, given the header already read (None
    before it): the summary and the standby readings are known by their one
    key, wherever they come; the first other object is the header."""
    if isinstance(objet, dict) and len(objet) == 1:
        if "bilan" in objet:
            return BILAN
        if "veille" in objet:
            return VEILLE
    if entete is None:
        return ENTETE
    return FRONT if est_chronometrage(entete) else MESURE


def est_chronometrage(entete):
    return isinstance(entete, dict) and isinstance(entete.get("chrono"), list)


def apercu(objet, limite=200):
    """An object for a message: its repr, cut short (a line may be huge)."""
    texte = repr(objet)
    return texte if len(texte) <= limite else texte[:limite] + "…"


_CHAMPS_TEXTE = ("entree", "nom", "unite", "formule")


def description_valide(c):
    """A column's description as the package reads it: a dict whose entree
    is a text, and whose name, unit and formula are texts when given."""
    return (isinstance(c, dict) and isinstance(c.get("entree"), str)
            and all(c.get(k) is None or isinstance(c[k], str) for k in _CHAMPS_TEXTE))


class _ConstanteRefusee(ValueError):
    pass


def _refuser_constante(nom):
    raise _ConstanteRefusee(nom)


# NaN and Infinity are not JSON, though Python reads them: the recorder
# never writes them (a value that is not finite is null), and a time of
# Infinity would stop every chart and export further on.
_DECODEUR = json.JSONDecoder(parse_constant=_refuser_constante)


def lire_json(ligne, numero):
    """One JSON line's object, or ValueError saying in French what is wrong."""
    try:
        if isinstance(ligne, bytes):
            ligne = ligne.decode("utf-8")
        return _DECODEUR.decode(ligne)
    except _ConstanteRefusee as e:
        raise ValueError(f"ligne {numero} : « {e} » n'est pas un nombre JSON (une valeur non finie s'écrit null)") \
            from None
    except UnicodeDecodeError as e:
        raise ValueError(f"ligne {numero} : octet {e.start + 1} qui n'est pas de l'UTF-8") from None
    except json.JSONDecodeError as e:
        raise ValueError(f"ligne {numero} : JSON illisible à la colonne {e.colno}") from None
    except RecursionError:
        raise ValueError(f"ligne {numero} : JSON imbriqué trop profondément") from None


def lire_entete(objet):
    """(colonnes, période) from the recorder's header; a timing run's header
    has no columns (an empty list, or none) and no period."""
    try:
        if est_chronometrage(objet) and objet.get("colonnes") is None:
            return [], None
        colonnes = objet["colonnes"]
        if not isinstance(colonnes, list) or not all(description_valide(c) for c in colonnes):
            raise ValueError
        periode = objet.get("periode")
        if isinstance(periode, bool) or not (periode is None or isinstance(periode, (int, float))):
            raise ValueError
        return colonnes, None if periode is None else float(periode)
    except (KeyError, TypeError, ValueError, AttributeError, OverflowError):
        raise ValueError(f"première ligne qui ne décrit pas les colonnes : {apercu(objet)}") from None


def lire_mesure(objet, n_colonnes, numero):
    """A ``Mesure`` (temps, valeurs) from one scan, with its bound."""
    try:
        temps, valeurs = objet["temps"], objet["valeurs"]
        avant, douteuse = objet.get("avant"), objet.get("douteuse", False)
        if not isinstance(valeurs, list) or len(valeurs) != n_colonnes or not _nombre(temps):
            raise ValueError
        if avant is not None and not (_nombre(avant) and avant <= temps):
            raise ValueError
        if not isinstance(douteuse, bool):
            raise ValueError
        # null: a value that is not a finite number (a scale beyond the doubles).
        if not all(v is None or _nombre(v) for v in valeurs):
            raise ValueError
        if type(temps) is int:
            float(temps)  # an integer beyond the doubles is no time
        return Mesure(temps, valeurs, None if avant is None else float(avant), douteuse)
    except (KeyError, TypeError, ValueError, OverflowError):
        raise ValueError(f"ligne {numero} : mesure mal formée : {apercu(objet)}") from None


def lire_front(objet, numero):
    """A ``Front`` from one edge of a timing run."""
    try:
        temps, entree, etat = objet["temps"], objet["entree"], objet["etat"]
        avant = objet.get("avant")
        if not _nombre(temps) or not isinstance(entree, str) or not _LOGIQUE.fullmatch(entree):
            raise ValueError
        if etat not in (0, 1) or isinstance(etat, bool):
            raise ValueError
        if avant is not None and not (_nombre(avant) and avant <= temps):
            raise ValueError
        return Front(float(temps), entree, int(etat), None if avant is None else float(avant))
    except (KeyError, TypeError, ValueError):
        raise ValueError(f"ligne {numero} : front mal formé : {apercu(objet)}") from None


def lire_veille(objet, numero):
    """The standby reading ``{"ecoule", "entree", "valeur"}`` as a dict."""
    veille = objet.get("veille") if isinstance(objet, dict) else None
    if not (isinstance(veille, dict) and _nombre(veille.get("ecoule")) and isinstance(veille.get("entree"), str)
            and (veille.get("valeur") is None or _nombre(veille.get("valeur")))):
        raise ValueError(f"ligne {numero} : lecture de veille mal formée : {apercu(objet)}")
    return dict(veille)


def lire_bilan(objet, numero):
    """The run's summary as a dict, its fields checked where a caller acts on
    them: how it ended, the failure's kind, the end actions done."""
    bilan = objet.get("bilan") if isinstance(objet, dict) else None
    try:
        if not isinstance(bilan, dict) or bilan.get("fin") not in FINS:
            raise ValueError
        for cle in ("genre", "message"):
            if bilan.get(cle) is not None and not isinstance(bilan[cle], str):
                raise ValueError
        actions = bilan.get("actions_fin", [])
        if not isinstance(actions, list) or not all(isinstance(a, dict) and isinstance(a.get("sortie"), str)
                                                    for a in actions):
            raise ValueError
        for cle, valeur in bilan.items():
            if isinstance(valeur, float) and not math.isfinite(valeur):
                raise ValueError
    except ValueError:
        raise ValueError(f"ligne {numero} : bilan mal formé : {apercu(objet)}") from None
    return dict(bilan)


class Decodeur:
    """The recorder's stream, one line at a time, strictly.

    ``decoder(ligne)`` gives ``(genre, valeur)`` without changing anything;
    ``adopter(genre, valeur)`` then counts the line and keeps the header,
    the last standby reading and the summary. The two steps stay apart so
    that a caller can keep a row and drop its line as one step, and decode
    the line again when it was cut short in between.

    ``valeur`` is the header (a dict) for ENTETE, ``(temps, valeurs)`` for
    MESURE, a ``Front`` for FRONT, a dict for VEILLE and BILAN. A line that
    is not of the stream's form raises ValueError, which names the line.
    """

    def __init__(self, chrono=None):
        # chrono: None takes the kind of run from the header.
        self.chrono = chrono
        self.entete = None
        self.colonnes = None
        self.periode = None
        self.veille = None
        self.bilan = None
        self.numero = 0

    def decoder(self, ligne):
        numero = self.numero + 1
        objet = lire_json(ligne, numero)
        genre = genre_objet(objet, self.entete)
        if genre == BILAN:
            return genre, lire_bilan(objet, numero)
        if genre == VEILLE:
            return genre, lire_veille(objet, numero)
        if self.bilan is not None:
            raise ValueError(f"ligne {numero} : une ligne après le bilan : {apercu(objet)}")
        if genre == ENTETE:
            if not isinstance(objet, dict):
                raise ValueError(f"première ligne qui ne décrit pas les colonnes : {apercu(objet)}")
            if self.chrono:
                colonnes = objet.get("colonnes")
                if not isinstance(colonnes, (list, type(None))):
                    raise ValueError(f"première ligne qui ne décrit pas le chronométrage : {apercu(objet)}")
            else:
                lire_entete(objet)
            return genre, objet
        if self._chronometrage():
            return FRONT, lire_front(objet, numero)
        return MESURE, lire_mesure(objet, len(self.colonnes), numero)

    def adopter(self, genre, valeur):
        self.numero += 1
        if genre == ENTETE:
            self.entete = valeur
            if self._chronometrage():
                self.colonnes = [c for c in valeur.get("colonnes") or [] if isinstance(c, dict) and "entree" in c]
                self.periode = None
            else:
                self.colonnes, self.periode = lire_entete(valeur)
        elif genre == VEILLE:
            self.veille = valeur
        elif genre == BILAN:
            self.bilan = valeur

    def _chronometrage(self):
        return self.chrono if self.chrono is not None else est_chronometrage(self.entete)


# -- the lenient reading, for a run's file ----------------------------------

class Morceau:
    """What some lines of a run's file hold: ``entete`` (None until it came),
    ``mesures`` (``[temps, v1, v2, ...]`` each), ``douteuses`` (the indexes
    in ``mesures`` of the scans marked doubtful), ``fronts`` (``[temps,
    entree, etat, avant]`` each, ``avant`` None when not given), ``veilles``
    (the standby readings, dicts) and ``bilan`` (the summary, or None)."""

    __slots__ = ("entete", "mesures", "douteuses", "fronts", "veilles", "bilan")

    def __init__(self, entete=None):
        self.entete = entete
        self.mesures, self.douteuses, self.fronts, self.veilles, self.bilan = [], [], [], [], None


def decoder_morceau(lignes, entete=None):
    """A ``Morceau`` from JSON lines. A line that is not JSON, or not one of
    the stream's objects, is skipped: the file is the program's own, and a
    server stopped abruptly may have cut its last line."""
    morceau = Morceau(entete)
    for numero, ligne in enumerate(lignes, 1):
        if not ligne.strip():
            continue
        try:
            objet = json.loads(ligne)
        except (ValueError, RecursionError):
            continue
        if not isinstance(objet, dict):
            continue
        genre = genre_objet(objet, morceau.entete)
        try:
            if genre == BILAN:
                morceau.bilan = lire_bilan(objet, numero)
            elif genre == VEILLE:
                morceau.veilles.append(lire_veille(objet, numero))
            elif genre == ENTETE:
                if isinstance(objet.get("colonnes"), list):
                    morceau.entete = objet
            elif isinstance(objet.get("valeurs"), list):
                if objet.get("douteuse") is True:
                    morceau.douteuses.append(len(morceau.mesures))
                morceau.mesures.append([objet.get("temps"), *objet["valeurs"]])
            elif "entree" in objet:
                morceau.fronts.append([objet.get("temps"), objet.get("entree"), objet.get("etat"),
                                       objet.get("avant")])
        except ValueError:
            continue
    return morceau


def decoder_lignes(lignes, entete=None):
    """(entete, mesures, fronts) from JSON lines, as ``decoder_morceau``
    reads them: a scan is ``[temps, v1, v2, ...]``, an edge ``[temps,
    entree, etat]`` (``decoder_morceau`` gives its bounds too)."""
    morceau = decoder_morceau(lignes, entete)
    return morceau.entete, morceau.mesures, [f[:3] for f in morceau.fronts]


def blocs_entiers(f, taille, limite=None):
    """A run's file read in chunks of whole lines: bytes ``taille`` or a
    little more at a time (a single line longer than that comes whole),
    each ending at a newline and the next starting right after it, up to
    ``limite`` bytes from where ``f`` stands. A last line cut short (a
    server killed while writing it) is left out. Memory holds a chunk,
    whatever the run's length."""
    reste = b""
    lu = 0
    while limite is None or lu < limite:
        bloc = f.read(taille if limite is None else min(taille, limite - lu))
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


def lignes_entieres(octets):
    """The whole lines of a file's bytes, without a last line cut short."""
    fin = octets.rfind(b"\n")
    return octets[: fin + 1].splitlines() if fin >= 0 else []


def lire_essai(chemin, limite=None):
    """(entete, mesures, fronts) of a run's file, up to ``limite`` bytes."""
    with open(chemin, "rb") as f:
        octets = f.read() if limite is None else f.read(limite)
    return decoder_lignes(lignes_entieres(octets))
