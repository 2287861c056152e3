#!/usr/bin/env python3
"""Fuzzing of travonel.ouvrir: mutated CSV, JSON Lines and ODS files.

Each input must end in a series within the bounds of one, or in the
package's own refusal (FichierIllisible) whose French sentence names the
file, within a bounded time and memory. Anything else (another exception,
a hang, memory exhausted) is a finding, kept in the findings folder to be
replayed by every later run.

    python3 python/tests/fouille_fichiers.py --secondes 60 --trouvailles tests/fuzz/corpus/fichiers

The pytest suite runs a short deterministic pass (test_fichiers.py).
"""

import argparse
import io
import random
import re
import resource
import signal
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import travonel  # noqa: E402
from travonel import fichiers, ods  # noqa: E402
from travonel.serie import convertir  # noqa: E402

# Fragments of Python's own English messages: a refusal carrying one has
# let a raw error through.
ANGLAIS = re.compile(r"Expecting|File is not|line contains|unexpected|Errno|could not|invalid|codec|"
                     r"not well-formed|expected|Error|object|argument|literal|overflow|convert")
TAILLE_MAX = 1 << 20      # a mutated input, at most
SECONDES_PAR_ESSAI = 20   # a bounded reading of at most 1 MiB takes far less
SUFFIXES = (".csv", ".jsonl", ".ods")

JETONS_TEXTE = [b'"', b",", b";", b"\n", b"\r\n", b"\r", b"\x00", b"\x81", b"\xff\xfe", b"\xef\xbb\xbf",
                b"1e999", b"-1e999", b"nan", b"inf", b"9" * 400, b"-", b"=1+1", b"'", b"0,5", b"1_0",
                b"temps (s)", b"ea1", b"eb3", b"ead2 (V)", b"(", b")", "é°".encode("cp1252"), "µ".encode()]
JETONS_JSON = [b"{", b"}", b"[", b"]", b"null", b"true", b"[]", b"{}", b'"colonnes"', b'"entree"', b'"temps"',
               b'"valeurs"', b'"periode"', b"1" + b"0" * 400, b"[" * 5000, b'{"a":' * 3000, b'"\\ud800"',
               b'"bilan"', b'"nom"', b'"unite"', b'"formule"', b"-0", b"1e-400"]
JETONS_XML = [b' table:number-rows-repeated="1999999"', b' table:number-columns-repeated="999"',
              b' table:number-columns-repeated="1000000000"', b' table:number-rows-repeated="-3"',
              b"<table:table-row>", b"</table:table-row>", b"<table:table-cell/>",
              b'<table:table-cell office:value-type="float" office:value="1e308"/>',
              b'<table:table-cell office:value-type="float" office:value="x"/>',
              b'<text:s text:c="99999999"/>', b"<text:p>", b"</text:p>", b"<office:annotation>",
              b"</office:annotation>", b'<!DOCTYPE d [<!ENTITY a "aaaa">]>', b"&a;", b"&amp;", b"&#0;",
              b"<table:table>", b"</table:table>", b'<table:table table:name="m\xc3\xa9tadonn\xc3\xa9es">',
              b"<![CDATA[x]]>", b"<!-- c -->"]


