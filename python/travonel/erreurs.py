"""Exceptions du paquet travonel.

Un échec du programme (statut 1 et texte d'échec « Exception GENRE dans le
module NOM à ADRESSE. » suivi du message) devient une ErreurTravonel, ou
plutôt la sous-classe de son genre, qui dérive aussi de l'exception Python
correspondante : on peut donc écrire ``except ValueError`` ou
``except PermissionError`` comme pour n'importe quelle bibliothèque.

Toute autre réponse inattendue (un autre statut, un signal, une sortie qui n'a
pas la forme attendue, un résultat absent) donne une ErreurProgramme qui cite
ce que le programme a fait. Son message commence par le problème, dans les
mots du programme ; une ligne fautive du modèle de la carte simulée donne
ModeleIncorrect (qui cite la ligne), des ports refusés PortsRefuses (qui dit
quoi faire), un déclencheur muet dans l'attente permise RienNaDeclenche.
Le genre d'un échec de ``travonel_acquisition`` se lit dans son bilan (un
mot : ``ports_refuses``, ``rien_n_a_declenche``, ``disque_plein``...), jamais
dans ses phrases.
"""

import getpass
import os
import re
import stat

__all__ = [
    "ErreurTravonel",
    "ErreurConversion",
    "OperationInvalide",
    "Debordement",
    "ErreurPrivilege",
    "ErreurEntreeSortie",
    "MemoireInsuffisante",
    "ErreurProgramme",
    "ModeleIncorrect",
    "PortsRefuses",
    "RienNaDeclenche",
]


class ErreurTravonel(Exception):
    """Un échec signalé par le programme lui-même (statut 1).

    Attributs :

    - ``genre`` : le mot du genre, tel qu'écrit (``"EConvertError"``...) ;
    - ``message`` : le message, sans le point final que le programme ajoute ;
    - ``adresse`` : l'adresse de l'échec dans le programme (un entier ; le
      programme l'écrit en huit chiffres hexadécimaux) ;
    - ``module`` : le nom du programme qui a échoué (``travonel``...) ;
    - ``texte`` : le texte d'échec complet, décodé, fins de ligne comprises.

    ``str(erreur)`` est la seconde ligne du texte, telle que le programme l'a
    écrite (avec son point).
    """

    def __init__(self, genre, message, adresse, module="", texte=""):
        self.genre = genre
        self.message = message
        self.adresse = adresse
        self.module = module
        self.texte = texte
        # One argument only: the OSError family reads two or more as
        # (errno, strerror, ...).
        super().__init__(_ligne_message(texte) if texte else message)

    def __str__(self):
        return str(self.args[0]) if self.args else self.message

    def __reduce__(self):
        return (type(self), (self.genre, self.message, self.adresse, self.module, self.texte))


def _ligne_message(texte):
    ligne = texte.split("\n", 1)[-1]
    return ligne[:-2] if ligne.endswith("\r\n") else ligne


class ErreurConversion(ErreurTravonel, ValueError):
    """« EConvertError » : un argument n'est pas un nombre pour le programme.

    Le message cite l'argument tel que le programme l'a reçu.
    """


class OperationInvalide(ErreurTravonel, ValueError):
    """« EInvalidOp » : une voie ou une valeur trop grande une fois arrondie
    (2**63 ou plus en valeur absolue), ou une tension de ``sad`` hors de portée."""


class Debordement(ErreurTravonel, OverflowError):
    """« EOverflow » : un nombre au-delà du plus grand réel double."""


class ErreurPrivilege(ErreurTravonel, PermissionError):
    """« EPrivilege » : le système refuse l'accès aux ports de la carte.

    ``str(erreur)`` dit d'abord ce qu'il faut faire, puis cite le programme.
    """

    def __str__(self):
        return f"accès aux ports de la carte refusé ({super().__str__()}) : {conseil_ports()}"


# The program's own messages for the output error codes it names.
_CODES_ES = {
    "Fichier introuvable": 2,
    "Nom de fichier incorrect": 3,
    "Trop de fichiers ouverts": 4,
    "Accès au fichier refusé": 5,
    "Lecture au-delà de la fin de fichier": 100,
    "Disque plein": 101,
    "Saisie numérique incorrecte": 106,
}


class ErreurEntreeSortie(ErreurTravonel, OSError):
    """« EInOutError » : le programme n'a pas pu écrire son résultat.

    ``errno`` porte le code d'erreur que le programme a donné (28 pour un
    disque plein, 32 quand le lecteur du tube est parti).
    """

    def __init__(self, genre, message, adresse, module="", texte=""):
        super().__init__(genre, message, adresse, module, texte)
        m = re.fullmatch(r"Erreur E/S (-?[0-9]+)", message)
        self.errno = int(m.group(1)) if m else _CODES_ES.get(message)


