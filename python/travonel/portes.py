"""Les modes de chronométrage des portes optiques, calculés sur les fronts.

Un front ``(temps, entree, etat, avant)`` a eu lieu dans ``]avant, temps]`` :
chaque grandeur calculée ici porte, à côté de sa valeur (prise sur les
temps enregistrés), l'intervalle qui la contient sûrement, obtenu en
propageant ces bornes (arithmétique d'intervalles : l'encadrement est
garanti, jamais plus étroit que la mesure ne le permet). La durée entre
deux fronts est ainsi connue à la somme de leurs deux bornes près.

Les modes :

- ``porte`` : le temps d'occultation de chaque passage (du front qui coupe
  le faisceau à celui qui le libère, sur une entrée) ; avec la largeur de
  l'objet, la vitesse v = largeur / durée, datée au milieu du passage, et
  entre deux passages successifs (une grille, plusieurs portes en chute
  libre) l'accélération Δv / Δt ; entre le premier et le dernier, celle de
  tout le mouvement (g en chute libre) ;
- ``deux_portes`` : le temps de la porte A à la porte B (front qui coupe A
  au front qui coupe B) et, avec la distance, la vitesse moyenne ; avec la
  largeur, les vitesses en A et en B et l'accélération entre elles ;
- ``pendule`` : la période, entre un front qui coupe et le deuxième
  suivant (le pendule passe deux fois par période devant la porte, à
  l'aller et au retour), et sa moyenne sur toutes les périodes entières.
"""

import math
import re

from .bilan import phrases_angles_morts, texte_duree

__all__ = ["Grandeur", "MODES", "longueur", "passages", "exploiter"]

MODES = ("porte", "deux_portes", "pendule")

_UNITES = {"mm": 1e-3, "cm": 1e-2, "dm": 1e-1, "m": 1.0}
_LONGUEUR = re.compile(r"\s*([0-9]+(?:[.,][0-9]*)?|[.,][0-9]+)(?:[eE]([-+]?[0-9]+))?\s*([a-zA-Z]*)\s*")


def longueur(texte, quoi="largeur"):
    """Une longueur tapée (« 1 cm », « 0,5 cm », « 10 mm », « 1.2 m »), en
    mètres ; None pour un texte vide ; ValueError, en français, sinon."""
    if texte is None or not str(texte).strip():
        return None
    m = _LONGUEUR.fullmatch(str(texte))
    if not m:
        raise ValueError(f"{quoi} : « {texte} » n'est pas une longueur (par exemple 1 cm, 10 mm, 0,5 m)")
    nombre, exposant, unite = m.groups()
    if not unite:
        raise ValueError(f"{quoi} : « {texte} » sans unité : précisez mm, cm ou m")
    if unite not in _UNITES:
        raise ValueError(f"{quoi} : unité « {unite} » inconnue (mm, cm, dm ou m)")
    valeur = float(nombre.replace(",", ".") + (f"e{exposant}" if exposant else "")) * _UNITES[unite]
    if not math.isfinite(valeur) or valeur <= 0:
        raise ValueError(f"{quoi} : « {texte} » doit être une longueur positive")
    return valeur


