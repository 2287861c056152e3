"""Séries de mesures par travonel_acquisition (sortie JSON Lines)."""

import os
import select
import signal
import subprocess
import tempfile
import time
import warnings

from .bilan import MesuresDouteuses, avertir
from .chrono import Chronometrage
from .erreurs import erreur_programme, lancement_refuse
from .fin_enregistreur import arreter, rattraper_actions_fin
from .flux_enregistreur import BILAN, ENTETE, VEILLE, Decodeur, lire_entete
from .interruption import Garde
from .reglages import Reglages
from .serie import Serie, numpy_ou_rien, convertir

__all__ = ["Flux", "acquerir", "chrono", "commande", "enregistrer"]

def commande(carte, entrees, periode, nombre=None, duree=None, capteurs=None, echelles=None,
             declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
             chrono=False, resolution=None):
    """La ligne de commande de ``travonel_acquisition`` pour ces paramètres
    (une liste, qui finit par les entrées, toujours en JSON Lines).

    Les paramètres sont ceux de ``Carte.acquerir`` ; chacun est vérifié ici,
    avant que rien ne soit lancé : un type incorrect lève TypeError, une
    valeur incorrecte ValueError, avec un message qui dit quoi.
    """
    return [carte._programme("travonel_acquisition"), *Reglages.depuis_appel(locals()).arguments()]


