"""Les réglages d'une série de mesures, décrits par l'enregistreur lui-même.

``travonel_acquisition --schema`` dit chaque option : son nom, sa clé, son
groupe, son genre, ses bornes, sa valeur par défaut et son aide ; il dit
aussi les mots des entrées et des sorties. Ce module en fait un seul objet,
``Reglages``, groupé par sujet (entrées, cadence, déclenchement, actions,
sortie), que ``Carte.acquerir``, ``Carte.flux``, ``Carte.chrono``, le
serveur du labo et sa page partagent, et qui se change en ligne de
commande. Chaque valeur est vérifiée avant que rien ne soit lancé (un type
incorrect lève TypeError, une valeur incorrecte ValueError) ; le programme
reste juge de ce qui va ensemble, et ses refus arrivent tels quels.
"""

import functools
import json
import math
import numbers
import operator
import os
import re
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

from .capteurs import nombre_point, texte_affichable
from .erreurs import erreur_programme, lancement_refuse

__all__ = ["Reglages", "Declencheur", "Schema", "schema", "schema_du_programme", "MOTS"]

# The keywords of Carte.acquerir/flux (Carte.chrono takes a part of them),
# in the order of their signature.
MOTS = ("entrees", "periode", "nombre", "duree", "capteurs", "echelles", "declencheur", "avant", "actions", "fin",
        "noms", "attente", "chrono", "resolution")

_ENTREE = re.compile(r"[a-z]+[0-9]+")


class Schema:
    """What ``travonel_acquisition --schema`` says, with the look-ups the
    settings need."""

    def __init__(self, objet):
        self.objet = objet
        self.options = {o["cle"]: o for o in objet["options"]}
        # Input and output words, in the schema's order: "ead0" ... "eb15".
        self.entrees = [f"{g['genre']}{i}" for g in objet["entrees"]
                        for i in range(g["premiere"], g["derniere"] + 1)]
        self.logiques = [f"{g['genre']}{i}" for g in objet["entrees"] if g["nature"] == "logique"
                         for i in range(g["premiere"], g["derniere"] + 1)]
        self.sorties = {f"{g['genre']}{i}": g for g in objet["sorties"]
                        for i in range(g["premiere"], g["derniere"] + 1)}

    def unite(self, entree):
        """The unit of an input's column when nothing changes it ("V" for ead)."""
        genre = entree.rstrip("0123456789")
        return next((g["unite"] for g in self.objet["entrees"] if g["genre"] == genre), "")

    def ligne(self, cle):
        """How the command line spells the option of this key: its short
        form when it has one (-p), else its long one (--avant)."""
        o = self.options[cle]
        return f"-{o['courte']}" if o["courte"] else f"--{o['longue']}"

    def sens(self):
        return tuple(self.options["declencheur"]["choix"])

    @staticmethod
    def _plages(groupes):
        textes = [f"{g['genre']}{g['premiere']}" if g["premiere"] == g["derniere"]
                  else f"{g['genre']}{g['premiere']} à {g['genre']}{g['derniere']}" for g in groupes]
        return textes[0] if len(textes) == 1 else ", ".join(textes[:-1]) + " ou " + textes[-1]

    def texte_entrees(self):
        """"ead0 à ead7, ea0 à ea7 ou eb0 à eb15"."""
        return self._plages(self.objet["entrees"])

    def texte_sorties(self):
        """"sb0 à sb3, sad0 ou sa0"."""
        return self._plages(self.objet["sorties"])


# The recorder's --schema, kept with the package (a test checks it against
# the program built beside it): the settings are checked before any
# program runs, and a program that is not the recorder is never run to ask.
FICHIER_SCHEMA = Path(__file__).with_name("schema_acquisition.json")


@functools.cache
def schema():
    """The recorder's description of its options (``--schema``)."""
    return Schema(json.loads(FICHIER_SCHEMA.read_text(encoding="utf-8")))


def schema_du_programme(programme, env=None):
    """What this program answers to ``--schema``, as bytes (ErreurProgramme
    when it says nothing readable)."""
    commande = [os.fspath(programme), "--schema"]
    try:
        fini = subprocess.run(commande, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=30)
    except PermissionError as e:
        raise lancement_refuse(commande[0], e) from None
    try:
        if fini.returncode != 0:
            raise ValueError
        Schema(json.loads(fini.stdout.decode("utf-8")))
    except (ValueError, KeyError, TypeError):
        raise erreur_programme("description des options illisible (--schema)", commande, fini.returncode,
                               fini.stdout, fini.stderr.decode("utf-8", "replace")) from None
    return fini.stdout


