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
once keeps working when a room or a bench is added. A room named again
gets exactly the benches named (``salle1=30`` after ``salle1=60`` removes
31 to 60); a room not named is kept as it was, and goes only when asked
(``retirer``). A bench removed is withdrawn everywhere (``retrait``): its
retained presence and session on the broker, its account, its file.

A room's broker relays its rooms to the school's broker (``ecole``) when
given the bridge account the school made for the room: the bridge is
remembered in ``ecole/`` and written again on every run. Whatever the
technician adds by hand goes into ``conf.d/`` (read by mosquitto, never
touched here) or after the marked line at the end of ``mosquitto.conf``,
which is kept as it is.
"""

import contextlib
import errno
import os
import sys
import pwd
import re
import secrets
import shutil
import stat
import subprocess
from pathlib import Path

from ..ecriture import remplacer
from .controle import TAILLE_MESSAGE, TAILLE_PAQUET
from .protocole import RACINE

__all__ = ["NOM", "IDENTIFIANTS_DEFAUT", "hote_port", "configurer", "configurer_ecole", "lire_identifiants", "IdentifiantsRefuses", "Identifiants", "postes_configures"]

# Room and bench names become topic levels and account names: no MQTT
# wildcard, no separator, nothing a shell or a file name would trip on.
NOM = re.compile(r"[a-z0-9][a-z0-9_-]{0,31}")
# Where a bench and the teacher look for their credentials by default.
IDENTIFIANTS_DEFAUT = Path("~/.config/travonel/classe.conf")


def hote_port(texte, defaut=1883):
    """(host, port) of HOTE[:PORT] ([::1]:PORT for IPv6)."""
    texte = texte.strip()
    if texte.startswith("["):
        hote, _, reste = texte[1:].partition("]")
        port = reste[1:] if reste.startswith(":") else ""
    elif texte.count(":") == 1:
        hote, _, port = texte.partition(":")
    else:
        hote, port = texte, ""
    if not hote:
        raise ValueError(f"hôte du courtier vide : {texte!r}")
    if port:
        if not port.isdigit() or not 0 < int(port) < 65536:
            raise ValueError(f"port du courtier invalide : {port!r}")
        return hote, int(port)
    return hote, defaut
PROFESSEUR = "professeur"
# The school broker's accounts: one bridge per room (« SALLE.pont »), and
# the school's teacher (« ecole.professeur »), who follows every room.
PONT = "pont"
ECOLE = "ecole"
CHAMPS = ("salle", "poste", "utilisateur", "mot_de_passe", "ca", "salles", "courtier")
# What follows this line in mosquitto.conf is the technician's: kept as it is.
MARQUE = "# ---- À la main : ce qui suit cette ligne est gardé tel quel par « travonel_classe configurer » ----"
# What the broker keeps for a client away (the teacher's server restarting):
# a few minutes of a room at full speed. The benches resend from their own
# files in any case; this only spares them the work.
MESSAGES_EN_ATTENTE = 200000
OCTETS_EN_ATTENTE = 256 * 1024 * 1024


class IdentifiantsRefuses(ValueError):
    """A credentials file that cannot be used (missing, readable by others, malformed)."""


class Identifiants:
    def __init__(self, salle, poste, utilisateur, mot_de_passe, ca=None, salles=None, courtier=None):
        self.salle, self.poste = salle, poste
        self.utilisateur, self.mot_de_passe, self.ca = utilisateur, mot_de_passe, ca
        # The rooms a school teacher follows; the school broker a bridge reaches.
        self.salles, self.courtier = list(salles or []), courtier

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
    salles = valeurs.get("salles", "").split()
    for salle in salles:
        if not NOM.fullmatch(salle):
            raise IdentifiantsRefuses(f"{chemin} : salle invalide : {salle!r} (minuscules, chiffres, - et _)")
    return Identifiants(valeurs["salle"], valeurs["poste"],
                        valeurs.get("utilisateur") or utilisateur(valeurs["salle"], valeurs["poste"]),
                        valeurs["mot_de_passe"], valeurs.get("ca") or None, salles,
                        valeurs.get("courtier") or None)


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
    remplacer(chemin, lambda f: f.write(texte.encode("utf-8")), 0o600)


def _fichier_identifiants(salle, poste, mot_de_passe, ca, salles=(), courtier=None, titre=None):
    lignes = [titre or f"# travonel : identifiants de {poste} (salle {salle}) pour le courtier de la classe.",
              "# À copier sur ce poste seulement, lisible par son seul compte (chmod 600).",
              f"salle = {salle}", f"poste = {poste}", f"utilisateur = {utilisateur(salle, poste)}",
              f"mot_de_passe = {mot_de_passe}"]
    if salles:
        lignes.append(f"salles = {' '.join(salles)}")
    if courtier:
        lignes.append(f"courtier = {courtier}")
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


def conf(dossier, port, ecoute, tls=None, compte=None, ponts=(), a_la_main=""):
    """mosquitto.conf: everything inside ``dossier``; ``ponts``, the bridges
    to the school broker; ``a_la_main``, the technician's own lines."""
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
    for p in ponts:
        lignes += ["", *pont(p)]
    lignes += ["", "# Vos fichiers de réglages (*.conf) : lus par mosquitto, jamais touchés par configurer.",
               f"include_dir {d / 'conf.d'}", "", MARQUE]
    texte_ = "\n".join(lignes) + "\n"
    return texte_ + a_la_main if a_la_main.strip() else texte_


