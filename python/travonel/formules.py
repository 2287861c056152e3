"""Les formules des grandeurs calculées et des modèles libres.

Une formule est lue par l'analyseur de ce module, jamais par Python : elle
peut venir d'une page web. Ce qu'elle peut contenir :

- des nombres : ``1000``, ``0.5``, ``1,5`` (virgule décimale), ``4.7e-6`` ;
- des noms : les colonnes de la série, ``t`` (ou ``temps``) pour le temps,
  ``pi`` (ou ``π``) ; un nom est fait de lettres (accents compris), de chiffres et de
  ``_``, sans commencer par un chiffre ; un autre nom de colonne s'écrit
  entre accents graves ou entre crochets : ```tension (V)``` ou
  ``[Connecteur A, voie 1]`` ;
- les opérations ``+ - * /`` et la puissance ``^`` (``**`` est accepté
  aussi, comme ``−``, ``×`` et ``·`` des équations affichées), les
  parenthèses ;
- les fonctions ``exp``, ``ln``, ``log10``, ``sqrt``, ``abs``, ``sin``,
  ``cos``, ``tan`` ;
- ``derivee(u)`` : la dérivée de ``u`` par rapport au temps (différences
  centrées) ; ``integrale(u)`` : son intégrale depuis la première mesure
  (méthode des trapèzes).

Une formule refusée lève ``ErreurFormule`` avec un message en français qui
dit pourquoi et où.
"""

import difflib
import math
import re

__all__ = ["ErreurFormule", "Formule", "analyser", "FONCTIONS"]

LONGUEUR_MAX = 1000
PROFONDEUR_MAX = 40
# Beyond this, a power only overflows or underflows: a sign of a mistake.
EXPOSANT_MAX = 1000.0

_np_module = []


def _np():
    if not _np_module:
        try:
            import numpy
        except ImportError:
            raise ImportError("les formules demandent numpy (paquet Debian python3-numpy)") from None
        _np_module.append(numpy)
    return _np_module[0]


class ErreurFormule(ValueError):
    """Une formule refusée : le message dit pourquoi, en français."""


def _derivee(y, x):
    np = _np()
    y = np.asarray(y, dtype=float)
    if y.size < 2:
        return np.full(y.shape, np.nan)
    # Second order at the ends too: exact on a parabola, like the centred
    # differences inside.
    return np.gradient(y, x, edge_order=2 if y.size > 2 else 1)


def _integrale(y, x):
    np = _np()
    y = np.asarray(y, dtype=float)
    if y.size == 0:
        return y
    morceaux = (y[1:] + y[:-1]) / 2 * np.diff(x)
    return np.concatenate(([0.0], np.cumsum(morceaux)))


# name -> (numpy function name, needs the abscissa)
FONCTIONS = {
    "exp": "exp", "ln": "log", "log10": "log10", "sqrt": "sqrt", "abs": "abs",
    "sin": "sin", "cos": "cos", "tan": "tan",
    "derivee": None, "integrale": None,
}
_CALCUL = {"derivee": _derivee, "integrale": _integrale}
CONSTANTES = {"pi": math.pi}

_JETONS = re.compile(r"""
    (?P<espace>\s+)
  | (?P<nombre>(?:\d+(?:[.,]\d*)?|[.,]\d+)(?:[eE][+-]?\d+)?)
  | (?P<nom>[^\W\d]\w*)
  | (?P<cite>`[^`]*`|\[[^\]]*\])
  | (?P<op>\*\*|[-+*/^()=−×·])
  | (?P<autre>.)
""", re.VERBOSE | re.UNICODE)


class _Jeton:
    __slots__ = ("sorte", "texte", "position")

    def __init__(self, sorte, texte, position):
        self.sorte, self.texte, self.position = sorte, texte, position


def _decouper(texte):
    jetons = []
    for m in _JETONS.finditer(texte):
        sorte, morceau = m.lastgroup, m.group()
        if sorte == "espace":
            continue
        if sorte == "autre":
            raise ErreurFormule(_refus_caractere(texte, m.start(), morceau))
        if sorte == "cite":
            morceau = morceau[1:-1].strip()
            if not morceau:
                raise ErreurFormule(_ou(texte, m.start(), "nom vide entre les délimiteurs"))
        if sorte == "nom" and morceau == "π":
            morceau = "pi"
        if sorte == "op":
            # As the equations print them, so that one pasted back reads.
            morceau = {"−": "-", "×": "*", "·": "*"}.get(morceau, morceau)
        jetons.append(_Jeton(sorte, morceau, m.start()))
    jetons.append(_Jeton("fin", "", len(texte)))
    return jetons