# -- values ---------------------------------------------------------------

def _dans_les_bornes(x, option):
    """Within the bounds the recorder gives this option in its schema."""
    minimum, maximum = option["minimum"], option["maximum"]
    if minimum is not None and (x < minimum or (option["minimum_exclu"] and x == minimum)):
        return False
    return maximum is None or x <= maximum


def _duree(valeur, quoi, option):
    if isinstance(valeur, str):
        if not valeur or valeur.startswith("-"):
            raise ValueError(f"{quoi} incorrecte : {valeur!r}")
        return valeur
    if isinstance(valeur, bool):
        raise TypeError(f"{quoi} : un nombre de secondes, pas {valeur!r}")
    try:
        secondes = float(valeur)
    except (TypeError, ValueError):
        raise TypeError(f"{quoi} : un nombre de secondes, pas {valeur!r}") from None
    if not math.isfinite(secondes) or not _dans_les_bornes(secondes, option):
        raise ValueError(f"{quoi} incorrecte : {valeur!r} s")
    return repr(secondes)


def _entier(valeur, quoi, option):
    if isinstance(valeur, bool) or not isinstance(valeur, numbers.Integral):
        raise TypeError(f"{quoi} : un entier, pas {valeur!r}")
    n = operator.index(valeur)
    minimum, maximum = option["minimum"], option["maximum"]
    if minimum is not None and n < minimum:
        raise ValueError(f"{quoi} : au moins {minimum}, pas {n}")
    if maximum is not None and n > maximum:
        raise ValueError(f"{quoi} : au plus {maximum}, pas {n}")
    return str(n)


def _reel(valeur, quoi):
    """A finite number from a number or its text (point or comma)."""
    if isinstance(valeur, bool):
        raise TypeError(f"{quoi} : un nombre, pas {valeur!r}")
    if isinstance(valeur, str):
        texte = valeur.strip().replace(",", ".")
        try:
            x = float(texte)
        except ValueError:
            raise ValueError(f"{quoi} : {valeur!r} n'est pas un nombre") from None
    elif isinstance(valeur, numbers.Real):
        try:
            x = float(valeur)
        except OverflowError:  # an integer past the largest float
            raise ValueError(f"{quoi} : un nombre fini, pas {valeur!r}") from None
    else:
        raise TypeError(f"{quoi} : un nombre, pas {valeur!r}")
    if not math.isfinite(x):
        raise ValueError(f"{quoi} : un nombre fini, pas {valeur!r}")
    return x


def _montrer(valeur):
    """A word of the caller's in a refusal, as the recorder shows it."""
    return "" if valeur is None else texte_affichable(str(valeur))


def _seuil(texte):
    """The threshold of a trigger's text, read as the recorder reads it: a
    number with a point or a comma, nothing around it."""
    x = nombre_point(texte.replace(",", ".", 1)) if texte.count(".") + texte.count(",") <= 1 else None
    if x is None:
        raise ValueError(f"declencheur : seuil incorrect : « {texte_affichable(texte)} »")
    return x


