"""La carte ESAO3 vue de Python : un appel de méthode, une exécution du programme.

Le paquet ne touche jamais les ports lui-même : il lance les programmes
installés (``travonel``, ``travonel_ident``, ``travonel_acquisition``), qui
demandent les ports et abandonnent aussitôt tout privilège. L'interpréteur
Python n'a donc besoin d'aucun droit particulier.
"""

import atexit
import os
import re
import shutil
import subprocess
import warnings
from pathlib import Path

from .provisoire import creer as creer_provisoire
from .erreurs import GENRES, ErreurProgramme, ErreurTravonel, erreur_programme, lancement_refuse

__all__ = ["Carte", "trouver_modele", "DOSSIER_SIMULE", "DOSSIERS_MODELES"]

# Where the packaged simulated card and its example models live.
DOSSIER_SIMULE = Path("/usr/lib/travonel/carte_simulee")
DOSSIERS_MODELES = [
    Path("/usr/share/travonel/modeles"),
    Path(__file__).resolve().parent / "modeles",  # the package as the build put it together
    Path(__file__).resolve().parent.parent.parent / "modeles",  # a source checkout
]

# The program skips an empty argument and cuts one longer than this into
# several: either would shift the arguments that follow.
_LONGUEUR_MAX = 4096

_ENTIER = re.compile(rb"-?[0-9]+")
_REEL = re.compile(rb"-?(?:[0-9]+(?:\.[0-9]+)?(?:E-?[0-9]+)?|INF)|NAN")
_ECHEC = re.compile(rb"Exception (\S+) dans le module (.*) \xe0 ([0-9A-F]{8})\.\n(.*)\r\n", re.DOTALL)


def trouver_modele(modele):
    """Chemin absolu d'un modèle de carte simulée.

    ``modele`` est un chemin vers un fichier qui existe, ou un nom nu
    (``"charge_rc.txt"``, ou ``"charge_rc"`` sans l'extension) cherché dans
    /usr/share/travonel/modeles/, puis dans ``modeles/`` du paquet (celui que
    la construction assemble dans build/python/), puis dans le dossier
    ``modeles/`` du dépôt quand le paquet est utilisé depuis ses sources.
    """
    chemin = Path(os.fspath(modele)).expanduser()
    if chemin.is_file():
        return chemin.resolve()
    essais = []
    if len(chemin.parts) == 1:
        noms = [chemin.name] if chemin.suffix else [chemin.name, chemin.name + ".txt"]
        for dossier in DOSSIERS_MODELES:
            for nom in noms:
                candidat = dossier / nom
                if candidat.is_file():
                    return candidat.resolve()
            essais.append(str(dossier))
    ou = f" (cherché aussi dans {', '.join(essais)})" if essais else ""
    raise FileNotFoundError(f"modèle de carte simulée introuvable : {modele}{ou}")


def _argument(valeur):
    """The command-line text of a numeric argument.

    A number goes as repr() of its double: the shortest text that the
    program, run in the C locale, reads back as the same double. A text goes
    unchanged, so that the program itself judges it (and quotes it).
    """
    if isinstance(valeur, str):
        if not valeur:
            raise ValueError("argument vide : le programme l'ignorerait et prendrait le suivant à sa place")
        try:
            octets = valeur.encode("cp1252")
        except UnicodeEncodeError:
            raise ValueError(f"{valeur!r} n'est pas un nombre") from None
        if len(octets) > _LONGUEUR_MAX:
            raise ValueError(f"argument de plus de {_LONGUEUR_MAX} caractères : le programme le couperait en deux")
        return octets
    if isinstance(valeur, (bytes, bytearray)):
        raise TypeError("argument en octets : donnez un nombre ou un texte")
    try:
        return repr(float(valeur))
    except OverflowError:
        # An integer beyond the doubles: the program reports it (EOverflow),
        # as long as its digits fit in one argument.
        if isinstance(valeur, int) and valeur.bit_length() < 13000:
            return str(valeur)
        raise OverflowError("nombre trop grand pour un réel double") from None
    except (TypeError, ValueError):
        raise TypeError(f"{valeur!r} n'est pas un nombre") from None