def _ou(texte, position, message):
    return f"formule « {texte} », position {position + 1} : {message}"


def _refus_caractere(texte, position, c):
    if c == ".":
        pourquoi = "pas d'accès aux attributs (« a.b ») dans une formule"
    elif c in "'\"":
        pourquoi = "pas de texte entre guillemets dans une formule"
    elif c == ",":
        pourquoi = "une virgule sert aux nombres (1,5) : les fonctions ne prennent qu'un argument"
    elif c == ":":
        pourquoi = "« : » n'a pas de sens dans une formule (pas de lambda)"
    else:
        pourquoi = f"caractère « {c} » inattendu"
    return _ou(texte, position, pourquoi)


# Tree nodes are tuples: ("nombre", v), ("nom", n), ("appel", f, arg),
# ("moins", arg), (op, gauche, droite) with op in + - * / ^.

class _Analyseur:
    def __init__(self, texte):
        self.texte = texte
        self.jetons = _decouper(texte)
        self.i = 0
        self.profondeur = 0

    def courant(self):
        return self.jetons[self.i]

    def avancer(self):
        j = self.jetons[self.i]
        self.i += 1
        return j

    def erreur(self, message, jeton=None):
        j = jeton or self.courant()
        return ErreurFormule(_ou(self.texte, j.position, message))

    def descendre(self):
        self.profondeur += 1
        if self.profondeur > PROFONDEUR_MAX:
            raise self.erreur(f"formule trop imbriquée (plus de {PROFONDEUR_MAX} niveaux)")

    def formule(self):
        if self.courant().sorte == "fin":
            raise self.erreur("formule vide")
        arbre = self.somme()
        j = self.courant()
        if j.sorte != "fin":
            if j.texte == ")":
                raise self.erreur("parenthèse fermante sans ouvrante")
            if j.texte == "=":
                raise self.erreur("un seul « = » au plus, après le nom de la grandeur")
            raise self.erreur(f"« {j.texte} » inattendu : il manque une opération avant ?")
        return arbre

    def somme(self):
        arbre = self.produit()
        while self.courant().texte in ("+", "-") and self.courant().sorte == "op":
            op = self.avancer().texte
            arbre = (op, arbre, self.produit())
        return arbre

    def produit(self):
        arbre = self.signe()
        while self.courant().texte in ("*", "/") and self.courant().sorte == "op":
            op = self.avancer().texte
            arbre = (op, arbre, self.signe())
        return arbre

    def signe(self):
        # -x^2 is -(x^2), as in a physics book.
        j = self.courant()
        if j.sorte == "op" and j.texte in ("-", "+"):
            self.avancer()
            self.descendre()
            arg = self.signe()
            self.profondeur -= 1
            return ("moins", arg) if j.texte == "-" else arg
        return self.puissance()

    def puissance(self):
        base = self.atome()
        j = self.courant()
        if j.sorte == "op" and j.texte in ("^", "**"):
            self.avancer()
            self.descendre()
            exposant = self.signe()  # right associative: 2^3^2 = 2^9
            self.profondeur -= 1
            return ("^", base, exposant)
        return base

    def atome(self):
        j = self.avancer()
        if j.sorte == "cite":
            return ("nom", j.texte)  # quoted: a column, even one named "exp"
        if j.sorte == "nombre":
            try:
                v = float(j.texte.replace(",", "."))
            except ValueError:
                raise self.erreur(f"nombre illisible « {j.texte} »", j) from None
            if not math.isfinite(v):
                raise self.erreur(f"nombre trop grand « {j.texte} »", j)
            return ("nombre", v)
        if j.sorte == "nom":
            if self.courant().texte == "(" and self.courant().sorte == "op":
                if j.texte not in FONCTIONS:
                    raise self.erreur(_inconnu("fonction inconnue", j.texte, FONCTIONS), j)
                self.avancer()
                self.descendre()
                arg = self.somme()
                self.profondeur -= 1
                if self.courant().texte != ")":
                    raise self.erreur(f"il manque « ) » après l'argument de {j.texte}")
                self.avancer()
                return ("appel", j.texte, arg)
            if j.texte in FONCTIONS:
                raise self.erreur(f"{j.texte} est une fonction : écrivez {j.texte}(…)", j)
            return ("nom", j.texte)
        if j.texte == "(":
            self.descendre()
            arbre = self.somme()
            self.profondeur -= 1
            if self.courant().texte != ")":
                raise self.erreur("il manque une parenthèse fermante")
            self.avancer()
            return arbre
        if j.sorte == "fin":
            raise self.erreur("la formule s'arrête trop tôt", j)
        raise self.erreur(f"« {j.texte} » inattendu", j)


