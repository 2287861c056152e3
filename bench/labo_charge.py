#!/usr/bin/python3
"""What the lab server's clients cost a run under way: the recorder's
skipped slots and the live stream's latency, while other clients join late,
export a large run or open it.

A travonel_labo server runs on the simulated card with, in its runs
folder, a large finished run (written directly, 300,000 rows of three
inputs). For each case, a run of eb0 every 1 ms is recorded while a client
of the stream notes when each row arrives (its latency: the arrival minus
the program's time zero plus the row's time, as bench/labo_latence.py);
a third of the way in, the disturbance starts:

- N late clients (0, 100, 300) join the stream and read everything;
- a client exports the large run as .ods, again and again;
- a client opens the large run (its view, as the page loads it), again
  and again.

Printed per case: rows, skipped slots (the recorder's summary), latency p50
and p95 and max, and the largest resident memory of the server itself and
of its heavy-work children (sampled every 50 ms).

    bench/labo_charge.py [--dossier-programmes build/carte_simulee] [--duree 10]

BENCH_COURT=1 (or --court): runs of 2 s and a large run of 30,000 rows, to
show that the bench works (CI). This is a benchmark: it prints figures and
asserts nothing.
"""

import argparse
import asyncio
import datetime
import http.client
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

DEPOT = Path(__file__).resolve().parent.parent
IDENT_GRAND = "20260101-000000-abcdef"
sys.path.insert(0, str(DEPOT / "bench"))

from commun.labo import Serveur as ServeurLabo, percentile  # noqa: E402


