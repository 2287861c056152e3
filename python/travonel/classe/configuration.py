"""The class's broker: its configuration, its accounts, who may do what.

``configurer`` writes, into a folder of ours (never over the system's own
files), what ``mosquitto -c DOSSIER/mosquitto.conf`` needs:

- ``mosquitto.conf``: one plain TCP listener (or TLS with the technician's
  certificate), no anonymous client, each account bound to its own client
  id, a bound on a message's size, persistence in the folder;
- ``mots_de_passe``: the accounts, hashed by Debian's ``mosquitto_passwd``;
- ``acl``: each bench writes only under ``travonel/SALLE/POSTE/`` and reads
  only the acknowledgements addressed to it; the teacher of a room reads
  the room and writes only acknowledgements;
- ``identifiants/SALLE/POSTE.conf`` and ``identifiants/SALLE/professeur.conf``:
  what each machine needs to connect, mode 0600, for the technician to copy
  onto that machine (``--classe-identifiants`` of the lab server).

Running it again keeps the passwords already given out: a bench set up
once keeps working when a room or a bench is added.
"""

import errno
import os
import pwd
import re
import secrets
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

from .controle import TAILLE_MESSAGE, TAILLE_PAQUET

__all__ = ["NOM", "configurer", "lire_identifiants", "IdentifiantsRefuses", "Identifiants"]

# Room and bench names become topic levels and account names: no MQTT
# wildcard, no separator, nothing a shell or a file name would trip on.
NOM = re.compile(r"[a-z0-9][a-z0-9_-]{0,31}")
PROFESSEUR = "professeur"
CHAMPS = ("salle", "poste", "utilisateur", "mot_de_passe", "ca")
# What the broker keeps for a client away (the teacher's server restarting):
# a few minutes of a room at full speed. The benches resend from their own
# files in any case; this only spares them the work.
MESSAGES_EN_ATTENTE = 200000
OCTETS_EN_ATTENTE = 256 * 1024 * 1024


class IdentifiantsRefuses(ValueError):
    """A credentials file that cannot be used (missing, readable by others, malformed)."""


class Identifiants:
    def __init__(self, salle, poste, utilisateur, mot_de_passe, ca=None):
        self.salle, self.poste = salle, poste
        self.utilisateur, self.mot_de_passe, self.ca = utilisateur, mot_de_passe, ca

    @property
    def professeur(self):
        return self.poste == PROFESSEUR

    def __repr__(self):
        # Never the password, whatever prints this object.
        return f"Identifiants(salle={self.salle!r}, poste={self.poste!r}, utilisateur={self.utilisateur!r})"


def utilisateur(salle, poste):
    return f"{salle}.{poste}"


def nom_poste(i):
    return f"poste{i:02d}"