class MemoireInsuffisante(ErreurTravonel, MemoryError):
    """« EOutOfMemory » : le programme a manqué de mémoire."""


GENRES = {
    "EConvertError": ErreurConversion,
    "EInvalidOp": OperationInvalide,
    "EOverflow": Debordement,
    "EPrivilege": ErreurPrivilege,
    "EInOutError": ErreurEntreeSortie,
    "EOutOfMemory": MemoireInsuffisante,
}


class ErreurProgramme(RuntimeError):
    """Le programme a répondu autrement que prévu.

    Un statut de sortie inattendu, une fin par un signal, une sortie qui n'a
    pas la forme d'un résultat ni d'un texte d'échec, ou aucun résultat du
    tout. Le message cite la commande, le statut et ce que le programme a
    écrit ; les mêmes éléments sont dans ``commande``, ``statut``, ``sortie``
    (octets de la sortie standard) et ``erreurs`` (sortie d'erreur, texte).
    Pour ``travonel_acquisition``, ``bilan`` est son bilan (un dictionnaire,
    None quand il n'a pas pu l'écrire) et ``genre`` le genre de l'échec qu'il
    y donne, un mot (``disque_plein``, ``lecteur_parti``...) ou None.
    """

    def __init__(self, explication, commande, statut=None, sortie=b"", erreurs="", bilan=None):
        self.explication = explication
        self.commande = list(commande)
        self.statut = statut
        self.sortie = sortie
        self.erreurs = erreurs
        self.bilan = bilan
        self.genre = bilan.get("genre") if isinstance(bilan, dict) else None
        self.probleme = _probleme(erreurs, statut, bilan, self.genre)
        super().__init__(self._composer())

    def _composer(self):
        details = self._details()
        # The user's problem first, in the program's own words; the command
        # and everything it wrote after, for whoever has to dig further.
        return f"{self.probleme}\n(détails : {details})" if self.probleme else details

    def _details(self):
        morceaux = [f"{self.explication} : {' '.join(_montrer(a) for a in self.commande)}"]
        if self.statut is not None:
            if self.statut < 0:
                morceaux.append(f"tué par le signal {-self.statut}")
            else:
                morceaux.append(f"statut {self.statut}")
        if self.sortie:
            morceaux.append(f"sortie {self.sortie[:400]!r}")
        if self.erreurs:
            morceaux.append(f"erreurs : {self.erreurs.strip()[:2000]}")
        return " ; ".join(morceaux)

    def __reduce__(self):
        return (type(self), (self.explication, self.commande, self.statut, self.sortie, self.erreurs,
                             self.bilan))


class ModeleIncorrect(ErreurProgramme, ValueError):
    """Le modèle de la carte simulée est refusé : une ligne fautive.

    En plus des attributs d'``ErreurProgramme`` : ``fichier`` (le chemin du
    modèle, tel que le programme l'écrit), ``ligne`` (son numéro), ``message``
    (ce qui ne va pas) et ``texte_ligne`` (la ligne du fichier, quand on peut
    la relire). ``str(erreur)`` commence par
    ``modèle charge.txt, ligne 1 : signal inconnu « sinu »`` suivi de la
    ligne citée.
    """

    def __init__(self, explication, commande, statut=None, sortie=b"", erreurs="", bilan=None):
        m = _faute_de_modele(erreurs)
        self.fichier, self.ligne, self.message = m["fichier"], int(m["ligne"]), m["message"]
        self.texte_ligne = _lire_ligne(self.fichier, self.ligne)
        super().__init__(explication, commande, statut, sortie, erreurs, bilan)


class PortsRefuses(ErreurProgramme, PermissionError):
    """Le programme n'a pas eu l'accès aux ports de la carte (statut 1).

    Le message dit d'abord ce qu'il faut faire (le groupe travonel).
    """


class RienNaDeclenche(ErreurProgramme, TimeoutError):
    """Le déclencheur n'a rien vu venir dans l'attente permise (``attente=``)."""


# The recorder's failure kinds (its summary's "genre") that have a class.
_CLASSES_GENRES = {
    "ports_refuses": PortsRefuses,
    "rien_n_a_declenche": RienNaDeclenche,
}


