#!/usr/bin/python3
"""Latency of the lab page's live stream, and the server's processor use.

A travonel_labo server runs on the simulated card; a client of its stream
(/api/flux) notes the wall clock at which each batch of rows arrives. A
row's latency is that arrival minus the moment the program took the row:
the run's time zero (the "date" of the program's first JSON object, when the
program gives it) plus the row's own time. Without that date, the time zero
is taken as the one that makes the fastest row's latency zero, and the
figures then read as "beyond the best case".

The server's processor use is read from /proc/PID/stat (user + system time
of the server alone, not of its child) over the run.

    bench/labo_latence.py [--dossier-programmes build/carte_simulee] [--duree 10] [--court]

BENCH_COURT=1 is --court; BENCH_BUILD names the build folder (build).

Two runs: ead2 every 10 ms (100 rows/s) and eb0 every 1 ms (1000 rows/s;
an analog input takes a 1 ms conversion, so it cannot go that fast). Each
is followed by the same run read straight from the program's pipe, with no
server: what the machine's load costs anyway.
This is a benchmark: it prints figures and asserts nothing.
"""

import argparse
import datetime
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

DEPOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(DEPOT / "bench"))

from commun.labo import Serveur, percentile, temps_processeur  # noqa: E402


def mesurer(serveur, demande):
    connexion = http.client.HTTPConnection("127.0.0.1", serveur.port)
    connexion.request("GET", "/api/flux", headers={"Cookie": serveur.cookie})
    flux = connexion.getresponse()
    flux.readline()  # subscribed from here
    cpu0, mur0 = temps_processeur(serveur.proc.pid), time.monotonic()
    ident = serveur.demarrer(demande)
    zero, arrivees, lots = None, [], 0
    while True:
        ligne = flux.readline()
        arrivee = time.time()
        if not ligne:
            break
        if not ligne.startswith(b"data: "):
            continue
        e = json.loads(ligne[6:])
        if e.get("id") != ident:
            continue
        if e["type"] == "debut" and e["entete"].get("date"):
            zero = datetime.datetime.fromisoformat(e["entete"]["date"]).timestamp()
        elif e["type"] == "lignes":
            lots += 1
            arrivees += [(arrivee, l[0]) for l in e["lignes"]]
        elif e["type"] == "fin":
            break
    cpu1, mur1 = temps_processeur(serveur.proc.pid), time.monotonic()
    connexion.close()
    if zero is not None:
        retards = [a - (zero + t) for a, t in arrivees]
        reference = "horloge du programme"
    else:
        decalage = min(a - t for a, t in arrivees)
        retards = [a - t - decalage for a, t in arrivees]
        reference = "au-delà du plus rapide"
    return {"lignes": len(arrivees), "lots": lots, "p50": percentile(retards, 50) * 1e3,
            "p95": percentile(retards, 95) * 1e3, "max": max(retards) * 1e3,
            "cpu": 100 * (cpu1 - cpu0) / (mur1 - mur0), "reference": reference}


def direct(programmes, entree, periode, duree):
    """The same latency with no server: the program's rows read straight
    from its pipe. The difference is the server's (and the stream's) share."""
    env = dict(os.environ, CARTE_SIMULEE=f"modele:{DEPOT / 'modeles' / 'charge_rc.txt'}", LC_ALL="C")
    proc = subprocess.Popen([str(programmes / "travonel_acquisition"), "-f", "json", "-p", repr(periode),
                             "-d", repr(duree), entree], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    zero, retards, premiere = None, [], True
    for ligne in proc.stdout:
        arrivee = time.time()
        objet = json.loads(ligne)
        if premiere:
            premiere = False
            zero = datetime.datetime.fromisoformat(objet["date"]).timestamp() if objet.get("date") else None
            continue
        if "temps" in objet:  # a row; the summary comes last
            retards.append((arrivee, objet["temps"]))
    proc.wait()
    if zero is None:
        decalage = min(a - t for a, t in retards)
        return [a - t - decalage for a, t in retards]
    return [a - (zero + t) for a, t in retards]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    construction = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    p.add_argument("--dossier-programmes", type=Path, default=construction / "carte_simulee")
    p.add_argument("--duree", type=float, default=10.0, help="durée de chaque essai (s)")
    p.add_argument("--court", action="store_true",
                   help="essais d'une seconde, pour montrer que le banc marche (CI ; ou BENCH_COURT=1)")
    options = p.parse_args()
    duree = 1.0 if options.court or os.environ.get("BENCH_COURT") else options.duree
    with tempfile.TemporaryDirectory(prefix="labo-latence-") as tmp:
        page = Path(tmp) / "page"
        page.mkdir()
        (page / "index.html").write_text('<html><head><meta name="travonel-jeton" content=""></head></html>')
        serveur = Serveur(options.dossier_programmes.resolve(), Path(tmp) / "essais", page)
        try:
            for nom, entree, periode in (("100 lignes/s", "ead2", 0.01), ("1000 lignes/s", "eb0", 0.001)):
                r = mesurer(serveur, {"entrees": [{"entree": entree}], "periode": periode, "duree": duree})
                print(f"{nom} ({entree}, {r['lignes']} lignes en {r['lots']} lots) : latence p50 {r['p50']:.1f} ms, "
                      f"p95 {r['p95']:.1f} ms, max {r['max']:.1f} ms ({r['reference']}) ; "
                      f"processeur du serveur {r['cpu']:.1f} % d'un cœur")
                seul = direct(options.dossier_programmes.resolve(), entree, periode, duree)
                print(f"    sans serveur, lu dans le tube du programme : p50 {percentile(seul, 50) * 1e3:.1f} ms, "
                      f"p95 {percentile(seul, 95) * 1e3:.1f} ms, max {max(seul) * 1e3:.1f} ms")
        finally:
            serveur.arreter()


if __name__ == "__main__":
    main()