def lire_identifiants(chemin):
    """The credentials in ``chemin``: a file of this user's that nobody else
    may read (a password other users can read is refused, as ssh does)."""
    chemin = Path(chemin).expanduser()
    try:
        # Not followed if a link, never waited on if a FIFO: judged below.
        fd = os.open(chemin, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise IdentifiantsRefuses(_refus_ouverture(chemin, e)) from None
    try:
        etat = os.fstat(fd)
        if stat.S_ISDIR(etat.st_mode):
            raise IdentifiantsRefuses(f"{chemin} est un dossier, pas un fichier d'identifiants")
        if not stat.S_ISREG(etat.st_mode):
            raise IdentifiantsRefuses(f"{chemin} n'est pas un fichier ordinaire")
        if etat.st_uid != os.geteuid():
            raise IdentifiantsRefuses(f"{chemin} n'appartient pas à ce compte : refusé")
        if etat.st_mode & 0o077:
            raise IdentifiantsRefuses(
                f"{chemin} est lisible par d'autres comptes (droits {stat.S_IMODE(etat.st_mode):o}) : "
                f"refusé ; faites « chmod 600 {chemin} »")
        with os.fdopen(os.dup(fd), "rb") as f:
            octets = f.read(64 * 1024)
    except OSError as e:
        raise IdentifiantsRefuses(_refus_ouverture(chemin, e)) from None
    finally:
        os.close(fd)
    try:
        texte = octets.decode("utf-8")
    except UnicodeDecodeError as e:
        raise IdentifiantsRefuses(f"{chemin} n'est pas du texte UTF-8 (octet {e.start + 1})") from None
    valeurs = {}
    for numero, ligne in enumerate(texte.splitlines(), 1):
        ligne = ligne.strip()
        if not ligne or ligne.startswith("#"):
            continue
        cle, egal, valeur = ligne.partition("=")
        cle, valeur = cle.strip(), valeur.strip()
        if not egal or cle not in CHAMPS:
            raise IdentifiantsRefuses(f"{chemin}:{numero} : ligne incomprise (attendu : "
                                      f"{', '.join(CHAMPS)} = valeur)")
        valeurs[cle] = valeur
    for cle in ("salle", "poste", "mot_de_passe"):
        if not valeurs.get(cle):
            raise IdentifiantsRefuses(f"{chemin} : « {cle} = ... » manque")
    for cle in ("salle", "poste"):
        if not NOM.fullmatch(valeurs[cle]):
            raise IdentifiantsRefuses(f"{chemin} : {cle} invalide : {valeurs[cle]!r} "
                                      "(minuscules, chiffres, - et _)")
    return Identifiants(valeurs["salle"], valeurs["poste"],
                        valeurs.get("utilisateur") or utilisateur(valeurs["salle"], valeurs["poste"]),
                        valeurs["mot_de_passe"], valeurs.get("ca") or None)


# Why a credentials file cannot be opened, in French (never the system's English).
CAUSES_OUVERTURE = {
    errno.ELOOP: "c'est un lien symbolique : donnez le fichier lui-même",
    errno.EACCES: "accès refusé",
    errno.EPERM: "accès refusé",
    errno.ENOTDIR: "un élément du chemin n'est pas un dossier",
    errno.ENAMETOOLONG: "nom trop long",
    errno.EIO: "erreur d'entrée-sortie du disque",
    errno.EISDIR: "c'est un dossier",
}


def _refus_ouverture(chemin, e):
    if e.errno == errno.ENOENT:
        return f"fichier d'identifiants introuvable : {chemin}"
    cause = CAUSES_OUVERTURE.get(e.errno, f"erreur système {e.errno}" if e.errno else "erreur système")
    return f"fichier d'identifiants illisible : {chemin} ({cause})"


def _ecrire_prive(chemin, texte):
    """Written whole, 0600 from its creation: a password is never readable
    by others, not even for an instant."""
    chemin.parent.mkdir(parents=True, exist_ok=True, mode=0o700)
    fd, provisoire = tempfile.mkstemp(dir=chemin.parent, prefix=".tmp-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(texte)
        os.replace(provisoire, chemin)
    except BaseException:
        with __import__("contextlib").suppress(OSError):
            os.unlink(provisoire)
        raise


def _fichier_identifiants(salle, poste, mot_de_passe, ca):
    lignes = [f"# travonel : identifiants de {poste} (salle {salle}) pour le courtier de la classe.",
              "# À copier sur ce poste seulement, lisible par son seul compte (chmod 600).",
              f"salle = {salle}", f"poste = {poste}", f"utilisateur = {utilisateur(salle, poste)}",
              f"mot_de_passe = {mot_de_passe}"]
    if ca:
        lignes.append(f"ca = {ca}")
    return "\n".join(lignes) + "\n"


def acl(salles):
    """The broker's ACL: each account, the topics it may read or write."""
    lignes = ["# travonel : qui lit et écrit quoi (écrit par travonel_classe configurer).",
              "# Aucune règle sans « user » : un client anonyme n'a droit à rien."]
    for salle, postes in salles.items():
        lignes += ["", f"user {utilisateur(salle, PROFESSEUR)}",
                   f"topic read travonel/{salle}/#",
                   f"topic write travonel/{salle}/+/accuse"]
        for poste in postes:
            base = f"travonel/{salle}/{poste}"
            lignes += ["", f"user {utilisateur(salle, poste)}",
                       f"topic write {base}/presence", f"topic write {base}/essai",
                       f"topic read {base}/accuse"]
    return "\n".join(lignes) + "\n"


def conf(dossier, port, ecoute, tls=None, compte=None):
    """mosquitto.conf: everything inside ``dossier``."""
    d = Path(dossier).resolve()
    lignes = ["# travonel : le courtier de la classe (écrit par travonel_classe configurer).",
              f"# Lancer : mosquitto -c {d / 'mosquitto.conf'}",
              # Started by root, the broker becomes this account before it reads its files.
              f"user {compte or _compte()}",
              "per_listener_settings false",
              "allow_anonymous false",
              f"password_file {d / 'mots_de_passe'}",
              f"acl_file {d / 'acl'}",
              "persistence true",
              f"persistence_location {d / 'persistance'}/",
              "autosave_interval 30",
              f"max_queued_messages {MESSAGES_EN_ATTENTE}",
              f"max_queued_bytes {OCTETS_EN_ATTENTE}",
              "max_inflight_messages 100",
              # One bench's message never weighs on the class: a payload past the
              # limit is dropped, a packet past it cuts its client off unread.
              f"message_size_limit {TAILLE_MESSAGE}",
              f"max_packet_size {TAILLE_PAQUET}",
              "log_dest stderr",
              "log_type error", "log_type warning", "log_type notice",
              "connection_messages true",
              "",
              f"listener {port} {ecoute}" if ecoute else f"listener {port}",
              "protocol mqtt",
              # Each account is its own client id: no one takes over another's session.
              "use_username_as_clientid true"]
    if tls:
        lignes += [f"certfile {Path(tls['certificat']).resolve()}", f"keyfile {Path(tls['cle']).resolve()}"]
        if tls.get("ca"):
            lignes.append(f"cafile {Path(tls['ca']).resolve()}")
        lignes.append("tls_version tlsv1.2")
    return "\n".join(lignes) + "\n"


def _compte():
    nom = pwd.getpwuid(os.geteuid()).pw_name
    if os.geteuid() != 0:
        return nom
    # Root sets it up; the broker must not keep root's rights.
    try:
        pwd.getpwnam("mosquitto")
        return "mosquitto"
    except KeyError:
        return "nobody"


def _mots_de_passe_connus(dossier):
    """The passwords given out earlier, from the credentials files."""
    connus = {}
    for chemin in sorted((dossier / "identifiants").glob("*/*.conf")):
        try:
            ident = lire_identifiants(chemin)
        except IdentifiantsRefuses:
            continue
        connus[(ident.salle, ident.poste)] = ident.mot_de_passe
    return connus


def configurer(dossier, salles, port=1883, ecoute=None, tls=None, ca_postes=None, compte=None):
    """Writes the broker's folder for ``salles`` ({room: number of benches
    or list of bench names}); returns the paths of the credentials files."""
    if shutil.which("mosquitto_passwd") is None:
        raise FileNotFoundError("mosquitto_passwd introuvable : installez le paquet mosquitto")
    dossier = Path(dossier).expanduser()
    dossier.mkdir(parents=True, exist_ok=True, mode=0o700)
    os.chmod(dossier, 0o700)
    (dossier / "persistance").mkdir(exist_ok=True, mode=0o700)
    noms = {}
    for salle, postes in salles.items():
        if not NOM.fullmatch(salle):
            raise ValueError(f"nom de salle invalide : {salle!r} (minuscules, chiffres, - et _)")
        liste = [nom_poste(i) for i in range(1, postes + 1)] if isinstance(postes, int) else list(postes)
        for poste in liste:
            if not NOM.fullmatch(poste) or poste == PROFESSEUR:
                raise ValueError(f"nom de poste invalide : {poste!r}")
        noms[salle] = liste
    connus = _mots_de_passe_connus(dossier)
    comptes, fichiers = [], []
    for salle, postes in noms.items():
        for poste in [PROFESSEUR, *postes]:
            mot = connus.get((salle, poste)) or secrets.token_urlsafe(18)
            comptes.append((utilisateur(salle, poste), mot))
            chemin = dossier / "identifiants" / salle / f"{poste}.conf"
            _ecrire_prive(chemin, _fichier_identifiants(salle, poste, mot, ca_postes))
            fichiers.append(chemin)
    # Plain text first, private, then hashed in place: no password ever
    # goes on a command line, where other users could read it.
    mots = dossier / "mots_de_passe"
    _ecrire_prive(mots, "".join(f"{u}:{m}\n" for u, m in comptes))
    sortie = subprocess.run(["mosquitto_passwd", "-U", os.fspath(mots)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if sortie.returncode != 0:
        mots.unlink()
        raise RuntimeError(f"mosquitto_passwd a échoué : {sortie.stdout.strip()}")
    _ecrire_prive(dossier / "acl", acl(noms))
    compte = compte or _compte()
    _ecrire_prive(dossier / "mosquitto.conf", conf(dossier, port, ecoute, tls, compte))
    for sous in (dossier / "identifiants", *(dossier / "identifiants").iterdir()):
        os.chmod(sous, 0o700)
    if os.geteuid() == 0:
        # What the broker reads, and its persistence, belong to the account it runs as.
        infos = pwd.getpwnam(compte)
        for chemin in (dossier, mots, dossier / "acl", dossier / "mosquitto.conf", dossier / "persistance"):
            os.chown(chemin, infos.pw_uid, infos.pw_gid)
    return fichiers
