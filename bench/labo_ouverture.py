#!/usr/bin/python3
"""Opening a finished run on the lab page: from the click on the run (or
the run's end) to its chart, the server's peak memory meanwhile (server and
its work's child together) and the bytes sent.

    /usr/bin/python3 bench/labo_ouverture.py [--lignes 600000] [--trous 20000] [--court] [--depot DOSSIER]

--court (or BENCH_COURT=1): a run of 20,000 rows and a live run of 1 s, to
show that the benchmark works (CI). --depot: the source tree whose server
and page are measured (another checkout, for a figure before a change).
BENCH_BUILD names the build folder (build).

Method. The run is written straight into the server's folder
(commun/grand_essai.py). The page, in headless Chromium, notes
performance.now() at the click on the run and once the chart it announces
(exploitation.js's surGraphique) has been through a frame: that is the
time to chart. "Cold" opens come after the run's binary copy is removed
(the first opening of a run); "warm" ones find it. Meanwhile a thread
reads VmRSS of the server and of its children in /proc every 10 ms: the
peak of their sum. The bytes are the answer bodies of the run's requests
(Resource Timing). The real path: a live run of eb0 through the page, by
default 600,000 rows as the finished one (60 s at 10 kHz: the same rows as
ten minutes at 1 kHz, in a minute); from the page's receipt of the run's end
on the stream to its chart, and the script time of each live redraw
(commun/labo.py's CADRES).
Each is measured twice: a sound run, then one with holes as a busy machine
leaves them (--trous, by default one row in 30 after 1 to 3 skipped slots:
20,000 in 600,000 rows; the live run's recorder is relayed, dropping rows
in the same share).
A benchmark never fails on a time.
"""

import argparse
import os
import signal
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path


sys.path.insert(0, str(Path(__file__).resolve().parent))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402
from commun.labo import CADRES, percentile, programmes_relayes  # noqa: E402
from aides import ServeurLabo, attendre, chromium  # noqa: E402

DEPOT = Path(__file__).resolve().parent.parent

# Before the page's scripts: the stream's end of a run noted as it comes.
ESPION = """
window.finsRecues = {};
const Origine = window.EventSource;
window.EventSource = function (...args) {
  const flux = new Origine(...args);
  flux.addEventListener("message", (e) => {
    try {
      const m = JSON.parse(e.data);
      if (m.type === "fin") window.finsRecues[m.id] = performance.now();
    } catch (x) { /* not ours */ }
  });
  return flux;
};
"""

# The chart of the open run, once it has been through a frame.
GUETTER = """
const fini = arguments[arguments.length - 1];
import("/page/exploitation.js").then((m) => {
  window.graphiques = [];
  m.surGraphique((g, essai) => {
    requestAnimationFrame(() => setTimeout(() => window.graphiques.push([essai && essai.id, performance.now()]), 0));
  });
  fini(true);
});
"""


def cpu(pid):
    """Processor time of a process and of its children that ended, in seconds:
    a figure that a machine busy with other work does not inflate."""
    champs = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return sum(int(c) for c in champs[11:15]) / os.sysconf("SC_CLK_TCK")


def rss(pid):
    """VmRSS of a process and of its children, in bytes."""
    total = 0
    pids = [pid]
    try:
        pids += [int(p) for p in Path(f"/proc/{pid}/task/{pid}/children").read_text().split()]
    except OSError:
        pass
    for p in pids:
        try:
            for ligne in Path(f"/proc/{p}/status").read_text().splitlines():
                if ligne.startswith("VmRSS:"):
                    total += int(ligne.split()[1]) * 1024
        except OSError:
            pass
    return total


class Memoire:
    """The peak of rss(pid) while it runs, read every 10 ms."""

    def __init__(self, pid):
        self.pid, self.pic, self._fin = pid, 0, threading.Event()
        self._fil = threading.Thread(target=self._lire, daemon=True)

    def _lire(self):
        while not self._fin.is_set():
            self.pic = max(self.pic, rss(self.pid))
            time.sleep(0.01)

    def __enter__(self):
        self.pic = rss(self.pid)
        self._fil.start()
        return self

    def __exit__(self, *exc):
        self._fin.set()
        self._fil.join()


