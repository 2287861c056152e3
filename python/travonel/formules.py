"""Les formules des grandeurs calculées et des modèles libres.

Une formule est lue par l'analyseur de ce module, jamais par Python : elle
peut venir d'une page web. Ce qu'elle peut contenir :

- des nombres : ``1000``, ``0.5``, ``1,5`` (une virgule entre deux chiffres
  est décimale), ``4.7e-6`` ;
- des noms : les colonnes de la série, ``t`` (ou ``temps``) pour le temps,
  ``pi`` (ou ``π``), les constantes de l'essai (``R`` pour ``R = 10 kΩ``,
  données à ``evaluer`` comme les colonnes, en nombres) ; un nom est fait de lettres (accents compris), de chiffres et de
  ``_``, sans commencer par un chiffre ; un autre nom de colonne s'écrit
  entre accents graves ou entre crochets : ```tension (V)``` ou
  ``[Connecteur A, voie 1]`` ;
- les opérations ``+ - * /`` et la puissance ``^`` (``**`` est accepté
  aussi, comme ``−``, ``×`` et ``·`` des équations affichées), les
  parenthèses ; les comparaisons ``< > <= >=``, qui valent 0 ou 1 et
  passent après les sommes (``t > 1 + 2`` est ``t > (1 + 2)``) ;
- les fonctions ``exp``, ``ln``, ``log10``, ``sqrt``, ``abs``, ``sin``,
  ``cos``, ``tan`` ;
- ``derivee(u)`` : la dérivée de ``u`` par rapport au temps, pente d'un
  ajustement local sur 7 lignes (``derivee(u, 15)`` : sur 15, de 2 à 501),
  qui n'enjambe jamais un trou de la série ; ``integrale(u)`` : son
  intégrale depuis la première mesure (méthode des trapèzes), un trou
  comblé par son trapèze et compté dans l'incertitude (voir
  ``travonel.derivation``). ``evaluer(..., incertitude=True)`` rend aussi
  l'incertitude-type qu'elles portent, propagée par la formule.

Une formule refusée lève ``ErreurFormule`` avec un message en français qui
dit pourquoi et où. Ce langage est aussi celui des modèles de la carte
simulée (leur lecteur est en C++) : une formule acceptée ici l'est collée
dans un modèle, avec la même valeur, et les refus (division par zéro,
``ln`` d'une constante négative, exposant trop grand…) disent la même
chose des deux côtés. tests/formules.tsv en est la table commune.
"""

import difflib
import math
import re
from collections import namedtuple

__all__ = ["ErreurFormule", "Formule", "Calcul", "analyser", "FONCTIONS"]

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


Calcul = namedtuple("Calcul", "valeurs incertitudes trous")
Calcul.__doc__ = """Ce que rend ``evaluer(..., incertitude=True)`` : les valeurs,
leur incertitude-type (``None`` quand la formule n'en porte pas : ni
``derivee`` ni ``integrale`` d'un morceau troué) et le nombre de trous que
ses ``integrale`` enjambent."""


# name -> (numpy function name, needs the abscissa)
FONCTIONS = {
    "exp": "exp", "ln": "log", "log10": "log10", "sqrt": "sqrt", "abs": "abs",
    "sin": "sin", "cos": "cos", "tan": "tan",
    "derivee": None, "integrale": None,
}
_CALCUL = ("derivee", "integrale")
CONSTANTES = {"pi": math.pi}

_USAGE = {**{nom: f"{nom}(x)" for nom in FONCTIONS}, "derivee": "derivee(u) ou derivee(u, points)",
          "integrale": "integrale(u)"}
_COMPARAISONS = ("<=", ">=", "<", ">")