def graines():
    """Seed files of each kind, as the package and spreadsheets write them."""
    colonnes = [{"entree": "ead2", "nom": "u_C", "unite": "V"}, {"entree": "ea3", "nom": "ea3", "unite": ""},
                {"entree": "eb9", "nom": "eb9", "unite": ""}]
    lignes = [(0.01 * k, (0.125 * k, 512 + k, k % 2)) for k in range(6)]
    serie = travonel.Serie(colonnes, [convertir(colonnes, l) for l in lignes], 0.01, "6 mesures",
                           {"nom": "Essai", "date": "2026-12-13T10:00:00+01:00"})
    serie.calculer("i", "u_C / 1000", "A")
    sorties = []
    with tempfile.TemporaryDirectory(prefix="fouille-") as dossier:
        for nom, virgule in (("s.csv", False), ("fr.csv", True), ("s.jsonl", False), ("s.ods", False)):
            chemin = Path(dossier) / nom
            serie.enregistrer(chemin, virgule=virgule)
            sorties.append((chemin.suffix, chemin.read_bytes()))
    texte = "temps (s);θ (°C);débit (L/min)\r\n0;21,5;0,25\r\n0,5;22;0,5\r\n"
    sorties.append((".csv", texte.replace("θ", "T").encode("cp1252")))
    sorties.append((".csv", b"\xff\xfe" + texte.encode("utf-16-le")))
    # Other tools' headers: units in brackets, after a slash, in a row of
    # their own; tab-separated; no header at all.
    for autre in ('"Time (s)","Acceleration x (m/s^2)"\n0.0E0,1.25E-1\n1.0E-2,-2.5E-1\n',
                  "t/s\tU_C [V]\n0\t0,5\n0,5\t1\n", "temps;tension\ns;V\n0;1\n2;2\n", "0,1\n1,2\n"):
        sorties.append((".csv", autre.encode()))
    # A sheet as a spreadsheet saves it: repeated rows and cells.
    contenu = io.BytesIO()
    ods.ecrire(contenu, [("Feuille1", [["temps (s)", "u (V)"], [0.0, 1.5], [0.5, 2.0]])])
    sorties.append((".ods", contenu.getvalue().replace(
        b"<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"0.0\"/>",
        b"<table:table-row table:number-rows-repeated=\"3\"><table:table-cell office:value-type=\"float\" "
        b"office:value=\"0.0\"/><table:table-cell table:number-columns-repeated=\"4\"/>")))
    return sorties


def _muter_octets(octets, hasard, jetons, autres):
    octets = bytearray(octets)
    for _ in range(hasard.randint(1, 4)):
        choix = hasard.random()
        i = hasard.randint(0, len(octets))
        if choix < 0.2 and octets:
            octets[min(i, len(octets) - 1)] ^= 1 << hasard.randint(0, 7)
        elif choix < 0.45:
            octets[i:i] = hasard.choice(jetons)
        elif choix < 0.6 and octets:
            del octets[i:i + hasard.randint(1, 16)]
        elif choix < 0.8 and octets:
            # A slice repeated: the size of a file grows, its shape stays.
            morceau = octets[i:i + hasard.randint(1, 200)]
            octets[i:i] = morceau * hasard.choice((2, 10, 1000))
        elif autres:
            autre = hasard.choice(autres)
            j = hasard.randint(0, len(autre))
            octets[i:] = autre[j:]
        else:
            octets[i:i] = bytes(hasard.randint(0, 255) for _ in range(hasard.randint(1, 8)))
    return bytes(octets[:TAILLE_MAX])


def _muter_ods(octets, hasard, autres):
    if hasard.random() < 0.15:
        return _muter_octets(octets, hasard, JETONS_XML, autres)  # the archive itself
    try:
        with zipfile.ZipFile(io.BytesIO(octets)) as archive:
            membres = {n: archive.read(n) for n in archive.namelist()}
    except Exception:
        return _muter_octets(octets, hasard, JETONS_XML, autres)
    membres["content.xml"] = _muter_octets(membres.get("content.xml", b""), hasard, JETONS_XML, [])
    sortie = io.BytesIO()
    with zipfile.ZipFile(sortie, "w", zipfile.ZIP_DEFLATED, compresslevel=hasard.choice((1, 9))) as archive:
        for nom, contenu in membres.items():
            archive.writestr(nom, contenu)
    return sortie.getvalue()[:TAILLE_MAX]


def muter(suffixe, octets, hasard, semblables):
    if suffixe == ".ods":
        return _muter_ods(octets, hasard, semblables)
    jetons = JETONS_JSON + JETONS_TEXTE if suffixe == ".jsonl" else JETONS_TEXTE
    return _muter_octets(octets, hasard, jetons, semblables)