def navigateur(profil):
    pilote = chromium(profil)
    pilote.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": ESPION + CADRES})
    pilote.set_script_timeout(300)
    return pilote


def pret(pilote):
    attendre(lambda: pilote.execute_script("return document.body.dataset.pret === '1'"), "la page n'est pas prête", 300)
    pilote.execute_async_script(GUETTER)


def octets_envoyes(pilote, ident):
    """(bytes of the run's answers, ms from the first request to the last byte)."""
    return pilote.execute_script(
        "const r = performance.getEntriesByType('resource').filter((e) => e.name.includes(arguments[0]));"
        "return [r.reduce((s, e) => s + (e.encodedBodySize || 0), 0),"
        " r.length ? Math.max(...r.map((e) => e.responseEnd)) - Math.min(...r.map((e) => e.startTime)) : 0];",
        f"/api/essais/{ident}")


def ouvrir(pilote, serveur, ident, froid, essais):
    """One opening by a click: (ms to chart, peak RSS, bytes)."""
    if froid:
        for cache in essais.glob(f"{ident}.colonnes"):
            cache.unlink()
    pilote.execute_script("window.graphiques = []; performance.clearResourceTimings();")
    cpu0 = cpu(serveur.proc.pid)
    with Memoire(serveur.proc.pid) as memoire:
        t0 = pilote.execute_script(
            "const t = performance.now();"
            "document.querySelector(`#liste-essais tr[data-id='${arguments[0]}'] .ouvrir`).click(); return t;", ident)
        fin = attendre(lambda: pilote.execute_script(
            "return (window.graphiques.find((g) => g[0] === arguments[0]) || [])[1];", ident),
            "l'essai ouvert n'est pas dessiné", 300)
    time.sleep(0.1)
    octets, reponse = octets_envoyes(pilote, ident)
    return fin - t0, memoire.pic, octets, (cpu(serveur.proc.pid) - cpu0) * 1000, reponse


def direct(pilote, serveur, duree, periode):
    """A live run of eb0 through the page: ms from the end on the stream to
    the chart, peak RSS, rows, bytes, the live redraws' script times (ms)."""
    pilote.execute_script("window.graphiques = []; window.cadres = []; performance.clearResourceTimings();")
    reponse = pilote.execute_async_script("""
        const fini = arguments[arguments.length - 1];
        const jeton = document.querySelector('meta[name="travonel-jeton"]').content;
        fetch("/api/essais", {method: "POST", headers: {"Content-Type": "application/json", "X-Travonel-Jeton": jeton},
              body: JSON.stringify(arguments[0])}).then((r) => r.json()).then(fini, (e) => fini({erreur: String(e)}));""",
        {"nom": "direct", "entrees": [{"entree": "eb0"}], "periode": periode, "duree": duree})
    if "id" not in reponse:
        raise RuntimeError(f"run refused: {reponse}")
    ident = reponse["id"]
    attendre(lambda: pilote.execute_script("return window.finsRecues[arguments[0]] !== undefined;", ident),
             "la fin de l'essai n'arrive pas sur le flux", duree + 120)
    with Memoire(serveur.proc.pid) as memoire:
        fin = attendre(lambda: pilote.execute_script(
            "return (window.graphiques.find((g) => g[0] === arguments[0]) || [])[1];", ident),
            "l'essai fini n'est pas dessiné", 300)
    recue = pilote.execute_script("return window.finsRecues[arguments[0]];", ident)
    lignes = pilote.execute_script("return document.getElementById('progression-texte').textContent;")
    octets, reponse = octets_envoyes(pilote, ident)
    cadres = pilote.execute_script("return window.cadres;")
    return fin - recue, memoire.pic, lignes, octets, reponse, cadres


