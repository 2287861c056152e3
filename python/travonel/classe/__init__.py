"""travonel_classe : la classe comme un seul laboratoire.

Chaque poste (``travonel_labo --classe HOTE``) publie ses essais au
courtier MQTT de la salle (Mosquitto de Debian) ; le poste du professeur
les reçoit tous, les montre en direct sur une page et les ramasse.

- ``configuration`` : la configuration du courtier, ses comptes, ses droits ;
- ``publication`` : ce qu'un poste publie, sans jamais ralentir la mesure ;
- ``reception`` : ce que le professeur garde, dans l'ordre, une fois chacun ;
- ``professeur`` : ce que le professeur suit de la salle, pour sa page ;
- ``serveur``, ``routes``, ``consultation``, ``actions`` : le serveur de sa page ;
- ``ouverture_labo`` : l'essai d'un poste ouvert dans la page du laboratoire ;
- ``ramassage`` : tous les essais dans un dossier et un classeur.
"""

__all__ = ["principal"]


def principal(arguments=None):
    """The travonel_classe command."""
    from .__main__ import principal as lancer

    return lancer(arguments)