def rss(pid):
    """Resident memory of a process in MiB, 0 when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for ligne in f:
                if ligne.startswith("VmRSS:"):
                    return int(ligne.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def enfants(pid):
    trouves = []
    for entree in os.listdir("/proc"):
        if entree.isdigit():
            try:
                with open(f"/proc/{entree}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
                trouves.append(int(entree))
    return trouves


def grand_essai(dossier, lignes):
    """A finished run of ``lignes`` rows of three analog inputs, as the
    server would have recorded it."""
    dossier.mkdir(parents=True)
    entete = {"date": "2026-01-01T00:00:00+00:00", "periode": 0.001, "colonnes": [
        {"entree": e, "nom": e, "unite": "V"} for e in ("ead0", "ead1", "ead2")]}
    with open(dossier / f"{IDENT_GRAND}.jsonl", "w") as f:
        f.write(json.dumps(entete) + "\n")
        for i in range(lignes):
            t = i * 0.001
            f.write(f'{{"temps":{t:.6f},"valeurs":[{(i % 1000) / 1000:.3f},{(i % 317) / 317:.3f},0.5]}}\n')
    fiche = {"nom": "Grand essai", "date": "2026-01-01T00:00:00+00:00", "etat": "termine", "calculees": [],
             "nombre": lignes, "colonnes": ["ead0", "ead1", "ead2"]}
    (dossier / f"{IDENT_GRAND}.json").write_text(json.dumps(fiche))


class Serveur(ServeurLabo):
    def __init__(self, programmes, dossier, page):
        super().__init__(programmes, dossier, page)

    def requete(self, methode, chemin, corps=None):
        connexion = http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)
        connexion.request(methode, chemin, body=None if corps is None else json.dumps(corps),
                          headers=self.entetes(corps is not None))
        reponse = connexion.getresponse()
        # A large answer is counted, not kept: this client must not be the one that swells.
        n, gardes = 0, []
        while bloc := reponse.read(1 << 16):
            n += len(bloc)
            if corps is not None:
                gardes.append(bloc)
        connexion.close()
        return reponse.status, (json.loads(b"".join(gardes)) if corps is not None else n)



async def _tardifs(port, cookie, n):
    """n clients of the stream, each reading everything until it closes."""
    async def un():
        try:
            lecteur, ecrivain = await asyncio.open_connection("127.0.0.1", port)
            ecrivain.write(f"GET /api/flux HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nCookie: {cookie}\r\n\r\n".encode())
            await ecrivain.drain()
            while await lecteur.read(1 << 16):
                pass
        except OSError:
            pass
    await asyncio.gather(*(un() for _ in range(n)))


def perturber(serveur, genre, n, fin):
    if genre == "tardifs":
        # In a process of their own: their reading must not slow the measuring client.
        proc = subprocess.Popen([sys.executable, __file__, "--tardifs", str(serveur.port), serveur.cookie, str(n)])
        fin.wait()
        proc.terminate()
        proc.wait()
    else:
        chemin = f"/api/essais/{IDENT_GRAND}" + ("/export?format=ods" if genre == "export" else "")
        while not fin.is_set():
            # Read as it comes, and dropped when the run ends: the server then
            # stops the work, which must not spill into the next case.
            connexion = http.client.HTTPConnection("127.0.0.1", serveur.port, timeout=0.5)
            try:
                connexion.request("GET", chemin, headers={"Cookie": serveur.cookie})
                reponse = None
                while not fin.is_set():
                    try:
                        reponse = reponse or connexion.getresponse()
                        if not reponse.read(1 << 16):
                            break
                    except TimeoutError:
                        continue   # the answer is being made: look at fin again
            except (OSError, http.client.HTTPException):
                pass
            finally:
                connexion.close()


def mesurer(serveur, duree, genre, n):
    connexion = http.client.HTTPConnection("127.0.0.1", serveur.port)
    connexion.request("GET", "/api/flux", headers={"Cookie": serveur.cookie})
    flux = connexion.getresponse()
    flux.readline()
    statut, reponse = serveur.requete("POST", "/api/essais", {"entrees": ["eb0"], "periode": 0.001, "duree": duree})
    if statut != 201:
        sys.exit(f"démarrage refusé : {reponse}")
    ident = reponse["id"]
    fin = threading.Event()
    memoire = {"serveur": 0.0, "travaux": 0.0}

    def surveiller():
        while not fin.is_set():
            memoire["serveur"] = max(memoire["serveur"], rss(serveur.proc.pid))
            for enfant in enfants(serveur.proc.pid):
                memoire["travaux"] = max(memoire["travaux"], rss(enfant))
            time.sleep(0.05)

    def lancer_perturbation():
        time.sleep(duree / 3)
        perturber(serveur, genre, n, fin)

    fils = [threading.Thread(target=surveiller, daemon=True)]
    if genre:
        fils.append(threading.Thread(target=lancer_perturbation, daemon=True))
    for f in fils:
        f.start()
    zero, arrivees, resume = None, [], None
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
            arrivees += [(arrivee, l[0]) for l in e["lignes"]]
        elif e["type"] == "fin":
            resume, bilan = e.get("resume"), e.get("bilan") or ""
            break
    fin.set()
    connexion.close()
    for f in fils:
        f.join(timeout=120)
    # The works the server stopped are gone before the next case.
    limite = time.monotonic() + 60
    while len(enfants(serveur.proc.pid)) > 0 and time.monotonic() < limite:
        time.sleep(0.1)
    if isinstance(resume, dict) and isinstance(resume.get("sautees"), int):
        sautees = resume["sautees"]
    else:
        m = re.search(r"([0-9]+) créneaux? sautés?", bilan)
        sautees = int(m.group(1)) if m else 0
    if zero is not None:
        retards = [a - (zero + t) for a, t in arrivees]
    else:
        decalage = min(a - t for a, t in arrivees)
        retards = [a - t - decalage for a, t in arrivees]
    # The run itself is not kept: each case starts from the same folder.
    serveur.requete("DELETE", f"/api/essais/{ident}", {})
    return {"lignes": len(arrivees), "sautees": sautees, "p50": percentile(retards, 50) * 1e3,
            "p95": percentile(retards, 95) * 1e3, "max": max(retards) * 1e3 if retards else float("nan"),
            **memoire}


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--tardifs":
        asyncio.run(_tardifs(int(sys.argv[2]), sys.argv[3], int(sys.argv[4])))
        return
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    construction = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    p.add_argument("--dossier-programmes", type=Path, default=construction / "carte_simulee")
    p.add_argument("--duree", type=float, default=10.0, help="durée de chaque essai (s)")
    p.add_argument("--court", action="store_true", help="essais courts (CI ; ou BENCH_COURT=1)")
    options = p.parse_args()
    court = options.court or bool(os.environ.get("BENCH_COURT"))
    duree = 2.0 if court else options.duree
    lignes = 30_000 if court else 300_000
    cas = [("aucun client tardif", None, 0), ("100 clients tardifs", "tardifs", 100),
           ("300 clients tardifs", "tardifs", 300), ("export .ods à côté", "export", 0),
           ("ouverture à côté", "ouverture", 0)]
    with tempfile.TemporaryDirectory(prefix="labo-charge-") as tmp:
        page = Path(tmp) / "page"
        page.mkdir()
        (page / "index.html").write_text('<html><head><meta name="travonel-jeton" content=""></head></html>')
        grand_essai(Path(tmp) / "essais", lignes)
        serveur = Serveur(options.dossier_programmes.resolve(), Path(tmp) / "essais", page)
        print(f"eb0 toutes les 1 ms pendant {duree:g} s ; grand essai : {lignes} lignes de 3 entrées")
        print(f"{'cas':<22} {'lignes':>7} {'sautés':>7} {'p50 ms':>7} {'p95 ms':>7} {'max ms':>8} "
              f"{'serveur Mio':>11} {'travail Mio':>11}")
        try:
            for nom, genre, n in cas:
                r = mesurer(serveur, duree, genre, n)
                print(f"{nom:<22} {r['lignes']:>7} {r['sautees']:>7} {r['p50']:>7.1f} {r['p95']:>7.1f} "
                      f"{r['max']:>8.1f} {r['serveur']:>11.0f} {r['travaux']:>11.0f}", flush=True)
        finally:
            serveur.arreter()


if __name__ == "__main__":
    main()
