"""travonel : la carte d'acquisition ESAO3 depuis Python.

    >>> from travonel import Carte
    >>> carte = Carte()                    # les programmes du PATH : la vraie carte
    >>> carte.ead(1)                       # une tension, en volts
    0.512
    >>> serie = carte.acquerir(["ead1", "eb9"], periode=0.01, nombre=500)
    >>> serie.tracer().savefig("mesure.png")

Chaque méthode de ``Carte`` lance le programme ``travonel`` une fois ; les
séries passent par ``travonel_acquisition``. Le paquet n'accède jamais
lui-même aux ports de la carte.
"""

from .carte import Carte, trouver_modele
from .chrono import Chronometrage
from . import erreurs
from .erreurs import *  # noqa: F401,F403 (the exceptions, listed in erreurs.__all__)
from .serie import Serie
from .serie_mesures import SerieDeMesures
from .fichiers import FichierIllisible, FichierInaccessible, ouvrir
from .formules import ErreurFormule
from .modelisation import ErreurModelisation, Modele
from .vues import tracer
from .etalonnage import Etalonnage, ErreurEtalonnage, etalonner, lire_etalonnage, mesurer_point

__version__ = "1.0.0"

__all__ = ["Carte", "Chronometrage", "Serie", "SerieDeMesures", "Modele", "ouvrir", "tracer", "trouver_modele", "ErreurFormule",
           "ErreurModelisation", "FichierIllisible", "FichierInaccessible", "Etalonnage", "ErreurEtalonnage",
           "etalonner", "lire_etalonnage", "mesurer_point", *erreurs.__all__]