def _inconnu(quoi, nom, connus):
    proche = [c for c in connus if c.lower() == nom.lower()]
    if not proche:
        proche = difflib.get_close_matches(nom, list(connus), n=1, cutoff=0.5)
    suite = f" ; vouliez-vous dire « {proche[0]} » ?" if proche else ""
    return f"{quoi} « {nom} »{suite}"


def _noms(arbre, vus):
    sorte = arbre[0]
    if sorte == "nom":
        vus.append(arbre[1])
    elif sorte == "appel":
        _noms(arbre[2], vus)
    elif sorte == "moins":
        _noms(arbre[1], vus)
    elif sorte != "nombre":
        _noms(arbre[1], vus)
        _noms(arbre[2], vus)
    return vus


def _a_calcul(arbre):
    if arbre[0] == "appel":
        return arbre[1] in _CALCUL or _a_calcul(arbre[2])
    if arbre[0] == "moins":
        return _a_calcul(arbre[1])
    if arbre[0] in ("nombre", "nom"):
        return False
    return _a_calcul(arbre[1]) or _a_calcul(arbre[2])


class Formule:
    """Une formule lue : ``Formule("u_R / 1000")``.

    - ``texte`` : la formule telle qu'écrite (sans le « nom = » de tête) ;
    - ``cible`` : le nom écrit avant « = », ou ``None`` ;
    - ``noms`` : les noms qu'elle utilise, dans l'ordre de première
      apparition (sans les fonctions ni ``pi``) ;
    - ``evaluer(variables, abscisse=None)`` : sa valeur, un tableau numpy.
    """

    def __init__(self, texte):
        if not isinstance(texte, str):
            raise ErreurFormule(f"une formule est un texte, pas {type(texte).__name__}")
        if len(texte) > LONGUEUR_MAX:
            raise ErreurFormule(f"formule trop longue ({len(texte)} caractères, {LONGUEUR_MAX} au plus)")
        self.cible = None
        # "u_C = a*exp(-t/tau)" names what the formula gives.
        m = re.match(r"\s*(`[^`]*`|\[[^\]]*\]|[^\W\d]\w*)\s*=(?!=)", texte)
        if m:
            cible = m.group(1)
            self.cible = cible[1:-1].strip() if cible[0] in "`[" else cible
            texte = texte[m.end():]
        self.texte = texte.strip()
        self.arbre = _Analyseur(self.texte).formule()
        self.noms = list(dict.fromkeys(n for n in _noms(self.arbre, []) if n not in CONSTANTES))
        self.calcule = _a_calcul(self.arbre)

    def __repr__(self):
        return f"Formule({self.texte!r})"

    def verifier(self, connus):
        """Refuse les noms qui ne sont pas dans ``connus``, en proposant le
        plus proche."""
        for nom in self.noms:
            if nom not in connus:
                raise ErreurFormule(f"formule « {self.texte} » : "
                                    + _inconnu("nom inconnu", nom, [*connus, *FONCTIONS, *CONSTANTES]))

    def evaluer(self, variables, abscisse=None):
        """La valeur de la formule, avec ``variables`` (nom → nombre ou
        tableau) ; ``abscisse`` sert à ``derivee`` et ``integrale``."""
        self.verifier(variables)
        np = _np()
        with np.errstate(all="ignore"):
            return _evaluer(self, self.arbre, variables, abscisse, np)

    def en_texte(self, valeurs=None, nombre=None):
        """La formule écrite pour un lecteur : « × », « − », ``valeurs``
        (nom → texte) à la place des noms donnés."""
        return _ecrire(self.arbre, valeurs or {}, nombre or _nombre_court, 0)


def analyser(texte):
    """``Formule(texte)`` : lit la formule, ou lève ``ErreurFormule``."""
    return Formule(texte)


