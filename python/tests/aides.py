"""What the tests and the benchmarks share: waiting on an event, the lab
server started as its user starts it, Debian's headless Chromium, the
broker the class needs.

Tests import it as ``aides`` (their folder is on pytest's path); the
benchmarks find it through bench/commun/. Nothing here judges a
time: every wait polls a condition under a generous bound and fails with
what it waited for.
"""

import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PYTHON = Path(__file__).resolve().parent.parent
DEPOT = PYTHON.parent
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# A bound on waits, never a measured time: the machine may be busy.
ATTENTE = 60.0

# The address with the session's secret that the lab server prints.
ENTREE = re.compile(r"(http://127\.0\.0\.1:([0-9]+))/\?jeton=([A-Za-z0-9_-]+)")


def attendre(condition, message, delai=ATTENTE, pas=0.05):
    """Polls condition() until it gives something true, and returns it; the
    condition is asked once more at the bound, then the wait fails."""
    fin = time.monotonic() + delai
    while True:
        resultat = condition()
        if resultat:
            return resultat
        if time.monotonic() > fin:
            raise AssertionError(f"{message} (toujours pas au bout de {delai:g} s)")
        time.sleep(pas)


def attendre_page(pilote, condition, message, delai=ATTENTE):
    """WebDriver's wait on condition(pilote); on failure, the message the
    page itself shows (the lab page's and the teacher's) is added."""
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    try:
        # An element read from a document the page replaced (a form sent, a
        # reload, a tab sent to its address) is stale: asked again.
        return WebDriverWait(pilote, delai, poll_frequency=0.05,
                             ignored_exceptions=(StaleElementReferenceException,)).until(condition, message)
    except TimeoutException:
        erreur = next((e[0].text for e in (pilote.find_elements(By.ID, nom) for nom in ("erreur-texte", "erreur"))
                       if e), None)
        raise AssertionError(f"{message} (message on the page: {erreur!r})") from None


def chromium(profil, taille=(1280, 800), telechargements=None, drapeaux=()):
    """Debian's headless Chromium driven by WebDriver: its profile in
    profil, its window taille (width, height) CSS pixels, the page's console
    kept; with telechargements, downloads land there without a question
    (and the folder is pilote.telechargements)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    for chemin in (CHROMIUM, CHROMEDRIVER):
        if not Path(chemin).is_file():
            raise AssertionError(f"{chemin} is missing: apt-get install chromium chromium-driver")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for drapeau in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--no-first-run", f"--window-size={taille[0]},{taille[1]}", f"--user-data-dir={profil}",
                    *drapeaux):
        options.add_argument(drapeau)
    if telechargements is not None:
        options.add_experimental_option("prefs", {
            "download.default_directory": str(telechargements),
            "download.prompt_for_download": False,
            "safebrowsing.enabled": False,
        })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    pilote = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    if telechargements is not None:
        pilote.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(telechargements)})
        pilote.telechargements = Path(telechargements)
    return pilote


def lancer_navigateur(base, taille=(1400, 1000)):
    """The tests' browser: its profile and its downloads in base."""
    telechargements = Path(base) / "telechargements"
    telechargements.mkdir()
    return chromium(Path(base) / "profil", taille, telechargements=telechargements)


def adresse_reseau():
    """This machine's first IPv4 address that is not loopback, or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("192.0.2.1", 9))  # no packet is sent: only the route is chosen
            adresse = s.getsockname()[0]
    except OSError:
        return None
    return None if adresse.startswith("127.") else adresse


def fixture_navigateur(taille=None):
    """A module's browser fixture on its serveur fixture ({"base": ...}):
    the tests' browser, its window then set to taille if given.

        navigateur = fixture_navigateur((1280, 800))
    """
    import pytest

    @pytest.fixture(scope="module")
    def navigateur(serveur):
        pilote = lancer_navigateur(serveur["base"])
        try:
            if taille:
                pilote.set_window_size(*taille)
            yield pilote
        finally:
            pilote.quit()

    return navigateur


def exiger_mosquitto():
    """The class's tests need the broker itself, not a stand-in."""
    if shutil.which("mosquitto") is None and not os.path.exists("/usr/sbin/mosquitto"):
        raise AssertionError("mosquitto is not installed (Debian package mosquitto)")


