"""What the lab server's benchmarks share: a server started on the simulated
card and entered as a browser enters it, the processor time of a process,
percentiles. A folder of its own: .ci/run runs every bench/*.py."""

import http.client
import json
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

DEPOT = Path(__file__).resolve().parent.parent.parent
TICKS = os.sysconf("SC_CLK_TCK")


def temps_processeur(pid):
    """User and system time of one process, in seconds (its children aside)."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    champs = stat[stat.rindex(")") + 2:].split()
    return (int(champs[11]) + int(champs[12])) / TICKS


def chromium(profil, taille=(1280, 800)):
    """Debian's headless Chromium driven by WebDriver, its profile in
    ``profil``, its window ``taille`` (width, height) CSS pixels."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for drapeau in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--no-first-run", f"--window-size={taille[0]},{taille[1]}", f"--user-data-dir={profil}"):
        options.add_argument(drapeau)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def percentile(valeurs, p):
    valeurs = sorted(valeurs)
    if not valeurs:
        return float("nan")
    k = (len(valeurs) - 1) * p / 100
    i = int(k)
    return valeurs[i] + (valeurs[min(i + 1, len(valeurs) - 1)] - valeurs[i]) * (k - i)


class Serveur:
    """travonel_labo on the simulated programs of ``programmes``, its runs in
    ``dossier``; ``cookie`` and ``jeton`` are what a browser gets from the
    address the server prints."""

    def __init__(self, programmes, dossier, page, journal=None):
        commande = [sys.executable, "-m", "travonel.labo", "--port", "0", "--sans-navigateur",
                    "--dossier", str(dossier), "--simulee", "--dossier-programmes", str(programmes)]
        if os.geteuid() == 0:
            commande.append("--root")
        env = dict(os.environ, TRAVONEL_PAGE=str(page), PYTHONPATH=str(DEPOT / "python"))
        self.proc = subprocess.Popen(commande, stdout=subprocess.PIPE, stderr=journal, text=True, env=env)
        for ligne in self.proc.stdout:
            m = re.search(r"http://127\.0\.0\.1:([0-9]+)/\?jeton=([A-Za-z0-9_-]+)", ligne)
            if m:
                self.port = int(m.group(1))
                break
        else:
            sys.exit("le serveur ne démarre pas")
        # As a browser: the printed address gives the session cookie, the page its token.
        connexion = http.client.HTTPConnection("127.0.0.1", self.port)
        connexion.request("GET", f"/?jeton={m.group(2)}")
        reponse = connexion.getresponse()
        reponse.read()
        self.cookie = reponse.getheader("Set-Cookie").split(";")[0]
        connexion.request("GET", "/", headers={"Cookie": self.cookie})
        self.jeton = re.search(r'content="([^"]*)"', connexion.getresponse().read().decode()).group(1)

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

    def arreter(self, delai=60):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=delai)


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
