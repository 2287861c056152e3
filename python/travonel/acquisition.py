"""Séries de mesures par travonel_acquisition (sortie JSON Lines)."""

import math
import numbers
import operator
import os
import re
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
from .serie import Serie, _np, convertir

__all__ = ["Flux", "acquerir", "chrono", "commande"]

_ENTREE = re.compile(r"[a-z]+[0-9]+")
# Inputs as the recorder names them (the trigger's, the names' keys).
_ENTREE_CARTE = re.compile(r"(?:ead?[0-7]|eb(?:[0-9]|1[0-5]))")
_SENS = ("montant", "descendant")
# The card's outputs and what each takes: lines 0/1, a DAC code, volts.
_PAS_CNA = 0.04
_SORTIES = {**{f"sb{i}": "ligne" for i in range(4)}, "sa0": "code", "sad0": "volts"}


def _duree(valeur, quoi):
    if isinstance(valeur, str):
        if not valeur or valeur.startswith("-"):
            raise ValueError(f"{quoi} incorrecte : {valeur!r}")
        return valeur
    if isinstance(valeur, bool):
        raise TypeError(f"{quoi} : un nombre de secondes, pas {valeur!r}")
    try:
        secondes = float(valeur)
    except (TypeError, ValueError):
        raise TypeError(f"{quoi} : un nombre de secondes, pas {valeur!r}") from None
    if not math.isfinite(secondes) or secondes < 0 or (quoi != "résolution" and secondes == 0):
        raise ValueError(f"{quoi} incorrecte : {valeur!r} s")
    return repr(secondes)


def _entier(valeur, quoi, minimum=0, maximum=None):
    if isinstance(valeur, bool) or not isinstance(valeur, numbers.Integral):
        raise TypeError(f"{quoi} : un entier, pas {valeur!r}")
    n = operator.index(valeur)
    if n < minimum:
        raise ValueError(f"{quoi} : au moins {minimum}, pas {n}")
    if maximum is not None and n > maximum:
        raise ValueError(f"{quoi} : au plus {maximum}, pas {n}")
    return str(n)


def _reel(valeur, quoi):
    """A finite number from a number or its text (point or comma)."""
    if isinstance(valeur, bool):
        raise TypeError(f"{quoi} : un nombre, pas {valeur!r}")
    if isinstance(valeur, str):
        texte = valeur.strip().replace(",", ".")
        try:
            x = float(texte)
        except ValueError:
            raise ValueError(f"{quoi} : {valeur!r} n'est pas un nombre") from None
    elif isinstance(valeur, numbers.Real):
        x = float(valeur)
    else:
        raise TypeError(f"{quoi} : un nombre, pas {valeur!r}")
    if not math.isfinite(x):
        raise ValueError(f"{quoi} : un nombre fini, pas {valeur!r}")
    return x


def _declencheur(declencheur):
    """ENTREE:SENS[:SEUIL] from a text or a tuple, checked."""
    if isinstance(declencheur, str):
        morceaux = declencheur.split(":")
    elif isinstance(declencheur, (tuple, list)):
        morceaux = list(declencheur)
    else:
        raise TypeError(f"declencheur : un texte « ead2:montant:0.5 » ou un tuple (\"ead2\", \"montant\", 0.5), "
                        f"pas {declencheur!r}")
    if len(morceaux) == 3 and morceaux[2] is None:  # ("eb3", "descendant", None)
        morceaux = morceaux[:2]
    if len(morceaux) not in (2, 3):
        raise ValueError(f"declencheur : ENTREE:SENS[:SEUIL] (par exemple « ead2:montant:0.5 »), "
                         f"pas {declencheur!r}")
    entree, sens = morceaux[0], morceaux[1]
    if not isinstance(entree, str) or not _ENTREE_CARTE.fullmatch(entree):
        raise ValueError(f"declencheur : entrée inconnue {entree!r} (ead0 à ead7, ea0 à ea7 ou eb0 à eb15)")
    if sens not in _SENS:
        raise ValueError(f"declencheur : sens {sens!r} inconnu (« montant » ou « descendant »)")
    texte = f"{entree}:{sens}"
    if len(morceaux) == 3:
        if entree.startswith("eb"):
            raise ValueError(f"declencheur : une entrée logique ({entree}) n'a pas de seuil, il vaut 0,5")
        texte += f":{_reel(morceaux[2], 'seuil du déclencheur')!r}"
    elif not entree.startswith("eb"):
        raise ValueError(f"declencheur : il faut un seuil pour une entrée analogique ({entree}:{sens}:0.5)")
    return texte


