"""What the lab server's benchmarks share: a server started on the simulated
card and entered as a browser enters it, the processor time of a process,
percentiles. A folder of its own: .ci/run runs every bench/*.py. The
launcher is the tests' own (python/tests/aides.py)."""

import http.client
import json
import os
import signal
import sys
from pathlib import Path

from aides import ATTENTE, ServeurLabo

DEPOT = Path(__file__).resolve().parent.parent.parent

TICKS = os.sysconf("SC_CLK_TCK")


def temps_processeur(pid):
    """User and system time of one process, in seconds (its children aside)."""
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


class Serveur(ServeurLabo):
    """travonel_labo on the simulated programs of ``programmes``, its runs in
    ``dossier``, what it prints in ``journal`` (a file) if given; ``cookie``
    and ``jeton`` are what a browser gets from the address it prints."""

    def __init__(self, programmes, dossier, page, journal=None):
        super().__init__(dossier, programmes, "--simulee", page=page, journal=journal)
        self.cookie, self.jeton = self.session()

    def entrer(self, pilote):
        """Opens the page in ``pilote`` as the server's user does: its
        session cookie set, then the page."""
        adresse = f"http://127.0.0.1:{self.port}"
        pilote.get(adresse + "/api/etat")
        nom, valeur = self.cookie.split("=", 1)
        pilote.add_cookie({"name": nom, "value": valeur, "path": "/"})
        pilote.get(adresse + "/")

    def entetes(self, corps=False):
        tete = {"Cookie": self.cookie}
        if corps:
            tete.update({"Content-Type": "application/json", "X-Travonel-Jeton": self.jeton})
        return tete

    def demarrer(self, demande):
        connexion = http.client.HTTPConnection("127.0.0.1", self.port)
        connexion.request("POST", "/api/essais", body=json.dumps(demande), headers=self.entetes(corps=True))
        reponse = connexion.getresponse()
        corps = json.loads(reponse.read())
        if reponse.status != 201:
            sys.exit(f"démarrage refusé : {corps}")
        return corps["id"]

    def arreter(self, signo=signal.SIGTERM, delai=ATTENTE):
        return super().arreter(signo, delai)


# In place of the acquisition program: starts the real one, forwards its
# output as it comes and, with a journal, notes the wall-clock time
# (CLOCK_REALTIME) at which it read each line. With a share of holes, drops
# rows as a busy machine skips slots: before about that share of the rows,
# 1 to 3 rows are not passed on (the same draw each run).
RELAIS = r'''#!/usr/bin/python3
import os, random, signal, subprocess, sys, time
programme = subprocess.Popen([{reel!r}] + sys.argv[1:], stdout=subprocess.PIPE, bufsize=0)
for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, lambda n, f: programme.send_signal(n))
journal = open(os.path.join({journal!r}, "ecritures-%d.log" % os.getpid()), "w") if {journal!r} else None
part, tirage, a_sauter = {part!r}, random.Random(3), 0
reste = b""
while True:
    try:
        morceau = os.read(programme.stdout.fileno(), 1 << 16)
    except InterruptedError:
        continue
    if not morceau:
        break
    quand = time.time()
    reste += morceau
    *lignes, reste = reste.split(b"\n")
    sortie = []
    for ligne in lignes:
        if part and ligne.startswith(b'{{"temps":'):
            if a_sauter == 0 and tirage.random() < part:
                a_sauter = tirage.randint(1, 3)
            if a_sauter:
                a_sauter -= 1
                continue
        sortie.append(ligne + b"\n")
        if journal:
            journal.write("%.6f %s\n" % (quand, ligne.decode()))
    os.write(1, b"".join(sortie))
if reste:
    os.write(1, reste)
if journal:
    journal.close()
sys.exit(programme.wait())
'''


def programmes_relayes(reels, dossier, journal=None, part=0.0):
    """A folder ``dossier`` of the simulated card's programs (``reels``),
    the acquisition program behind the relay above: its journals in
    ``journal`` (None: none), ``part`` the share of rows before a hole.
    Written again over itself, it sets the share of the runs to come."""
    dossier.mkdir(parents=True, exist_ok=True)
    for nom in ("travonel", "travonel_ident"):
        if not (dossier / nom).exists():
            (dossier / nom).symlink_to(Path(reels).resolve() / nom)
    relais = dossier / "travonel_acquisition"
    relais.write_text(RELAIS.format(reel=str(Path(reels).resolve() / "travonel_acquisition"),
                                    journal=str(journal) if journal else "", part=part))
    relais.chmod(0o755)
    return dossier


# Before the page's scripts: each live redraw's script time, from the start
# of the frame's callback that redraws the chart to the page's
# "travonel-dessin" (the chart library draws in a microtask of that
# callback; the event comes from the next one). window.cadres: [ms, ...].
CADRES = """
window.cadres = [];
const demanderCadre = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (f) => demanderCadre((t) => { window.debutCadre = performance.now(); f(t); });
document.addEventListener("travonel-dessin", () => {
  if (window.debutCadre !== undefined) window.cadres.push(performance.now() - window.debutCadre);
  window.debutCadre = undefined;
});
"""