def _evaluer(formule, arbre, variables, abscisse, np):
    sorte = arbre[0]
    if sorte == "nombre":
        return arbre[1]
    if sorte == "nom":
        if arbre[1] in CONSTANTES:
            return CONSTANTES[arbre[1]]
        return variables[arbre[1]]
    if sorte == "moins":
        return -_evaluer(formule, arbre[1], variables, abscisse, np)
    if sorte == "appel":
        arg = _evaluer(formule, arbre[2], variables, abscisse, np)
        if arbre[1] in _CALCUL:
            if abscisse is None:
                raise ErreurFormule(f"formule « {formule.texte} » : {arbre[1]}() demande une série "
                                    "(elle n'a pas de sens dans un modèle)")
            arg = np.broadcast_to(np.asarray(arg, dtype=float), np.shape(abscisse))
            return _CALCUL[arbre[1]](arg, abscisse)
        return getattr(np, FONCTIONS[arbre[1]])(arg)
    a = _evaluer(formule, arbre[1], variables, abscisse, np)
    b = _evaluer(formule, arbre[2], variables, abscisse, np)
    if sorte == "+":
        return np.add(a, b)
    if sorte == "-":
        return np.subtract(a, b)
    if sorte == "*":
        return np.multiply(a, b)
    if sorte == "/":
        return np.true_divide(a, b)
    exposant = np.asarray(b, dtype=float)
    if np.any(np.abs(exposant[np.isfinite(exposant)]) > EXPOSANT_MAX):
        raise ErreurFormule(f"formule « {formule.texte} » : exposant trop grand "
                            f"(au plus {EXPOSANT_MAX:g} en valeur absolue)")
    return np.power(np.asarray(a, dtype=float), exposant)


_PRIORITE = {"+": 1, "-": 1, "*": 2, "/": 2, "moins": 3, "^": 4}
_SYMBOLE = {"+": " + ", "-": " − ", "*": " × ", "/": " / ", "^": "^"}


def _nombre_court(v):
    t = f"{v:.6g}"
    return t.replace("-", "−").replace(".", ",")


def _ecrire(arbre, valeurs, nombre, parent, tete=True):
    """``tete``: at the head of a term, where a leading « − » reads right
    (a sum turns « + −2 » into « − 2 »)."""
    sorte = arbre[0]
    if sorte in ("nombre", "nom"):
        if sorte == "nombre":
            texte = nombre(arbre[1])
        elif arbre[1] in valeurs:
            texte = valeurs[arbre[1]]
        else:
            nom = arbre[1]
            simple = re.fullmatch(r"[^\W\d]\w*", nom) and nom not in FONCTIONS
            texte = "π" if nom == "pi" else nom if simple else f"`{nom}`"
        return f"({texte})" if texte.startswith("−") and not tete else texte
    if sorte == "appel":
        return f"{arbre[1]}({_ecrire(arbre[2], valeurs, nombre, 0)})"
    if sorte == "moins":
        texte = "−" + _ecrire(arbre[1], valeurs, nombre, _PRIORITE["moins"], False)
        return f"({texte})" if parent >= _PRIORITE["moins"] or not tete else texte
    p = _PRIORITE[sorte]
    entoure = parent > p
    if sorte in "+-":
        gauche = _ecrire(arbre[1], valeurs, nombre, p, tete or entoure)
        droite = _ecrire(arbre[2], valeurs, nombre, p + (sorte == "-"), True)
        symbole = _SYMBOLE[sorte]
        if droite.startswith("−"):
            # a + (−b) is a − b, a − (−b) is a + b.
            droite, symbole = droite[1:], " + " if sorte == "-" else " − "
        texte = gauche + symbole + droite
    elif sorte in "*/":
        gauche = _ecrire(arbre[1], valeurs, nombre, p, tete or entoure)
        droite = _ecrire(arbre[2], valeurs, nombre, p + (sorte == "/"), False)
        texte = gauche + _SYMBOLE[sorte] + droite
    else:
        # The power is right-associative: brackets on its left for 2^3 as base.
        gauche = _ecrire(arbre[1], valeurs, nombre, p + 1, False)
        droite = _ecrire(arbre[2], valeurs, nombre, p, False)
        texte = gauche + _SYMBOLE[sorte] + droite
    return f"({texte})" if entoure else texte