def pont(p):
    """A bridge to the school broker: this room's presence and runs relayed
    out (never the teacher's acknowledgements, never anything back in),
    with the room's own account there, which may write only this room."""
    hote, port = p["courtier"]
    salle = p["salle"]
    lignes = [f"# La salle {salle} relayée vers le courtier de l'école (écrit par travonel_classe configurer).",
              f"connection ecole-{salle}",
              f"address {'[' + hote + ']' if ':' in hote else hote}:{port}",
              f"remote_username {p['utilisateur']}",
              f"remote_password {p['mot_de_passe']}",
              f"remote_clientid {p['utilisateur']}",
              f"local_clientid travonel-pont-{salle}",
              "bridge_protocol_version mqttv311",
              # A persistent session both sides: what the school did not
              # acknowledge waits in this broker's queue, not lost.
              "cleansession false",
              "notifications false",
              "restart_timeout 1 30",
              f"topic {RACINE}/{salle}/+/presence out 1",
              f"topic {RACINE}/{salle}/+/essai out 1"]
    if p.get("ca"):
        lignes.append(f"bridge_cafile {p['ca']}")
    return lignes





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


def _identifiants_connus(dossier):
    """{(salle, poste): Identifiants} of the credentials files given out earlier."""
    connus = {}
    for chemin in sorted((dossier / "identifiants").glob("*/*.conf")):
        try:
            ident = lire_identifiants(chemin)
        except IdentifiantsRefuses:
            continue
        if (ident.salle, ident.poste) == (chemin.parent.name, chemin.stem):
            connus[(ident.salle, ident.poste)] = ident
    return connus


def postes_configures(dossier):
    """{room: [benches]} as the folder holds them (its credentials files)."""
    salles = {}
    for (salle, poste) in _identifiants_connus(Path(dossier).expanduser()):
        liste = salles.setdefault(salle, [])
        if poste not in (PROFESSEUR, PONT):
            liste.append(poste)
    return salles


def _a_la_main(dossier, dire):
    """The technician's lines of mosquitto.conf: after the marked line. In
    a file an older version wrote, the sections added at its end (from the
    first « connection », a bridge) are carried over."""
    try:
        texte = (dossier / "mosquitto.conf").read_text(encoding="utf-8")
    except FileNotFoundError:
        return ""
    if MARQUE in texte:
        return texte.split(MARQUE, 1)[1].lstrip("\n")
    lignes = texte.splitlines(keepends=True)
    for n, ligne in enumerate(lignes):
        if ligne.split()[:1] == ["connection"]:
            dire(f"{dossier / 'mosquitto.conf'} : les lignes ajoutées à la main (dès la ligne {n + 1}) "
                 "sont gardées à la fin, après la ligne marquée")
            return "".join(lignes[n:])
    return ""


def _noms_salles(salles):
    noms = {}
    for salle, postes in salles.items():
        if not NOM.fullmatch(salle) or salle == ECOLE:
            raise ValueError(f"nom de salle invalide : {salle!r} (minuscules, chiffres, - et _)")
        liste = [nom_poste(i) for i in range(1, postes + 1)] if isinstance(postes, int) else list(postes)
        for poste in liste:
            if not NOM.fullmatch(poste) or poste in (PROFESSEUR, PONT):
                raise ValueError(f"nom de poste invalide : {poste!r}")
        noms[salle] = liste
    return noms