class Grandeur:
    """Une valeur et l'intervalle [bas, haut] qui la contient sûrement ;
    bas et haut valent None quand les fronts n'avaient pas de bornes, et
    ±inf quand l'intervalle n'est pas borné (une durée qui peut être nulle)."""

    __slots__ = ("valeur", "bas", "haut")

    def __init__(self, valeur, bas=None, haut=None):
        self.valeur, self.bas, self.haut = float(valeur), bas, haut

    @classmethod
    def front(cls, front):
        temps, avant = float(front[0]), _avant(front)
        return cls(temps, avant, temps) if avant is not None else cls(temps)

    @property
    def connue(self):
        return self.bas is not None

    def _bornes(self, autre, fn):
        if not (self.connue and autre.connue):
            return None, None
        return fn(self, autre)

    def __add__(self, autre):
        autre = _grandeur(autre)
        return Grandeur(self.valeur + autre.valeur,
                        *self._bornes(autre, lambda a, b: (a.bas + b.bas, a.haut + b.haut)))

    def __sub__(self, autre):
        autre = _grandeur(autre)
        return Grandeur(self.valeur - autre.valeur,
                        *self._bornes(autre, lambda a, b: (a.bas - b.haut, a.haut - b.bas)))

    def __mul__(self, k):
        # Only by a positive constant (a width, a half).
        return Grandeur(self.valeur * k, *((self.bas * k, self.haut * k) if self.connue else (None, None)))

    def __truediv__(self, autre):
        autre = _grandeur(autre)
        valeur = self.valeur / autre.valeur if autre.valeur else math.inf
        return Grandeur(valeur, *self._bornes(autre, _quotient))

    def __rtruediv__(self, k):
        return _grandeur(k) / self

    def vers_json(self):
        return {"valeur": _fini(self.valeur), "min": _fini(self.bas), "max": _fini(self.haut),
                "bornee": self.connue and math.isfinite(self.bas) and math.isfinite(self.haut)}

    def __repr__(self):
        return f"Grandeur({self.valeur!r}, {self.bas!r}, {self.haut!r})"


def _grandeur(x):
    return x if isinstance(x, Grandeur) else Grandeur(x, float(x), float(x))


def _quotient(a, b):
    if b.bas <= 0 <= b.haut:
        # A divisor that may be zero: nothing bounds the quotient.
        return -math.inf, math.inf
    coins = [a.bas / b.bas, a.bas / b.haut, a.haut / b.bas, a.haut / b.haut]
    if any(math.isnan(c) for c in coins):
        return -math.inf, math.inf
    return min(coins), max(coins)


def _fini(x):
    return x if isinstance(x, float) and math.isfinite(x) else None


def _avant(front):
    avant = getattr(front, "avant", None)
    if avant is None and not hasattr(front, "avant") and len(front) > 3:
        avant = front[3]
    return None if avant is None else float(avant)


def passages(fronts, entree, coupe=1):
    """Les passages devant la porte ``entree`` : une liste de dicts
    {"entree", "debut": Grandeur, "fin": Grandeur | None} (fin None : le
    faisceau était encore coupé à la fin), et les remarques en français sur
    ce qui n'a pas pu être compté. ``coupe`` : l'état de l'entrée quand le
    faisceau est coupé (1 pour les portes usuelles)."""
    sortie, remarques = [], []
    ouvert = None
    for f in fronts:
        if f[1] != entree:
            continue
        if int(f[2]) == coupe:
            if ouvert is not None:
                remarques.append(f"{entree} : deux fronts de coupure de suite (à {ouvert['debut'].valeur:.6f} s "
                                 f"et {float(f[0]):.6f} s) : le premier passage est incomplet, il n'est pas compté")
            ouvert = {"entree": entree, "debut": Grandeur.front(f), "fin": None}
        elif ouvert is None:
            if not sortie:
                remarques.append(f"{entree} : faisceau déjà coupé au début : le passage qui finit à "
                                 f"{float(f[0]):.6f} s n'est pas compté")
        else:
            ouvert["fin"] = Grandeur.front(f)
            sortie.append(ouvert)
            ouvert = None
    if ouvert is not None:
        # Its cut still dates it (a pendulum's period, a trip between two
        # gates); only its duration is missing.
        sortie.append(ouvert)
    return sortie, remarques


def _inacheves(liste, remarques):
    """The finished passages; what an unfinished one costs is said."""
    for p in liste:
        if p["fin"] is None:
            remarques.append(f"{p['entree']} : faisceau encore coupé à la fin : le passage commencé à "
                             f"{p['debut'].valeur:.6f} s n'est pas fini, sa durée n'est pas comptée")
    return [p for p in liste if p["fin"] is not None]


def _mesurer(passage, largeur):
    """Durée, instant du milieu et vitesse d'un passage fini."""
    debut, fin = passage["debut"], passage["fin"]
    duree = fin - debut
    ligne = {"entree": passage["entree"], "debut": debut, "fin": fin, "duree": duree,
             "instant": (debut + fin) * 0.5, "vitesse": None}
    if largeur is not None:
        ligne["vitesse"] = largeur / duree
    return ligne


