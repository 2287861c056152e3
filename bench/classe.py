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
(/proc/PID/stat, user + system) over the run, in % of one core. With
light benches, the messages the broker acknowledged to them are counted
too, so that its share is also given per 1,000 messages a second: what a
school's arithmetic needs, whatever the rate the benches reached.

    bench/classe.py [--postes 1,10,30,60] [--duree 20] [--court]

BENCH_COURT=1 is --court (1 and 3 benches, 2 s). Each size runs at 100
rows/s per bench (ead0 every 10 ms); 30 benches also at 1000 rows/s (eb0
every 1 ms). Then « Ramasser » gathers that class's runs, timed. This is a
benchmark: it prints figures and asserts nothing.

Two kinds of benches. "complets": each a lab server with its recorder on
the simulated card, the whole chain; on one machine, N of them compete for
its processors with the broker and the teacher, which a class (one PC per
bench) never does. "légers" (--legers): the benches' publishers alone, the
package's own Publieur fed as the lab server feeds it (rows appended to the
run's file every 20 ms, then noted), a few processes for all the benches:
what the broker and the teacher's server get from a class, at a processor
cost this machine can bear. The row's write is then the moment the
publisher is told of it.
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

from travonel.classe.configuration import lire_identifiants, nom_poste  # noqa: E402
from travonel.classe.demo import Classe  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent))
from commun.labo import percentile, temps_processeur  # noqa: E402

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