class Flux:
    """Une acquisition en cours : un itérateur de ``(temps, valeurs)``.

    ``valeurs`` est un tuple, une valeur par entrée, dans l'ordre des
    entrées. Les attributs ``colonnes``, ``unites``, ``entrees`` et
    ``periode`` décrivent les colonnes, comme pour une ``Serie`` ; ``meta``
    est la première ligne JSON du programme (date, déclencheur, actions...).
    En chronométrage (``chrono=True``), chaque élément est un front
    ``(temps, entree, etat)`` (un ``Front``, dont ``incertitude`` dit à quel
    point il est daté). Avec un déclencheur, ``veille`` est la dernière
    lecture de l'entrée qui déclenche reçue pendant l'attente (``{"ecoule",
    "entree", "valeur"}``), None sans lecture.

    Une fois le programme fini : ``statut`` est son statut de sortie,
    ``bilan`` ce qu'il a écrit sur sa sortie d'erreur, ``bilan_programme``
    son bilan en données (un dictionnaire : ``fin`` « terminee », « arretee »
    ou « echec », ``genre`` de l'échec, nombre de mesures, en retard,
    sautées, actions de fin faites...), None s'il est mort sans l'écrire ;
    ``actions_fin_rattrapees`` les actions de fin qu'il n'a pas confirmées et
    qui ont été faites après lui par le programme ``travonel`` (avec un
    avertissement ``ActionsFinRattrapees``).

    L'itération s'arrête quand le programme a fini (nombre ou durée
    atteints). ``close()``, la sortie d'un bloc ``with``, Ctrl-C pendant
    l'attente d'une mesure ou la destruction de l'objet arrêtent
    l'acquisition : le programme reçoit SIGINT (puis SIGTERM pour hâter sa
    fin, et SIGKILL seulement s'il reste sourd aux deux), et on attend sa
    fin ; aucun processus ne reste derrière. Après un Ctrl-C, l'itération
    donne encore les mesures déjà faites.
    """

    def __init__(self, carte, entrees, periode=None, nombre=None, duree=None, capteurs=None, echelles=None,
                 declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
                 chrono=False, resolution=None):
        mots = dict(locals())
        del mots["self"]
        self._ouvrir(carte, Reglages.depuis_appel(mots))

    @classmethod
    def ouvrir(cls, carte, reglages):
        """A Flux started with these settings."""
        flux = cls.__new__(cls)
        flux._ouvrir(carte, reglages)
        return flux

    def _ouvrir(self, carte, reglages):
        self._preparer(carte, reglages)
        with Garde() as garde:
            try:
                self._demarrer(garde)
                self._lire_entete(garde)
            except BaseException:
                # However the start was cut short (Ctrl-C, a bad header), no
                # recorder stays behind: a traceback kept by the REPL keeps
                # this object alive, and __del__ would not come.
                self.close()
                raise

    def _preparer(self, carte, reglages):
        self._proc = None
        self.statut = None
        self.bilan = ""
        self.bilan_programme = None
        self.actions_fin_rattrapees = []
        self.meta = None
        self._tampon = bytearray()
        self._fini = False
        self.reglages = reglages
        self._chrono = reglages.cadence.chrono
        self._decodeur = Decodeur(chrono=self._chrono)
        self.commande = [carte._programme("travonel_acquisition"), *reglages.arguments()]
        self._echelonnees = reglages.echelonnees
        self._entrees = list(reglages.entrees.mots)
        self._env = carte.env

    @property
    def veille(self):
        return self._decodeur.veille

    def _demarrer(self, garde):
        # numpy's first import, which a Ctrl-C would leave half done, before
        # the recorder runs: a Ctrl-C during it stops nothing and loses nothing.
        with garde.critique():
            numpy_ou_rien()
        self._erreurs = tempfile.TemporaryFile()
        # A session of its own: Ctrl-C at the terminal reaches Python only,
        # and the program gets one SIGINT from us, when we have stopped reading.
        with garde.critique():
            try:
                self._proc = subprocess.Popen(self.commande, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=self._erreurs, env=self._env, start_new_session=True)
            except BaseException as e:
                self._erreurs.close()
                if isinstance(e, PermissionError):
                    raise lancement_refuse(self.commande[0], e) from None
                raise
            self._fd = self._proc.stdout.fileno()
            self._attente = select.poll()
            self._attente.register(self._fd, select.POLLIN)

    def _lire_entete(self, garde):
        genre, entete, taille = self._prochaine(garde)
        if genre is None:
            self._fin()
            raise self._erreur("aucune ligne d'en-tête")
        self._garder(genre, entete, taille)

    def _garder(self, genre, valeur, taille):
        """A line's object is kept: its line leaves the buffer."""
        del self._tampon[:taille]
        self._decodeur.adopter(genre, valeur)
        if genre == BILAN:
            self.bilan_programme = valeur

    def _adopter_entete(self, objet):
        """Columns and period from the header (decoded again, unchanged, when
        a Ctrl-C came before its line left the buffer)."""
        if self._chrono:
            colonnes = [c for c in objet.get("colonnes") or [] if isinstance(c, dict) and "entree" in c]
            periode = None
        else:
            colonnes, periode = lire_entete(objet)
        for c in colonnes:
            if c["entree"] in self._echelonnees:
                c["_echelle"] = True
        self._colonnes = colonnes
        self.periode = periode
        self.meta = objet
        modele = Serie(colonnes, [], periode)
        self.colonnes = list(modele.colonnes)
        self.unites = modele.unites
        self.entrees = modele.entrees

    def __repr__(self):
        etat = "en cours" if self.statut is None else f"fini, statut {self.statut}"
        colonnes = ", ".join(getattr(self, "colonnes", None) or self._entrees)
        return f"<Flux {colonnes} ({etat})>"

    def __iter__(self):
        return self

    def __next__(self):
        if self._fini:
            raise StopIteration
        with Garde() as garde:
            try:
                genre, rangee, taille = self._prochaine(garde)
            except KeyboardInterrupt:
                # Ctrl-C while waiting for a row or reading it: stop the
                # program now; what it wrote stays readable from here.
                self._arreter()
                raise
        if genre is not None:
            self._garder(genre, rangee, taille)
            return rangee
        self._fini = True
        self._fin()
        if self.statut != 0:
            raise self._erreur("acquisition interrompue")
        avertir(self.bilan_programme, self.periode, niveau=2)
        raise StopIteration

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def close(self):
        """Arrête l'acquisition (si elle court encore) et attend le programme."""
        self._fini = True
        self._arreter()
        self._tampon.clear()

    # -- internals -------------------------------------------------------

    def _prochaine(self, garde):
        """The next header, row or edge decoded from the output, as ``(genre,
        valeur, taille)``: taille is the bytes its line takes in the buffer;
        (None, None, 0) at the end. Standby readings and the summary are kept
        on the way: they are not rows. A line leaves the buffer only when the
        caller has kept what it decoded: a Ctrl-C in between leaves it there,
        to be decoded again."""
        while True:
            i = self._tampon.find(b"\n")
            if i >= 0:
                genre, valeur = self._decoder(bytes(self._tampon[: i + 1]))
                if genre in (VEILLE, BILAN):
                    with garde.critique():
                        self._garder(genre, valeur, i + 1)
                    continue
                return genre, valeur, i + 1
            if not self._lire(garde):
                if self._tampon:
                    reste = bytes(self._tampon)
                    self._tampon.clear()
                    self._fin()
                    raise self._erreur("dernière ligne coupée", reste)
                return None, None, 0

    def _lire(self, garde):
        """Wait for output (Ctrl-C may cut the wait), then take it whole into
        the buffer (Ctrl-C is held meanwhile). False at the end of output."""
        p = self._proc
        if p is None or p.stdout is None or p.stdout.closed:
            return False
        self._attente.poll()
        with garde.critique():
            bloc = os.read(self._fd, 65536)
            self._tampon += bloc
        return bool(bloc)

    def _decoder(self, ligne):
        try:
            genre, valeur = self._decodeur.decoder(ligne)
            if genre == ENTETE:
                self._adopter_entete(valeur)
            elif genre != BILAN and genre != VEILLE and not self._chrono:
                valeur = convertir(self._colonnes, valeur)
            return genre, valeur
        except ValueError as e:
            numero = self._decodeur.numero + 1
            self.close()
            raise self._erreur(f"ligne {numero} illisible ({e})", ligne) from None

    def _arreter(self):
        """Stop the program, read what it still writes into the buffer, and
        reap it."""
        p = self._proc
        if p is None or self.statut is not None:
            return
        try:
            arreter(p, self._attendre)
        finally:
            self.statut = p.wait()
            self._fermer()

    def _attendre(self, delai):
        """Within delai seconds: read the output to its end (the program
        flushing its last rows into a full pipe would never end otherwise),
        then wait for the program itself. True when it has ended."""
        fin = time.monotonic() + delai
        if not self._vider(delai):
            return False
        try:
            self._proc.wait(timeout=max(0.0, fin - time.monotonic()))
        except subprocess.TimeoutExpired:
            return False
        return True

    def _vider(self, delai):
        """Read into our buffer until the end of the output (True), or until
        delai seconds have passed (False)."""
        if self._proc.stdout.closed:
            return True
        fin = time.monotonic() + delai
        while True:
            reste = fin - time.monotonic()
            if reste <= 0 or not self._attente.poll(reste * 1000):
                return False
            bloc = os.read(self._fd, 65536)
            self._tampon += bloc
            if not bloc:
                return True

    def _fin(self):
        if self._proc is not None and self.statut is None:
            self.statut = self._proc.wait()
            self._fermer()

    def _fermer(self):
        if self._proc.stdout and not self._proc.stdout.closed:
            self._proc.stdout.close()
        if not self._erreurs.closed:
            self._erreurs.seek(0)
            self.bilan = self._erreurs.read().decode("utf-8", "replace").strip()
            self._erreurs.close()
        # The program has ended: its summary is the last line written (read
        # already, or still in the buffer), and says which end actions were
        # done; those it does not confirm are done here.
        self.bilan_programme = self._bilan_final()
        self.actions_fin_rattrapees = rattraper_actions_fin(self.commande, self.bilan_programme, self._env,
                                                            self.statut)

    def _bilan_final(self):
        if self._decodeur.bilan is not None:
            return self._decodeur.bilan
        fin = self._tampon.rfind(b"\n")
        if fin < 0:
            return None
        debut = self._tampon.rfind(b"\n", 0, fin) + 1
        try:
            genre, valeur = self._decodeur.decoder(bytes(self._tampon[debut: fin + 1]))
        except ValueError:
            return None
        return valeur if genre == BILAN else None

    def _erreur(self, explication, sortie=b""):
        erreurs = getattr(self, "_erreurs", None)
        if erreurs is not None and not erreurs.closed:
            erreurs.seek(0)
            texte = erreurs.read().decode("utf-8", "replace")
        else:
            texte = self.bilan
        erreur = erreur_programme(explication, self.commande, self.statut, sortie, texte,
                                  bilan=self.bilan_programme or self._bilan_final())
        # What was switched back for the program, said with its failure too.
        erreur.actions_fin_rattrapees = self.actions_fin_rattrapees
        return erreur

    def _meta(self):
        """The header's metadata, with the summary and the end actions done
        for the program."""
        meta = dict(self.meta)
        meta["bilan_programme"] = self.bilan_programme
        if self.actions_fin_rattrapees:
            meta["actions_fin_rattrapees"] = self.actions_fin_rattrapees
        return meta

    def _colonnes_supposees(self):
        """Columns for a run stopped before its first line: named as asked."""
        noms = self.reglages.entrees.noms
        return [{"entree": e, "nom": noms.get(e, e), "unite": self.reglages.schema.unite(e)}
                for e in self._entrees]