def main():
    parseur = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parseur.add_argument("--lignes", type=int, default=600_000, help="rows of the finished run")
    parseur.add_argument("--fois", type=int, default=5, help="openings measured of each kind")
    parseur.add_argument("--duree-direct", type=float, default=60.0, help="seconds of the live run")
    parseur.add_argument("--periode-direct", type=float, default=0.0001, help="its period in seconds")
    parseur.add_argument("--trous", type=int, help="holes of the second run (default: one row in 30; 0: none)")
    parseur.add_argument("--court", action="store_true", help="a small run (CI; or BENCH_COURT=1)")
    parseur.add_argument("--depot", type=Path, default=DEPOT, help="source tree measured")
    construit = Path(os.environ.get("BENCH_BUILD") or DEPOT / "build")
    parseur.add_argument("--programmes", type=Path, default=construit / "carte_simulee")
    args = parseur.parse_args()
    if args.court or os.environ.get("BENCH_COURT"):
        args.lignes, args.fois, args.duree_direct, args.periode_direct = 20_000, 2, 1.0, 0.001
    trous = [0] + ([args.trous if args.trous is not None else args.lignes // 30] if args.trous != 0 else [])
    if not os.environ.get("TRAVONEL_GRAPHIQUE") and (construit / "labo" / "graphique").is_dir():
        os.environ["TRAVONEL_GRAPHIQUE"] = str(construit / "labo" / "graphique")
    with tempfile.TemporaryDirectory() as temporaire:
        base = Path(temporaire)
        essais = base / "essais"
        idents = {n: ecrire_grand_essai(essais, args.lignes, nom=f"Charge longue, {n} trous", trous=n,
                                        ident=f"20261213-120000-{k + 1:06d}") for k, n in enumerate(trous)}
        taille = (essais / f"{idents[0]}.jsonl").stat().st_size
        programmes = programmes_relayes(args.programmes, base / "programmes")
        donnees = 8 * 3 * args.lignes
        # The server and the page of the tree measured.
        serveur = ServeurLabo(essais, programmes, "--simulee",
                              page=args.depot.resolve() / "python" / "travonel" / "labo" / "page",
                              env={"PYTHONPATH": str(args.depot.resolve() / "python")})
        pilote = None
        try:
            pilote = navigateur(base / "profil")
            pilote.get(serveur.entree)
            pret(pilote)
            print(f"essai : {args.lignes} lignes, {taille / 1e6:.1f} Mo de JSON Lines, {donnees / 1e6:.1f} Mo "
                  f"de données (temps et 2 colonnes en float64) ; serveur au repos : {rss(serveur.proc.pid) / 1e6:.0f} Mo")
            print(f"{'ouverture':<28} {'trous':>6} {'médiane ms':>10} {'p95 ms':>8} {'pic serveur Mo':>14} "
                  f"{'octets envoyés':>14} {'CPU serveur ms':>14} {'dont réponse ms':>15}")
            for n, ident in idents.items():
                for nom, froid in (("froide (premier clic)", True), ("chaude (copie binaire là)", False)):
                    mesures = [ouvrir(pilote, serveur, ident, froid, essais) for _ in range(args.fois)]
                    temps = [m[0] for m in mesures]
                    print(f"{nom:<28} {n:>6} {statistics.median(temps):>10.0f} {percentile(temps, 95):>8.0f} "
                          f"{max(m[1] for m in mesures) / 1e6:>14.0f} {mesures[-1][2]:>14} "
                          f"{statistics.median(m[3] for m in mesures):>14.0f} "
                          f"{statistics.median(m[4] for m in mesures):>15.0f}", flush=True)
            for n in trous:
                # The share of rows dropped by the relay, for the run to come.
                programmes_relayes(args.programmes, programmes, part=n / args.lignes)
                ms, pic, lignes, octets, reponse, cadres = direct(pilote, serveur, args.duree_direct,
                                                                  args.periode_direct)
                marques = pilote.execute_script("return document.getElementById('graphique').dataset.marques;")
                print(f"{'fin d’un essai en direct':<28} {marques:>6} {ms:>10.0f} {'':>8} {pic / 1e6:>14.0f} "
                      f"{octets:>14} {'':>14} {reponse:>15.0f}   ({lignes})", flush=True)
                print(f"{'':<28} {'':>6} redessins en direct : {len(cadres)}, script p50 {percentile(cadres, 50):.2f} ms, "
                      f"p95 {percentile(cadres, 95):.2f} ms, max {max(cadres, default=float('nan')):.2f} ms", flush=True)
            # A time means little without how busy the machine was.
            print("charge moyenne de la machine (1, 5, 15 min) : " + ", ".join(f"{c:.1f}" for c in os.getloadavg()))
        finally:
            if pilote is not None:
                pilote.quit()
            serveur.arreter(signal.SIGINT)


if __name__ == "__main__":
    main()