@dataclass(frozen=True)
class Declencheur:
    """The trigger, in its one form: the input, the direction, the threshold
    (None for a digital input). ``lire`` takes what callers give (the
    recorder's text "ead2:montant:0.5", a tuple, or the page's object
    {"entree", "sens", "seuil"}); ``texte()`` is the recorder's argument."""

    entree: str
    sens: str
    seuil: float | None = None

    @classmethod
    def lire(cls, valeur, sch):
        """The refusals are the recorder's own, word for word, after
        « declencheur : » (tests/declencheurs.tsv holds both sides' cases)."""
        if isinstance(valeur, Declencheur):
            return valeur
        texte = isinstance(valeur, str)
        if texte:
            # As the recorder cuts it: whatever follows the second colon is
            # the threshold.
            morceaux = valeur.split(":", 2)
        elif isinstance(valeur, (tuple, list)):
            morceaux = list(valeur)
        elif isinstance(valeur, dict):
            morceaux = [valeur.get("entree"), valeur.get("sens"), valeur.get("seuil")]
        else:
            raise TypeError(f"declencheur : un texte « ead2:montant:0.5 » ou un tuple (\"ead2\", \"montant\", 0.5), "
                            f"pas {valeur!r}")
        if len(morceaux) == 3 and morceaux[2] is None:  # ("eb3", "descendant", None)
            morceaux = morceaux[:2]
        if len(morceaux) not in (2, 3):
            raise ValueError("declencheur : un déclencheur s'écrit ENTREE:SENS[:SEUIL] (ead2:montant:0.5, "
                             "eb3:descendant)")
        entree, sens = morceaux[0], morceaux[1]
        if not isinstance(entree, str) or entree not in sch.entrees:
            raise ValueError(f"declencheur : entrée inconnue : « {_montrer(entree)} » ({sch.texte_entrees()})")
        directions = sch.sens()
        if sens not in directions:
            raise ValueError(f"declencheur : sens inconnu : « {_montrer(sens)} » ({' ou '.join(directions)})")
        logique = entree in sch.logiques
        if len(morceaux) == 3:
            if logique:
                raise ValueError(f"declencheur : une entrée logique n'a pas de seuil ({entree}:{sens})")
            if texte:
                return cls(entree, sens, _seuil(morceaux[2]))
            return cls(entree, sens, _reel(morceaux[2], "seuil du déclencheur"))
        if not logique:
            raise ValueError(f"declencheur : il faut un seuil pour une entrée analogique ({entree}:{sens}:0.5)")
        return cls(entree, sens)

    def texte(self):
        return f"{self.entree}:{self.sens}" + ("" if self.seuil is None else f":{self.seuil!r}")

    def objet(self):
        return {"entree": self.entree, "sens": self.sens, "seuil": self.seuil}


def _valeur_sortie(sortie, valeur, quoi, sch):
    genre = sch.sorties.get(sortie)
    if genre is None:
        raise ValueError(f"{quoi} : sortie inconnue {sortie!r} ({sch.texte_sorties()})")
    nature, maximum = genre["nature"], genre["maximum"]
    if nature == "volts":
        volts = _reel(valeur, f"{quoi} {sortie}")
        # The converter's code, rounded as the card rounds it (half to even);
        # a huge tension is out of range before its quotient can overflow.
        if not (-1 <= volts <= maximum + 1
                and 0 <= round(volts / genre["pas"]) <= round(maximum / genre["pas"])):
            raise ValueError(f"{quoi} {sortie} : une tension de 0 à {maximum:g} V, pas {valeur!r}")
        return repr(volts)
    if nature == "ligne" and isinstance(valeur, bool):
        return str(int(valeur))
    x = _reel(valeur, f"{quoi} {sortie}")
    if not x.is_integer():
        raise ValueError(f"{quoi} {sortie} : un entier, pas {valeur!r}")
    n = int(x)
    if nature == "ligne" and n not in (0, 1):
        raise ValueError(f"{quoi} {sortie} : 0 ou 1, pas {valeur!r}")
    if nature == "code" and not 0 <= n <= maximum:
        raise ValueError(f"{quoi} {sortie} : un code de 0 à {maximum}, pas {valeur!r}")
    return str(n)


def _actions(actions, quoi, sch):
    """SORTIE=VALEUR texts from a dict or a list of such texts."""
    if isinstance(actions, dict):
        paires = list(actions.items())
    elif isinstance(actions, (list, tuple)):
        paires = []
        for a in actions:
            if isinstance(a, str) and a.count("=") == 1:
                paires.append(tuple(p.strip() for p in a.split("=")))
            elif isinstance(a, (tuple, list)) and len(a) == 2:
                paires.append(tuple(a))
            else:
                raise ValueError(f"{quoi} : « SORTIE=VALEUR » (par exemple « sb0=1 »), pas {a!r}")
    elif isinstance(actions, str):
        raise TypeError(f"{quoi} : une liste de textes [« sb0=1 »] ou un dictionnaire {{\"sb0\": 1}}, "
                        f"pas le texte seul {actions!r}")
    else:
        raise TypeError(f"{quoi} : un dictionnaire {{\"sb0\": 1}} ou une liste [« sb0=1 »], pas {actions!r}")
    textes = []
    for sortie, valeur in paires:
        if not isinstance(sortie, str):
            raise TypeError(f"{quoi} : une sortie s'écrit comme un texte (« sb0 »), pas {sortie!r}")
        textes.append(f"{sortie}={_valeur_sortie(sortie, valeur, quoi, sch)}")
    return textes


