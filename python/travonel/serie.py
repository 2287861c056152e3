"""Une série de mesures : temps, colonnes, unités, métadonnées ; ses tracés,
fichiers, grandeurs calculées et modèles passent par les modules voisins."""

import math
import os

from .flux_enregistreur import MESURE, Decodeur, Mesure, apercu, lire_entete, lire_mesure  # noqa: F401

__all__ = ["Serie", "numpy_ou_rien", "tableau_de", "texte_nombre", "noms_uniques", "colonne_entiere", "convertir",
           "lu_comme_formule"]

_numpy = []


def numpy_ou_rien():
    """numpy when installed, else None; imported at the first series, so that
    a script that only reads one value does not pay for it."""
    if not _numpy:
        import sys

        deja = set(sys.modules)
        try:
            import numpy
        except ModuleNotFoundError as e:
            if e.name != "numpy":
                raise
            numpy = None  # numpy is optional: plain lists then
        except BaseException:
            # Cut short (Ctrl-C turns into an ImportError inside numpy): drop
            # the half-initialised modules, so that the next series imports
            # numpy afresh instead of settling for lists.
            for nom in set(sys.modules) - deja:
                if nom == "numpy" or nom.startswith("numpy."):
                    del sys.modules[nom]
            raise
        _numpy.append(numpy)
    return _numpy[0]


def tableau_de(valeurs, entier):
    np = numpy_ou_rien()
    if np is None:
        return list(valeurs)
    return np.asarray(valeurs, dtype=np.int64 if entier else np.float64)


def texte_nombre(v, virgule):
    # As the acquisition program writes values: shortest text, no ".0".
    if isinstance(v, float):
        if math.isnan(v):
            return ""
        t = repr(v)
        if t.endswith(".0"):
            t = t[:-2]
    else:
        t = str(int(v))
    return t.replace(".", ",") if virgule else t


