#!/usr/bin/python3
"""Latency of the lab page: from a row's write by the acquisition program to
its point drawn on the page, at 100 rows a second (ead2) and 1,000
(eb0: an analog input takes a 1 ms conversion); and the server's processor
use meanwhile.

    /usr/bin/python3 bench/labo_page_latence.py [--duree 20] [--court] [--programmes DOSSIER]

--court (or BENCH_COURT=1): runs of 1 s, to show that the benchmark works
(CI); BENCH_BUILD names the build folder (build). Each rate is measured on
a sound run and on one with holes, as a busy machine leaves them (the relay
drops 1 to 3 rows before about one row in 30: --part).

Method. The server runs the acquisition program of the simulated card
(--programmes, default build/carte_simulee) through a relay of this
benchmark's: the relay starts the real program, forwards its output as it
comes, and notes the wall-clock time (CLOCK_REALTIME) at which it read each
row, within microseconds of the program's write. The page, in headless
Chromium, announces each redraw of its live chart with the time of the
latest row drawn (the event "travonel-dessin"); a listener notes
performance.timeOrigin + performance.now(), the same wall clock. The latency
of a redraw is its time minus the relay's time for that row: it takes in the
relay's forwarding, the server's reading, batching (20 ms at most) and
sending, the browser's parsing and the chart's drawing, and leaves out only
the compositor's last step to the screen (at most one frame). Rows that
arrive between two redraws wait for the next one: only the latest row of
each redraw is counted, the worst case of its batch. The script time of a
redraw runs from the start of the frame's callback that redraws to that
event (commun/labo.py's CADRES): the chart drawn, holes marked, digits
written.
"""

import argparse
import json
import os
import signal
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

DEPOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(Path(__file__).resolve().parent))
from commun.labo import CADRES, programmes_relayes  # noqa: E402
from aides import ServeurLabo, attendre, chromium  # noqa: E402



def lire_json(adresse, cookie):
    with urllib.request.urlopen(urllib.request.Request(adresse, headers={"Cookie": cookie}), timeout=30) as r:
        return json.loads(r.read())


def temps_processeur(pid):
    """utime + stime of the process itself (not its children), in seconds."""
    champs = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(champs[11]) + int(champs[12])) / os.sysconf("SC_CLK_TCK")


def quantile(valeurs, q):
    v = sorted(valeurs)
    return v[min(len(v) - 1, int(q * len(v)))]


def navigateur(profil):
    return chromium(profil, (1400, 1000))


def mesurer(pilote, adresse, dossier, pid, periode, entree, duree):
    avant = set(dossier.glob("ecritures-*.log"))
    pilote.execute_script("window.dessins = []; window.cadres = [];")
    pilote.set_script_timeout(30)
    reponse = pilote.execute_async_script("""
        const fini = arguments[arguments.length - 1];
        const jeton = document.querySelector('meta[name="travonel-jeton"]').content;
        fetch("/api/essais", {method: "POST", headers: {"Content-Type": "application/json",
              "X-Travonel-Jeton": jeton}, body: JSON.stringify(arguments[0])})
          .then((r) => r.json()).then(fini, (e) => fini({erreur: String(e)}));""",
        {"nom": f"latence {periode}", "entrees": [{"entree": entree}], "periode": periode, "duree": duree})
    if "id" not in reponse:
        raise RuntimeError(f"run refused: {reponse}")
    cpu0, t0 = temps_processeur(pid), time.monotonic()
    cookie = "; ".join(f"{c['name']}={c['value']}" for c in pilote.get_cookies())
    while lire_json(f"{adresse}/api/essais/{reponse['id']}", cookie)["etat"] == "en_cours":
        time.sleep(0.2)
    cpu = (temps_processeur(pid) - cpu0) / (time.monotonic() - t0)
    time.sleep(1)
    dessins = pilote.execute_script("return window.dessins;")
    cadres = pilote.execute_script("return window.cadres;")
    trous = int(pilote.execute_script("return document.getElementById('graphique').dataset.marques || '0';"))
    journal = (set(dossier.glob("ecritures-*.log")) - avant).pop()
    ecritures = {}
    for ligne in journal.read_text().splitlines():
        quand, texte = ligne.split(" ", 1)
        objet = json.loads(texte)
        if "temps" in objet:
            ecritures[round(objet["temps"], 6)] = float(quand)
    latences = [(quand / 1000 - ecritures[round(t, 6)]) * 1000 for quand, t in dessins
                if round(t, 6) in ecritures]
    return {"lignes": len(ecritures), "redessins": len(dessins), "comptes": len(latences),
            "p50": quantile(latences, 0.5), "p95": quantile(latences, 0.95), "max": max(latences),
            "cpu": cpu * 100, "trous": trous, "script50": quantile(cadres, 0.5), "script95": quantile(cadres, 0.95)}