def erreur_programme(explication, commande, statut=None, sortie=b"", erreurs="", bilan=None):
    """The ErreurProgramme that fits the failure: the kind the recorder's
    summary gives, else a faulty line of the simulated card's model (which
    the card writes as FICHIER:LIGNE:), else the general case."""
    if statut is not None and statut > 0:
        genre = bilan.get("genre") if isinstance(bilan, dict) else None
        if genre in _CLASSES_GENRES:
            return _CLASSES_GENRES[genre](explication, commande, statut, sortie, erreurs, bilan)
        if _faute_de_modele(erreurs):
            return ModeleIncorrect(explication, commande, statut, sortie, erreurs, bilan)
    return ErreurProgramme(explication, commande, statut, sortie, erreurs, bilan)


def conseil_ports():
    """What a user refused the card does about it."""
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        return ("même root n'a pas les ports : cette machine (un conteneur, une machine virtuelle) "
                "ne les donne pas, ou la carte n'y est pas")
    try:
        nom = getpass.getuser()
    except Exception:  # no name for this uid (a container)
        nom = "NOM"
    return (f"un administrateur donne la carte à votre compte par « adduser {nom} travonel » (effet à "
            "la prochaine connexion) ; sur une installation faite par cmake --install, il lance d'abord "
            "autoriser-ports")


def lancement_refuse(chemin, erreur):
    """The PermissionError of a program the system refuses to start: the
    programs are root:travonel 0754, so outside the group exec fails."""
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        conseil = "le fichier n'est pas exécutable (ses droits, ou un système de fichiers monté noexec)"
    else:
        conseil = conseil_ports()
    refus = PermissionError(f"le système refuse de lancer {chemin} : {conseil}")
    refus.errno = erreur.errno  # no filename: str() stays the message above
    return refus


# The simulated card's complaints: the old English prefix and the French one.
_MODELE = re.compile(r"^(?:simulated card|carte simulée) ?: (?P<fichier>.+?):(?P<ligne>[0-9]+)(?::[0-9]+)?: "
                     r"(?P<message>.*)$", re.MULTILINE)
_CARTE_SIMULEE = re.compile(r"^(?:simulated card|carte simulée) ?: ", re.MULTILINE)
_PROGRAMME = re.compile(r"^travonel(?:_acquisition|_ident)? : ")
# Lines that are not the fault: the usage hint and the series' summary.
_ACCESSOIRE = re.compile(r"^(?:Essayez « |[0-9]+ (?:mesures?|fronts?|passages?) |actions (?:de fin|au temps zéro) : )")


def _faute_de_modele(erreurs):
    return _MODELE.search(erreurs or "")


def _probleme(erreurs, statut, bilan=None, genre=None):
    """The line that says what went wrong, rewritten for a user: the
    summary's own sentence when there is one; None when the program said
    nothing useful or did not fail."""
    if statut == 0:
        return None
    faire = f"\nÀ faire : {conseil_ports()}" if genre == "ports_refuses" else ""
    if isinstance(bilan, dict) and bilan.get("message") and not _faute_de_modele(erreurs):
        return bilan["message"] + faire
    if not erreurs:
        return None
    m = _faute_de_modele(erreurs)
    if m:
        texte = f"modèle {os.path.basename(m['fichier'])}, ligne {m['ligne']} : {m['message']}"
        ligne = _lire_ligne(m["fichier"], int(m["ligne"]))
        return texte + (f"\n    {ligne}" if ligne else "")
    for ligne in erreurs.splitlines():
        ligne = ligne.strip()
        brut = _CARTE_SIMULEE.sub("carte simulée : ", ligne, count=1)
        brut = _PROGRAMME.sub("", brut, count=1)
        if not brut or _ACCESSOIRE.match(brut):
            continue
        return brut + faire
    return None


def _lire_ligne(chemin, numero, limite=1 << 20):
    """Line ``numero`` of a model file, for the message; None when it cannot
    be read back. Only a regular file is opened, without blocking: a FIFO
    named as a model must not hang the caller's error report."""
    try:
        fd = os.open(chemin, os.O_RDONLY | os.O_NONBLOCK | getattr(os, "O_CLOEXEC", 0))
    except (OSError, ValueError):
        return None
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        donnees = os.read(fd, limite)
    except OSError:
        return None
    finally:
        os.close(fd)
    lignes = donnees.split(b"\n")
    if not 1 <= numero <= len(lignes):
        return None
    texte = lignes[numero - 1].rstrip(b"\r").decode("utf-8", "replace").replace("\0", "\\0").strip()
    return texte[:200] + (" …" if len(texte) > 200 else "") if texte else None


def _montrer(argument):
    if isinstance(argument, bytes):
        argument = argument.decode("cp1252", "replace")
    argument = str(argument)
    if argument and re.fullmatch(r"[\w.,:/+=@%-]+", argument):
        return argument
    return repr(argument)