def _nom_colonne(entree, nom):
    if not isinstance(nom, str):
        raise TypeError(f"noms : le nom de {entree} est un texte, pas {nom!r}")
    if not nom.strip():
        raise ValueError(f"noms : nom vide pour {entree}")
    if any(ord(c) < 32 or ord(c) == 127 for c in nom):
        raise ValueError(f"noms : caractère de contrôle dans le nom de {entree} : {nom!r}")
    # The CSV header holds the name as it is: no quote, no field separator.
    for c in '",;':
        if c in nom:
            raise ValueError(f"noms : « {c} » dans le nom de {entree} ({nom!r}) gênerait le CSV")
    try:
        taille = len(nom.encode("utf-8"))
    except UnicodeEncodeError:
        raise ValueError(f"noms : nom illisible pour {entree} : {nom!r}") from None
    if taille > 200:
        raise ValueError(f"noms : nom de {entree} trop long (200 octets au plus)")
    return nom


# -- the settings, by concern ---------------------------------------------

@dataclass
class Entrees:
    mots: list                                     # column order
    noms: dict = field(default_factory=dict)       # "ead2" -> "u_C"
    echelles: dict = field(default_factory=dict)   # "ead1" -> (a, b[, unité])
    capteurs: bool = False


@dataclass
class Cadence:
    periode: str | None = None      # the recorder's text ("0.01", "10ms"); None when timing edges
    nombre: str | None = None
    duree: str | None = None
    chrono: bool = False
    resolution: str | None = None


@dataclass
class Declenchement:
    declencheur: Declencheur | None = None
    avant: str | None = None
    attente: str | None = None


@dataclass
class Actions:
    debut: list = field(default_factory=list)   # "sb0=1", written at time zero
    fin: list = field(default_factory=list)     # written when the series ends


@dataclass
class Sortie:
    # The package reads the recorder's JSON Lines on its standard output.
    format: str = "json"