def main():
    parseur = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parseur.add_argument("--duree", type=float, default=20.0, help="seconds of each run")
    parseur.add_argument("--court", action="store_true", help="runs of 1 s (CI; or BENCH_COURT=1)")
    parseur.add_argument("--part", type=float, default=1 / 30, help="share of rows before a hole, in the runs with holes")
    construit = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    parseur.add_argument("--programmes", type=Path, default=construit / "carte_simulee",
                         help="folder of the simulated card's programs")
    args = parseur.parse_args()
    if args.court or os.environ.get("BENCH_COURT"):
        args.duree = 1.0
    if not os.environ.get("TRAVONEL_GRAPHIQUE") and (construit / "labo" / "graphique").is_dir():
        os.environ["TRAVONEL_GRAPHIQUE"] = str(construit / "labo" / "graphique")
    with tempfile.TemporaryDirectory() as temporaire:
        base = Path(temporaire)
        for part in (0.0, args.part):
            programmes = programmes_relayes(args.programmes, base / f"programmes-{part}", base, part)
            mesurer_serveur(base, programmes, part, args.duree)


def mesurer_serveur(base, programmes, part, duree):
    """The two rates on a server whose recorder is relayed, dropping ``part``."""
    serveur = ServeurLabo(base / f"essais-{part}", programmes, "--modele", str(DEPOT / "modeles" / "sinus_bruit.txt"))
    try:
        adresse = serveur.adresse
        pilote = navigateur(base / f"profil-{part}")
        try:
            # The address it prints, with the session's secret, is the way in.
            pilote.get(serveur.entree)
            attendre(lambda: pilote.execute_script("return document.body.dataset.pret === '1'"),
                     "la page n'est pas prête")
            pilote.execute_script("""
                document.addEventListener("travonel-dessin", (e) => {
                  if (window.dessins) window.dessins.push([performance.timeOrigin + performance.now(), e.detail.t]);
                });""")
            pilote.execute_script(CADRES)
            if part == 0.0:
                print(f"{'lignes/s':>8} {'lignes':>7} {'trous':>6} {'redessins':>9} {'p50 ms':>7} {'p95 ms':>7} "
                      f"{'max ms':>7} {'serveur % cœur':>14} {'script p50':>10} {'script p95':>10}")
            # An analog input takes a 1 ms conversion: 1,000 rows a second
            # come from a digital one.
            for periode, entree in ((0.01, "ead2"), (0.001, "eb0")):
                r = mesurer(pilote, adresse, base, serveur.proc.pid, periode, entree, duree)
                print(f"{round(1 / periode):>8} {r['lignes']:>7} {r['trous']:>6} {r['redessins']:>9} {r['p50']:>7.1f} "
                      f"{r['p95']:>7.1f} {r['max']:>7.1f} {r['cpu']:>14.1f} {r['script50']:>10.2f} "
                      f"{r['script95']:>10.2f}", flush=True)
        finally:
            pilote.quit()
    finally:
        serveur.arreter(signal.SIGINT)


if __name__ == "__main__":
    main()
