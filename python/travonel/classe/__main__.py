"""travonel_classe : la classe sur un seul écran (python3 -m travonel.classe)."""

import os
import shutil
import sys
from pathlib import Path

from .. import __version__
from ..demarrage import (Forme, analyseur, diseur, dossier_defaut, lancer, ouvrir_navigateur,
                         preparer_processus, refuser_privileges)
from .configuration import IDENTIFIANTS_DEFAUT, hote_port

PROGRAMME = "travonel_classe"

DESCRIPTION = """\
La classe comme un seul laboratoire : chaque poste (travonel_labo --classe)
publie ses essais au courtier MQTT de la salle (Mosquitto), le poste du
professeur les voit tous en direct et les ramasse.

Commandes :
  configurer DOSSIER SALLE=POSTES...   écrire la configuration du courtier,
                                       ses comptes et leurs droits
  ecole DOSSIER SALLE...               écrire celle du courtier de l'école, où
                                       les courtiers des salles relaient
  courtier DOSSIER                     lancer mosquitto avec cette configuration
  professeur --classe HOTE             servir la page du professeur
"""

EPILOGUE = """\
Exemples :
  travonel_classe configurer ~/classe salle1=30 --ecoute 192.168.1.10
  travonel_classe configurer ~/classe salle1=24            # salle1 réduite : postes 25 à 30 retirés
  travonel_classe configurer ~/classe --retirer salle1/poste07
  travonel_classe ecole ~/ecole salle1 salle2 --ecoute 10.0.0.1
  travonel_classe configurer ~/classe salle1=30 --pont salle1-pont.conf
  travonel_classe courtier ~/classe
  travonel_classe professeur --classe 192.168.1.10 --identifiants ~/classe/identifiants/salle1/professeur.conf
  travonel_labo --classe 192.168.1.10 --classe-identifiants ~/.config/travonel/classe.conf

Codes de retour : 0 succès, 1 échec, 2 ligne de commande incorrecte.
"""

dire = diseur(PROGRAMME)