class Serie:
    """Une série enregistrée par ``Carte.acquerir``.

    Attributs :

    - ``temps`` : l'instant de chaque mesure, en secondes depuis le début ;
    - ``avant`` : le début de la borne de chaque mesure (le convertisseur l'a
      échantillonnée entre ``avant`` et ``temps``), NaN quand le programme ne
      l'a pas donnée ;
    - ``douteuses`` : pour chaque mesure, vrai quand cette borne est trop
      large pour se fier à son temps (le bilan les compte) ; ``modeliser``
      les laisse de côté ;
    - ``colonnes`` : ``{nom: valeurs}``, une colonne par entrée, dans l'ordre
      des entrées ; le nom est celui que donne le programme (libellé de
      l'entrée, ou capteur) ;
    - ``unites`` : ``{nom: unité}`` (``"V"``, ``"°C"``, ``""`` sans unité) ;
    - ``entrees`` : ``{nom: entrée}`` (``"ead1"``...) ;
    - ``periode`` : la période, en secondes ;
    - ``bilan`` : le bilan que le programme a écrit à la fin (nombre de
      mesures, mesures en retard) ;
    - ``meta`` : les métadonnées de l'enregistrement, un dictionnaire
      (toujours) : celles de la première ligne JSON du programme
      (``date``, ``periode``, ``colonnes``, ``declencheur``, ``actions``,
      ``fin``, ``carte`` réelle ou simulée, ``modele``...) et ``nom``,
      le nom donné à l'essai ; après un enregistrement, ``bilan_programme``
      est le bilan du programme en données (``fin`` « terminee »,
      « arretee » ou « echec », ``genre`` d'un échec, ``mesures``,
      ``en_retard``, ``sautees``, ``retard_maximal``, ``actions_fin``
      faites...), None s'il n'a pas pu l'écrire, et
      ``actions_fin_rattrapees`` les actions de fin qu'il n'a pas
      confirmées, faites après lui par le programme ``travonel`` ;
    - ``constantes`` : ``{nom: Grandeur(valeur, unite)}``, les constantes
      de l'essai (``R = 10 kΩ``), la valeur dans l'unité de base ; voir
      ``definir_constante``. Les formules les nomment, et un modèle dont un
      paramètre porte le nom d'une constante la prend pour valeur fixée ;
    - ``incertitudes`` : ``{nom: incertitudes-types}`` des colonnes
      calculées qui en portent une (``derivee``, ``integrale`` : voir
      ``calculer``), ligne à ligne ; ``trous_enjambes`` : ``{nom: nombre}``
      des trous de la série que les ``integrale`` d'une colonne enjambent.

    Les temps et les valeurs sont des tableaux numpy quand numpy est
    installé, des listes sinon. ``serie["ead1"]`` ou ``serie[nom]`` donne
    une colonne.
    """

    def __init__(self, colonnes, lignes, periode=None, bilan="", meta=None):
        """``colonnes`` : liste de ``{"entree", "nom", "unite"}`` comme dans
        l'en-tête JSON du programme ; ``lignes`` : liste de ``(temps, valeurs)`` ;
        ``meta`` : les métadonnées (la première ligne JSON entière)."""
        self.periode = periode
        self.bilan = bilan
        self.meta = dict(meta) if meta else {}
        # The columns and the period are always there, whoever built the
        # series; the list is the series' own, as calculer() extends it.
        self.meta["colonnes"] = [dict(c) for c in colonnes]
        self.meta.setdefault("periode", periode)
        self.constantes = {}
        self.incertitudes = {}
        self.trous_enjambes = {}
        self._remplir(colonnes, [t for t, _ in lignes],
                      [[v[i] for _, v in lignes] for i in range(len(colonnes))])
        avant = [getattr(l, "avant", None) for l in lignes]
        self._bornes([math.nan if a is None else a for a in avant], [getattr(l, "douteuse", False) for l in lignes])

    def _bornes(self, avant, douteuses):
        np = numpy_ou_rien()
        self.avant = list(avant) if np is None else np.asarray(avant, dtype=np.float64)
        self.douteuses = list(douteuses) if np is None else np.asarray(douteuses, dtype=bool)

    def _remplir(self, colonnes, temps, valeurs):
        noms = noms_uniques(colonnes)
        self.entrees = {n: c["entree"] for n, c in zip(noms, colonnes)}
        self.unites = {n: c.get("unite") or "" for n, c in zip(noms, colonnes)}
        self.formules = {n: c["formule"] for n, c in zip(noms, colonnes) if c.get("formule")}
        self.temps = tableau_de(temps, False)
        self.colonnes = {}
        for nom, colonne, liste in zip(noms, colonnes, valeurs):
            self.colonnes[nom] = tableau_de(liste, colonne_entiere(colonne, liste))

    @classmethod
    def depuis_colonnes(cls, colonnes, temps, valeurs, periode=None, bilan="", meta=None):
        """Une série depuis ses colonnes plutôt que ses lignes : ``temps``
        et, pour chaque description de ``colonnes``, la liste de ses valeurs
        (entiers pour une valeur brute, réels, NaN pour une valeur absente)."""
        serie = cls(colonnes, [], periode, bilan, meta)
        serie._remplir(colonnes, temps, valeurs)
        serie._bornes([math.nan] * len(serie.temps), [False] * len(serie.temps))
        return serie

    @classmethod
    def depuis_json(cls, lignes):
        """Une série depuis les lignes JSON de ``travonel_acquisition -f json``
        (un fichier ouvert, une liste de textes ou d'octets)."""
        if isinstance(lignes, (str, bytes, os.PathLike)):
            with open(lignes, "rb") as f:
                return cls.depuis_json(f.readlines())
        decodeur, donnees = Decodeur(chrono=False), []
        for ligne in lignes:
            if not ligne.strip():
                continue
            genre, valeur = decodeur.decoder(ligne)
            decodeur.adopter(genre, valeur)
            if genre == MESURE:
                donnees.append(valeur)
        if decodeur.entete is None:
            raise ValueError("série vide : pas même la ligne qui décrit les colonnes")
        colonnes, periode, meta = decodeur.colonnes, decodeur.periode, dict(decodeur.entete)
        if decodeur.bilan is not None:
            meta["bilan_programme"] = decodeur.bilan
        return cls(colonnes, [convertir(colonnes, l) for l in donnees], periode,
                   bilan=meta.get("bilan") or "", meta=meta)

    def __len__(self):
        return len(self.temps)

    def __getitem__(self, cle):
        if cle in self.colonnes:
            return self.colonnes[cle]
        for nom, entree in self.entrees.items():
            if entree and entree == cle:
                return self.colonnes[nom]
        raise KeyError(cle)

    def __repr__(self):
        cols = ", ".join(f"{n} ({u})" if u else n for n, u in self.unites.items())
        nom = f" « {self.meta['nom']} »" if self.meta.get("nom") else ""
        avis = self.avis()
        attention = f" ; attention : {' ; '.join(avis)}" if avis else ""
        return f"<Serie{nom} de {len(self)} mesures : {cols}{attention}>"

    def avis(self):
        """Ce que le bilan du programme dit de mal de l'enregistrement, en
        phrases (créneaux sautés, retards de plus d'une période, échec...) ;
        une liste vide quand il n'y a rien à redire, ou pas de bilan."""
        from .bilan import avis
        return avis(self.meta.get("bilan_programme"), self.periode)

    def titres(self):
        """Les titres de colonnes du CSV : ``temps (s)``, puis ``NOM (UNITÉ)``."""
        nom, unite = self.abscisse()
        premier = f"{nom} ({unite})" if unite else nom
        return [premier] + [f"{n} ({u})" if u else n for n, u in self.unites.items()]

    def abscisse(self):
        """(nom, unité) de l'abscisse, la première colonne : (« temps », « s »),
        ou ce qu'un fichier importé y avait mis (``meta["abscisse"]``)."""
        a = self.meta.get("abscisse")
        if isinstance(a, dict) and isinstance(a.get("nom"), str) and a["nom"]:
            unite = a.get("unite")
            return a["nom"], unite if isinstance(unite, str) else ""
        return "temps", "s"

    def enregistrer(self, chemin, virgule=False):
        """Écrit la série dans un fichier, selon son extension, et rend le
        chemin :

        - ``.jsonl`` (ou ``.json``) : les lignes JSON du programme, toutes
          les métadonnées en tête ;
        - ``.ods`` : un classeur compressé (LibreOffice, tableurs, pandas) :
          les nombres en cellules numériques (leur valeur exacte et le texte
          affiché, à virgule décimale), les unités dans l'en-tête, une
          seconde feuille « métadonnées » ;
        - tout autre nom (``.csv``) : du CSV (UTF-8, fins de ligne LF),
          comme le programme ; ``virgule=True`` donne la virgule décimale et
          le point-virgule comme séparateur, pour un tableur réglé en
          français.

        ``travonel.ouvrir(chemin)`` relit chacun de ces fichiers.
        """
        from . import fichiers
        return fichiers.enregistrer(self, chemin, virgule)

    def vers_pandas(self):
        """Un ``pandas.DataFrame`` : une colonne par entrée, indexé par le temps."""
        try:
            import pandas
        except ImportError:
            raise ImportError("vers_pandas() demande pandas (paquet Debian python3-pandas)") from None
        tableau = pandas.DataFrame(dict(self.colonnes), index=pandas.Index(self.temps, name="temps (s)"))
        tableau.attrs["unites"] = dict(self.unites)
        return tableau

    def tracer(self, axes=None, y=None, x="temps"):
        """Trace la série avec matplotlib et rend la figure.

        Sans ``y`` : toutes les colonnes en fonction du temps ; les entrées
        de même unité partagent un graphique, dont l'axe vertical porte
        l'unité ; des unités différentes donnent des graphiques empilés, sur
        le même axe des temps (les entrées logiques à part, sur un axe 0/1).
        ``y`` (un nom ou une liste de noms) choisit les colonnes ; ``x``
        une colonne en abscisse à la place du temps (tracé XY : ``u`` en
        fonction de ``i``). Avec ``axes`` (un ``Axes`` matplotlib), tout est
        tracé dedans. Le titre est le nom de l'essai, ou sa date.
        """
        from . import vues
        return vues.tracer_serie(self, axes=axes, y=y, x=x)

    def definir_constante(self, nom, valeur):
        """Donne à l'essai la constante ``nom`` et rend sa ``Grandeur`` :

            >>> serie.definir_constante("R", "10 kΩ")
            Grandeur(valeur=10000.0, unite='Ω')

        ``valeur`` : un texte (nombre, préfixe et unité, voir
        ``travonel.grandeurs``), ou un nombre sans unité. Le nom ne masque
        ni une colonne, ni le temps, ni une fonction, ni pi (sinon
        ``ErreurGrandeur``). Redéfinir une constante la remplace."""
        from .grandeurs import grandeur, nom_constante
        nom = nom_constante(nom, self._noms_pris())
        self.constantes[nom] = valeur = grandeur(valeur)
        return valeur

    def retirer_constante(self, nom):
        """Retire la constante ``nom`` (``KeyError`` si elle n'existe pas)."""
        del self.constantes[nom]

    def _noms_pris(self):
        return set(self.colonnes) | {e for e in self.entrees.values() if e}

    def toutes_constantes(self, autres=None):
        """``{nom: Grandeur}`` : celles de la série, et ``autres`` (même
        forme que ``definir_constante`` prend) par-dessus."""
        from .grandeurs import grandeurs, nom_constante
        toutes = dict(self.constantes)
        pris = self._noms_pris()
        for nom, valeur in grandeurs(autres).items():
            toutes[nom_constante(nom, pris)] = valeur
        return toutes

    def modeliser(self, colonne, modele, x="temps", debut=None, fin=None, constantes=None, depart=None):
        """Ajuste un modèle à une colonne et rend un ``Modele`` (paramètres,
        incertitudes, R², équation).

        ``modele`` : ``"lineaire"``, ``"affine"``, ``"parabole"``,
        ``"exponentielle"``, ``"charge"``, ``"puissance"``, ``"sinus"``,
        ``"sinus_amorti"``, ou une formule aux paramètres nommés
        (``"a*exp(-t/tau)+b"``). ``x`` : l'abscisse (le temps, ou une
        colonne) ; ``debut``, ``fin`` : l'intervalle d'abscisses ajusté.
        Un paramètre qui porte le nom d'une constante (``serie.constantes``
        et ``constantes``, ``{nom: valeur}``) n'est pas ajusté : il vaut
        la constante, et le résultat le dit fixé. ``depart`` :
        ``{paramètre: valeur}``, le départ de l'ajustement choisi à la main
        (essayé en premier ; le meilleur ajustement l'emporte).
        Lève ``ErreurModelisation`` quand l'ajustement échoue. Voir le
        module ``travonel.modelisation``.
        """
        from .modelisation import modeliser
        return modeliser(self, colonne, modele, x=x, debut=debut, fin=fin, constantes=constantes, depart=depart)

    def calculer(self, nom, formule, unite="", constantes=None):
        """Ajoute la colonne ``nom`` calculée par ``formule`` (un texte, voir
        ``travonel.formules``) et rend ses valeurs.

            >>> serie.calculer("i", "u_R / 1000", "A")
            >>> serie.calculer("p", "u_R * i", "W")
            >>> serie.calculer("dudt", "derivee(u_C)", "V/s")

        La formule nomme les colonnes, ``t`` le temps, les constantes de la
        série (après ``serie.definir_constante("R", "10 kΩ")``, ``u_R / R``
        donne des ampères) et ``constantes`` (``{nom: valeur}``, pour ce
        calcul) ; une colonne d'entrée se nomme aussi par son entrée
        (``ead2``). Recalculer une colonne
        calculée la remplace ; une colonne mesurée ne se remplace pas.

        ``derivee(u)`` est la pente d'un ajustement local sur 7 lignes
        (``derivee(u, 15)`` : 15) qui n'enjambe aucun trou de la série
        (plus de 1,5 période entre deux lignes) ; ``integrale(u)`` comble
        un trou par son trapèze. Leur incertitude-type, propagée par la
        formule, va dans ``serie.incertitudes[nom]`` ; les trous qu'une
        intégrale enjambe, dans ``serie.trous_enjambes[nom]``.
        Lève ``travonel.formules.ErreurFormule`` pour une formule refusée.
        """
        from .formules import ErreurFormule, Formule
        np = numpy_ou_rien()
        if np is None:
            raise ImportError("calculer() demande numpy (paquet Debian python3-numpy)")
        if not isinstance(nom, str) or not nom.strip() or "`" in nom or "]" in nom:
            raise ErreurFormule(f"nom de colonne refusé : {nom!r} (un texte non vide, sans ` ni ])")
        nom = nom.strip()
        if not isinstance(unite, (str, type(None))):
            raise ErreurFormule(f"unité refusée : {unite!r} (un texte)")
        if _controle(nom) or "=" in nom or lu_comme_formule(nom):
            raise ErreurFormule(f"nom de colonne refusé : {nom!r} (ni caractère de contrôle ni « = », ni + - @ "
                                "au début : un tableur le lirait comme une formule)")
        if unite and (_controle(unite) or lu_comme_formule(unite)):
            raise ErreurFormule(f"unité refusée : {unite!r} (ni caractère de contrôle, ni = + - @ au début : "
                                "un tableur la lirait comme une formule)")
        if nom in ("temps", "t"):
            raise ErreurFormule(f"« {nom} » désigne le temps : choisissez un autre nom")
        if nom == self.abscisse()[0]:
            raise ErreurFormule(f"« {nom} » est l'abscisse : choisissez un autre nom")
        if nom in self.colonnes and nom not in self.formules:
            raise ErreurFormule(f"« {nom} » est une colonne mesurée : choisissez un autre nom")
        donnees = self.toutes_constantes(constantes)
        if nom in donnees:
            raise ErreurFormule(f"« {nom} » est une constante de l'essai : choisissez un autre nom")
        lue = Formule(formule)
        if lue.cible is not None and lue.cible != nom:
            raise ErreurFormule(f"la formule calcule « {lue.cible} », mais la colonne s'appelle « {nom} »")
        temps = np.asarray(self.temps, dtype=float)
        variables = {n: g.valeur for n, g in donnees.items()}
        variables.update({"t": temps, "temps": temps})
        # An imported file's abscissa is named by its own name too (U for I = f(U)).
        variables[self.abscisse()[0]] = temps
        variables.update((e, self.colonnes[n]) for n, e in self.entrees.items() if e)
        variables.update(self.colonnes)
        calcul = lue.evaluer(variables, temps, self.periode, incertitude=True)
        valeurs = np.array(np.broadcast_to(np.asarray(calcul.valeurs, dtype=float), temps.shape))
        self.incertitudes.pop(nom, None)
        self.trous_enjambes.pop(nom, None)
        if calcul.incertitudes is not None:
            self.incertitudes[nom] = np.array(np.broadcast_to(np.asarray(calcul.incertitudes, dtype=float),
                                                              temps.shape))
        if calcul.trous:
            self.trous_enjambes[nom] = calcul.trous
        description = {"entree": "", "nom": nom, "unite": unite or "", "formule": lue.texte}
        if nom in self.formules:
            self.meta["colonnes"] = [c for c in self.meta["colonnes"]
                                     if not (c.get("formule") and c.get("nom") == nom)]
        self.meta["colonnes"].append(description)
        self.colonnes[nom] = valeurs
        self.unites[nom] = unite or ""
        self.entrees[nom] = ""
        self.formules[nom] = lue.texte
        return valeurs

    def descriptions(self):
        """Une description par colonne, sous son nom dans la série
        (``{"entree", "nom", "unite", ...}``), calculées comprises."""
        restantes = list(self.meta.get("colonnes", []))
        sortie = []
        for nom in self.colonnes:
            entree = self.entrees[nom]
            trouvee = next((c for c in restantes if c.get("entree", "") == entree and
                            (entree or c.get("nom") == nom)), None)
            if trouvee is not None:
                restantes.remove(trouvee)
            d = dict(trouvee or {"entree": entree})
            d["nom"], d["unite"] = nom, self.unites.get(nom, "")
            if nom in self.formules:
                d["formule"] = self.formules[nom]
            sortie.append(d)
        return sortie

    def titre(self):
        """Le nom de l'essai (``meta["nom"]``), sinon sa date, sinon ``""``."""
        from . import vues
        return vues.titre(self)

    def _repr_html_(self):
        from . import vues
        return vues.resume_html(self)


