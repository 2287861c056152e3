"""Séries de mesures par travonel_acquisition (sortie JSON Lines)."""

import json
import math
import operator
import os
import re
import select
import signal
import subprocess
import tempfile
import time

from .erreurs import ErreurProgramme
from .serie import Serie, convertir, lire_entete, lire_mesure

__all__ = ["Flux", "acquerir"]

_ENTREE = re.compile(r"[a-z]+[0-9]+")

# How long a stopping program gets after SIGINT, then after SIGTERM.
_DELAI_SIGINT = 5.0
_DELAI_SIGTERM = 2.0


def _duree(valeur, quoi):
    if isinstance(valeur, str):
        if not valeur or valeur.startswith("-"):
            raise ValueError(f"{quoi} incorrecte : {valeur!r}")
        return valeur
    try:
        secondes = float(valeur)
    except (TypeError, ValueError):
        raise TypeError(f"{quoi} : un nombre de secondes, pas {valeur!r}") from None
    if not math.isfinite(secondes) or secondes < 0 or (quoi == "période" and secondes == 0):
        raise ValueError(f"{quoi} incorrecte : {valeur!r} s")
    return repr(secondes)


def _commande(carte, entrees, periode, nombre, duree, capteurs, echelles):
    if isinstance(entrees, str):
        entrees = [entrees]
    entrees = list(entrees)
    if not entrees:
        raise ValueError("aucune entrée à mesurer")
    for e in entrees:
        if not isinstance(e, str) or not _ENTREE.fullmatch(e):
            raise ValueError(f"entrée incorrecte : {e!r} (par exemple 'ead1', 'ea0', 'eb9')")
    commande = [carte._programme("travonel_acquisition"), "-f", "json", "-p", _duree(periode, "période")]
    if nombre is not None:
        if isinstance(nombre, bool):
            raise TypeError("nombre : un entier")
        commande += ["-n", str(operator.index(nombre))]
    if duree is not None:
        commande += ["-d", _duree(duree, "durée")]
    if carte.capteurs if capteurs is None else capteurs:
        commande.append("-c")
    echelonnees = set()
    for entree, echelle in (echelles or {}).items():
        if entree not in entrees:
            raise ValueError(f"échelle pour {entree!r}, qui n'est pas parmi les entrées")
        a, b, *unite = echelle
        if len(unite) > 1:
            raise ValueError(f"échelle de {entree} : (a, b) ou (a, b, unité)")
        texte = f"{entree}:{repr(float(a))}:{repr(float(b))}"
        if unite and unite[0]:
            texte += f":{unite[0]}"
        commande += ["-e", texte]
        echelonnees.add(entree)
    return commande + entrees, echelonnees