def source_legere(hote, port, identifiants, dossier, periode, duree, depart, publies):
    """Benches without a card nor a server: each run's rows written to its
    file every 20 ms and given to the bench's real publisher. ``publies``
    counts the messages the broker acknowledged (QoS 1: it took them)."""
    from travonel.classe.publication import Publieur
    from travonel.labo.essais import nouvel_identifiant

    def compter(*_):
        with publies.get_lock():
            publies.value += 1

    postes = []
    for chemin in identifiants:
        ident = lire_identifiants(chemin)
        d = Path(dossier) / ident.poste
        d.mkdir(parents=True, exist_ok=True)
        pub = Publieur(ident, hote, port, d)
        pub.client.on_publish = compter
        postes.append((pub, d))
    time.sleep(max(0.0, depart - time.time()))
    zero = time.time()
    date = datetime.datetime.fromtimestamp(zero).astimezone().isoformat()
    essais = []
    for pub, d in postes:
        ident = nouvel_identifiant()
        entete = {"colonnes": [{"entree": "eb0", "nom": "eb0", "unite": ""}], "periode": periode, "date": date}
        fd = os.open(d / f"{ident}.jsonl", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        os.write(fd, (json.dumps(entete) + "\n").encode())
        (d / f"{ident}.json").write_text(json.dumps({"etat": "en_cours"}))
        pub.debut(ident, "Essai", entete, d / f"{ident}.jsonl")
        essais.append([pub, d, ident, fd, 0, os.fstat(fd).st_size])
    while True:
        maintenant = time.time() - zero
        fini = maintenant >= duree
        fin = min(int(maintenant / periode), int(duree / periode))
        for e in essais:
            pub, d, ident, fd, n, octets = e
            if fin > n:
                rangees = [[k * periode, k % 2] for k in range(n, fin)]
                texte = "".join(json.dumps({"temps": r[0], "valeurs": r[1:]}) + "\n" for r in rangees).encode()
                os.write(fd, texte)
                e[4], e[5] = fin, octets + len(texte)
                pub.lignes(ident, rangees, [], e[5])
        if fini:
            break
        time.sleep(0.020)
    for pub, d, ident, fd, n, octets in essais:
        os.close(fd)
        (d / f"{ident}.json").write_text(json.dumps({"etat": "termine"}))
        pub.fin(ident, "termine", "", "", n)
    time.sleep(3)
    for pub, *_ in essais:
        pub.fermer()


def mesurer_legers(classe, n, periode, duree, processus=4):
    import multiprocessing

    ecoute = Ecoute(classe.professeur)
    ecoute.start()
    time.sleep(0.5)
    pids = {"courtier": classe.courtier.proc.pid, "professeur": classe.professeur.proc.pid}
    chemins = [classe.identifiants(nom_poste(i)) for i in range(1, n + 1)]
    depart = time.time() + 3
    publies = multiprocessing.Value("q", 0)
    sources = [multiprocessing.Process(target=source_legere, args=(
        classe.hote, classe.port, chemins[k::processus], classe.dossier / "legers", periode, duree, depart,
        publies)) for k in range(min(processus, n))]
    for s in sources:
        s.start()
    time.sleep(max(0.0, depart - time.time()))
    for k, source in enumerate(sources):
        pids[f"source{k}"] = source.pid
    ecoute.mesurer = True
    avant = {k: temps_processeur(pid) for k, pid in pids.items()}
    messages = publies.value
    debut = time.monotonic()
    fin_attendue = debut + duree + 60
    def nouvelles():
        return [k for k in ecoute.fins if ecoute.zeros.get(k, 0) >= depart - 1]

    while time.monotonic() < fin_attendue and len(nouvelles()) < n:
        time.sleep(0.2)
    mur = time.monotonic() - debut
    apres = {k: temps_processeur(pid) for k, pid in pids.items()}
    messages = (publies.value - messages) / mur
    ecoute.mesurer = False
    ecoute.connexion.close()
    postes = sum(apres[k] - avant[k] for k in pids if k.startswith("source"))
    for k in [k for k in pids if k.startswith("source")]:
        del pids[k]
    for s in sources:
        s.join(30)
    retards = ecoute.arrivees
    return {"lignes": len(retards), "lots": ecoute.lots, "p50": percentile(retards, 50) * 1e3,
            "p95": percentile(retards, 95) * 1e3, "max": max(retards, default=float("nan")) * 1e3,
            **{k: 100 * (apres[k] - avant[k]) / mur for k in pids}, "manquants": n - len(nouvelles()),
            "postes": 100 * postes / mur, "messages": messages}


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


def ramasser(classe, n):
    """« Ramasser » at the lesson's end: every run of the benches into one
    folder and one workbook, timed from the click to the answer."""
    import http.client

    connexion = http.client.HTTPConnection("127.0.0.1", classe.professeur.port, timeout=1800)
    debut = time.monotonic()
    connexion.request("POST", "/api/ramasser", body="{}",
                      headers={"Cookie": classe.professeur.cookie, "Content-Type": "application/json"})
    reponse = connexion.getresponse()
    corps = reponse.read()
    duree = time.monotonic() - debut
    connexion.close()
    if reponse.status != 201:
        print(f"{n} postes : « Ramasser » refusé ({reponse.status}) : {corps[:200]!r}", flush=True)
        return
    r = json.loads(corps)
    dossier = Path(r["dossier"])
    lignes = 0
    for chemin in dossier.glob("*/*.jsonl"):
        with open(chemin, "rb") as f:
            lignes += max(0, sum(1 for _ in f) - 1)
    print(f"{n} postes : « Ramasser » {r['essais']} essais, {lignes} lignes, en {duree:.1f} s ; classeur "
          f"{Path(r['classeur']).stat().st_size / 1e6:.1f} Mo (charge {os.getloadavg()[0]:.1f})", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    construction = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    p.add_argument("--dossier-programmes", type=Path, default=construction / "carte_simulee")
    p.add_argument("--postes", default="1,10,30,60", help="nombres de postes, séparés par des virgules")
    p.add_argument("--duree", type=float, default=20.0, help="durée de chaque essai (s)")
    p.add_argument("--rapide", default="30", help="nombres de postes mesurés aussi à 1000 lignes/s")
    p.add_argument("--court", action="store_true", help="1 et 3 postes, 2 s (CI ; ou BENCH_COURT=1)")
    p.add_argument("--legers", action="store_true", help="postes légers : leurs publications seules")
    options = p.parse_args()
    court = options.court or os.environ.get("BENCH_COURT")
    tailles = [1, 3] if court else [int(n) for n in options.postes.split(",")]
    rapides = {3} if court else {int(n) for n in options.rapide.split(",") if n}
    duree = 2.0 if court else options.duree
    print(f"charge de la machine au départ : {os.getloadavg()[0]:.1f} ({os.cpu_count()} cœurs)", flush=True)
    for n in tailles:
        with tempfile.TemporaryDirectory(prefix="bench-classe-") as tmp:
            with Classe(tmp, n, options.dossier_programmes.resolve(),
                        DEPOT / "modeles" / "sinus_bruit.txt").demarrer(postes=not options.legers) as classe:
                essais = [("100 lignes/s", "ead0", 0.01)]
                if n in rapides:
                    essais.append(("1000 lignes/s", "eb0", 0.001))
                for nom, entree, periode in essais:
                    if options.legers:
                        r = mesurer_legers(classe, n, periode, duree)
                    else:
                        r = mesurer(classe, entree, periode, duree)
                    echec = f" ; {r['manquants']} essais sans fin chez le professeur" if r["manquants"] else ""
                    if "postes" in r:
                        echec += f" ; les postes légers eux-mêmes : {r['postes']:.0f} % d'un cœur"
                    if r.get("messages"):
                        echec += (f" ; le courtier a pris {r['messages']:.0f} messages/s des postes : "
                                  f"{1000 * r['courtier'] / r['messages']:.1f} % d'un cœur pour 1 000 messages/s")
                    genre = "légers" if options.legers else "complets"
                    print(f"{n} postes {genre} × {nom} : {r['lignes']} lignes vues en {r['lots']} lots ; latence p50 "
                          f"{r['p50']:.1f} ms, p95 {r['p95']:.1f} ms, max {r['max']:.1f} ms ; processeur : "
                          f"courtier {r['courtier']:.1f} %, serveur du professeur {r['professeur']:.1f} % d'un cœur"
                          f" (charge {os.getloadavg()[0]:.1f}){echec}", flush=True)
                ramasser(classe, n)


if __name__ == "__main__":
    main()