# A text cell that starts with one of these, a spreadsheet reads as a formula.
DEBUTS_DE_FORMULE = ("=", "+", "-", "@", "\t", "\r", "\n")


def _controle(texte):
    return any(ord(c) < 32 or ord(c) == 127 for c in texte)


def lu_comme_formule(texte):
    """Vrai quand un tableur lirait ``texte`` comme une formule."""
    return texte.startswith(DEBUTS_DE_FORMULE)


def noms_uniques(colonnes):
    """Column names as the program gives them, made unique: two inputs may
    carry the same sensor, and a dict must not lose one of them."""
    noms, vus, suivants = [], set(), {}
    for c in colonnes:
        nom = c.get("nom") or c["entree"]
        if nom in vus:
            nom = f"{nom} [{c['entree']}]"
        # Each base remembers its next number: thousands of columns of one
        # name cost each one step, not a search from 2.
        base, k = nom, suivants.get(nom, 2)
        while nom in vus:
            nom, k = f"{base} {k}", k + 1
        suivants[base] = k
        vus.add(nom)
        noms.append(nom)
    return noms


def colonne_entiere(colonne, valeurs=()):
    """Raw values and digital states are integers; a scale makes reals, and
    so does any value that is not a whole number (nothing is ever cut)."""
    entree = colonne["entree"]
    brute = entree.startswith("eb") or (entree.startswith("ea") and not entree.startswith("ead"))
    return (brute and not colonne.get("unite") and not colonne.get("_echelle")
            and all(isinstance(v, int) for v in valeurs))


def convertir(colonnes, ligne):
    """A scan with each value as its column's type (ints for ea and eb, NaN
    for a missing value), a ``Mesure`` that keeps the scan's bound."""
    temps, valeurs = ligne
    try:
        return Mesure(float(temps), tuple(
            v if colonne_entiere(c, (v,)) else math.nan if v is None else float(v)
            for c, v in zip(colonnes, valeurs)
        ), getattr(ligne, "avant", None), getattr(ligne, "douteuse", False))
    except OverflowError:
        raise ValueError(f"au temps {apercu(temps, 40)} : un nombre au-delà de ce qu'un réel peut tenir") from None