def _retraits(retirer, actuels, noms):
    """The configuration once ``retirer`` (« salle » or « salle/poste ») is applied."""
    voulu = {salle: list(postes) for salle, postes in actuels.items()}
    for texte_ in retirer:
        salle, _, poste = texte_.partition("/")
        if salle not in voulu:
            raise ValueError(f"salle inconnue : {salle!r} (rien à retirer)")
        if salle in noms:
            raise ValueError(f"la salle {salle} est à la fois donnée et retirée")
        if not poste:
            del voulu[salle]
        elif poste in voulu[salle]:
            voulu[salle].remove(poste)
        else:
            raise ValueError(f"poste inconnu dans la salle {salle} : {poste!r} (rien à retirer)")
    voulu.update(noms)
    return voulu


def _ponts(dossier, ponts, sans_ecole, salles):
    """The bridges to the school broker: those remembered in ``ecole/``
    (a removed room's goes with it), then those given now ((credentials
    file, (host, port) or None)). Gives (bridges, files to write, files to
    delete): nothing is changed here."""
    garde = dossier / "ecole"
    connus, suppressions = {}, []
    for chemin in sorted(garde.glob("*.conf")) if garde.is_dir() else ():
        if sans_ecole:
            suppressions.append(chemin)
            continue
        ident = lire_identifiants(chemin)
        if ident.salle in salles:
            connus[ident.salle] = ident
        else:
            suppressions.append(chemin)
    for chemin, courtier in ponts:
        ident = lire_identifiants(chemin)
        if ident.poste != PONT:
            raise ValueError(f"{chemin} : ce ne sont pas les identifiants d'un pont vers l'école (poste = pont attendu)")
        if courtier is not None:
            ident.courtier = "{}:{}".format(*courtier) if ":" not in courtier[0] else "[{}]:{}".format(*courtier)
        if not ident.courtier:
            raise ValueError(f"{chemin} ne dit pas où est le courtier de l'école : donnez --ecole HOTE[:PORT]")
        connus[ident.salle] = ident
    for salle, ident in connus.items():
        if salle not in salles:
            raise ValueError(f"pont vers l'école pour la salle {salle}, que ce courtier ne sert pas "
                             "(nommez cette salle, ou donnez le pont d'une salle de ce courtier)")
    ecrits, ecritures = [], []
    for salle, ident in sorted(connus.items()):
        ecritures.append((garde / f"{salle}.conf", _fichier_identifiants(
            salle, PONT, ident.mot_de_passe, ident.ca, courtier=ident.courtier,
            titre=f"# travonel : le pont de la salle {salle} vers le courtier de l'école (gardé par configurer).")))
        hote, port = hote_port(ident.courtier, 8883 if ident.ca else 1883)
        ecrits.append({"salle": salle, "courtier": (hote, port), "utilisateur": ident.utilisateur,
                       "mot_de_passe": ident.mot_de_passe, "ca": ident.ca})
    return ecrits, ecritures, suppressions