def _acceleration(p, q):
    # The mean speed over a passage is the speed at its middle when the
    # acceleration is constant: Δv / Δt between middles is then exact.
    return (q["vitesse"] - p["vitesse"]) / (q["instant"] - p["instant"])


def _porte(fronts, entrees, largeur, coupe, remarques):
    lignes = []
    for entree in entrees:
        liste, dites = passages(fronts, entree, coupe)
        remarques.extend(dites)
        lignes.extend(_mesurer(p, largeur) for p in _inacheves(liste, remarques))
    lignes.sort(key=lambda p: p["debut"].valeur)
    if not lignes:
        remarques.append(f"aucun passage complet devant {', '.join(entrees)}")
    resultat = {"passages": lignes, "accelerations": [], "acceleration": None}
    if largeur is not None and len(lignes) >= 2:
        resultat["accelerations"] = [{"de": i + 1, "a": i + 2, "instant": (p["instant"] + q["instant"]) * 0.5,
                                      "acceleration": _acceleration(p, q)}
                                     for i, (p, q) in enumerate(zip(lignes, lignes[1:]))]
        resultat["acceleration"] = _acceleration(lignes[0], lignes[-1])
    return resultat


def _pas_vue(porte, bilan):
    """Why a gate shows no cut. With the recorder's summary, the truth:
    where it looked away long enough for a cut to escape (said among the
    remarks already), or that it never did; without it, what the edges show."""
    if not isinstance(bilan, dict) or not isinstance(bilan.get("angles_morts"), dict):
        return f"la porte {porte} n'a jamais été coupée"
    if phrases_angles_morts(bilan):
        return f"la porte {porte} n'a pas été vue coupée, l'enregistreur ayant cessé de la regarder (ci-dessous)"
    seuil = bilan["angles_morts"].get("seuil")
    seuil = texte_duree(seuil) if isinstance(seuil, (int, float)) and not isinstance(seuil, bool) else "1 ms"
    return (f"la porte {porte} n'a pas été vue coupée ; l'enregistreur l'a regardée sans interruption de plus de "
            f"{seuil} : l'objet n'y est pas passé, ou l'a coupée moins longtemps")


def _deux_portes(fronts, entrees, largeur, distance, coupe, remarques, bilan=None):
    a, b = entrees
    liste_a, dites_a = passages(fronts, a, coupe)
    liste_b, dites_b = passages(fronts, b, coupe)
    remarques.extend(dites_a + dites_b)
    # Each cut of A with the first cut of B after it, before A's next one.
    trajets, j = [], 0
    for i, pa in enumerate(liste_a):
        suivant = liste_a[i + 1]["debut"].valeur if i + 1 < len(liste_a) else math.inf
        while j < len(liste_b) and liste_b[j]["debut"].valeur <= pa["debut"].valeur:
            j += 1
        if j < len(liste_b) and liste_b[j]["debut"].valeur < suivant:
            trajets.append((pa, liste_b[j]))
            j += 1
    if not trajets:
        if liste_a and liste_b:
            remarques.append(f"la porte {b} a été coupée avant la porte {a}, jamais après : "
                             f"l'ordre des portes est-il inversé ?")
        else:
            remarques.append(f"{_pas_vue(a if not liste_a else b, bilan)} : aucun trajet de {a} à {b}")
    lignes = []
    for pa, pb in trajets:
        duree = pb["debut"] - pa["debut"]
        ligne = {"depart": pa["debut"], "arrivee": pb["debut"], "duree": duree,
                 "vitesse_moyenne": distance / duree if distance is not None else None,
                 "vitesse_a": None, "vitesse_b": None, "acceleration": None}
        if largeur is not None and len(_inacheves([pa, pb], remarques)) == 2:
            ma, mb = _mesurer(pa, largeur), _mesurer(pb, largeur)
            ligne.update(vitesse_a=ma["vitesse"], vitesse_b=mb["vitesse"], acceleration=_acceleration(ma, mb))
        lignes.append(ligne)
    seule = lignes[0]["acceleration"] if len(lignes) == 1 else None
    return {"trajets": lignes, "acceleration": seule}