class _TropLong(Exception):
    pass


def _alarme(*_):
    raise _TropLong


def essayer(chemin):
    """None when ouvrir ended as it must, else what went wrong."""
    signal.signal(signal.SIGALRM, _alarme)
    signal.setitimer(signal.ITIMER_REAL, SECONDES_PAR_ESSAI)
    try:
        serie = travonel.ouvrir(chemin)
        if len(serie) > fichiers.LIGNES_MAX or len(serie.colonnes) > fichiers.COLONNES_MAX:
            return f"série hors bornes : {len(serie)} lignes, {len(serie.colonnes)} colonnes"
    except fichiers.FichierIllisible as e:
        message = str(e)
        if not message.startswith(str(chemin)) or ANGLAIS.search(message):
            return f"refus mal dit : {message[:300]!r}"
    except _TropLong:
        return f"plus de {SECONDES_PAR_ESSAI} s"
    except BaseException as e:  # noqa: B036 (every other way out is a finding, MemoryError included)
        if isinstance(e, KeyboardInterrupt):
            raise
        return f"{type(e).__name__} : {str(e)[:300]}"
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    return None


def fouiller(secondes=None, essais=None, graine=0, trouvailles=None, dire=print):
    """Mutates the seeds (and the findings of earlier runs) for ``secondes``
    or ``essais`` inputs; returns the findings as (file, what)."""
    hasard = random.Random(graine)
    base = graines()
    if trouvailles is not None and Path(trouvailles).is_dir():
        base += [(p.suffix, p.read_bytes()) for p in sorted(Path(trouvailles).iterdir())
                 if p.suffix in SUFFIXES]
    trouve = []
    fin = time.monotonic() + secondes if secondes else None
    with tempfile.TemporaryDirectory(prefix="fouille-") as dossier:
        # The seeds and past findings as they are, then mutations.
        entrees = iter(base)
        n = 0
        while True:
            if essais is not None and n >= essais or fin is not None and time.monotonic() > fin:
                break
            suivante = next(entrees, None)
            if suivante is None:
                suffixe, octets = hasard.choice(base)
                semblables = [o for s, o in base if s == suffixe]
                octets = muter(suffixe, octets, hasard, semblables)
            else:
                suffixe, octets = suivante
            chemin = Path(dossier) / f"entree{suffixe}"
            chemin.write_bytes(octets)
            probleme = essayer(chemin)
            n += 1
            if probleme:
                nom = f"trouve-{graine}-{n}{suffixe}"
                if trouvailles is not None:
                    Path(trouvailles).mkdir(parents=True, exist_ok=True)
                    (Path(trouvailles) / nom).write_bytes(octets)
                trouve.append((nom, probleme))
                dire(f"{nom} : {probleme}")
    dire(f"{n} entrées essayées, {len(trouve)} trouvailles")
    return trouve


def main():
    parser = argparse.ArgumentParser(description="Fuzzing de travonel.ouvrir (CSV, JSON Lines, ODS).")
    parser.add_argument("--secondes", type=float, default=60, help="durée (60 s par défaut)")
    parser.add_argument("--graine", type=int, default=int(time.time()), help="graine du hasard")
    parser.add_argument("--trouvailles", default=None, help="dossier des trouvailles, rejouées à chaque passage")
    parser.add_argument("--memoire", type=int, default=3072, help="mémoire permise, en Mio (3072)")
    arguments = parser.parse_args()
    # The bound on memory, once numpy is loaded (its thread buffers are
    # reserved at import): a file that needs more is a finding.
    travonel.serie.numpy_ou_rien()
    octets = arguments.memoire << 20
    resource.setrlimit(resource.RLIMIT_AS, (octets, octets))
    print(f"graine {arguments.graine}")
    trouve = fouiller(arguments.secondes, graine=arguments.graine, trouvailles=arguments.trouvailles)
    return 1 if trouve else 0


if __name__ == "__main__":
    sys.exit(main())