_JETONS = re.compile(r"""
    (?P<espace>\s+)
  | (?P<nom>[^\W\d]\w*)
  | (?P<cite>`[^`]*`|\[[^\]]*\])
  | (?P<op>\*\*|<=|>=|[-+*/^()=<>,−×·])
  | (?P<autre>.)
""", re.VERBOSE | re.UNICODE)
_CHIFFRES = "0123456789"
_LETTRES = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
_NOMBRE = re.compile(r"(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def _virgule_decimale(texte, p):
    """A comma between two digits is a decimal comma (0,5); any other
    separates a function's arguments."""
    return (texte[p] == "," and p > 0 and texte[p - 1] in _CHIFFRES
            and p + 1 < len(texte) and texte[p + 1] in _CHIFFRES)


def _fin_nombre(texte, p):
    """Where the number that starts at p ends: digits, decimal marks, an
    exponent; then whatever letters and digits run on, so that ``2x`` or
    ``1.2.3`` is one wrong number, not two tokens."""
    n = len(texte)
    while p < n and (texte[p] in _CHIFFRES or texte[p] == "." or _virgule_decimale(texte, p)):
        p += 1
    if p < n and texte[p] in "eE":
        q = p + 1
        if q < n and texte[q] in "+-":
            q += 1
        if q < n and texte[q] in _CHIFFRES:
            p = q
            while p < n and texte[p] in _CHIFFRES:
                p += 1
    while p < n and (texte[p] in _LETTRES or texte[p] in _CHIFFRES or texte[p] == "."
                     or _virgule_decimale(texte, p)):
        p += 1
    return p


def _valeur_nombre(morceau):
    """The value of a number token, or the reason it is refused."""
    point = morceau.replace(",", ".")
    if not _NOMBRE.fullmatch(point):
        return None, f"nombre incorrect « {morceau} »"
    v = float(point)
    mantisse = re.split("[eE]", point)[0]
    # Out of a double's range either way, as the models' reader says.
    if not math.isfinite(v) or (v == 0 and mantisse.strip("0.")):
        return None, f"nombre hors limites « {morceau} »"
    return v, None


def _texte_nombre(v):
    """A number as the messages write it: the shortest form that reads back."""
    t = repr(float(v))
    return t[:-2] if t.endswith(".0") else t


class _Jeton:
    __slots__ = ("sorte", "texte", "position")

    def __init__(self, sorte, texte, position):
        self.sorte, self.texte, self.position = sorte, texte, position


def _decouper(texte):
    jetons = []
    p = 0
    while p < len(texte):
        if texte[p] in _CHIFFRES or (texte[p] == "." and p + 1 < len(texte) and texte[p + 1] in _CHIFFRES):
            fin = _fin_nombre(texte, p)
            jetons.append(_Jeton("nombre", texte[p:fin], p))
            p = fin
            continue
        m = _JETONS.match(texte, p)
        p = m.end()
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
        arbre = self.comparaison()
        j = self.courant()
        if j.sorte != "fin":
            if j.texte == ")":
                raise self.erreur("parenthèse fermante sans ouvrante")
            if j.texte == "=":
                raise self.erreur("un seul « = » au plus, après le nom de la grandeur")
            if j.texte == ",":
                raise self.erreur(_VIRGULE)
            raise self.erreur(f"« {j.texte} » inattendu : il manque une opération avant ?")
        return arbre

    def comparaison(self):
        # Comparisons give 0 or 1 and come last: t > 1 + 2 is t > (1 + 2).
        arbre = self.somme()
        j = self.courant()
        if j.sorte == "op" and j.texte in _COMPARAISONS:
            self.avancer()
            arbre = (j.texte, arbre, self.somme())
            j = self.courant()
            if j.sorte == "op" and j.texte in _COMPARAISONS:
                raise self.erreur("une comparaison ne s'enchaîne pas : écrivez (a < b) * (b < c)")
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
            v, refus = _valeur_nombre(j.texte)
            if refus:
                raise self.erreur(refus, j)
            return ("nombre", v)
        if j.sorte == "nom":
            if self.courant().texte == "(" and self.courant().sorte == "op":
                if j.texte in CONSTANTES:
                    raise self.erreur(f"« {j.texte} » s'écrit sans parenthèses", j)
                if j.texte not in FONCTIONS:
                    raise self.erreur(_inconnu("fonction inconnue", j.texte, FONCTIONS), j)
                self.avancer()
                self.descendre()
                arg = self.comparaison()
                self.profondeur -= 1
                points = None
                if self.courant().texte == "," and self.courant().sorte == "op":
                    if j.texte != "derivee":
                        raise self.erreur(f"« {j.texte} » prend 1 argument : {_USAGE[j.texte]}")
                    points = self.points(self.avancer())
                if self.courant().texte != ")":
                    raise self.erreur(f"il manque « ) » après l'argument de {j.texte}")
                self.avancer()
                return ("appel", j.texte, arg) if points is None else ("appel", j.texte, arg, ("nombre", points))
            if j.texte in FONCTIONS:
                raise self.erreur(f"« {j.texte} » s'écrit {_USAGE[j.texte]}", j)
            return ("nom", j.texte)
        if j.texte == "(":
            self.descendre()
            arbre = self.comparaison()
            self.profondeur -= 1
            if self.courant().texte != ")":
                raise self.erreur("il manque une parenthèse fermante « ) »")
            self.avancer()
            return arbre
        if j.sorte == "fin":
            raise self.erreur("attendu une expression avant la fin de la formule", j)
        if j.texte == ",":
            raise self.erreur(_VIRGULE, j)
        raise self.erreur(f"« {j.texte} » inattendu", j)

    def points(self, virgule):
        """derivee's second argument: how many rows its local fit takes, a
        whole number written as a constant."""
        from .derivation import POINTS_MAX

        debut = self.courant()
        self.descendre()
        arbre = self.comparaison()
        self.profondeur -= 1
        try:
            v = _constante(arbre)
        except ValueError:
            v = None
        if v is None or v != int(v) or not 2 <= v <= POINTS_MAX:
            raise self.erreur(f"derivee(u, points) : les points de l'ajustement local sont un nombre entier "
                              f"de 2 à {POINTS_MAX}", debut if debut.sorte != "fin" else virgule)
        return float(int(v))


_VIRGULE = ("« , » inattendu : une virgule sépare les arguments d'une fonction ; "
            "la virgule décimale s'écrit entre deux chiffres (0,5)")


# The checks a model's reader makes on the constant parts, made here too so
# that a formula says the same on the page and in a model: a constant is
# folded, a fault in it refused. Returns the value of a constant part, None
# for a part that depends on a name.
_DOMAINES = {
    "ln": (lambda x: x > 0, "strictement positif"),
    "log10": (lambda x: x > 0, "strictement positif"),
    "sqrt": (lambda x: x >= 0, "positif ou nul"),
}
_MATH = {"exp": math.exp, "ln": math.log, "log10": math.log10, "sqrt": math.sqrt, "abs": abs,
         "sin": math.sin, "cos": math.cos, "tan": math.tan}


def _puissance(a, b):
    try:
        return math.pow(a, b)
    except OverflowError:
        return math.inf
    except ValueError:
        # A negative base to a fractional power has no value; zero to a
        # negative power is infinite.
        return math.inf if a == 0 else math.nan


def _operation(sorte, a, b):
    try:
        if sorte == "+":
            return a + b
        if sorte == "-":
            return a - b
        if sorte == "*":
            return a * b
        if sorte == "/":
            return a / b
    except OverflowError:
        return math.inf
    if sorte == "^":
        return _puissance(a, b)
    return float({"<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[sorte])


def _constante(arbre):
    sorte = arbre[0]
    if sorte == "nombre":
        return arbre[1]
    if sorte == "nom":
        return CONSTANTES.get(arbre[1])
    if sorte == "moins":
        v = _constante(arbre[1])
        return None if v is None else -v
    if sorte == "appel":
        v = _constante(arbre[2])
        if v is None or arbre[1] in _CALCUL:
            return None
        if arbre[1] in _DOMAINES and not _DOMAINES[arbre[1]][0](v):
            raise ValueError(f"{_USAGE[arbre[1]]} demande x {_DOMAINES[arbre[1]][1]}, pas {_texte_nombre(v)}")
        try:
            return _plie(_MATH[arbre[1]](v))
        except OverflowError:
            return _plie(math.inf)
    a, b = _constante(arbre[1]), _constante(arbre[2])
    if sorte == "/" and b == 0:
        raise ValueError("division par zéro")
    if sorte == "^" and b is not None and abs(b) > EXPOSANT_MAX:
        raise ValueError(f"exposant trop grand (au plus {EXPOSANT_MAX:g} en valeur absolue)")
    if a is None or b is None:
        return None
    r = _operation(sorte, a, b)
    if sorte == "^" and math.isnan(r):
        raise ValueError(f"puissance sans valeur : {_texte_nombre(a)} ^ {_texte_nombre(b)}")
    return _plie(r)


def _plie(v):
    if not math.isfinite(v):
        raise ValueError("nombre hors limites")
    return v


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
        try:
            _constante(self.arbre)
        except ValueError as e:
            raise ErreurFormule(f"formule « {self.texte} » : {e}") from None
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

    def evaluer(self, variables, abscisse=None, periode=None, incertitude=False):
        """La valeur de la formule, avec ``variables`` (nom → nombre ou
        tableau) ; ``abscisse`` (le temps) et ``periode`` (pour reconnaître
        les trous de la série) servent à ``derivee`` et ``integrale``.
        ``incertitude=True`` rend un ``Calcul`` : les valeurs, leur
        incertitude-type et les trous enjambés."""
        self.verifier(variables)
        np = _np()
        contexte = _Contexte(self, variables, abscisse, periode, np)
        with np.errstate(all="ignore"):
            valeurs, ecarts = _evaluer(contexte, self.arbre)
        if not incertitude:
            return valeurs
        return Calcul(valeurs, ecarts, contexte.trous)

    def en_texte(self, valeurs=None, nombre=None):
        """La formule écrite pour un lecteur : « × », « − », ``valeurs``
        (nom → texte) à la place des noms donnés."""
        return _ecrire(self.arbre, valeurs or {}, nombre or _nombre_court, 0)


def analyser(texte):
    """``Formule(texte)`` : lit la formule, ou lève ``ErreurFormule``."""
    return Formule(texte)


class _Contexte:
    __slots__ = ("formule", "variables", "abscisse", "periode", "np", "trous")

    def __init__(self, formule, variables, abscisse, periode, np):
        self.formule, self.variables, self.abscisse, self.periode, self.np = formule, variables, abscisse, periode, np
        self.trous = 0


# d f(a) / da of the functions, for the uncertainty a value carries.
_PENTES = {
    "exp": lambda np, a: np.exp(a), "ln": lambda np, a: 1 / a, "log10": lambda np, a: 1 / (a * math.log(10)),
    "sqrt": lambda np, a: 0.5 / np.sqrt(a), "abs": lambda np, a: 1.0, "sin": lambda np, a: np.cos(a),
    "cos": lambda np, a: np.sin(a), "tan": lambda np, a: 1 + np.tan(a) ** 2,
}


def _somme_quadratique(np, *termes):
    """The standard uncertainty of independent parts; None when none has one."""
    presents = [t for t in termes if t is not None]
    if not presents:
        return None
    return np.sqrt(sum(np.square(t) for t in presents))


def _fois(np, facteur, ecart):
    return None if ecart is None else np.abs(facteur) * ecart


def _evaluer(c, arbre):
    """(value, its standard uncertainty or None) of a tree: uncertainties
    come from derivee and integrale and are carried to first order, the
    parts taken as independent."""
    np = c.np
    sorte = arbre[0]
    if sorte == "nombre":
        return arbre[1], None
    if sorte == "nom":
        if arbre[1] in CONSTANTES:
            return CONSTANTES[arbre[1]], None
        return c.variables[arbre[1]], None
    if sorte == "moins":
        v, u = _evaluer(c, arbre[1])
        return -v, u
    if sorte == "appel":
        arg, u = _evaluer(c, arbre[2])
        if arbre[1] in _CALCUL:
            return _calcul_serie(c, arbre, arg, u)
        valeur = getattr(np, FONCTIONS[arbre[1]])(arg)
        return valeur, _fois(np, _PENTES[arbre[1]](np, arg), u) if u is not None else None
    a, ua = _evaluer(c, arbre[1])
    b, ub = _evaluer(c, arbre[2])
    if sorte == "+":
        return np.add(a, b), _somme_quadratique(np, ua, ub)
    if sorte == "-":
        return np.subtract(a, b), _somme_quadratique(np, ua, ub)
    if sorte == "*":
        return np.multiply(a, b), _somme_quadratique(np, _fois(np, b, ua), _fois(np, a, ub))
    if sorte == "/":
        quotient = np.true_divide(a, b)
        if ua is None and ub is None:
            return quotient, None
        return quotient, _somme_quadratique(np, _fois(np, np.true_divide(1, b), ua), _fois(np, quotient / b, ub))
    if sorte in _COMPARAISONS:
        comparer = {"<": np.less, ">": np.greater, "<=": np.less_equal, ">=": np.greater_equal}[sorte]
        return np.asarray(comparer(a, b), dtype=float), None
    exposant = np.asarray(b, dtype=float)
    if np.any(np.abs(exposant[np.isfinite(exposant)]) > EXPOSANT_MAX):
        raise ErreurFormule(f"formule « {c.formule.texte} » : exposant trop grand "
                            f"(au plus {EXPOSANT_MAX:g} en valeur absolue)")
    base = np.asarray(a, dtype=float)
    puissance = np.power(base, exposant)
    if ua is None and ub is None:
        return puissance, None
    return puissance, _somme_quadratique(np, _fois(np, exposant * np.power(base, exposant - 1), ua),
                                         _fois(np, puissance * np.log(np.abs(base)), ub))


def _calcul_serie(c, arbre, arg, u):
    from . import derivation

    np = c.np
    if c.abscisse is None:
        raise ErreurFormule(f"formule « {c.formule.texte} » : {arbre[1]}() demande une série "
                            "(elle n'a pas de sens dans un modèle)")
    forme = np.shape(c.abscisse)
    arg = np.broadcast_to(np.asarray(arg, dtype=float), forme)
    if arbre[1] == "derivee":
        points = int(arbre[3][1]) if len(arbre) > 3 else derivation.POINTS
        # The fit's scatter already holds what the argument's own
        # uncertainty would add.
        return derivation.derivee(arg, c.abscisse, c.periode, points)
    entree = None if u is None else np.broadcast_to(np.asarray(u, dtype=float), forme)
    valeurs, ecarts, trous = derivation.integrale(arg, c.abscisse, c.periode, entree)
    c.trous += trous
    return valeurs, ecarts if trous or entree is not None else None


_PRIORITE = {"<": 0, ">": 0, "<=": 0, ">=": 0, "+": 1, "-": 1, "*": 2, "/": 2, "moins": 3, "^": 4}
_SYMBOLE = {"+": " + ", "-": " − ", "*": " × ", "/": " / ", "^": "^",
            "<": " < ", ">": " > ", "<=": " <= ", ">=": " >= "}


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
        points = f", {int(arbre[3][1])}" if len(arbre) > 3 else ""
        return f"{arbre[1]}({_ecrire(arbre[2], valeurs, nombre, 0)}{points})"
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
    elif sorte in _COMPARAISONS:
        # A comparison does not chain: brackets on either side.
        gauche = _ecrire(arbre[1], valeurs, nombre, p + 1, True)
        droite = _ecrire(arbre[2], valeurs, nombre, p + 1, True)
        texte = gauche + _SYMBOLE[sorte] + droite
    else:
        # The power is right-associative: brackets on its left for 2^3 as base.
        gauche = _ecrire(arbre[1], valeurs, nombre, p + 1, False)
        droite = _ecrire(arbre[2], valeurs, nombre, p, False)
        texte = gauche + _SYMBOLE[sorte] + droite
    return f"({texte})" if entoure else texte