def _pendule(fronts, entrees, largeur, coupe, remarques):
    entree = entrees[0]
    liste, dites = passages(fronts, entree, coupe)
    remarques.extend(dites)
    coupures = [p["debut"] for p in liste]
    periodes = [{"numero": i + 1, "debut": t0, "fin": t2, "periode": t2 - t0}
                for i, (t0, t2) in enumerate(zip(coupures, coupures[2:]))]
    k = (len(coupures) - 1) // 2
    moyenne = (coupures[2 * k] - coupures[0]) * (1.0 / k) if k else None
    if not periodes:
        remarques.append(f"{entree} : moins de trois passages : pas de période entière")
    vitesses = [_mesurer(p, largeur) for p in liste if p["fin"] is not None] if largeur is not None else []
    return {"periodes": periodes, "periode": moyenne, "periodes_entieres": k, "passages": vitesses}


def exploiter(fronts, mode, entrees, largeur=None, distance=None, coupe=1, bilan=None):
    """Le résultat d'un mode sur les fronts d'un essai, en données JSON :
    chaque grandeur {"valeur", "min", "max", "bornee"} en unités SI
    (secondes, m/s, m/s²), et "remarques" : ce qui n'a pas pu être compté.

    ``fronts`` : les fronts de l'essai dans l'ordre, ``(temps, entree,
    etat, avant)`` (des ``Front`` ou des listes comme dans son fichier) ;
    ``entrees`` : la ou les portes (deux, A puis B, pour ``deux_portes``) ;
    ``largeur`` et ``distance`` en mètres ou None ; ``bilan``, le bilan de
    l'enregistreur quand on l'a : les moments où il n'a pas regardé les
    entrées assez longtemps pour qu'une coupure lui échappe sont dits parmi
    les remarques, et une porte sans coupure n'est pas dite jamais coupée
    quand elle a pu l'être sans être vue."""
    if mode not in MODES:
        raise ValueError(f"mode inconnu : {mode!r} (porte, deux_portes ou pendule)")
    entrees = list(entrees)
    attendues = {"porte": (1, 16), "deux_portes": (2, 2), "pendule": (1, 1)}[mode]
    if not attendues[0] <= len(entrees) <= attendues[1] or len(set(entrees)) != len(entrees):
        quoi = {"porte": "une porte au moins", "deux_portes": "deux portes différentes, A puis B",
                "pendule": "une seule porte"}[mode]
        raise ValueError(f"ce mode demande {quoi}")
    for quoi, valeur in (("largeur", largeur), ("distance", distance)):
        if valeur is not None and not (math.isfinite(valeur) and valeur > 0):
            raise ValueError(f"{quoi} : une longueur positive est attendue")
    remarques = []
    if mode == "porte":
        resultat = _porte(fronts, entrees, largeur, coupe, remarques)
    elif mode == "deux_portes":
        resultat = _deux_portes(fronts, entrees, largeur, distance, coupe, remarques, bilan)
    else:
        resultat = _pendule(fronts, entrees, largeur, coupe, remarques)
    remarques.extend(phrases_angles_morts(bilan))
    if isinstance(bilan, dict) and bilan.get("fin") == "inachevee" and isinstance(bilan.get("message"), str):
        remarques.append(f"chronométrage inachevé : {bilan['message']}")
    return {"mode": mode, "entrees": entrees, "largeur": largeur, "distance": distance, "coupe": coupe,
            **_en_json(resultat), "remarques": remarques}


def _en_json(objet):
    if isinstance(objet, Grandeur):
        return objet.vers_json()
    if isinstance(objet, dict):
        return {k: _en_json(v) for k, v in objet.items()}
    if isinstance(objet, list):
        return [_en_json(v) for v in objet]
    return objet
