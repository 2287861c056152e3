"""travonel_labo : le laboratoire sur une page web (python3 -m travonel.labo)."""

import secrets
import socket
import sys
from pathlib import Path

from .. import __version__
from ..demarrage import (aiohttp_manque, analyseur, diseur, dossier_defaut, lancer, ouvrir_navigateur,
                         preparer_processus, refuser_privileges)

PROGRAMME = "travonel_labo"
DESCRIPTION = """\
Sert la page du laboratoire : réglage de l'acquisition, courbe tracée en
direct pendant que la carte mesure, modélisation, grandeurs calculées,
essais enregistrés et export. Le serveur n'accède jamais à la carte : chaque
acquisition est un programme travonel_acquisition lancé pour elle.
"""

EPILOGUE = """\
Par défaut, la page n'est servie qu'à ce poste (127.0.0.1), et seulement au
compte qui a lancé le serveur : l'adresse affichée porte un jeton secret
(http://127.0.0.1:PORT/?jeton=…), que le navigateur ouvert échange contre un
cookie de session. Avec --reseau, les autres appareils du réseau local la
voient en lecture seule, après avoir donné le code d'accès affiché ; seul
ce compte, sur ce poste, lance, arrête ou modifie.

La page ne fait tourner que les modèles d'exemple et les fichiers des
dossiers choisis au lancement : celui du fichier de --modele et chaque
--dossier-modeles.

Exemples :
  travonel_labo                            la vraie carte
  travonel_labo --modele charge_rc         la carte simulée, charge d'un condensateur
  travonel_labo --reseau --port 8000       la classe voit la courbe

Codes de retour : 0 arrêt normal (Ctrl-C), 1 démarrage impossible, 2 ligne de commande incorrecte.
"""

ALPHABET_CODE = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"


def analyser(arguments):
    p = analyseur(PROGRAMME, DESCRIPTION, EPILOGUE)
    p.add_argument("-h", "--help", action="help", help="afficher cette aide et quitter")
    p.add_argument("-V", "--version", action="version", version=f"travonel_labo {__version__}",
                   help="afficher la version et quitter")
    p.add_argument("--port", type=int, default=8080, metavar="PORT",
                   help="port TCP du serveur (8080 par défaut ; 0 : un port libre)")
    p.add_argument("--sans-navigateur", action="store_true",
                   help="ne pas ouvrir la page dans le navigateur (xdg-open)")
    p.add_argument("--dossier", type=Path, default=None, metavar="DOSSIER",
                   help="dossier des essais enregistrés (~/.local/share/travonel/ par défaut)")
    carte = p.add_argument_group("carte")
    carte.add_argument("--modele", metavar="FICHIER|NOM",
                       help="carte simulée avec ce modèle : un fichier, ou le nom d'un exemple (charge_rc)")
    carte.add_argument("--dossier-modeles", type=Path, action="append", default=[], metavar="DOSSIER",
                       help="dossier dont la page peut faire tourner les modèles (option répétable)")
    carte.add_argument("--simulee", action="store_true",
                       help="carte simulée (les programmes de /usr/lib/travonel/carte_simulee)")
    carte.add_argument("--dossier-programmes", type=Path, metavar="DOSSIER",
                       help="dossier des programmes de la carte simulée (build/carte_simulee d'une compilation)")
    carte.add_argument("--sans-carte", action="store_true",
                       help="aucune carte : seulement exploiter les essais du dossier (aucune acquisition, "
                            "aucune lecture de capteur)")
    p.add_argument("--reseau", action="store_true",
                   help="servir aussi la page au réseau local, en lecture seule, avec un code d'accès")
    p.add_argument("--classe", metavar="HOTE[:PORT]",
                   help="publier chaque essai au courtier de la classe (le poste du professeur le voit)")
    p.add_argument("--classe-identifiants", type=Path, metavar="FICHIER",
                   help="identifiants du poste pour la classe, lisibles par ce seul compte "
                        "(~/.config/travonel/classe.conf par défaut)")
    p.add_argument("--classe-age-max", type=float, default=None, metavar="JOURS",
                   help="renoncer à envoyer à la classe un essai que le professeur n'a pas reçu JOURS jours "
                        "après sa dernière ligne (7 par défaut ; il reste entier sur le poste)")
    p.add_argument("--root", action="store_true",
                   help="accepter de tourner en root (un conteneur, un système d'essai) : à éviter")
    options = p.parse_args(arguments)
    if not 0 <= options.port <= 65535:
        p.error(f"port hors de 0 à 65535 : {options.port}")
    if options.classe_identifiants and not options.classe:
        p.error("--classe-identifiants va avec --classe HOTE")
    if options.classe_age_max is not None:
        if not options.classe:
            p.error("--classe-age-max va avec --classe HOTE")
        if not (0 < options.classe_age_max < 36525):
            p.error(f"--classe-age-max : un nombre de jours au-dessus de 0 (pas {options.classe_age_max:g})")
    if options.dossier_programmes and not (options.simulee or options.modele):
        p.error("--dossier-programmes va avec --simulee ou --modele (la vraie carte prend les programmes du PATH)")
    if options.sans_carte and (options.simulee or options.modele or options.dossier_programmes or options.classe):
        p.error("--sans-carte ne va ni avec une carte (--simulee, --modele, --dossier-programmes) ni avec --classe")
    if options.dossier_modeles and not (options.simulee or options.modele):
        p.error("--dossier-modeles va avec --simulee ou --modele (la vraie carte n'a pas de modèle)")
    for d in options.dossier_modeles:
        if not d.is_dir():
            p.error(f"--dossier-modeles : {d} n'est pas un dossier")
    return options


