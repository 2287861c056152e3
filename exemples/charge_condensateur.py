#!/usr/bin/env python3
"""Charge d'un condensateur sur la carte simulée : mesure, tracé, image PNG.

Le modèle charge_rc.txt branche un condensateur (R = 10 kΩ, C = 50 µF, donc
tau = 0,5 s) sur l'entrée ead2, et la résistance sur ead3. recommencer()
remet le temps du modèle à zéro : la charge part de zéro au lancement.

Depuis les sources, après la compilation :

    python3 exemples/charge_condensateur.py --dossier build/carte_simulee

Une fois le paquet travonel installé (module Python et carte simulée), le
même script sans --dossier.
"""

import argparse
import sys
from pathlib import Path

try:
    import travonel
except ImportError:  # run from a source checkout, package not installed
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
    import travonel


def main():
    p = argparse.ArgumentParser(description="Enregistre la charge d'un condensateur sur la carte simulée.")
    p.add_argument("--dossier", help="programmes simulés (défaut : /usr/lib/travonel/carte_simulee)")
    p.add_argument("--modele", default="charge_rc.txt", help="modèle de carte (défaut : charge_rc.txt)")
    p.add_argument("--entrees", nargs="+", default=["ead2", "ead3"], help="entrées (défaut : ead2 ead3)")
    p.add_argument("--periode", type=float, default=0.01, help="période en secondes (défaut : 0.01)")
    p.add_argument("--duree", type=float, default=3.0, help="durée en secondes (défaut : 3)")
    p.add_argument("--sortie", default="charge.png", help="image PNG (défaut : charge.png)")
    a = p.parse_args()

    carte = travonel.Carte(a.dossier, modele=a.modele)
    carte.recommencer()  # the capacitor starts discharged, now
    serie = carte.acquerir(a.entrees, periode=a.periode, duree=a.duree)

    figure = serie.tracer()
    figure.suptitle("Charge d'un condensateur (carte simulée)")
    figure.savefig(a.sortie, dpi=100)
    for nom, valeurs in serie.colonnes.items():
        unite = serie.unites[nom]
        print(f"{nom} : {valeurs[0]:.3f} {unite} à {serie.temps[0]:.2f} s, "
              f"{valeurs[-1]:.3f} {unite} à {serie.temps[-1]:.2f} s")
    print(f"{len(serie)} mesures ; courbe enregistrée dans {a.sortie}")


if __name__ == "__main__":
    main()
