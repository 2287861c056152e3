"""How the two servers start and stop (travonel_labo, travonel_classe):
their command line's front (French usage, a fault said with where to read
more, status 2), the checks before serving (no privilege, aiohttp there),
the page opened in the browser without its secret on a command line, and
the aiohttp server itself: its route table registered, listening, the
port it got, Ctrl-C and the other stopping signals, every connection
closed at the end.

Each server's own options, checks and first lines stay in its __main__.
"""

import argparse
import asyncio
import atexit
import errno
import functools
import html
import os
import shutil
import signal
import subprocess
import sys
from pathlib import Path

from .provisoire import creer as creer_provisoire

__all__ = ["Forme", "analyseur", "diseur", "privilegie", "refuser_privileges", "aiohttp_manque",
           "preparer_processus", "dossier_defaut", "ouvrir_navigateur", "ajouter_routes", "servir", "lancer"]

# The signals that stop a server as Ctrl-C does: a closed terminal, a service manager.
SIGNAUX_ARRET = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Forme(argparse.RawDescriptionHelpFormatter):
    def add_usage(self, usage, actions, groups, prefix=None):
        # argparse passes "" when it builds a subcommand's name: keep that.
        super().add_usage(usage, actions, groups, "Usage : " if prefix is None else prefix)


class _Analyseur(argparse.ArgumentParser):
    def __init__(self, *args, programme, **kwargs):
        super().__init__(*args, **kwargs)
        self.programme = programme

    def error(self, message):
        # As the other programs: the fault, then where to read more; status 2.
        # The program's name, even in a subcommand's parser.
        self.exit(2, f"{self.programme} : {message}\nEssayez « {self.programme} --help » pour en savoir plus.\n")


def analyseur(programme, description, epilogue):
    """The program's argparse parser: French usage and titles, -h and
    --help said in French (added by the caller); its subcommands' parsers
    (``sous_analyseur``) say their faults the same way."""
    p = _Analyseur(prog=programme, description=description, epilog=epilogue, formatter_class=Forme,
                   add_help=False, programme=programme)
    p._optionals.title = "options"
    p.sous_analyseur = functools.partial(_Analyseur, programme=programme)
    return p


def diseur(programme):
    """The server's way of saying something on standard error: « programme : message »."""
    def dire(message):
        print(f"{programme} : {message}", file=sys.stderr, flush=True)
    return dire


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


def refuser_privileges(root, dire, refus):
    """True when the server must not start: privileged without --root
    (``refus`` says why and what to do instead). With --root it starts, and
    says once that it should not need to."""
    if not privilegie():
        return False
    if root:
        dire("attention : le serveur tourne avec des privilèges (--root) ; "
             "un compte ordinaire du groupe travonel suffit")
        return False
    dire(refus)
    return True


def aiohttp_manque():
    """The missing web module's name when aiohttp (or a module it needs) is
    not installed, else None."""
    try:
        from aiohttp import web  # noqa: F401
    except ImportError as e:
        return e.name or "aiohttp"
    return None


def preparer_processus():
    """What every server does once its options are checked and before
    anything else: as many descriptors as the system allows (the guard of
    connections keeps a reserve of them for the work), and what a server of
    this account killed with SIGKILL left in the temporary folders."""
    from .labo.connexions import relever_limite_descripteurs
    from .provisoire import nettoyer_abandonnes

    relever_limite_descripteurs()
    nettoyer_abandonnes()


def dossier_defaut():
    """Where the servers keep their runs by default (XDG's data folder)."""
    base = os.environ.get("XDG_DATA_HOME") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return Path(base) / "travonel"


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


def ajouter_routes(app, routes):
    """Registers a server's route table: (method, path, handler), in order."""
    for methode, chemin, gestion in routes:
        if methode == "GET":
            # HEAD too, as for every GET.
            app.router.add_get(chemin, gestion)
        else:
            app.router.add_route(methode, chemin, gestion)


async def servir(app, programme, hote, port, dire, annoncer, autre_port):
    """Serves ``app`` on ``hote``:``port`` (0: a free port) until a stopping
    signal, then closes every connection and the application. ``annoncer(port)``
    says the address once the server listens; ``autre_port`` is the one
    suggested when it cannot. The status: 0, or 1 when it cannot listen."""
    from .labo.connexions import Gardien, SiteGarde
    from .labo.reponses import Lanceur

    # Before the address is said: a stop that follows it at once (a
    # service manager, a quick Ctrl-C) still closes everything.
    boucle = asyncio.get_running_loop()
    arret = asyncio.Event()
    for signo in SIGNAUX_ARRET:
        boucle.add_signal_handler(signo, arret.set)
    runner = Lanceur(app, programme, handle_signals=False, access_log=None)
    await runner.setup()
    site = SiteGarde(runner, hote, port, Gardien(dire), reuse_address=True)
    try:
        await site.start()
    except OSError as e:
        await runner.cleanup()
        raison = "déjà utilisé par un autre programme" if e.errno == errno.EADDRINUSE else e.strerror
        dire(f"impossible d'écouter sur le port {port} ({raison}) : essayez --port {autre_port}")
        return 1
    annoncer(runner.addresses[0][1])
    await arret.wait()
    print(f"{programme} : arrêt", flush=True)
    await runner.cleanup()
    return 0


def lancer(app, programme, hote, port, dire, annoncer, autre_port):
    """servir() in an event loop of its own; its status."""
    try:
        return asyncio.run(servir(app, programme, hote, port, dire, annoncer, autre_port))
    except KeyboardInterrupt:
        return 0
