"""Temporary folders that a killed process does not leave behind.

Each folder made here records the process that made it (its pid and its
start time, so that a pid used again by another process is not taken for
it). A server killed with SIGKILL runs no clean-up: its folders stay, and
the next server of the same account removes them at its start, once the
process recorded is gone. Only folders this account owns, that are real
folders (not links) and that hold such a record are ever removed.
"""

import contextlib
import os
import shutil
import stat
import tempfile
from pathlib import Path

__all__ = ["creer", "dossier_provisoire", "nettoyer_abandonnes", "PREFIXES"]

# The names of the package's temporary folders.
PREFIXES = ("travonel-", "travonel_labo-")
# The record of the process that made the folder, inside it.
MARQUE = ".travonel-processus"


def _debut(pid):
    """The process's start time (clock ticks since boot), or None when
    there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            texte = f.read()
    except OSError:
        return None
    # The command name, in parentheses, may hold spaces: fields after it.
    champs = texte[texte.rfind(b")") + 2:].split()
    try:
        return int(champs[19])
    except (IndexError, ValueError):
        return None


def creer(prefixe="travonel-", dir=None):
    """A new folder (0700, as tempfile makes it), recorded as this process's."""
    dossier = tempfile.mkdtemp(prefix=prefixe, dir=dir)
    pid = os.getpid()
    fd = os.open(os.path.join(dossier, MARQUE), os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write(f"{pid} {_debut(pid)}\n")
    return dossier


@contextlib.contextmanager
def dossier_provisoire(prefixe="travonel-"):
    """tempfile.TemporaryDirectory, recorded: the path, removed at the end."""
    dossier = creer(prefixe)
    try:
        yield dossier
    finally:
        shutil.rmtree(dossier, ignore_errors=True)


def _proprietaire(dossier):
    """(pid, start) recorded in a folder of this account's, or None when it
    is not such a folder or holds no readable record."""
    try:
        fd = os.open(dossier, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        etat = os.fstat(fd)
        if not stat.S_ISDIR(etat.st_mode) or etat.st_uid != os.geteuid():
            return None
        try:
            m = os.open(MARQUE, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=fd)
        except OSError:
            return None
        try:
            etat = os.fstat(m)
            if not stat.S_ISREG(etat.st_mode) or etat.st_uid != os.geteuid():
                return None
            pid, debut = os.read(m, 64).decode("ascii").split()
            return int(pid), None if debut == "None" else int(debut)
        except (OSError, ValueError):
            return None
        finally:
            os.close(m)
    finally:
        os.close(fd)


def nettoyer_abandonnes(dossiers=None):
    """Removes the package's temporary folders whose process is gone, in
    the temporary folder and the user's runtime folder (or ``dossiers``).
    Returns the paths removed."""
    if dossiers is None:
        dossiers = [tempfile.gettempdir()]
        runtime = os.environ.get("XDG_RUNTIME_DIR")
        if runtime and os.path.isdir(runtime):
            dossiers.append(runtime)
    enleves = []
    for base in dossiers:
        try:
            entrees = list(os.scandir(base))
        except OSError:
            continue
        for entree in entrees:
            if not entree.name.startswith(PREFIXES):
                continue
            proprietaire = _proprietaire(entree.path)
            if proprietaire is None:
                continue
            pid, debut = proprietaire
            if pid == os.getpid():
                continue
            vivant = _debut(pid)
            if vivant is not None and (debut is None or vivant == debut):
                continue
            # rmtree works from descriptors here: a link inside is removed,
            # never followed.
            shutil.rmtree(entree.path, ignore_errors=True)
            if not os.path.lexists(entree.path):
                enleves.append(Path(entree.path))
    return enleves