class ServeurLabo:
    """travonel_labo on a port the system chose, its runs in essais, the
    card's programs from programmes; ready once it printed the address that
    opens a session (and, with --reseau, the access code).

    What it prints goes to files, never to a pipe nobody reads (a full one
    would stop the server): both into journal (an open file) if given, else
    its standard output and its errors into two temporary files, read with
    sortie() and erreurs(). page: the page's folder (TRAVONEL_PAGE);
    navigateur: leave out --sans-navigateur; env: variables over the
    caller's (a PYTHONPATH there runs another tree's server)."""

    def __init__(self, essais, programmes, *options, page=None, env=None, preexec=None, journal=None,
                 navigateur=False, delai=ATTENTE):
        commande = [sys.executable, "-m", "travonel.labo", "--port", "0", "--dossier", str(essais),
                    "--dossier-programmes", str(programmes), *options]
        if not navigateur:
            commande.insert(3, "--sans-navigateur")
        if os.geteuid() == 0:
            commande.append("--root")
        variables = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, (str(PYTHON),
                                                                                os.environ.get("PYTHONPATH")))))
        if page is not None:
            variables["TRAVONEL_PAGE"] = str(page)
        variables.update(env or {})
        self._propres = [] if journal else [tempfile.NamedTemporaryFile("w", prefix="labo-", suffix=".log"),
                                            tempfile.NamedTemporaryFile("w", prefix="labo-", suffix=".err")]
        self._sortie, self._erreurs = (journal, journal) if journal else self._propres
        self._lus = None
        self.proc = subprocess.Popen(commande, stdout=self._sortie, stderr=self._erreurs, env=variables,
                                     preexec_fn=preexec)

        def pret():
            dit = self.sortie()
            m = ENTREE.search(dit)
            if m and ("--reseau" not in options or "code d'accès" in dit):
                return m
            if self.proc.poll() is not None:
                raise AssertionError(f"the lab server did not start:\n{self.sortie()}{self.erreurs()}")
            return None

        try:
            m = attendre(pret, "the lab server prints no address", delai)
        except AssertionError:
            self.arreter(signal.SIGKILL)
            raise
        self.adresse, self.port, self.acces = m.group(1), int(m.group(2)), m.group(3)
        self.entree = m.group(0)

    def _lire(self, fichier):
        try:
            return Path(fichier.name).read_text(errors="replace")
        except OSError:
            return ""

    def sortie(self):
        """What it printed so far (all it printed, once stopped)."""
        return self._lus[0] if self._lus else self._lire(self._sortie)

    def erreurs(self):
        return self._lus[1] if self._lus else self._lire(self._erreurs)

    @property
    def sorties(self):
        """The lines it printed so far."""
        return self.sortie().splitlines(keepends=True)

    def session(self):
        """As a browser does: the printed address gives the session cookie
        (a redirection to the page), the page its token. (cookie, jeton)."""
        connexion = http.client.HTTPConnection("127.0.0.1", self.port, timeout=ATTENTE)
        try:
            connexion.request("GET", f"/?jeton={self.acces}")
            reponse = connexion.getresponse()
            reponse.read()
            assert reponse.status == 303 and reponse.getheader("Location") == "/", reponse.status
            cookie = reponse.getheader("Set-Cookie").split(";")[0]
            connexion.request("GET", "/", headers={"Cookie": cookie})
            jeton = re.search(r'content="([^"]*)"', connexion.getresponse().read().decode()).group(1)
        finally:
            connexion.close()
        return cookie, jeton

    def arreter(self, signo=signal.SIGTERM, delai=ATTENTE):
        """Stops it with signo and gives its status. One still there after
        delai is killed, and that is a failure."""
        try:
            if self.proc.poll() is None:
                self.proc.send_signal(signo)
            try:
                return self.proc.wait(timeout=delai)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise AssertionError(f"the lab server was still there {delai:g} s after signal {signo}") from None
        finally:
            self._fermer()

    def _fermer(self):
        # Its own files go with it; what they held is kept for the test.
        if self._propres and not self._lus:
            self._lus = (self.sortie(), self.erreurs())
            for fichier in self._propres:
                fichier.close()
