"""travonel_labo : le laboratoire sur une page web.

Un serveur local (aiohttp) sert une page où la courbe se trace pendant que
la carte mesure. Le serveur ne touche jamais la carte : chaque acquisition
est un programme ``travonel_acquisition`` fils, dont il lit les lignes JSON
à mesure qu'elles arrivent, qu'il enregistre dans un dossier et qu'il
diffuse à la page (Server-Sent Events).

    python3 -m travonel.labo --simulee --modele charge_rc

Voir ``travonel_labo --help`` et le manuel travonel_labo(1).
"""

__all__ = ["creer_application", "principal"]


def creer_application(*args, **kwargs):
    """See serveur.creer_application (imported on demand: aiohttp is only
    needed by the lab page, not by the rest of the package)."""
    from .serveur import creer_application as creer

    return creer(*args, **kwargs)


def principal(arguments=None):
    """The travonel_labo command."""
    from .__main__ import principal as lancer

    return lancer(arguments)
