"""travonel_labo : le laboratoire sur une page web (python3 -m travonel.labo)."""

import argparse
import asyncio
import atexit
import html
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
from pathlib import Path

from .. import __version__
from ..provisoire import creer as creer_provisoire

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


def dossier_defaut():
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return Path(base) / "travonel"


class _Forme(argparse.RawDescriptionHelpFormatter):
    def add_usage(self, usage, actions, groups, prefix=None):
        super().add_usage(usage, actions, groups, "Usage : ")


class _Analyseur(argparse.ArgumentParser):
    def error(self, message):
        # As the other programs: the fault, then where to read more; status 2.
        self.exit(2, f"travonel_labo : {message}\nEssayez « travonel_labo --help » pour en savoir plus.\n")


def analyser(arguments):
    p = _Analyseur(prog="travonel_labo", description=DESCRIPTION, epilog=EPILOGUE,
                   formatter_class=_Forme, add_help=False)
    p._optionals.title = "options"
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


def dire(message):
    print(f"travonel_labo : {message}", file=sys.stderr, flush=True)


def privilegie():
    """True when this process runs as root or holds any capability: the
    server must not, since every run would then get the card's ports
    without the group's permission, and a web server should never."""
    if os.geteuid() == 0:
        return True
    try:
        with open("/proc/self/status") as f:
            for ligne in f:
                if ligne.startswith("CapEff:"):
                    return int(ligne.split()[1], 16) != 0
    except (OSError, ValueError):
        pass
    return False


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


def page_d_entree(adresse):
    """A file only this account reads, that sends the browser to the
    address with its secret: the secret never shows in a command line,
    which every account of the machine can read (ps)."""
    base = os.environ.get("XDG_RUNTIME_DIR")
    if not (base and os.path.isdir(base) and os.access(base, os.W_OK)):
        base = None
    dossier = creer_provisoire("travonel_labo-", dir=base)
    atexit.register(shutil.rmtree, dossier, True)
    chemin = Path(dossier) / "ouvrir.html"
    texte = html.escape(adresse)
    fd = os.open(chemin, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html><html lang="fr"><head><meta charset="utf-8">'
                f'<meta http-equiv="refresh" content="0;url={texte}"><title>travonel_labo</title></head>'
                f'<body><p><a href="{texte}">Ouvrir le laboratoire</a></p></body></html>')
    return chemin


def ouvrir_navigateur(adresse):
    programme = shutil.which("xdg-open")
    if programme is None:
        print("Ouvrez l'adresse ci-dessus dans un navigateur (xdg-open introuvable).", flush=True)
        return
    try:
        entree = page_d_entree(adresse)
        subprocess.Popen([programme, entree.as_uri()], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError as e:
        print(f"Ouvrez l'adresse ci-dessus dans un navigateur (xdg-open : {e}).", flush=True)


async def servir(app, options, reseau_adresses, code):
    from aiohttp import web

    from .connexions import Gardien, SiteGarde
    from .reponses import Lanceur

    runner = Lanceur(app, handle_signals=False, access_log=None)
    await runner.setup()
    hote = "0.0.0.0" if options.reseau else "127.0.0.1"
    site = SiteGarde(runner, hote, options.port, Gardien(dire), reuse_address=True)
    try:
        await site.start()
    except OSError as e:
        await runner.cleanup()
        raison = "déjà utilisé par un autre programme" if e.errno == 98 else e.strerror
        dire(f"impossible d'écouter sur le port {options.port} ({raison}) : essayez --port 8081")
        return 1
    port = site._server.sockets[0].getsockname()[1]
    # The address with the secret: the one way in for this account.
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
    boucle = asyncio.get_running_loop()
    arret = asyncio.Event()
    for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        boucle.add_signal_handler(signo, arret.set)
    await arret.wait()
    print("travonel_labo : arrêt", flush=True)
    await runner.cleanup()
    return 0


def principal(arguments=None):
    options = analyser(arguments)
    from .connexions import relever_limite_descripteurs

    # As many connections and files as the system lets this account have:
    # the guard then keeps a reserve of them for the runs.
    relever_limite_descripteurs()
    if privilegie() and options.root:
        dire("attention : le serveur tourne avec des privilèges (--root) ; "
             "un compte ordinaire du groupe travonel suffit")
    elif privilegie():
        dire("refus de tourner en root ou avec des privilèges : le serveur n'en a pas besoin, "
             "chaque acquisition lance travonel_acquisition, qui a seul l'accès aux ports. "
             "Lancez travonel_labo depuis votre compte ; s'il n'a pas accès à la carte, "
             "un administrateur l'ajoute au groupe travonel (adduser NOM travonel). Pour passer outre : --root.")
        return 1
    try:
        from aiohttp import web  # noqa: F401
    except ImportError:
        dire("il faut aiohttp : installez le paquet python3-aiohttp")
        return 1
    from . import ressources
    from ..provisoire import nettoyer_abandonnes

    # What a server of this account killed with SIGKILL left in /tmp.
    nettoyer_abandonnes()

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
        from ..classe.__main__ import publieur_du_poste

        try:
            app["labo"].classe = publieur_du_poste(options.classe, options.classe_identifiants,
                                                   app["labo"].depot.dossier, options.classe_age_max)
        except (ValueError, OSError, ImportError) as e:
            app["labo"].depot.fermer()
            dire(str(e))
            return 1
    try:
        return asyncio.run(servir(app, options, reseau_adresses, code))
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(principal())