def _hacher(dossier, comptes):
    # Plain text first, private, then hashed in place: no password ever
    # goes on a command line, where other users could read it.
    mots = dossier / "mots_de_passe"
    _ecrire_prive(mots, "".join(f"{u}:{m}\n" for u, m in comptes))
    sortie = subprocess.run(["mosquitto_passwd", "-U", os.fspath(mots)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if sortie.returncode != 0:
        mots.unlink()
        raise RuntimeError(f"mosquitto_passwd a échoué : {sortie.stdout.strip()}")
    return mots


def _dire_defaut(message):
    print(f"travonel_classe : {message}", file=sys.stderr, flush=True)


def _ecrire_courtier(dossier, comptes, texte_acl, port, ecoute, tls, compte, retires, ponts, dire,
                     ecritures=(), suppressions=()):
    """What every broker's folder needs, written (``ecritures``: (path,
    text) of private files, ``suppressions``: files that go); the removed
    accounts cleared from the broker first, nothing written before that
    succeeded; the running broker told to reload."""
    from . import retrait

    hote = ecoute if ecoute and ecoute not in ("0.0.0.0", "::") else "127.0.0.1"
    a_la_main = _a_la_main(dossier, dire)
    # Cleared while their accounts still open the broker: the only ones
    # allowed to write their presence.
    en_marche = retrait.effacer(dossier, hote, port, (tls or {}).get("ca"),
                                [(i.utilisateur, i.mot_de_passe, i.salle, i.poste) for i in retires], compte, dire)
    for chemin, texte_ in ecritures:
        _ecrire_prive(chemin, texte_)
    for chemin in suppressions:
        with contextlib.suppress(FileNotFoundError):
            chemin.unlink()
    mots = _hacher(dossier, comptes)
    _ecrire_prive(dossier / "acl", texte_acl)
    conf_ = dossier / "mosquitto.conf"
    avant = conf_.read_text(encoding="utf-8") if conf_.exists() else None
    nouveau = conf(dossier, port, ecoute, tls, compte, ponts, a_la_main)
    if avant is not None and avant != nouveau:
        _ecrire_prive(dossier / "mosquitto.conf.avant", avant)
        if MARQUE not in avant:
            # An older file: a setting configurer never writes, above the
            # sections carried over, is said rather than silently dropped.
            nos_reglages = {l.split()[0] for l in nouveau.splitlines() if l.strip() and not l.startswith("#")}
            haut = avant.split("\nconnection ", 1)[0].splitlines()
            autres = [l.strip() for l in haut if l.strip() and not l.lstrip().startswith("#")
                      and l.split()[0] not in nos_reglages]
            if autres:
                dire(f"réglages ajoutés à la main non repris ({', '.join(autres[:5])}) : ils restent dans "
                     f"{dossier / 'mosquitto.conf.avant'} ; mettez-les dans {dossier / 'conf.d'}/")
    _ecrire_prive(conf_, nouveau)
    (dossier / "conf.d").mkdir(exist_ok=True, mode=0o700)
    for i in retires:
        chemin = dossier / "identifiants" / i.salle / f"{i.poste}.conf"
        with contextlib.suppress(FileNotFoundError):
            chemin.unlink()
        with contextlib.suppress(OSError):
            chemin.parent.rmdir()     # only once the room is empty
    if retires:
        dire(f"retirés : {', '.join(i.utilisateur for i in retires)} (présence effacée, compte et fichier supprimés)")
    if en_marche:
        if retrait.recharger(conf_):
            ponts_avant = [l for l in (avant or "").splitlines() if l.startswith(("connection ", "address "))]
            ponts_apres = [l for l in nouveau.splitlines() if l.startswith(("connection ", "address "))]
            dire("courtier en marche : comptes et droits relus"
                 + (" ; relancez-le pour que le pont vers l'école change" if ponts_avant != ponts_apres else ""))
        else:
            dire("un courtier répond sur ce port mais n'a pas été trouvé parmi les processus de ce compte : "
                 "relancez-le pour qu'il relise ses comptes")
    sous = dossier / "identifiants"
    sous.mkdir(exist_ok=True, mode=0o700)
    for d in (sous, *sous.iterdir(), *([dossier / "ecole"] if (dossier / "ecole").is_dir() else [])):
        os.chmod(d, 0o700)
    if os.geteuid() == 0:
        # What the broker reads, and its persistence, belong to the account it runs as.
        infos = pwd.getpwnam(compte)
        # Not ecole/: the bridge's password is in mosquitto.conf; what is kept there is configurer's.
        for chemin in (dossier, mots, dossier / "acl", conf_, dossier / "persistance", dossier / "conf.d"):
            os.chown(chemin, infos.pw_uid, infos.pw_gid)


def _preparer(dossier):
    if shutil.which("mosquitto_passwd") is None:
        raise FileNotFoundError("mosquitto_passwd introuvable : installez le paquet mosquitto")
    dossier = Path(dossier).expanduser()
    dossier.mkdir(parents=True, exist_ok=True, mode=0o700)
    os.chmod(dossier, 0o700)
    (dossier / "persistance").mkdir(exist_ok=True, mode=0o700)
    return dossier


def configurer(dossier, salles, port=1883, ecoute=None, tls=None, ca_postes=None, compte=None,
               retirer=(), ponts=(), sans_ecole=False, dire=None):
    """Writes the broker's folder for ``salles`` ({room: number of benches
    or list of bench names}; rooms configured before and not named are
    kept), removes ``retirer`` (« salle » or « salle/poste »), keeps or
    sets the bridges to the school (``ponts``: (bridge credentials file,
    (host, port) or None)); returns the paths of the credentials files."""
    dire = dire or _dire_defaut
    dossier = _preparer(dossier)
    noms = _noms_salles(salles)
    connus = _identifiants_connus(dossier)
    if any(poste == PONT or salle == ECOLE for salle, poste in connus):
        raise ValueError(f"{dossier} est le dossier du courtier de l'école : « travonel_classe ecole »")
    voulu = _retraits(retirer, postes_configures(dossier), noms)
    ponts_, ecritures, suppressions = _ponts(dossier, ponts, sans_ecole, voulu)
    gardes = {(salle, poste) for salle, postes in voulu.items() for poste in [PROFESSEUR, *postes]}
    retires = [i for cle, i in connus.items() if cle not in gardes]
    comptes, fichiers = [], []
    for salle, postes in voulu.items():
        for poste in [PROFESSEUR, *postes]:
            ident = connus.get((salle, poste))
            mot = ident.mot_de_passe if ident else secrets.token_urlsafe(18)
            comptes.append((utilisateur(salle, poste), mot))
            chemin = dossier / "identifiants" / salle / f"{poste}.conf"
            ecritures.append((chemin, _fichier_identifiants(salle, poste, mot, ca_postes)))
            fichiers.append(chemin)
    compte = compte or _compte()
    _ecrire_courtier(dossier, comptes, acl(voulu), port, ecoute, tls, compte, retires, ponts_, dire,
                     ecritures, suppressions)
    return fichiers


def acl_ecole(salles):
    """The school broker's ACL: each room's bridge writes only its room's
    presence and runs; the school's teacher reads every room, writes nothing."""
    lignes = ["# travonel : le courtier de l'école, qui lit et écrit quoi (écrit par travonel_classe ecole).",
              "# Aucune règle sans « user » : un client anonyme n'a droit à rien.",
              "", f"user {utilisateur(ECOLE, PROFESSEUR)}", *(f"topic read {RACINE}/{s}/#" for s in salles)]
    for salle in salles:
        lignes += ["", f"user {utilisateur(salle, PONT)}",
                   f"topic write {RACINE}/{salle}/+/presence", f"topic write {RACINE}/{salle}/+/essai"]
    return "\n".join(lignes) + "\n"


def configurer_ecole(dossier, salles, port=1883, ecoute=None, tls=None, ca_postes=None, compte=None,
                     retirer=(), dire=None):
    """Writes the school broker's folder: one bridge account per room (its
    file, to copy onto that room's broker), the school teacher's account
    (following every room). Rooms set up before and not named are kept;
    ``retirer`` removes rooms. Returns the paths of the credentials files."""
    dire = dire or _dire_defaut
    dossier = _preparer(dossier)
    for salle in [*salles, *retirer]:
        if not NOM.fullmatch(salle) or salle == ECOLE:
            raise ValueError(f"nom de salle invalide : {salle!r} (minuscules, chiffres, - et _)")
    connus = _identifiants_connus(dossier)
    if any(poste != PONT and salle != ECOLE for salle, poste in connus):
        raise ValueError(f"{dossier} est le dossier du courtier d'une salle : « travonel_classe configurer »")
    anciennes = [s for (s, p) in connus if p == PONT]
    for salle in retirer:
        if salle not in anciennes:
            raise ValueError(f"salle inconnue : {salle!r} (rien à retirer)")
        if salle in salles:
            raise ValueError(f"la salle {salle} est à la fois donnée et retirée")
    voulu = [s for s in anciennes if s not in retirer] + [s for s in salles if s not in anciennes]
    retires = [i for (s, p), i in connus.items() if p == PONT and s not in voulu]
    hote = ecoute if ecoute and ecoute not in ("0.0.0.0", "::") else None
    courtier = (f"[{hote}]:{port}" if ":" in hote else f"{hote}:{port}") if hote else None
    comptes, fichiers, ecritures = [], [], []
    for salle, poste in [(ECOLE, PROFESSEUR), *((s, PONT) for s in voulu)]:
        ident = connus.get((salle, poste))
        mot = ident.mot_de_passe if ident else secrets.token_urlsafe(18)
        comptes.append((utilisateur(salle, poste), mot))
        chemin = dossier / "identifiants" / salle / f"{poste}.conf"
        if poste == PONT:
            texte_ = _fichier_identifiants(
                salle, poste, mot, ca_postes, courtier=courtier,
                titre=f"# travonel : le compte de la salle {salle} sur le courtier de l'école, pour son pont.\n"
                      f"# À copier sur le poste du courtier de la salle, puis : travonel_classe configurer "
                      f"DOSSIER {salle}=N --pont CE_FICHIER")
        else:
            texte_ = _fichier_identifiants(
                salle, poste, mot, ca_postes, salles=voulu,
                titre="# travonel : identifiants du professeur de l'école, qui suit toutes les salles.")
        ecritures.append((chemin, texte_))
        fichiers.append(chemin)
    compte = compte or _compte()
    _ecrire_courtier(dossier, comptes, acl_ecole(voulu), port, ecoute, tls, compte, retires, (), dire, ecritures)
    return fichiers