def analyser(arguments):
    p = analyseur(PROGRAMME, DESCRIPTION, EPILOGUE)
    p._positionals.title = "commandes"
    p.add_argument("-h", "--help", action="help", help="afficher cette aide et quitter")
    p.add_argument("-V", "--version", action="version", version=f"travonel_classe {__version__}",
                   help="afficher la version et quitter")
    sous = p.add_subparsers(dest="commande", metavar="COMMANDE", parser_class=p.sous_analyseur)
    def commande(nom, aide):
        q = sous.add_parser(nom, help=aide, description=aide, formatter_class=Forme, add_help=False)
        q._optionals.title = "options"
        q._positionals.title = "arguments"
        q.add_argument("-h", "--help", action="help", help="afficher cette aide et quitter")
        return q

    def courtier_(c, ecoute):
        c.add_argument("--port", type=int, default=None, help="port du courtier (1883 ; 8883 avec TLS)")
        c.add_argument("--ecoute", default=None, metavar="ADRESSE", help=ecoute)
        c.add_argument("--tls-certificat", type=Path, metavar="FICHIER", help="certificat du courtier (PEM)")
        c.add_argument("--tls-cle", type=Path, metavar="FICHIER", help="clé privée du certificat (PEM)")
        c.add_argument("--tls-ca", type=Path, metavar="FICHIER",
                       help="certificat de l'autorité, que les clients vérifient (PEM)")
        c.add_argument("--compte", default=None, help="compte sous lequel le courtier tourne")

    c = commande("configurer", "écrire la configuration du courtier, ses comptes et leurs droits")
    c.add_argument("dossier", type=Path, metavar="DOSSIER", help="dossier de la configuration (créé)")
    c.add_argument("salles", nargs="*", metavar="SALLE=POSTES",
                   help="une salle et son nombre de postes (salle1=30) : exactement ces postes ; "
                        "une salle déjà configurée et non nommée est gardée")
    courtier_(c, "adresse où écouter (celle du poste du professeur sur le réseau de la salle ; toutes par défaut)")
    c.add_argument("--retirer", action="append", default=[], metavar="SALLE[/POSTE]",
                   help="retirer une salle ou un poste : présence effacée du courtier, compte et fichier supprimés")
    c.add_argument("--pont", action="append", default=[], type=Path, metavar="FICHIER",
                   help="relayer une salle vers le courtier de l'école avec ce compte de pont "
                        "(écrit par « travonel_classe ecole ») ; gardé ensuite")
    c.add_argument("--ecole", default=None, metavar="HOTE[:PORT]",
                   help="le courtier de l'école, s'il n'est pas dans le fichier du pont")
    c.add_argument("--sans-ecole", action="store_true", help="ne plus relayer vers l'école")
    e = commande("ecole", "écrire la configuration du courtier de l'école, où les courtiers des salles relaient")
    e.add_argument("dossier", type=Path, metavar="DOSSIER", help="dossier de la configuration (créé)")
    e.add_argument("salles", nargs="*", metavar="SALLE", help="les salles relayées (une salle déjà configurée est gardée)")
    courtier_(e, "adresse où écouter (celle du courtier de l'école sur le réseau de l'école ; toutes par défaut)")
    e.add_argument("--retirer", action="append", default=[], metavar="SALLE", help="retirer une salle")
    k = commande("courtier", "lancer mosquitto avec cette configuration")
    k.add_argument("dossier", type=Path, metavar="DOSSIER")
    r = commande("professeur", "servir la page du professeur")
    r.add_argument("--classe", required=True, metavar="HOTE[:PORT]", help="le courtier de la classe")
    r.add_argument("--identifiants", type=Path, default=IDENTIFIANTS_DEFAUT, metavar="FICHIER",
                   help="identifiants du professeur de la salle (lisibles par ce seul compte)")
    r.add_argument("--dossier", type=Path, default=None, metavar="DOSSIER",
                   help="où garder les essais reçus et les ramassages (~/.local/share/travonel/classe ; "
                        ".../ecole pour plusieurs salles)")
    r.add_argument("--salles", default=None, metavar="SALLE,...",
                   help="les salles suivies (par défaut celle des identifiants, ou celles du professeur "
                        "de l'école) ; seule la sienne reçoit les accusés")
    r.add_argument("--port", type=int, default=8090, help="port de la page (8090 ; 0 : un port libre)")
    r.add_argument("--sans-navigateur", action="store_true", help="ne pas ouvrir la page")
    r.add_argument("--root", action="store_true",
                   help="accepter de tourner en root (un conteneur, un système d'essai) : à éviter")
    options = p.parse_args(arguments)
    if options.commande is None:
        p.error("donnez une commande : configurer, ecole, courtier ou professeur")
    return options


def _tls(options):
    if options.tls_certificat or options.tls_cle:
        if not (options.tls_certificat and options.tls_cle):
            raise ValueError("--tls-certificat et --tls-cle vont ensemble")
        return {"certificat": options.tls_certificat, "cle": options.tls_cle, "ca": options.tls_ca}
    return None


def configurer(options):
    from .configuration import configurer as ecrire, configurer_ecole

    ecole = options.commande == "ecole"
    salles = {} if not ecole else list(dict.fromkeys(options.salles))
    for texte in options.salles if not ecole else ():
        salle, egal, nombre = texte.partition("=")
        if not egal or not nombre.isdigit() or not 0 < int(nombre) <= 500:
            dire(f"salle mal donnée : {texte!r} (attendu : salle1=30)")
            return 2
        salles[salle] = int(nombre)
    try:
        tls = _tls(options)
        ponts = [] if ecole else [(f, hote_port(options.ecole) if options.ecole else None) for f in options.pont]
        if not ecole and options.ecole and not ponts:
            raise ValueError("--ecole va avec --pont FICHIER (le compte de la salle sur le courtier de l'école)")
    except ValueError as e:
        dire(str(e))
        return 2
    if not salles and not options.retirer and (ecole or not (ponts or options.sans_ecole)) \
            and not (options.dossier.expanduser() / "identifiants").is_dir():
        dire("donnez au moins une salle" + (" (salle1)" if ecole else " (salle1=30)"))
        return 2
    port = options.port or (8883 if tls else 1883)
    ca = os.fspath(options.tls_ca.resolve()) if tls and options.tls_ca else None
    try:
        if ecole:
            fichiers = configurer_ecole(options.dossier, salles, port, options.ecoute, tls, ca_postes=ca,
                                        compte=options.compte, retirer=options.retirer, dire=dire)
        else:
            fichiers = ecrire(options.dossier, salles, port, options.ecoute, tls, ca_postes=ca,
                              compte=options.compte, retirer=options.retirer, ponts=ponts,
                              sans_ecole=options.sans_ecole, dire=dire)
    except (ValueError, OSError, RuntimeError, KeyError) as e:
        dire(str(e))
        return 1
    print(f"Courtier : mosquitto -c {options.dossier.resolve() / 'mosquitto.conf'}")
    if ecole:
        print(f"Identifiants ({len(fichiers)}) : chaque pont sur le courtier de sa salle (--pont), "
              "celui du professeur de l'école sur son poste (chmod 600) :")
        for f in fichiers:
            print(f"  {f}")
        return 0
    print(f"Identifiants ({len(fichiers)}), à copier chacun sur son poste, en ~/.config/travonel/classe.conf, "
          "lisible par son seul compte (chmod 600) :")
    for f in fichiers:
        print(f"  {f}")
    return 0


