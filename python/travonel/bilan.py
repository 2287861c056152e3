"""Ce que le bilan d'un enregistrement dit de sa qualité, en phrases.

Le bilan (``serie.meta["bilan_programme"]``) donne des nombres ; ``avis``
en tire ce qu'un utilisateur doit savoir avant de croire les mesures : une
fin en échec, des créneaux sautés, des mesures dont l'instant
d'échantillonnage n'a pu être borné assez finement, une mesure en retard de
plus d'une période, des lignes perdues, des valeurs qu'une conversion a fait
déborder, un front daté bien moins finement que la résolution demandée (ou
obtenue en moyenne), un chronométrage arrêté faute du front attendu, les
moments où il n'a pas regardé les entrées assez longtemps pour qu'une
coupure lui échappe. Une liste vide : rien à redire.
"""

import warnings

__all__ = ["MesuresDouteuses", "avis", "avertir", "texte_duree", "phrases_angles_morts"]


# An edge bound below this is the machine's ordinary jitter, not a stall.
_BORNE_ORDINAIRE = 100e-6


class MesuresDouteuses(UserWarning):
    """L'enregistrement s'est mal passé, ou moins bien que demandé : le bilan
    du programme le dit (créneaux sautés, retards, fronts mal datés...)."""


def texte_duree(secondes):
    """A duration in French, three significant digits, in the unit that fits."""
    for facteur, unite in ((1, "s"), (1e-3, "ms"), (1e-6, "µs")):
        if abs(secondes) >= facteur or unite == "µs":
            return f"{secondes / facteur:.3g} {unite}".replace(".", ",")
    return ""


def _nombre(bilan, cle):
    v = bilan.get(cle)
    return v if isinstance(v, (int, float)) and not isinstance(v, bool) else None


# How many of the longest blind stretches are said one by one.
_ANGLES_DITS = 3


def phrases_angles_morts(bilan):
    """Where a photogate watch looked away long enough for a cut to pass
    unseen, from its summary: one French sentence for each of the longest
    stretches (the longest first), the others counted."""
    angles = bilan.get("angles_morts") if isinstance(bilan, dict) else None
    liste = angles.get("plus_longs") if isinstance(angles, dict) else None
    if not isinstance(liste, list):
        return []
    liste = sorted((a for a in liste if isinstance(a, dict) and _nombre(a, "debut") is not None
                    and _nombre(a, "duree") is not None), key=lambda a: -a["duree"])
    phrases = [f"l'enregistreur n'a pas regardé pendant {texte_duree(a['duree'])} à "
               f"{a['debut']:.2f} s : une coupure plus courte a pu échapper".replace(".", ",")
               for a in liste[:_ANGLES_DITS]]
    nombre = _nombre(angles, "nombre")
    autres = (nombre if nombre is not None else len(liste)) - len(phrases)
    if phrases and autres > 0:
        seuil = _nombre(angles, "seuil") or 0
        phrases[-1] += f" (et {autres} autre{'s' if autres > 1 else ''} fois plus de {texte_duree(seuil)})"
    return phrases


def avis(bilan, periode=None):
    """The French sentences that say what went wrong in a run, from its
    summary (a dict) and the period asked (seconds, None for timing)."""
    if not isinstance(bilan, dict):
        return []
    phrases = []
    if bilan.get("fin") == "echec":
        cause = bilan.get("message") or bilan.get("genre") or "cause inconnue"
        phrases.append(f"l'enregistrement a échoué : {cause}")
    if bilan.get("fin") == "inachevee":
        cause = bilan.get("message") or "un front attendu n'est pas venu"
        phrases.append(f"chronométrage inachevé : {cause}")
    sautees = _nombre(bilan, "sautees")
    if sautees:
        phrases.append(f"{sautees} créneau{'x' if sautees > 1 else ''} de mesure sauté{'s' if sautees > 1 else ''} "
                       "(machine occupée ?) : ces instants manquent à la série")
    douteuses = _nombre(bilan, "douteuses")
    if douteuses:
        limite = _nombre(bilan, "limite_douteuse")
        pres = f" à plus de {texte_duree(limite)} près" if limite else ""
        pluriel = "s" if douteuses > 1 else ""
        phrases.append(f"{douteuses} mesure{pluriel} douteuse{pluriel}, datée{pluriel}{pres} (machine occupée ?) : "
                       "à laisser de côté pour une tangente ou une modélisation")
    retard = _nombre(bilan, "retard_maximal")
    if periode and retard is not None and retard > periode:
        phrases.append(f"une mesure en retard de {texte_duree(retard)}, plus d'une période "
                       f"({texte_duree(periode)}) : machine occupée ?")
    perdues = _nombre(bilan, "lignes_perdues")
    if perdues:
        phrases.append(f"{perdues} ligne{'s' if perdues > 1 else ''} non écrite{'s' if perdues > 1 else ''} "
                       "(le lecteur de la sortie ne suivait plus)")
    non_finies = _nombre(bilan, "valeurs_non_finies")
    if non_finies:
        pluriel = non_finies > 1
        phrases.append(f"{non_finies} valeur{'s' if pluriel else ''} hors de ce qu'un réel tient, "
                       f"laissée{'s' if pluriel else ''} vide{'s' if pluriel else ''} : la conversion du capteur "
                       "ou l'échelle déborde")
    # An edge is bounded by the two passes around it: about one pass apart,
    # as asked (resolution_demandee) or as the recorder managed (resolution,
    # its mean gap). Twice that is a stall, not jitter; below a tenth of a
    # millisecond a busy loop's sub-microsecond mean would flag every
    # scheduler tick.
    pire = _nombre(bilan, "incertitude_maximale")
    demandee = _nombre(bilan, "resolution_demandee")
    reference = demandee or _nombre(bilan, "resolution")
    if pire is not None and reference and pire > max(2 * reference, _BORNE_ORDINAIRE):
        quoi = "la résolution demandée" if demandee else "l'écart moyen entre deux passages"
        phrases.append(f"un front daté à {texte_duree(pire)} près seulement, plus du double de {quoi} "
                       f"({texte_duree(reference)}) : machine occupée ?")
    phrases.extend(phrases_angles_morts(bilan))
    return phrases


def avertir(bilan, periode=None, niveau=3):
    """Say each of ``avis`` as a ``MesuresDouteuses`` warning; the list."""
    phrases = avis(bilan, periode)
    for phrase in phrases:
        warnings.warn(phrase, MesuresDouteuses, stacklevel=niveau)
    return phrases