dire = diseur(PROGRAMME)


def adresses_reseau():
    """The addresses other devices reach this machine by (IPv4, not loopback)."""
    adresses = []
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            # No packet leaves: connect only picks the interface of the default route.
            s.connect(("192.0.2.1", 9))
            adresses.append(s.getsockname()[0])
    except OSError:
        pass
    try:
        for info in socket.getaddrinfo(socket.gethostname(), None, socket.AF_INET):
            adresses.append(info[4][0])
    except OSError:
        pass
    vues = []
    for a in adresses:
        if not a.startswith("127.") and a != "0.0.0.0" and a not in vues:
            vues.append(a)
    return vues


def montrer_qr(texte):
    try:
        import qrcode
    except ImportError:
        print("(pas de QR code : installez le paquet python3-qrcode)", flush=True)
        return
    qr = qrcode.QRCode(border=1)
    qr.add_data(texte)
    qr.make(fit=True)
    qr.print_ascii(out=sys.stdout, invert=True)
    sys.stdout.flush()


def annonce(app, options, reseau_adresses, code):
    """What the server says once it listens: the address with the secret
    (the one way in for this account), the network's addresses and code."""
    def annoncer(port):
        adresse = app["acces"].adresse(port)
        print(f"travonel_labo : {adresse}  (Ctrl-C pour arrêter)", flush=True)
        if options.reseau:
            if reseau_adresses:
                for a in reseau_adresses:
                    print(f"sur le réseau : http://{a}:{port}/  code d'accès : {code}", flush=True)
                montrer_qr(f"http://{reseau_adresses[0]}:{port}/?code={code}")
            else:
                print(f"sur le réseau : aucune adresse trouvée ; code d'accès : {code}", flush=True)
        if not options.sans_navigateur:
            ouvrir_navigateur(adresse)
    return annoncer


def principal(arguments=None):
    options = analyser(arguments)
    if aiohttp_manque():
        dire("il faut aiohttp : installez le paquet python3-aiohttp")
        return 1
    if refuser_privileges(options.root, dire,
                          "refus de tourner en root ou avec des privilèges : le serveur n'en a pas besoin, "
                          "chaque acquisition lance travonel_acquisition, qui a seul l'accès aux ports. "
                          "Lancez travonel_labo depuis votre compte ; s'il n'a pas accès à la carte, "
                          "un administrateur l'ajoute au groupe travonel (adduser NOM travonel). "
                          "Pour passer outre : --root."):
        return 1
    preparer_processus()
    from . import ressources

    try:
        # Never a page without its chart.
        ressources.dossier_graphique()
    except ressources.GraphiqueIntrouvable as e:
        dire(str(e))
        return 1
    from ..carte import Carte
    from .demandes import ErreurDemande
    from .essais import DossierOccupe
    from .serveur import creer_application

    simulee = bool(options.simulee or options.modele)
    carte_options = {"dossier": options.dossier_programmes, "simulee": simulee, "modele": options.modele,
                     "dossiers_modeles": options.dossier_modeles, "sans_carte": options.sans_carte}
    try:
        # The programs must be there before a page offers to start anything.
        if options.sans_carte:
            pass
        elif simulee:
            from ..carte import DOSSIER_SIMULE

            Carte(options.dossier_programmes or DOSSIER_SIMULE)._programme("travonel_acquisition")
        else:
            Carte()._programme("travonel_acquisition")
    except FileNotFoundError as e:
        if simulee:
            dire(str(e))
        else:
            dire(f"{str(e).split(' : ')[0]} : installez le paquet travonel ; sans la carte, "
                 "essayez la carte simulée : travonel_labo --modele charge_rc")
        return 1
    reseau_adresses = adresses_reseau() if options.reseau else []
    code = "".join(secrets.choice(ALPHABET_CODE) for _ in range(6)) if options.reseau else None
    noms = list(reseau_adresses)
    if options.reseau:
        nom = socket.gethostname().lower()
        noms += [nom, f"{nom}.local"]
    dossier = options.dossier if options.dossier is not None else dossier_defaut()
    try:
        app = creer_application(dossier, carte_options, reseau=options.reseau, noms_hote=noms, code=code)
    except ErreurDemande as e:
        dire(str(e))
        return 1
    except (DossierOccupe, OSError) as e:
        dire(str(e))
        return 1
    if options.classe:
        from ..classe.publication import publieur_du_poste

        try:
            app["labo"].classe = publieur_du_poste(options.classe, options.classe_identifiants,
                                                   app["labo"].depot.dossier, options.classe_age_max)
        except (ValueError, OSError, ImportError) as e:
            app["labo"].depot.fermer()
            dire(str(e))
            return 1
    return lancer(app, PROGRAMME, "0.0.0.0" if options.reseau else "127.0.0.1", options.port, dire,
                  annonce(app, options, reseau_adresses, code), 8081)


if __name__ == "__main__":
    sys.exit(principal())