def courtier(options):
    conf = options.dossier.expanduser() / "mosquitto.conf"
    if not conf.is_file():
        dire(f"{conf} introuvable : lancez d'abord « travonel_classe configurer »")
        return 1
    programme = shutil.which("mosquitto") or ("/usr/sbin/mosquitto" if os.path.exists("/usr/sbin/mosquitto") else None)
    if programme is None:
        dire("mosquitto introuvable : installez le paquet mosquitto")
        return 1
    os.execv(programme, [programme, "-c", os.fspath(conf)])


def annonce(professeur, options):
    def annoncer(port):
        adresse = f"http://127.0.0.1:{port}/?jeton={professeur.jeton}"
        salles = f"salle {professeur.salle}" if professeur.seule else f"salles {', '.join(professeur.salles)}"
        print(f"travonel_classe : {salles}, page du professeur : {adresse}  (Ctrl-C pour arrêter)",
              flush=True)
        if not options.sans_navigateur:
            ouvrir_navigateur(adresse)
    return annoncer


def professeur(options):
    try:
        import aiohttp  # noqa: F401
        import paho.mqtt.client  # noqa: F401
    except ImportError as e:
        dire(f"il manque {e.name} : installez python3-aiohttp et python3-paho-mqtt")
        return 1
    if refuser_privileges(options.root, dire,
                          "refus de tourner en root : lancez la page du professeur depuis un compte ordinaire"):
        return 1
    preparer_processus()
    from .configuration import NOM, IdentifiantsRefuses, lire_identifiants
    from .professeur import Professeur
    from .serveur import creer_application

    try:
        ident = lire_identifiants(options.identifiants)
        if not ident.professeur:
            raise IdentifiantsRefuses(f"{options.identifiants} : ce sont les identifiants d'un poste "
                                      "(poste = professeur attendu)")
        hote, port = hote_port(options.classe, 8883 if ident.ca else 1883)
    except ValueError as e:
        dire(str(e))
        return 1
    salles = [s for s in (options.salles or "").split(",") if s] or ident.salles or [ident.salle]
    for salle in salles:
        if not NOM.fullmatch(salle):
            dire(f"salle invalide : {salle!r} (minuscules, chiffres, - et _)")
            return 2
    # Several rooms (the school) by default apart from a room's own: the
    # room's teacher on the same account never shares its received runs' files.
    dossier = options.dossier or dossier_defaut() / ("classe" if salles == [ident.salle] else "ecole")
    try:
        prof = Professeur(ident, hote, port, dossier, salles=list(dict.fromkeys(salles)))
    except OSError as e:
        dire(str(e))
        return 1
    return lancer(creer_application(prof), PROGRAMME, "127.0.0.1", options.port, dire, annonce(prof, options),
                  8091)


def principal(arguments=None):
    options = analyser(arguments)
    return {"configurer": configurer, "ecole": configurer, "courtier": courtier,
            "professeur": professeur}[options.commande](options)


if __name__ == "__main__":
    sys.exit(principal())