def acquerir(carte, entrees, periode=None, nombre=None, duree=None, capteurs=None, echelles=None,
             declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
             chrono=False, resolution=None):
    """See Carte.acquerir (and Carte.chrono with chrono=True)."""
    return enregistrer(carte, Reglages.depuis_appel(locals()))


def enregistrer(carte, reglages):
    """One series with these settings, recorded whole: a Serie, or a
    Chronometrage when timing edges."""
    flux = Flux.__new__(Flux)
    flux._preparer(carte, reglages)
    chrono = reglages.cadence.chrono
    nombre, duree = reglages.cadence.nombre, reglages.cadence.duree
    rangees = []
    with Garde() as garde:
        try:
            try:
                flux._demarrer(garde)
                flux._lire_entete(garde)
                while True:
                    genre, rangee, taille = flux._prochaine(garde)
                    if genre is None:
                        break
                    # Keeping a row and dropping its line are one step: a
                    # Ctrl-C never falls between them.
                    with garde.critique():
                        rangees.append(rangee)
                        flux._garder(genre, rangee, taille)
                flux._fin()
            except KeyboardInterrupt:
                if nombre is not None or duree is not None or flux._proc is None:
                    raise
                # Open-ended: Ctrl-C is how it ends. The program finishes its
                # scan and writes its last rows; each line written is kept once.
                flux._arreter()
                while True:
                    genre, objet, taille = flux._prochaine(garde)
                    if genre is None:
                        break
                    flux._garder(genre, objet, taille)
                    if genre != ENTETE:
                        rangees.append(objet)
                if flux.meta is None and flux.statut == -signal.SIGINT:
                    # Our SIGINT came before the program could catch it:
                    # nothing was measured, the Ctrl-C is the whole story.
                    raise
                if flux.statut != 0:
                    raise flux._erreur("acquisition interrompue") from None
                if flux.meta is None:
                    # Stopped while waiting for its trigger: nothing measured.
                    flux._adopter_entete({"colonnes": flux._colonnes_supposees(), "periode": None
                                          if chrono else reglages.secondes(), "chrono": None})
        finally:
            flux.close()
    if flux.statut != 0:
        raise flux._erreur("acquisition interrompue")
    if chrono:
        resultat = Chronometrage(rangees, flux._meta(), flux.bilan)
    else:
        resultat = Serie(flux._colonnes, rangees, flux.periode, flux.bilan, meta=flux._meta())
    # A run that went wrong says so where its numbers arrive.
    for phrase in resultat.avis():
        warnings.warn(phrase, MesuresDouteuses, stacklevel=3)
    return resultat


def chrono(carte, entrees, nombre=None, duree=None, declencheur=None, actions=None, fin=None, resolution=None,
           avant=None):
    """See Carte.chrono."""
    return enregistrer(carte, Reglages.depuis_appel({**locals(), "chrono": True}))