def _arguments(*valeurs):
    """Arguments up to the last one given; a missing one before it takes the
    program's own default (11, then 22), written out."""
    defauts = (11.0, 22.0)
    n = max((i + 1 for i, v in enumerate(valeurs) if v is not None), default=0)
    return [_argument(defauts[i] if valeurs[i] is None else valeurs[i]) for i in range(n)]


class AvertissementCarteSimulee(UserWarning):
    """Ce que la carte simulée signale sans refuser la mesure : une valeur
    constante du modèle hors de ce que lit le convertisseur, un fichier
    d'état pris ailleurs que prévu."""


def _avertir(erreurs):
    """The simulated card's advice on standard error, with a result all the
    same, as Python warnings; False, and nothing said, when something else
    is there too."""
    lignes = erreurs.decode("utf-8", "replace").splitlines()
    if not lignes or not all(l.startswith("carte simulée : ") for l in lignes):
        return False
    for ligne in lignes:
        warnings.warn(ligne, AvertissementCarteSimulee, stacklevel=4)
    return True


class Carte:
    """Une carte ESAO3, pilotée par ses programmes.

    Paramètres :

    - ``dossier`` : le dossier qui contient ``travonel``, ``travonel_ident``
      et ``travonel_acquisition`` (par exemple ``build/carte_simulee`` d'une
      compilation, ou /usr/lib/travonel/carte_simulee). Par défaut, les
      programmes sont cherchés dans le PATH, ce qui donne la vraie carte.
    - ``capteurs`` : si vrai, ``nead`` passe par ``travonel_ident`` et nomme
      l'entrée par le capteur branché ; ``acquerir`` et ``flux`` lisent alors
      chaque capteur reconnu dans sa grandeur (θ en °C…) par son étalonnage
      ou la table des capteurs, et ``Serie.meta`` dit pour chaque colonne le
      capteur et l'étalonnage pris ; voir aussi ``grandeur``.
    - ``modele`` : un modèle de carte simulée (chemin, ou nom nu comme
      ``"charge_rc.txt"`` cherché dans /usr/share/travonel/modeles/). Les
      programmes simulés sont alors pris dans ``dossier``, sinon dans
      /usr/lib/travonel/carte_simulee, avec ``CARTE_SIMULEE=modele:CHEMIN``.
    - ``env`` : des variables d'environnement ajoutées pour les programmes,
      par exemple ``{"CARTE_SIMULEE": "30D=02,30C=00"}``.

    L'environnement des programmes est celui du processus au moment où la
    carte est créée, plus ``env``, avec ``LC_ALL=C`` : les nombres s'écrivent
    alors avec un point, quelle que soit la langue de l'utilisateur.

    Chaque appel de méthode est une exécution du programme : la carte est
    initialisée, une opération est faite, le programme se termine. La carte
    elle-même garde ses sorties d'une exécution à l'autre, mais la mémoire de
    la dernière sortie que tient le pilote (``rsa``, ``rsad``, ``rsb``)
    repart de zéro à chaque exécution.
    """

    def __init__(self, dossier=None, capteurs=False, modele=None, env=None):
        self.capteurs = bool(capteurs)
        self.modele = None
        variables = dict(os.environ)
        if env:
            variables.update({str(k): os.fspath(v) for k, v in env.items()})
        if modele is not None:
            if env and "CARTE_SIMULEE" in env:
                raise ValueError("modele= et CARTE_SIMULEE dans env= se contredisent : donnez l'un ou l'autre")
            self.modele = trouver_modele(modele)
            variables["CARTE_SIMULEE"] = f"modele:{self.modele}"
            if dossier is None:
                dossier = DOSSIER_SIMULE
        self._copie = None
        self._origine = None
        # Results are parsed with a full stop, whatever the caller's locale.
        variables["LC_ALL"] = "C"
        self.env = variables
        self.dossier = None if dossier is None else Path(os.fspath(dossier))
        if self.dossier is not None and not self.dossier.is_dir():
            conseil = " (la carte simulée est-elle installée ? sinon, donnez dossier=)" if modele is not None else ""
            raise FileNotFoundError(f"dossier des programmes introuvable : {self.dossier}{conseil}")
        self._chemins = {}
        self._programme("travonel")

    def __repr__(self):
        ou = f"dossier={str(self.dossier)!r}" if self.dossier else "PATH"
        modele = f", modele={str(self.modele)!r}" if self.modele else ""
        return f"Carte({ou}{modele}, capteurs={self.capteurs})"

    def _programme(self, nom):
        """Absolute path of a program, found once."""
        chemin = self._chemins.get(nom)
        if chemin is None:
            if self.dossier is not None:
                candidat = self.dossier / nom
                if not (candidat.is_file() and os.access(candidat, os.X_OK)):
                    raise FileNotFoundError(f"programme {nom} introuvable dans {self.dossier}")
                chemin = str(candidat.resolve())
            else:
                trouve = shutil.which(nom, path=self.env.get("PATH", os.defpath))
                if trouve is None:
                    raise FileNotFoundError(
                        f"programme {nom} introuvable dans le PATH : installez le paquet travonel, "
                        "ou donnez dossier= (le dossier carte_simulee d'une compilation)"
                    )
                chemin = os.path.abspath(trouve)
            self._chemins[nom] = chemin
        return chemin

    def recommencer(self):
        """Relance l'expérience du modèle : son temps zéro devient maintenant.

        Le modèle compte le temps depuis la dernière modification de son
        fichier (un condensateur se charge à partir de ce moment-là). Un
        modèle donné par son chemin est donc « touché » ; un modèle d'exemple
        installé, que l'on ne modifie pas, ou le fichier d'un autre compte,
        est copié dans un dossier temporaire propre à cette carte, et c'est
        la copie qui sert ensuite.
        Les sorties que la carte garde (sortie analogique, lignes) ne
        changent pas.
        """
        if self.modele is None:
            raise ValueError("cette carte n'a pas de modèle : rien à recommencer")
        origine = self._origine or self.modele
        exemple = origine.parent in {d.resolve() for d in DOSSIERS_MODELES if d.is_dir()}
        # Another account's file is never touched: it runs from a copy,
        # taken again at each start so that its changes count.
        autrui = origine.stat().st_uid != os.geteuid()
        if exemple or autrui:
            if self._copie is None or autrui:
                if self._copie is None:
                    dossier = creer_provisoire("travonel-")
                    atexit.register(shutil.rmtree, dossier, True)
                    self._copie = Path(dossier) / origine.name
                    self._origine = origine
                provisoire = self._copie.with_name(f".{origine.name}.copie")
                shutil.copyfile(origine, provisoire)
                os.replace(provisoire, self._copie)
                self.modele = self._copie
                self.env["CARTE_SIMULEE"] = f"modele:{self.modele}"
            else:
                os.utime(self._copie)
        else:
            os.utime(self.modele)

    # -- one run ---------------------------------------------------------

    def _executer(self, mot, arguments, programme="travonel"):
        """Run the program once; the result line as bytes, without its CR LF."""
        commande = [self._programme(programme), mot, *arguments]
        try:
            fini = subprocess.run(commande, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env)
        except PermissionError as e:
            raise lancement_refuse(commande[0], e) from None
        sortie, statut = fini.stdout, fini.returncode
        if statut in (0, 1) and fini.stderr and _avertir(fini.stderr):
            fini.stderr = b""
        if statut == 0 and not fini.stderr:
            if sortie.endswith(b"\r\n") and b"\n" not in sortie[:-2] and b"\r" not in sortie[:-2]:
                return sortie[:-2]
            raise ErreurProgramme(
                "aucun résultat (mot de commande inconnu de ce programme ?)" if not sortie
                else "sortie qui n'est pas une ligne de résultat",
                commande, statut, sortie,
            )
        if statut == 1 and not fini.stderr:
            echec = _ECHEC.fullmatch(sortie)
            if echec:
                raise _exception(echec)
        raise erreur_programme(
            "réponse inattendue du programme", commande, statut, sortie,
            fini.stderr.decode("utf-8", "replace"),
        )

    def _texte(self, mot, arguments=(), programme="travonel"):
        ligne = self._executer(mot, arguments, programme)
        try:
            return ligne.decode("cp1252")
        except UnicodeDecodeError:
            raise ErreurProgramme("texte illisible en Windows-1252", [programme, mot, *arguments], 0, ligne) from None

    def _entier(self, mot, arguments):
        ligne = self._executer(mot, arguments)
        if not _ENTIER.fullmatch(ligne):
            raise ErreurProgramme("résultat qui n'est pas un entier", [mot, *arguments], 0, ligne)
        return int(ligne)

    def _reel(self, mot, arguments):
        ligne = self._executer(mot, arguments)
        if not _REEL.fullmatch(ligne):
            raise ErreurProgramme("résultat qui n'est pas un réel", [mot, *arguments], 0, ligne)
        return float(ligne)

    # -- analog inputs ---------------------------------------------------

    def ea(self, voie=None):
        """Valeur brute (0 à 1023) de l'entrée analogique ``voie`` (11 par défaut).

        Le convertisseur ne reçoit que les trois bits bas de la voie : 8 lit
        la voie 0, comme le programme. Une exécution du programme par appel.
        """
        return self._entier("ea", _arguments(voie))

    def ead(self, voie=None):
        """Tension en volts (``float``) de l'entrée analogique ``voie``
        (11 par défaut ; seuls ses trois bits bas comptent, comme pour ``ea``).

        Une exécution par appel ; pour une série de mesures, voir ``acquerir``.
        """
        return self._reel("ead", _arguments(voie))

    def nea(self, voie=None):
        """Nom de l'entrée analogique ``voie`` (``'Connecteur A, voie 0'``) ;
        texte vide pour une voie sans nom."""
        return self._texte("nea", _arguments(voie))

    def nead(self, voie=None):
        """Nom de l'entrée analogique ``voie`` en volts.

        Avec ``Carte(capteurs=True)``, le nom du capteur branché sur son
        connecteur (par ``travonel_ident``) ; sinon le libellé fixe.
        """
        programme = "travonel_ident" if self.capteurs else "travonel"
        return self._texte("nead", _arguments(voie), programme)

    def grandeur(self, entree="ead0"):
        """La grandeur que mesure le capteur branché sur ``entree`` (ead0 à
        ead3), dans son unité : ``Mesure(valeur, unite, nom, colonne)``.

        Une mesure de ``travonel_acquisition -c`` : le capteur reconnu, son
        étalonnage (celui de l'utilisateur, sinon du labo) ou la conversion
        de la table des capteurs ; en volts si aucune n'est connue.
        ``colonne`` dit tout (code, étalonnage, son empreinte SHA-256)."""
        from .capteurs import Mesure
        if not isinstance(entree, str) or not re.fullmatch(r"ead[0-3]", entree):
            raise ValueError(f"entrée d'un capteur : ead0 à ead3, pas {entree!r}")
        serie = self.acquerir([entree], periode=0.01, nombre=1, capteurs=True)
        nom = next(iter(serie.colonnes))
        colonne = serie.meta["colonnes"][0]
        return Mesure(float(serie.colonnes[nom][0]), colonne.get("unite") or "", nom, colonne)

    # -- analog output ---------------------------------------------------

    def sa(self, voie=None, valeur=None):
        """Écrit le code ``valeur`` (22 par défaut) sur la sortie analogique
        ``voie`` (11 par défaut ; la carte n'a que la voie 0, une autre donne
        -777) et rend ce que le programme répond.

        La carte garde la sortie après la fin de l'exécution.
        """
        return self._entier("sa", _arguments(voie, valeur))

    def sad(self, voie=None, volts=None):
        """Écrit ``volts`` (22 par défaut) sur la sortie analogique ``voie``
        (0 ; une autre donne -777.0) et rend la tension que le programme
        répond (``float``). La carte garde la sortie après l'exécution."""
        return self._reel("sad", _arguments(voie, volts))

    def rsa(self, voie=None):
        """Dernier code écrit par ``sa`` selon le pilote.

        Chaque appel est une nouvelle exécution : cette mémoire repart de zéro,
        même si la carte garde sa sortie. Donne donc 0, ou -777 hors de portée.
        """
        return self._entier("rsa", _arguments(voie))

    def rsad(self, voie=None):
        """Dernière tension écrite par ``sad`` selon le pilote (``float``).

        Comme ``rsa``, cette mémoire repart de zéro à chaque exécution.
        """
        return self._reel("rsad", _arguments(voie))

    def nsa(self, voie=None):
        """Nom de la sortie analogique ``voie`` (codes)."""
        return self._texte("nsa", _arguments(voie))

    def nsad(self, voie=None):
        """Nom de la sortie analogique ``voie`` (volts)."""
        return self._texte("nsad", _arguments(voie))

    # -- digital lines ---------------------------------------------------

    def eb(self, voie=None):
        """État (0 ou 1) de l'entrée logique ``voie`` (0 à 15) ; -777 hors de portée."""
        return self._entier("eb", _arguments(voie))

    def neb(self, voie=None):
        """Nom de l'entrée logique ``voie`` (``'entrée logique 3'``)."""
        return self._texte("neb", _arguments(voie))

    def sb(self, voie=None, valeur=None):
        """Allume (``valeur`` 1) ou éteint (toute autre valeur) la sortie logique
        ``voie`` (0 à 3 ; une autre donne -777) et rend ce que le programme
        répond.

        La carte garde la ligne dans cet état après la fin de l'exécution.
        """
        return self._entier("sb", _arguments(voie, valeur))

    def rsb(self, voie=None):
        """Dernier état écrit par ``sb`` selon le pilote.

        Chaque appel est une nouvelle exécution : cette mémoire repart de zéro,
        même si la carte garde ses lignes allumées.
        """
        return self._entier("rsb", _arguments(voie))

    def nsb(self, voie=None):
        """Nom de la sortie logique ``voie``."""
        return self._texte("nsb", _arguments(voie))

    # -- identification --------------------------------------------------

    def titre(self):
        """Titre du pilote."""
        return self._texte("titre")

    def detail(self):
        """Description du pilote."""
        return self._texte("detail")

    # -- series ----------------------------------------------------------

    def acquerir(self, entrees, periode, nombre=None, duree=None, capteurs=None, echelles=None,
                 declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
                 chrono=False, resolution=None):
        """Enregistre une série de mesures et la rend (une ``Serie``).

        - ``entrees`` : les entrées, écrites comme ``travonel_acquisition``
          les écrit : ``["ead1", "ea0", "eb9"]`` (une seule : ``"ead1"``) ;
        - ``periode`` : la période en secondes (``0.01``), ou un texte avec
          son unité (``"10ms"``) ;
        - ``nombre`` : le nombre de mesures ; ``duree`` : la durée en
          secondes ; avec les deux, la première atteinte arrête. Sans l'un
          ni l'autre, l'acquisition dure jusqu'à Ctrl-C (KeyboardInterrupt),
          et la série rendue contient tout ce qui a été mesuré jusque-là ;
        - ``capteurs`` : colonnes nommées par capteur (par défaut, comme la
          carte) ;
        - ``echelles`` : ``{"ead1": (a, b, "°C")}`` pour ``a * V + b`` dans
          l'unité donnée (l'unité peut manquer : ``(a, b)``) ;
        - ``declencheur`` : ``"ead2:montant:0.5"`` ou ``("ead2", "montant",
          0.5)`` : le temps zéro est la mesure où l'entrée franchit le seuil
          dans ce sens (``"eb3:descendant"`` pour une entrée logique, sans
          seuil) ; ``nombre`` et ``duree`` comptent depuis ce moment ;
        - ``avant`` : garder aussi les N mesures d'avant le déclenchement
          (temps négatifs) ; ``attente`` : au plus tant de secondes
          d'attente du déclenchement (sinon ``ErreurProgramme``) ;
        - ``actions`` : ce qu'écrire au temps zéro, ``{"sb0": 1, "sad0":
          2.5}`` ou ``["sb0=1", "sad0=2.5"]`` (``sb0`` à ``sb3`` : 0 ou 1 ;
          ``sad0`` : des volts ; ``sa0`` : un code de 0 à 255) ; ``fin`` :
          de même, écrit quand la série s'arrête, de quelque façon que ce
          soit (Ctrl-C compris) ;
        - ``noms`` : ``{"ead2": "u_C"}`` nomme les colonnes ;
        - ``chrono``, ``resolution`` : voir ``chrono`` (``periode`` à None),
          qui rend alors un ``Chronometrage``.

        Chaque paramètre est vérifié avant que le programme ne soit lancé
        (TypeError ou ValueError, en disant quoi). Une seule exécution de
        ``travonel_acquisition`` : la carte est initialisée une fois, les
        mesures suivent le rythme demandé. La série porte ses métadonnées
        dans ``serie.meta`` (date, déclencheur, temps des actions...).
        """
        from .acquisition import enregistrer
        from .reglages import Reglages

        return enregistrer(self, Reglages.depuis_appel(locals()))

    def flux(self, entrees, periode, nombre=None, duree=None, capteurs=None, echelles=None,
             declencheur=None, avant=None, actions=None, fin=None, noms=None, attente=None,
             chrono=False, resolution=None):
        """Les mesures une à une, à mesure qu'elles arrivent : ``(temps, valeurs)``.

        Mêmes paramètres que ``acquerir`` ; rend un ``Flux``, itérable et
        gestionnaire de contexte :

            with carte.flux(["ead1"], 0.1) as mesures:
                for temps, (v,) in mesures:
                    print(temps, v)
                    if temps > 5:
                        break

        Quitter le bloc ``with`` (par ``break``, une exception ou Ctrl-C), ou
        appeler ``close()``, arrête l'acquisition proprement et attend la fin
        du programme. Avec ``chrono=True`` (``periode`` à None), les fronts
        ``(temps, entree, etat)`` arrivent un à un, comme pour ``chrono``.
        """
        from .acquisition import Flux
        from .reglages import Reglages

        return Flux.ouvrir(self, Reglages.depuis_appel(locals()))

    def chrono(self, entrees, nombre=None, duree=None, declencheur=None, actions=None, fin=None,
               resolution=None, avant=None):
        """Chronomètre les entrées logiques : chaque changement d'état, daté
        à la microseconde (barrières lumineuses, pendule, chute libre).

        - ``entrees`` : ``["eb0", "eb1"]`` (``eb0`` à ``eb15``) ;
        - ``nombre`` : s'arrêter après tant de fronts ; ``duree`` : après
          tant de secondes ; sans l'un ni l'autre, jusqu'à Ctrl-C (les fronts
          déjà vus sont gardés) ;
        - ``declencheur``, ``actions``, ``fin`` : comme pour ``acquerir`` ;
          sans déclencheur ni action, le temps zéro est le début ;
        - ``resolution`` : laisser le processeur entre deux passages, au prix
          d'autant de précision (``"100us"``) ;
        - ``avant`` : avec un déclencheur, garder tant de fronts d'avant lui
          (temps négatifs).

        Rend un ``Chronometrage`` : ``.fronts`` (liste de ``(temps, entree,
        etat)``), ``.intervalles(entree=None, etat=None)`` (durées entre
        fronts successifs), ``.temps(...)``, ``.meta`` et ``.bilan`` (qui
        donne le pire écart entre deux passages : la résolution des temps).

            fronts = carte.chrono(["eb0"], nombre=21)
            periodes = fronts.intervalles("eb0", etat=1)   # un pendule
        """
        from .acquisition import enregistrer
        from .reglages import Reglages

        return enregistrer(self, Reglages.depuis_appel({**locals(), "chrono": True}))


def _exception(echec):
    genre, module, adresse, ligne = (g.decode("cp1252", "replace") for g in echec.groups())
    # The program adds a full stop to its message; a text cut at its maximal
    # length has none.
    message = ligne[:-1] if ligne.endswith(".") else ligne
    texte = echec.group(0).decode("cp1252", "replace")
    return GENRES.get(genre, ErreurTravonel)(genre, message, int(adresse, 16), module, texte)