def _valeur_sortie(sortie, valeur, quoi):
    genre = _SORTIES.get(sortie)
    if genre is None:
        raise ValueError(f"{quoi} : sortie inconnue {sortie!r} (sb0 à sb3, sad0 ou sa0)")
    if genre == "volts":
        volts = _reel(valeur, f"{quoi} {sortie}")
        # The converter's code, rounded as the card rounds it (half to even).
        if not 0 <= round(volts / _PAS_CNA) <= 255:
            raise ValueError(f"{quoi} {sortie} : une tension de 0 à {255 * _PAS_CNA:g} V, pas {valeur!r}")
        return repr(volts)
    if genre == "ligne" and isinstance(valeur, bool):
        return str(int(valeur))
    x = _reel(valeur, f"{quoi} {sortie}")
    if not x.is_integer():
        raise ValueError(f"{quoi} {sortie} : un entier, pas {valeur!r}")
    n = int(x)
    if genre == "ligne" and n not in (0, 1):
        raise ValueError(f"{quoi} {sortie} : 0 ou 1, pas {valeur!r}")
    if genre == "code" and not 0 <= n <= 255:
        raise ValueError(f"{quoi} {sortie} : un code de 0 à 255, pas {valeur!r}")
    return str(n)


def _actions(actions, quoi):
    """SORTIE=VALEUR texts from a dict or a list of such texts."""
    if isinstance(actions, dict):
        paires = list(actions.items())
    elif isinstance(actions, (list, tuple)):
        paires = []
        for a in actions:
            if isinstance(a, str) and a.count("=") == 1:
                paires.append(tuple(p.strip() for p in a.split("=")))
            elif isinstance(a, (tuple, list)) and len(a) == 2:
                paires.append(tuple(a))
            else:
                raise ValueError(f"{quoi} : « SORTIE=VALEUR » (par exemple « sb0=1 »), pas {a!r}")
    elif isinstance(actions, str):
        raise TypeError(f"{quoi} : une liste de textes [« sb0=1 »] ou un dictionnaire {{\"sb0\": 1}}, "
                        f"pas le texte seul {actions!r}")
    else:
        raise TypeError(f"{quoi} : un dictionnaire {{\"sb0\": 1}} ou une liste [« sb0=1 »], pas {actions!r}")
    textes = []
    for sortie, valeur in paires:
        if not isinstance(sortie, str):
            raise TypeError(f"{quoi} : une sortie s'écrit comme un texte (« sb0 »), pas {sortie!r}")
        textes.append(f"{sortie}={_valeur_sortie(sortie, valeur, quoi)}")
    return textes


def _nom_colonne(entree, nom):
    if not isinstance(nom, str):
        raise TypeError(f"noms : le nom de {entree} est un texte, pas {nom!r}")
    if not nom.strip():
        raise ValueError(f"noms : nom vide pour {entree}")
    if any(ord(c) < 32 or ord(c) == 127 for c in nom):
        raise ValueError(f"noms : caractère de contrôle dans le nom de {entree} : {nom!r}")
    # The CSV header holds the name as it is: no quote, no field separator.
    for c in '",;':
        if c in nom:
            raise ValueError(f"noms : « {c} » dans le nom de {entree} ({nom!r}) gênerait le CSV")
    try:
        taille = len(nom.encode("utf-8"))
    except UnicodeEncodeError:
        raise ValueError(f"noms : nom illisible pour {entree} : {nom!r}") from None
    if taille > 200:
        raise ValueError(f"noms : nom de {entree} trop long (200 octets au plus)")
    return nom