class Flux:
    """Une acquisition en cours : un itérateur de ``(temps, valeurs)``.

    ``valeurs`` est un tuple, une valeur par entrée, dans l'ordre des
    entrées. Les attributs ``colonnes``, ``unites``, ``entrees`` et
    ``periode`` décrivent les colonnes, comme pour une ``Serie``. Une fois
    le programme fini, ``statut`` est son statut de sortie et ``bilan`` ce
    qu'il a écrit sur sa sortie d'erreur (le nombre de mesures, les retards).

    L'itération s'arrête quand le programme a fini (nombre ou durée
    atteints). ``close()``, la sortie d'un bloc ``with``, Ctrl-C pendant
    l'attente d'une mesure ou la destruction de l'objet arrêtent
    l'acquisition : le programme reçoit SIGINT (puis SIGTERM, puis SIGKILL
    s'il tarde), et on attend sa fin ; aucun processus ne reste derrière.
    """

    def __init__(self, carte, entrees, periode, nombre=None, duree=None, capteurs=None, echelles=None):
        self._proc = None
        commande, echelonnees = _commande(carte, entrees, periode, nombre, duree, capteurs, echelles)
        self.commande = commande
        self._erreurs = tempfile.TemporaryFile()
        self._tampon = bytearray()
        self._numero = 0
        self.statut = None
        self.bilan = ""
        self._restantes = []
        # A session of its own: Ctrl-C at the terminal reaches Python only,
        # and the program gets one SIGINT from us, when we have stopped reading.
        self._proc = subprocess.Popen(commande, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=self._erreurs, env=carte.env, start_new_session=True)
        self._fd = self._proc.stdout.fileno()
        try:
            ligne = self._ligne()
            if ligne is None:
                self._fin()
                raise self._erreur("aucune ligne d'en-tête")
            colonnes, self.periode = self._decoder(ligne, lire_entete)
        except BaseException:
            self.close()
            raise
        for c in colonnes:
            if c["entree"] in echelonnees:
                c["_echelle"] = True
        self._colonnes = colonnes
        modele = Serie(colonnes, [], self.periode)
        self.colonnes = list(modele.colonnes)
        self.unites = modele.unites
        self.entrees = modele.entrees

    def __repr__(self):
        etat = "en cours" if self.statut is None else f"fini, statut {self.statut}"
        return f"<Flux {', '.join(self.colonnes)} ({etat})>"

    def __iter__(self):
        return self

    def __next__(self):
        if self.statut is not None:
            raise StopIteration
        ligne, numero = None, self._numero
        try:
            ligne = self._ligne()
            if ligne is not None:
                objet = self._decoder(ligne, lambda o: lire_mesure(o, len(self._colonnes), self._numero))
                return convertir(self._colonnes, objet)
        except KeyboardInterrupt:
            # Ctrl-C while waiting for a row or reading it: stop the program
            # now, keeping that row and those on their way (acquerir wants them).
            if ligne is not None:
                self._tampon[:0] = ligne
                self._numero = numero
            self._restantes = self._arreter(garder=True)
            raise
        self._fin()
        if self.statut != 0:
            raise self._erreur("acquisition interrompue")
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
        self._arreter(garder=False)

    # -- internals -------------------------------------------------------

    def _arreter(self, garder):
        """Stop the program, read what it still writes, reap it. With
        ``garder``, the whole rows written meanwhile, as (temps, valeurs)."""
        p = self._proc
        if p is None or self.statut is not None:
            return []
        try:
            for signo, delai in ((signal.SIGINT, _DELAI_SIGINT), (signal.SIGTERM, _DELAI_SIGTERM),
                                 (signal.SIGKILL, _DELAI_SIGTERM)):
                if p.poll() is None:
                    p.send_signal(signo)
                if self._vider(delai):
                    break
            try:
                self.statut = p.wait(timeout=_DELAI_SIGTERM)
            except subprocess.TimeoutExpired:
                pass
        finally:
            if p.poll() is None:
                p.kill()
            self.statut = p.wait()
            self._fermer()
        rangees = []
        while garder and (i := self._tampon.find(b"\n")) >= 0:
            ligne = bytes(self._tampon[: i + 1])
            del self._tampon[: i + 1]
            objet = self._decoder(ligne, lambda o: lire_mesure(o, len(self._colonnes), self._numero))
            rangees.append(convertir(self._colonnes, objet))
        return rangees

    def _vider(self, delai):
        """Read into our buffer until the end of the output (True), or until
        delai seconds have passed (False). Keeps the pipe drained, or a
        program flushing its last rows into a full pipe would never end."""
        fin = time.monotonic() + delai
        while True:
            reste = fin - time.monotonic()
            if reste <= 0 or not select.select([self._fd], [], [], reste)[0]:
                return False
            bloc = os.read(self._fd, 65536)
            if not bloc:
                return True
            self._tampon += bloc

    def _fin(self):
        self.statut = self._proc.wait()
        self._fermer()

    def _fermer(self):
        if self._proc.stdout and not self._proc.stdout.closed:
            self._proc.stdout.close()
        if not self._erreurs.closed:
            self._erreurs.seek(0)
            self.bilan = self._erreurs.read().decode("utf-8", "replace").strip()
            self._erreurs.close()

    def _ligne(self):
        """The next whole line, or None at the end. os.read keeps what has
        arrived in our buffer even when Ctrl-C interrupts the wait."""
        while True:
            i = self._tampon.find(b"\n")
            if i >= 0:
                ligne = bytes(self._tampon[: i + 1])
                del self._tampon[: i + 1]
                return ligne
            bloc = os.read(self._fd, 65536)
            if not bloc:
                if self._tampon:
                    reste = bytes(self._tampon)
                    self._tampon.clear()
                    self._fin()
                    raise self._erreur("dernière ligne coupée", reste)
                return None
            self._tampon += bloc

    def _decoder(self, ligne, lire):
        self._numero += 1
        try:
            return lire(json.loads(ligne))
        except ValueError as e:
            self.close()
            raise self._erreur(f"ligne {self._numero} illisible ({e})", ligne) from None

    def _erreur(self, explication, sortie=b""):
        if not self._erreurs.closed:
            self._erreurs.seek(0)
            texte = self._erreurs.read().decode("utf-8", "replace")
        else:
            texte = self.bilan
        return ErreurProgramme(explication, self.commande, self.statut, sortie, texte)


def acquerir(carte, entrees, periode, nombre=None, duree=None, capteurs=None, echelles=None):
    """See Carte.acquerir."""
    flux = Flux(carte, entrees, periode, nombre, duree, capteurs, echelles)
    rangees = []
    try:
        try:
            for rangee in flux:
                rangees.append(rangee)
        except KeyboardInterrupt:
            if nombre is not None or duree is not None:
                raise
            # Open-ended: Ctrl-C is how it ends; keep the rows still on their way.
            rangees.extend(flux._restantes)
            rangees.extend(flux._arreter(garder=True))
            if flux.statut != 0:
                raise flux._erreur("acquisition interrompue") from None
    finally:
        flux.close()
    return Serie(flux._colonnes, rangees, flux.periode, flux.bilan)
