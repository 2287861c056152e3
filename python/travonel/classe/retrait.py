"""Benches and rooms withdrawn from a broker: nothing of them left behind.

A bench's presence is retained on the broker: a bench removed from the
configuration would stay on every teacher's page (« hors ligne ») as long
as the broker keeps it. Before its account goes, each removed account
connects once with its own credentials (the only ones allowed to write its
topics): a clean session drops what the broker queued for it, and an
empty retained message clears its presence, which a bridge relays to the
school as well. With the broker stopped, a broker of our own is started on
the same persistence for the moment it takes, on a free loopback port.
The running broker is then told to read its accounts and ACL again
(SIGHUP), so that the removed accounts are refused from then on.
"""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

from .protocole import QOS, sujet

__all__ = ["effacer", "courtier_en_marche", "recharger"]

DELAI = 10.0


def _effacer_un(hote, port, compte, ca):
    """Connects as ``compte`` (utilisateur, mot_de_passe, salle, poste);
    None once its session and presence are cleared, else why not."""
    import paho.mqtt.client as mqtt

    nom, mot, salle, poste = compte
    reponse = {}
    pret = threading.Event()

    def connexion(client, userdata, flags, rc):
        reponse["rc"] = rc
        pret.set()

    # Its own client id and a clean session: whatever it had queued goes.
    c = mqtt.Client(client_id=nom, clean_session=True, protocol=mqtt.MQTTv311)
    c.username_pw_set(nom, mot)
    if ca:
        c.tls_set(ca_certs=os.fspath(ca))
        # Our own broker on this machine, reached by whichever address it
        # listens on: the authority is checked, not the name.
        c.tls_insecure_set(True)
    c.on_connect = connexion
    c.connect(hote, port, keepalive=10)
    c.loop_start()
    try:
        if not pret.wait(DELAI):
            return "pas de réponse du courtier"
        if reponse["rc"] != 0:
            return f"connexion refusée ({mqtt.connack_string(reponse['rc'])})"
        if poste != "professeur":
            info = c.publish(sujet(salle, poste, "presence"), b"", qos=QOS, retain=True)
            info.wait_for_publish(DELAI)
            if not info.is_published():
                return "présence non effacée (pas d'accusé du courtier)"
        return None
    finally:
        with contextlib.suppress(Exception):
            c.disconnect()
        c.loop_stop()


def courtier_en_marche(hote, port):
    with contextlib.suppress(OSError), socket.create_connection((hote, port), 2):
        return True
    return False


def _port_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@contextlib.contextmanager
def _courtier_provisoire(dossier, compte):
    """The broker's persistence, served for a moment on loopback with the
    accounts still on disk, by a mosquitto of our own."""
    port = _port_libre()
    d = Path(dossier).resolve()
    with tempfile.TemporaryDirectory(prefix="travonel-retrait-") as tmp:
        conf = Path(tmp) / "mosquitto.conf"
        conf.write_text("\n".join([
            f"user {compte}", "per_listener_settings false", "allow_anonymous false",
            f"password_file {d / 'mots_de_passe'}", f"acl_file {d / 'acl'}",
            "persistence true", f"persistence_location {d / 'persistance'}/",
            "log_dest stderr", "log_type error", f"listener {port} 127.0.0.1", ""]), encoding="utf-8")
        os.chmod(tmp, 0o755)
        conf.chmod(0o644)
        programme = shutil.which("mosquitto") or "/usr/sbin/mosquitto"
        proc = subprocess.Popen([programme, "-c", os.fspath(conf)], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        try:
            fin = time.monotonic() + DELAI
            while not courtier_en_marche("127.0.0.1", port):
                if proc.poll() is not None or time.monotonic() > fin:
                    erreurs = proc.stderr.read().decode("utf-8", "replace").strip() if proc.poll() is not None else ""
                    raise RuntimeError(f"courtier provisoire impossible à lancer {erreurs}".strip())
                time.sleep(0.05)
            yield port
        finally:
            # Stopped cleanly: it writes its persistence on the way out.
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(DELAI)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            proc.stderr.close()


def effacer(dossier, hote, port, ca, comptes, compte_courtier, dire):
    """Clears ``comptes`` (utilisateur, mot_de_passe, salle, poste) from the
    broker, running or not; True if the broker was running."""
    if not comptes:
        return courtier_en_marche(hote, port)
    try:
        import paho.mqtt.client  # noqa: F401
    except ImportError:
        dire("python3-paho-mqtt manque : la présence des postes retirés reste sur le courtier")
        return courtier_en_marche(hote, port)
    en_marche = courtier_en_marche(hote, port)
    if not en_marche and _pid_courtier(Path(dossier) / "mosquitto.conf") is not None:
        # Running, but not where this configuration now says: two brokers on
        # one persistence would overwrite each other's.
        # Nothing changed yet: the technician stops it and runs configurer again.
        raise RuntimeError(f"un courtier tourne avec cette configuration mais ne répond pas à {hote}:{port} : "
                           "arrêtez-le (ou donnez son port et son adresse), puis relancez configurer ; rien n'a changé")
    if not en_marche and not any((Path(dossier) / "persistance").glob("*.db")):
        # Never started with persistence: the broker holds nothing of theirs.
        return False
    with contextlib.ExitStack() as pile:
        if en_marche:
            h, p, c = hote, port, ca
        else:
            h, p, c = "127.0.0.1", pile.enter_context(_courtier_provisoire(dossier, compte_courtier)), None
        for compte in comptes:
            try:
                refus = _effacer_un(h, p, compte, c)
            except OSError as e:
                refus = f"courtier injoignable ({e.strerror or e})"
            if refus:
                dire(f"{compte[0]} : {refus}")
    return en_marche


def _pid_courtier(conf):
    """The mosquitto of this account running ``-c conf``, if any."""
    conf = os.fspath(Path(conf).resolve())
    for entree in Path("/proc").iterdir():
        if not entree.name.isdigit():
            continue
        try:
            arguments = (entree / "cmdline").read_bytes().split(b"\0")
            if entree.stat().st_uid != os.geteuid() and os.geteuid() != 0:
                continue
        except OSError:
            continue
        noms = [a.decode("utf-8", "replace") for a in arguments if a]
        if noms and os.path.basename(noms[0]) == "mosquitto" and "-c" in noms:
            donne = noms[noms.index("-c") + 1] if noms.index("-c") + 1 < len(noms) else ""
            with contextlib.suppress(OSError):
                # A relative path is the broker's, from its own folder.
                if os.fspath((Path(os.readlink(entree / "cwd")) / donne).resolve()) == conf:
                    return int(entree.name)
    return None


def recharger(conf):
    """Tells the running broker of ``conf`` to read its accounts and ACL
    again; False when it cannot be found."""
    pid = _pid_courtier(conf)
    if pid is None:
        return False
    try:
        os.kill(pid, signal.SIGHUP)
    except OSError:
        return False
    return True