def _preparer(carte, entrees, periode, nombre=None, duree=None, capteurs=None, echelles=None,
              declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
              chrono=False, resolution=None):
    """(argv, inputs given a scale, inputs), every argument checked first."""
    if isinstance(entrees, str):
        entrees = [entrees]
    try:
        entrees = list(entrees)
    except TypeError:
        raise TypeError(f"entrées : une liste comme [\"ead1\", \"eb3\"], pas {entrees!r}") from None
    if not entrees:
        raise ValueError("aucune entrée à mesurer")
    for e in entrees:
        if not isinstance(e, str) or not _ENTREE.fullmatch(e):
            raise ValueError(f"entrée incorrecte : {e!r} (par exemple 'ead1', 'ea0', 'eb9')")
    if len(set(entrees)) != len(entrees) and chrono:
        raise ValueError("chrono : une entrée surveillée deux fois")
    commande = [carte._programme("travonel_acquisition"), "-f", "json"]
    if chrono:
        for e in entrees:
            if not re.fullmatch(r"eb(?:[0-9]|1[0-5])", e):
                raise ValueError(f"chrono : seules les entrées logiques eb0 à eb15 se chronomètrent, pas {e!r}")
        if periode is not None:
            raise ValueError("chrono : pas de période, les entrées sont surveillées sans arrêt "
                             "(resolution= pour ménager le processeur)")
        if echelles or capteurs:
            raise ValueError("chrono : ni échelles ni capteurs pour des entrées logiques")
        commande.append("--chrono")
        if resolution is not None:
            commande += ["--resolution", _duree(resolution, "résolution")]
    else:
        if periode is None:
            raise ValueError("période manquante (en secondes, ou un texte comme « 10ms »)")
        if resolution is not None:
            raise ValueError("resolution= ne sert qu'au chronométrage (chrono)")
        commande += ["-p", _duree(periode, "période")]
    if nombre is not None:
        commande += ["-n", _entier(nombre, "nombre", 1)]
    if duree is not None:
        commande += ["-d", _duree(duree, "durée")]
    if declencheur is not None:
        commande += ["-t", _declencheur(declencheur)]
    elif avant is not None or attente is not None:
        raise ValueError("avant= et attente= demandent un déclencheur (declencheur=)")
    if avant is not None:
        # In photogate mode the recorder keeps as many edges from before
        # the trigger, with negative times.
        commande += ["--avant", _entier(avant, "avant", 0, 1_000_000)]
    if attente is not None:
        commande += ["--attente", _duree(attente, "attente")]
    for option, valeur, quoi in (("-a", actions, "actions"), ("--fin", fin, "fin")):
        if valeur is not None:
            for texte in _actions(valeur, quoi):
                commande += [option, texte]
    if not chrono and (carte.capteurs if capteurs is None else capteurs):
        commande.append("-c")
    if noms is not None:
        if not isinstance(noms, dict):
            raise TypeError(f"noms : un dictionnaire {{\"ead2\": \"u_C\"}}, pas {noms!r}")
        for entree, nom in noms.items():
            if entree not in entrees:
                raise ValueError(f"noms : {entree!r} n'est pas parmi les entrées {entrees}")
            commande += ["-N", f"{entree}={_nom_colonne(entree, nom)}"]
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
    return commande + entrees, echelonnees, entrees


def commande(carte, entrees, periode, nombre=None, duree=None, capteurs=None, echelles=None,
             declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
             chrono=False, resolution=None):
    """La ligne de commande de ``travonel_acquisition`` pour ces paramètres
    (une liste, qui finit par les entrées, toujours en JSON Lines).

    Les paramètres sont ceux de ``Carte.acquerir`` ; chacun est vérifié ici,
    avant que rien ne soit lancé : un type incorrect lève TypeError, une
    valeur incorrecte ValueError, avec un message qui dit quoi.
    """
    return _preparer(carte, entrees, periode, nombre, duree, capteurs, echelles, declencheur, avant, actions,
                     fin, noms, attente, chrono, resolution)[0]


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
        self._preparer(carte, entrees, periode, nombre, duree, capteurs, echelles, declencheur, avant,
                       actions, fin, noms, attente, chrono, resolution)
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

    def _preparer(self, carte, entrees, periode, nombre=None, duree=None, capteurs=None, echelles=None,
                  declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
                  chrono=False, resolution=None):
        self._proc = None
        self.statut = None
        self.bilan = ""
        self.bilan_programme = None
        self.actions_fin_rattrapees = []
        self.meta = None
        self._tampon = bytearray()
        self._fini = False
        self._chrono = bool(chrono)
        self._decodeur = Decodeur(chrono=self._chrono)
        self.commande, self._echelonnees, self._entrees = _preparer(
            carte, entrees, periode, nombre, duree, capteurs, echelles, declencheur, avant, actions, fin, noms,
            attente, chrono, resolution)
        self._env = carte.env

    @property
    def veille(self):
        return self._decodeur.veille

    def _demarrer(self, garde):
        # numpy's first import, which a Ctrl-C would leave half done, before
        # the recorder runs: a Ctrl-C during it stops nothing and loses nothing.
        with garde.critique():
            _np()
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
        noms = {}
        for i, a in enumerate(self.commande):
            if a == "-N" and "=" in self.commande[i + 1]:
                e, n = self.commande[i + 1].split("=", 1)
                noms[e] = n
        return [{"entree": e, "nom": noms.get(e, e), "unite": "V" if e.startswith("ead") else ""}
                for e in self._entrees]


def acquerir(carte, entrees, periode=None, nombre=None, duree=None, capteurs=None, echelles=None,
             declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
             chrono=False, resolution=None):
    """See Carte.acquerir (and Carte.chrono with chrono=True)."""
    flux = Flux.__new__(Flux)
    flux._preparer(carte, entrees, periode, nombre, duree, capteurs, echelles, declencheur, avant, actions,
                   fin, noms, attente, chrono, resolution)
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
                                          if chrono else _secondes(flux.commande), "chrono": None})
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
    return acquerir(carte, entrees, None, nombre, duree, declencheur=declencheur, avant=avant, actions=actions,
                    fin=fin, chrono=True, resolution=resolution)


def _secondes(argv):
    """The period asked, in seconds, when given as a number; else None."""
    try:
        return float(argv[argv.index("-p") + 1])
    except (ValueError, IndexError):
        return None
