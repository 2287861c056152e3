#!/usr/bin/python3
"""The class through Mosquitto: from a row's write on a bench to its arrival
at the teacher's page, and what the broker and the teacher's server cost.

A class on one machine (its own mosquitto on loopback, N lab servers on
the simulated card, the teacher's server); a client of the teacher's page
stream (/api/flux, what the page receives) notes the wall clock at which
each batch arrives. A row's latency is that arrival minus the moment the
recorder took the row: its run's time zero (the "date" of the recorder's
first JSON object) plus the row's own time. The page's overview carries a
few rows per bench and batch, the latest always among them: those are
the rows measured.

Processor shares are the broker's and the teacher's server's own time
(/proc/PID/stat, user + system) over the run, in % of one core.

    bench/classe.py [--postes 1,10,30,60] [--duree 20] [--court]

BENCH_COURT=1 is --court (1 and 3 benches, 2 s). Each size runs at 100
rows/s per bench (ead0 every 10 ms); 30 benches also at 1000 rows/s (eb0
every 1 ms). This is a benchmark: it prints figures and asserts nothing.
"""

import argparse
import datetime
import json
import os
import sys
import tempfile
import threading
import time
from pathlib import Path

DEPOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(DEPOT / "python"))

from travonel.classe.demo import Classe  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def temps_processeur(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    champs = stat[stat.rindex(")") + 2:].split()
    return (int(champs[11]) + int(champs[12])) / TICKS


def percentile(valeurs, p):
    valeurs = sorted(valeurs)
    if not valeurs:
        return float("nan")
    k = (len(valeurs) - 1) * p / 100
    i = int(k)
    return valeurs[i] + (valeurs[min(i + 1, len(valeurs) - 1)] - valeurs[i]) * (k - i)


class Ecoute(threading.Thread):
    """The teacher's page stream, as the page gets it."""

    def __init__(self, professeur):
        super().__init__(daemon=True)
        self.connexion, self.flux = professeur.flux()
        self.zeros, self.arrivees, self.lots, self.fins = {}, [], 0, set()
        self.mesurer = False

    def run(self):
        try:
            for ligne in self.flux:
                arrivee = time.time()
                if not ligne.startswith(b"data: "):
                    continue
                e = json.loads(ligne[6:])
                if e["type"] in ("poste", "classe"):
                    postes = {e["poste"]: e} if e["type"] == "poste" else e["postes"]
                    for poste, info in postes.items():
                        essai = info.get("essai") or {}
                        if essai.get("date"):
                            self.zeros[(poste, essai["id"])] = datetime.datetime.fromisoformat(essai["date"]).timestamp()
                        if info.get("etat") in ("termine", "echec") and essai:
                            self.fins.add((poste, essai["id"]))
                elif e["type"] == "apercu" and self.mesurer:
                    self.lots += 1
                    for poste, lot in e["lots"].items():
                        zero = self.zeros.get((poste, lot["id"]))
                        if zero is not None:
                            self.arrivees += [arrivee - (zero + l[0]) for l in lot["lignes"]]
        except (OSError, ValueError, AttributeError):
            pass   # the stream closed when the measurement ended


def mesurer(classe, entree, periode, duree):
    ecoute = Ecoute(classe.professeur)
    ecoute.start()
    time.sleep(0.5)
    pids = {"courtier": classe.courtier.proc.pid, "professeur": classe.professeur.proc.pid}
    idents = [(p.dossier.name, p.mesurer({"entrees": [{"entree": entree}], "periode": periode, "duree": duree}))
              for p in classe.postes]
    # From the moment every bench measures: the starts themselves are not the steady state.
    ecoute.mesurer = True
    avant = {k: temps_processeur(pid) for k, pid in pids.items()}
    debut = time.monotonic()
    fin_attendue = debut + duree + 60
    while time.monotonic() < fin_attendue and not set(idents) <= ecoute.fins:
        time.sleep(0.2)
    mur = time.monotonic() - debut
    apres = {k: temps_processeur(pid) for k, pid in pids.items()}
    ecoute.mesurer = False
    ecoute.connexion.close()
    manquants = len(set(idents) - ecoute.fins)
    retards = ecoute.arrivees
    return {"lignes": len(retards), "lots": ecoute.lots, "p50": percentile(retards, 50) * 1e3,
            "p95": percentile(retards, 95) * 1e3, "max": max(retards, default=float("nan")) * 1e3,
            **{k: 100 * (apres[k] - avant[k]) / mur for k in pids}, "manquants": manquants}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    construction = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    p.add_argument("--dossier-programmes", type=Path, default=construction / "carte_simulee")
    p.add_argument("--postes", default="1,10,30,60", help="nombres de postes, séparés par des virgules")
    p.add_argument("--duree", type=float, default=20.0, help="durée de chaque essai (s)")
    p.add_argument("--rapide", default="30", help="nombres de postes mesurés aussi à 1000 lignes/s")
    p.add_argument("--court", action="store_true", help="1 et 3 postes, 2 s (CI ; ou BENCH_COURT=1)")
    options = p.parse_args()
    court = options.court or os.environ.get("BENCH_COURT")
    tailles = [1, 3] if court else [int(n) for n in options.postes.split(",")]
    rapides = {3} if court else {int(n) for n in options.rapide.split(",") if n}
    duree = 2.0 if court else options.duree
    print(f"charge de la machine au départ : {os.getloadavg()[0]:.1f} ({os.cpu_count()} cœurs)", flush=True)
    for n in tailles:
        with tempfile.TemporaryDirectory(prefix="bench-classe-") as tmp:
            with Classe(tmp, n, options.dossier_programmes.resolve(),
                        DEPOT / "modeles" / "sinus_bruit.txt").demarrer() as classe:
                essais = [("100 lignes/s", "ead0", 0.01)]
                if n in rapides:
                    essais.append(("1000 lignes/s", "eb0", 0.001))
                for nom, entree, periode in essais:
                    r = mesurer(classe, entree, periode, duree)
                    echec = f" ; {r['manquants']} essais sans fin chez le professeur" if r["manquants"] else ""
                    print(f"{n} postes × {nom} : {r['lignes']} lignes vues en {r['lots']} lots ; latence p50 "
                          f"{r['p50']:.1f} ms, p95 {r['p95']:.1f} ms, max {r['max']:.1f} ms ; processeur : "
                          f"courtier {r['courtier']:.1f} %, serveur du professeur {r['professeur']:.1f} % d'un cœur"
                          f" (charge {os.getloadavg()[0]:.1f}){echec}", flush=True)


if __name__ == "__main__":
    main()
