"""What the teacher accepts from a bench: sizes, counts and shapes.

A bench's account may publish only on its own topics, but what it puts
there is not trusted: one bench must never break the teacher's server or
« Ramasser » for the whole class. The broker cuts messages past
``TAILLE_MESSAGE`` (the configuration ``configurer`` writes says so); the
teacher checks the size again, and the shape of every header and row it
keeps. A run that does not have the shape the recorder gives is set aside,
with the reason in French, instead of being kept for someone to trip on.
"""

import math

__all__ = ["TAILLE_MESSAGE", "TAILLE_PAQUET", "OUVERTS_PAR_POSTE", "INACTIF", "TAILLE_ENVOI",
           "defaut_entete", "defaut_rangees", "largeur", "texte"]

# A message's payload. The bench sends at most 1,000 rows a message and
# splits anything past ``TAILLE_ENVOI``: a legitimate message stays far below.
TAILLE_MESSAGE = 4 * 1024 * 1024
# The whole MQTT packet (payload, topic, header): past it the broker
# disconnects the client before reading the packet into its memory.
TAILLE_PAQUET = TAILLE_MESSAGE + 4096
TAILLE_ENVOI = 1024 * 1024
# Runs of one bench taking rows at once. A bench measures one run at a
# time; a few more come while it catches up after an outage.
OUVERTS_PAR_POSTE = 16
# A run silent this long may be let go when its bench opens too many.
INACTIF = 60.0
COLONNES_MAX = 256
TEXTE_MAX = 200


def texte(v, longueur=2000):
    """A text field from a bench: a string, cut to ``longueur``; anything else is no text."""
    return v[:longueur] if isinstance(v, str) else ""


def _nombre(v):
    if isinstance(v, bool):
        return False
    if isinstance(v, int):
        # JSON integers have no bound; a reading or a time has one.
        return -2 ** 63 <= v < 2 ** 63
    return isinstance(v, float) and math.isfinite(v)


def _texte_court(v):
    return isinstance(v, str) and 0 < len(v) <= TEXTE_MAX


def defaut_entete(entete):
    """None for a header as the recorder writes it; otherwise why not, in French."""
    if not isinstance(entete, dict):
        return "en-tête absent ou illisible"
    colonnes = entete.get("colonnes")
    if not isinstance(colonnes, list) or not colonnes:
        return "en-tête sans liste de colonnes"
    if len(colonnes) > COLONNES_MAX:
        return f"en-tête de {len(colonnes)} colonnes (au plus {COLONNES_MAX})"
    for i, c in enumerate(colonnes, 1):
        if not isinstance(c, dict):
            return f"colonne {i} donnée sans sa description (« {_apercu(c)} »)"
        if not _texte_court(c.get("entree")):
            return f"colonne {i} sans nom d'entrée"
        for cle in ("nom", "unite"):
            if c.get(cle) is not None and not isinstance(c.get(cle), str):
                return f"colonne {i} : « {cle} » n'est pas un texte"
    periode = entete.get("periode")
    if periode is not None and not (_nombre(periode) and periode > 0):
        return "période illisible dans l'en-tête"
    return None


def largeur(entete):
    """Values a scan row holds: its time, then one per column."""
    return 1 + len(entete["colonnes"])


def defaut_rangees(rangees, genre, entete, premiere=0):
    """None when every row of ``rangees`` has the shape the recorder gives
    (``genre``: "mesures" or "fronts"); otherwise the first fault, in
    French, with the row's number in the run (from 1)."""
    if genre == "mesures" and entete.get("chrono"):
        return "mesures dans un essai de chronométrage"
    if genre == "fronts" and not entete.get("chrono"):
        return "fronts dans un essai qui n'est pas un chronométrage"
    n = largeur(entete)
    for k, r in enumerate(rangees):
        defaut = _defaut_rangee(r, genre, n)
        if defaut:
            return f"ligne {premiere + k + 1} : {defaut}"
    return None


def _defaut_rangee(r, genre, n):
    if not isinstance(r, list):
        return "ce n'est pas une ligne de valeurs"
    if not r or r[0] is None:
        return "temps absent"
    if not _nombre(r[0]):
        return f"temps illisible (« {_apercu(r[0])} »)"
    if genre == "fronts":
        if len(r) not in (3, 4):
            return f"{len(r)} champs au lieu de 3 ou 4 pour un front"
        if not _texte_court(r[1]) or not isinstance(r[2], int) or isinstance(r[2], bool):
            return "front sans entrée ni état"
        if len(r) == 4 and r[3] is not None and not _nombre(r[3]):
            return f"borne du front illisible (« {_apercu(r[3])} »)"
        return None
    if len(r) != n:
        return f"{len(r) - 1} valeurs pour {n - 1} colonnes"
    for v in r[1:]:
        if v is not None and not _nombre(v):
            return f"valeur qui n'est pas un nombre (« {_apercu(v)} »)"
    return None


def _apercu(v):
    if isinstance(v, str):
        t = v
    elif isinstance(v, (list, dict)):
        t = "une liste" if isinstance(v, list) else "un objet"
    else:
        t = "rien" if v is None else repr(v)
    return t if len(t) <= 40 else t[:39] + "…"
