"""What benches and the teacher say to each other through the broker.

Topics, under ``travonel/SALLE/POSTE/``:

- ``presence`` (bench → all, retained): ``{"etat": "en_ligne"}``, with
  ``"essai": {"id", "nom", "entete"}`` while a run is measured (a teacher
  starting late shows it and asks for it first), and the broker's last
  will ``{"etat": "hors_ligne"}`` when the bench vanishes;
- ``essai`` (bench → teacher, QoS 1): one run's messages, each with the
  run's ``essai`` id and a ``genre``: ``entete`` (the recorder's first JSON
  object and the run's name), ``lignes`` (``n``, the index of the first row
  in the run, then ``mesures`` or ``fronts`` as the recorder gave them),
  ``fin`` (``total`` rows, the state, the summary); a header or an end
  with ``"ancien": true`` is of a run sent again that is not the bench's
  current one;
- ``accuse`` (teacher → bench, QoS 1): ``{"essai": id, "entete": bool,
  "suivante": k, "fin": bool}``: the teacher holds the header, rows 0 to
  k-1 on its disk, and the end; with ``"ecarte": true`` and a French
  ``motif``, the teacher set the run aside (not shaped as the recorder
  writes runs) and wants nothing more of it; with ``"refuse": true`` and a
  ``motif``, it can no longer take the run (ended there with fewer rows);
  with ``"reprendre": true``, it does not know the run (another folder,
  wiped) and wants it from its start, the header first.

Rows are numbered within their run. The teacher keeps a row only if it is
the next one it expects: a row sent again is dropped, a row after a gap
waits to be sent again. A bench keeps everything the teacher has not
acknowledged in its run's own file and sends it again from there: whatever
the broker loses (killed, restarted) or the teacher misses (restarted),
nothing is lost, doubled or reordered once things are back.
"""

import json

RACINE = "travonel"
QOS = 1


def sujet(salle, poste, quoi):
    return f"{RACINE}/{salle}/{poste}/{quoi}"


def decouper(sujet_):
    """(salle, poste, quoi) of a topic of ours; None for anything else."""
    parties = sujet_.split("/")
    if len(parties) != 4 or parties[0] != RACINE:
        return None
    return parties[1], parties[2], parties[3]


def coder(objet):
    return json.dumps(objet, ensure_ascii=False, separators=(",", ":"), allow_nan=False).encode("utf-8")


def _refuser(constante):
    raise ValueError(f"{constante} n'est pas du JSON")


def decoder(octets):
    """The JSON object of a message; None for anything else."""
    try:
        # NaN and Infinity are not JSON: a page could not be sent them.
        objet = json.loads(octets, parse_constant=_refuser)
    except (ValueError, UnicodeDecodeError, RecursionError):
        return None
    return objet if isinstance(objet, dict) else None


def propres(lignes):
    """Rows as JSON takes them: a NaN becomes null."""
    return [[None if isinstance(v, float) and v != v else v for v in l] for l in lignes]