@dataclass
class Reglages:
    """One series' settings, grouped by concern, checked; ``arguments()``
    is the recorder's command line without the program."""

    schema: Schema
    entrees: Entrees
    cadence: Cadence
    declenchement: Declenchement
    actions: Actions
    sortie: Sortie = field(default_factory=Sortie)

    @classmethod
    def depuis_appel(cls, mots):
        """From a call's locals(): its carte (``carte``, or ``self`` for a
        Carte's method) and its keywords; "chrono" as the call says."""
        mots = dict(mots)
        carte = mots.pop("carte", None) or mots.pop("self")
        return cls.depuis_mots(carte, **{m: mots[m] for m in MOTS if m in mots})

    @classmethod
    def depuis_mots(cls, carte, entrees, periode=None, nombre=None, duree=None, capteurs=None, echelles=None,
                    declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None, chrono=False,
                    resolution=None):
        """From the keywords of Carte.acquerir (see there), each checked;
        ``carte`` gives the default of ``capteurs`` (None: without)."""
        if isinstance(entrees, str):
            entrees = [entrees]
        try:
            entrees = list(entrees)
        except TypeError:
            raise TypeError(f"entrées : une liste comme [\"ead1\", \"eb3\"], pas {entrees!r}") from None
        if not entrees:
            raise ValueError("aucune entrée à mesurer")
        for e in entrees:
            if not isinstance(e, str) or not _ENTREE.fullmatch(e):
                raise ValueError(f"entrée incorrecte : {e!r} (par exemple 'ead1', 'ea0', 'eb9')")
        if len(set(entrees)) != len(entrees) and chrono:
            raise ValueError("chrono : une entrée surveillée deux fois")
        sch = schema()
        cadence = Cadence(chrono=bool(chrono))
        if chrono:
            for e in entrees:
                if e not in sch.logiques:
                    raise ValueError(f"chrono : seules les entrées logiques eb0 à eb15 se chronomètrent, pas {e!r}")
            if periode is not None:
                raise ValueError("chrono : pas de période, les entrées sont surveillées sans arrêt "
                                 "(resolution= pour ménager le processeur)")
            if echelles or capteurs:
                raise ValueError("chrono : ni échelles ni capteurs pour des entrées logiques")
            if resolution is not None:
                cadence.resolution = _duree(resolution, "résolution", sch.options["resolution"])
        else:
            if periode is None:
                raise ValueError("période manquante (en secondes, ou un texte comme « 10ms »)")
            if resolution is not None:
                raise ValueError("resolution= ne sert qu'au chronométrage (chrono)")
            cadence.periode = _duree(periode, "période", sch.options["periode"])
        if nombre is not None:
            cadence.nombre = _entier(nombre, "nombre", sch.options["nombre"])
        if duree is not None:
            cadence.duree = _duree(duree, "durée", sch.options["duree"])
        declenchement = Declenchement()
        if declencheur is not None:
            declenchement.declencheur = Declencheur.lire(declencheur, sch)
        elif avant is not None or attente is not None:
            raise ValueError("avant= et attente= demandent un déclencheur (declencheur=)")
        if avant is not None:
            # In photogate mode the recorder keeps as many edges from before
            # the trigger, with negative times.
            declenchement.avant = _entier(avant, "avant", sch.options["avant"])
        if attente is not None:
            declenchement.attente = _duree(attente, "attente", sch.options["attente"])
        ecrites = Actions(_actions(actions, "actions", sch) if actions is not None else [],
                          _actions(fin, "fin", sch) if fin is not None else [])
        if capteurs is None:
            capteurs = carte is not None and carte.capteurs
        reglees = Entrees(entrees, capteurs=not chrono and bool(capteurs))
        if noms is not None:
            if not isinstance(noms, dict):
                raise TypeError(f"noms : un dictionnaire {{\"ead2\": \"u_C\"}}, pas {noms!r}")
            for entree, nom in noms.items():
                if entree not in entrees:
                    raise ValueError(f"noms : {entree!r} n'est pas parmi les entrées {entrees}")
                reglees.noms[entree] = _nom_colonne(entree, nom)
        for entree, echelle in (echelles or {}).items():
            if entree not in entrees:
                raise ValueError(f"échelle pour {entree!r}, qui n'est pas parmi les entrées")
            a, b, *unite = echelle
            if len(unite) > 1:
                raise ValueError(f"échelle de {entree} : (a, b) ou (a, b, unité)")
            reglees.echelles[entree] = (float(a), float(b), *(u for u in unite if u))
        return cls(sch, reglees, cadence, declenchement, ecrites)

    def arguments(self):
        """The recorder's arguments: output, timing, trigger, actions,
        columns, then the inputs (always JSON Lines)."""
        sch = self.schema
        argv = [sch.ligne("format"), self.sortie.format]
        c = self.cadence
        if c.chrono:
            argv.append(sch.ligne("chrono"))
            if c.resolution is not None:
                argv += [sch.ligne("resolution"), c.resolution]
        else:
            argv += [sch.ligne("periode"), c.periode]
        for cle in ("nombre", "duree"):
            if getattr(c, cle) is not None:
                argv += [sch.ligne(cle), getattr(c, cle)]
        d = self.declenchement
        if d.declencheur is not None:
            argv += [sch.ligne("declencheur"), d.declencheur.texte()]
        for cle in ("avant", "attente"):
            if getattr(d, cle) is not None:
                argv += [sch.ligne(cle), getattr(d, cle)]
        for cle, textes in (("actions", self.actions.debut), ("fin", self.actions.fin)):
            for texte in textes:
                argv += [sch.ligne(cle), texte]
        e = self.entrees
        if e.capteurs:
            argv.append(sch.ligne("capteurs"))
        for entree, nom in e.noms.items():
            argv += [sch.ligne("noms"), f"{entree}={nom}"]
        for entree, (a, b, *unite) in e.echelles.items():
            argv += [sch.ligne("echelles"), f"{entree}:{a!r}:{b!r}" + (f":{unite[0]}" if unite else "")]
        return argv + list(e.mots)

    @property
    def echelonnees(self):
        """The inputs given a scale."""
        return set(self.entrees.echelles)

    def secondes(self):
        """The period asked, in seconds, when given as a number; else None."""
        try:
            return float(self.cadence.periode)
        except (TypeError, ValueError):
            return None
