"""Exceptions du paquet travonel.

Un échec du programme (statut 1 et texte d'échec « Exception GENRE dans le
module NOM à ADRESSE. » suivi du message) devient une ErreurTravonel, ou
plutôt la sous-classe de son genre, qui dérive aussi de l'exception Python
correspondante : on peut donc écrire ``except ValueError`` ou
``except PermissionError`` comme pour n'importe quelle bibliothèque.

Toute autre réponse inattendue (un autre statut, un signal, une sortie qui n'a
pas la forme attendue, un résultat absent) donne une ErreurProgramme qui cite
ce que le programme a fait.
"""

import re

__all__ = [
    "ErreurTravonel",
    "ErreurConversion",
    "OperationInvalide",
    "Debordement",
    "ErreurPrivilege",
    "ErreurEntreeSortie",
    "MemoireInsuffisante",
    "ErreurProgramme",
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
    """« EPrivilege » : le système refuse l'accès aux ports de la carte."""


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
    """

    def __init__(self, explication, commande, statut=None, sortie=b"", erreurs=""):
        self.explication = explication
        self.commande = list(commande)
        self.statut = statut
        self.sortie = sortie
        self.erreurs = erreurs
        super().__init__(self._composer())

    def _composer(self):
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
        return (type(self), (self.explication, self.commande, self.statut, self.sortie, self.erreurs))


def _montrer(argument):
    if isinstance(argument, bytes):
        argument = argument.decode("cp1252", "replace")
    argument = str(argument)
    if argument and re.fullmatch(r"[\w.,:/+=@%-]+", argument):
        return argument
    return repr(argument)
