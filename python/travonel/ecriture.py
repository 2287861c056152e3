"""A file written whole: through a temporary file beside it, then a
rename. A full disk, a crash or a kill leaves the file as it was, never
half written, and a reader never meets it half written.

The records of both servers, the class's passwords and the broker's
configuration are written this way.
"""

import contextlib
import json
import os
import secrets
from pathlib import Path

__all__ = ["remplacer", "remplacer_json", "ecrire_tout"]


def ecrire_tout(fd, octets):
    """All of ``octets`` to the descriptor (a write may take only part)."""
    vue = memoryview(octets)
    while vue:
        n = os.write(fd, vue)
        vue = vue[n:]


def remplacer(chemin, ecrire, mode=0o600, durable=True):
    """Writes ``chemin`` whole: ``ecrire(f)`` fills a binary file, which is
    flushed to the disk (``durable``: a power cut keeps it; a writer in an
    event loop that serves a whole room, whose rows are not flushed either,
    does without), then renamed over ``chemin``. The temporary file
    is one this call creates (never a name someone left there, never
    through a link), with ``mode`` from its creation: a password is not
    readable by others, not even for an instant. Its name is its own, so
    two processes writing the same file at once each write theirs whole.
    On any failure it is removed and the error raised."""
    chemin = Path(chemin)
    provisoire = chemin.with_name(f".{chemin.name}.{secrets.token_hex(6)}.tmp")
    try:
        fd = os.open(provisoire, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, mode)
        with open(fd, "wb") as f:
            ecrire(f)
            f.flush()
            if durable:
                os.fsync(f.fileno())
        os.replace(provisoire, chemin)
    except BaseException:
        with contextlib.suppress(OSError):
            provisoire.unlink()
        raise


def remplacer_json(chemin, objet, mode=0o600, durable=True):
    """Writes ``objet`` as the JSON of ``chemin`` whole (UTF-8, no NaN: a
    page or another program reads it back)."""
    texte = json.dumps(objet, ensure_ascii=False, indent=1, allow_nan=False).encode("utf-8")
    remplacer(chemin, lambda f: f.write(texte), mode, durable)
