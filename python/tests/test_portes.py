"""The photogate timing modes on small, exactly known runs."""

import io
import json
import math

import pytest

from travonel.labo.chronometrage import lire_reglages
from travonel.labo.processus_travail import chronometrer as travail
from travonel.labo.demandes import ErreurDemande
from travonel.portes import exploiter, longueur, passages

G = 9.81


def front(t, entree, etat, borne=1e-6):
    """An edge recorded at t, known to have happened in ]t - borne, t]."""
    return (t, entree, etat, None if borne is None else t - borne)


def chute(bords, entree="eb0", borne=0.0, decalage=0.0):
    """The edges of a body falling from rest at time 0 (g = 9.81) whose
    opaque parts span [debut, fin] (metres fallen when the beam is cut and
    freed); recorded up to `decalage` after the true instant."""
    fronts = []
    for debut, fin in bords:
        for s, etat in ((debut, 1), (fin, 0)):
            vrai = math.sqrt(2 * s / G)
            fronts.append((vrai + decalage, entree, etat, vrai + decalage - borne))
    return fronts


def contient(g, x):
    return g["bornee"] and g["min"] <= x <= g["max"]


# A picket fence: 1 cm bars every 5 cm, the first 20 cm above the gate.
GRILLE = [(0.20 + 0.05 * k, 0.21 + 0.05 * k) for k in range(6)]


def test_une_grille_en_chute_libre_donne_g_exactement_sans_bornes():
    r = exploiter(chute(GRILLE), "porte", ["eb0"], largeur=0.01)
    assert len(r["passages"]) == 6 and len(r["accelerations"]) == 5
    # The mean speed over a bar is the speed at its middle in time: exact.
    for a in r["accelerations"]:
        assert a["acceleration"]["valeur"] == pytest.approx(G, rel=1e-9)
    assert r["acceleration"]["valeur"] == pytest.approx(G, rel=1e-9)
    premier = r["passages"][0]
    assert premier["vitesse"]["valeur"] == pytest.approx(0.01 / (math.sqrt(0.42 / G) - math.sqrt(0.4 / G)))
    assert r["remarques"] == []


def test_g_est_dans_son_intervalle_quand_les_fronts_sont_bornes():
    # Each edge recorded 1 µs after it happened, known within 3 µs.
    r = exploiter(chute(GRILLE, borne=3e-6, decalage=1e-6), "porte", ["eb0"], largeur=0.01)
    g = r["acceleration"]
    assert contient(g, G)
    assert g["max"] - g["min"] < 0.05 * G
    for p in r["passages"]:
        vrai = 0.01 / (p["fin"]["valeur"] - p["debut"]["valeur"])
        assert contient(p["vitesse"], vrai)
        # A duration's interval is as wide as its two edges' bounds together.
        assert p["duree"]["max"] - p["duree"]["min"] == pytest.approx(6e-6)
    for a in r["accelerations"]:
        assert contient(a["acceleration"], G)


def test_deux_portes_temps_vitesse_moyenne_et_g():
    fronts = chute([(0.196, 0.206)], "eb0", borne=2e-6) + chute([(0.993, 1.003)], "eb1", borne=2e-6)
    fronts.sort()
    r = exploiter(fronts, "deux_portes", ["eb0", "eb1"], largeur=0.01, distance=0.797)
    (trajet,) = r["trajets"]
    duree = math.sqrt(2 * 0.993 / G) - math.sqrt(2 * 0.196 / G)
    assert trajet["duree"]["valeur"] == pytest.approx(duree)
    assert trajet["duree"]["min"] == pytest.approx(duree - 2e-6) and trajet["duree"]["max"] == pytest.approx(duree + 2e-6)
    assert contient(trajet["vitesse_moyenne"], 0.797 / duree)
    assert contient(r["acceleration"], G) and r["acceleration"]["valeur"] == pytest.approx(G, rel=1e-3)


def test_deux_portes_dans_le_mauvais_ordre_le_disent():
    fronts = sorted(chute([(0.2, 0.21)], "eb1") + chute([(0.8, 0.81)], "eb0"))
    r = exploiter(fronts, "deux_portes", ["eb0", "eb1"], distance=0.6)
    assert r["trajets"] == [] and r["acceleration"] is None
    assert any("inversé" in m for m in r["remarques"])
    # Named the other way round, the same run is a trip.
    assert len(exploiter(fronts, "deux_portes", ["eb1", "eb0"], distance=0.6)["trajets"]) == 1


def test_deux_portes_plusieurs_allers():
    # A cart passing A then B twice: each cut of A goes with the next of B.
    fronts = [front(t, e, v) for t, e, v in [(1.0, "eb0", 1), (1.1, "eb0", 0), (1.5, "eb1", 1), (1.6, "eb1", 0),
                                              (3.0, "eb0", 1), (3.1, "eb0", 0), (3.4, "eb1", 1), (3.5, "eb1", 0)]]
    r = exploiter(fronts, "deux_portes", ["eb0", "eb1"], distance=0.5)
    assert [t["duree"]["valeur"] for t in r["trajets"]] == pytest.approx([0.5, 0.4])
    assert [t["vitesse_moyenne"]["valeur"] for t in r["trajets"]] == pytest.approx([1.0, 1.25])
    assert r["acceleration"] is None


def test_pendule_periode_entre_une_coupure_et_la_deuxieme_suivante():
    # Cuts every second (twice a period of 2 s), each 20 ms long, the gate
    # slightly off-centre so that half-periods differ: 0.9 s then 1.1 s.
    coupures = [0.5, 1.4, 2.5, 3.4, 4.5, 5.4, 6.5]
    fronts = []
    for t in coupures:
        fronts += [front(t, "eb0", 1, 2e-6), front(t + 0.02, "eb0", 0, 2e-6)]
    r = exploiter(fronts, "pendule", ["eb0"])
    assert [p["periode"]["valeur"] for p in r["periodes"]] == pytest.approx([2.0] * 5)
    assert r["periodes_entieres"] == 3
    moyenne = r["periode"]
    assert moyenne["valeur"] == pytest.approx(2.0)
    # (t6 - t0) / 3 known within (b0 + b6) / 3.
    assert moyenne["max"] - moyenne["min"] == pytest.approx(4e-6 / 3)
    assert r["passages"] == []
    avec_largeur = exploiter(fronts, "pendule", ["eb0"], largeur=0.02)
    assert [p["vitesse"]["valeur"] for p in avec_largeur["passages"]] == pytest.approx([1.0] * 7)


@pytest.mark.parametrize("fronts, passages_complets, remarque", [
    # The run ended while the beam was cut.
    ([front(1.0, "eb0", 1), front(1.01, "eb0", 0), front(2.0, "eb0", 1)], 1, "pas fini"),
    # One edge only, either way.
    ([front(2.0, "eb0", 1)], 0, "pas fini"),
    ([front(2.0, "eb0", 0)], 0, "déjà coupé au début"),
    # Watched while already cut: the first edge frees the beam.
    ([front(0.5, "eb0", 0), front(1.0, "eb0", 1), front(1.01, "eb0", 0)], 1, "déjà coupé au début"),
    # Nothing on the gate asked for.
    ([front(1.0, "eb1", 1), front(1.01, "eb1", 0)], 0, "aucun passage complet"),
])
def test_passages_incomplets_ecartes_et_dits(fronts, passages_complets, remarque):
    r = exploiter(fronts, "porte", ["eb0"], largeur=0.01)
    assert len(r["passages"]) == passages_complets
    assert any(remarque in m for m in r["remarques"]), r["remarques"]
    assert r["acceleration"] is None


def test_pendule_avec_un_dernier_passage_inacheve_garde_sa_coupure():
    fronts = [front(0.0, "eb0", 1), front(0.02, "eb0", 0), front(1.0, "eb0", 1), front(1.02, "eb0", 0),
              front(2.0, "eb0", 1)]
    r = exploiter(fronts, "pendule", ["eb0"])
    assert r["periode"]["valeur"] == pytest.approx(2.0)
    assert exploiter(fronts[:3], "pendule", ["eb0"])["periode"] is None


def test_bornes_inconnues_ou_non_bornees():
    # A run recorded before the edges had bounds: values, no interval.
    sans = exploiter([front(1.0, "eb0", 1, None), front(1.01, "eb0", 0, None)], "porte", ["eb0"], largeur=0.01)
    v = sans["passages"][0]["vitesse"]
    assert v["valeur"] == pytest.approx(1.0) and not v["bornee"] and v["min"] is None
    # A stall as long as the passage: its duration may be zero, its speed unbounded.
    cale = exploiter([front(1.0, "eb0", 1), front(1.01, "eb0", 0, 0.02)], "porte", ["eb0"], largeur=0.01)
    v = cale["passages"][0]["vitesse"]
    assert not v["bornee"] and v["max"] is None and v["valeur"] == pytest.approx(1.0)


def test_portes_coupees_a_l_etat_zero():
    # A gate whose output falls to 0 while the beam is cut.
    fronts = [front(1.0, "eb0", 0), front(1.02, "eb0", 1)]
    r = exploiter(fronts, "porte", ["eb0"], largeur=0.01, coupe=0)
    assert r["passages"][0]["vitesse"]["valeur"] == pytest.approx(0.5)
    assert passages(fronts, "eb0", coupe=1)[0][0]["fin"] is None


@pytest.mark.parametrize("texte, metres", [
    ("1 cm", 0.01), ("0,5 cm", 0.005), ("10mm", 0.01), ("1.2 m", 1.2), (" 50 cm ", 0.5), ("2e1 mm", 0.02),
    ("", None), (None, None),
])
def test_longueur_lue(texte, metres):
    assert longueur(texte) == pytest.approx(metres) if metres else longueur(texte) is None


@pytest.mark.parametrize("texte, message", [
    ("1", "sans unité"), ("1 km", "inconnue"), ("-1 cm", "n'est pas une longueur"), ("0 cm", "positive"),
    ("un cm", "n'est pas une longueur"), ("1 cm 2", "n'est pas une longueur"),
])
def test_longueur_refusee(texte, message):
    with pytest.raises(ValueError, match=message):
        longueur(texte)


@pytest.mark.parametrize("mode, entrees, message", [
    ("chute", ["eb0"], "mode inconnu"),
    ("deux_portes", ["eb0"], "deux portes"),
    ("deux_portes", ["eb0", "eb0"], "deux portes"),
    ("pendule", ["eb0", "eb1"], "une seule porte"),
    ("porte", [], "une porte au moins"),
])
def test_modes_mal_demandes(mode, entrees, message):
    with pytest.raises(ValueError, match=message):
        exploiter([], mode, entrees)


# ---------------------------------------------------------------- the server's side

def _essai(tmp_path, entete, objets):
    chemin = tmp_path / "essai.jsonl"
    chemin.write_text("".join(json.dumps(o) + "\n" for o in [entete, *objets]))
    return str(chemin)


CHUTE = [{"temps": t, "avant": t - 1e-6, "entree": e, "etat": v}
         for t, e, v in [(0.0, "eb0", 1), (0.005034, "eb0", 0), (0.25, "eb1", 1), (0.252259, "eb1", 0)]]
ENTETE_CHRONO = {"colonnes": [{"entree": "eb0"}, {"entree": "eb1"}], "periode": None, "chrono": ["eb0", "eb1"]}


class Refus(Exception):
    pass


def _travail(chemin, **requete):
    sortie = io.StringIO()
    travail({"lignes": chemin, "reglages": lire_reglages(requete)}, sortie, Refus)
    return json.loads(sortie.getvalue())


def test_le_travail_lit_les_fronts_de_l_essai(tmp_path):
    chemin = _essai(tmp_path, ENTETE_CHRONO, CHUTE)
    # Without gates named, the run's first two in order.
    r = _travail(chemin, mode="deux_portes", largeur="1 cm", distance="25 cm")
    assert r["entrees"] == ["eb0", "eb1"] and r["surveillees"] == ["eb0", "eb1"] and r["fronts"] == 4
    assert 9.80 < r["acceleration"]["valeur"] < 9.83 and contient(r["acceleration"], r["acceleration"]["valeur"])
    assert r["trajets"][0]["vitesse_moyenne"]["valeur"] == pytest.approx(1.0)
    assert _travail(chemin, mode="porte", entrees="eb1", largeur="10 mm")["passages"][0]["entree"] == "eb1"


# A fall whose second gate was cut while the recorder looked away: its
# summary, as the recorder writes it, says where and that it ended short.
BILAN_AVEUGLE = {"fin": "inachevee", "genre": None, "fronts": 2,
                 "message": "aucun front en 10,000 s après le dernier : arrêt après 2 fronts sur 4",
                 "angles_morts": {"seuil": 0.001, "nombre": 5, "cumul": 0.101,
                                  "plus_longs": [{"debut": 0.01, "duree": 0.002}, {"debut": 0.2, "duree": 0.0952},
                                                 {"debut": 0.5, "duree": 0.0011}, {"debut": 0.8, "duree": 0.0015}]},
                 "priorite": {"politique": "ordinaire", "niveau": 0}}


@pytest.mark.parametrize("bilan, dit, pas_dit", [
    # The recorder looked away: the cut may have escaped, never « jamais coupée ».
    (BILAN_AVEUGLE, ["la porte eb1 n'a pas été vue coupée",
                     "chronométrage inachevé : aucun front en 10,000 s après le dernier",
                     "l'enregistreur n'a pas regardé pendant 95,2 ms à 0,20 s : une coupure plus courte a pu échapper",
                     "l'enregistreur n'a pas regardé pendant 2 ms à 0,01 s : une coupure plus courte a pu échapper\n",
                     # Three said, the longest; the others counted.
                     "pendant 1,5 ms à 0,80 s : une coupure plus courte a pu échapper (et 2 autres fois plus de 1 ms)"],
                    ["jamais", "1,1 ms"]),
    # It never did: the gate was not cut for a millisecond or more.
    ({**BILAN_AVEUGLE, "angles_morts": {"seuil": 0.001, "nombre": 0, "cumul": 0, "plus_longs": []}},
     ["la porte eb1 n'a pas été vue coupée ; l'enregistreur l'a regardée sans interruption de plus de 1 ms"],
     ["jamais", "n'a pas regardé"]),
    # No summary (an older run, edges alone): what the edges show.
    (None, ["la porte eb1 n'a jamais été coupée"], ["n'a pas regardé"]),
])
def test_une_porte_sans_coupure_dite_selon_le_bilan(tmp_path, bilan, dit, pas_dit):
    chemin = _essai(tmp_path, ENTETE_CHRONO, CHUTE[:2] + ([{"bilan": bilan}] if bilan else []))
    r = _travail(chemin, mode="deux_portes", largeur="1 cm")
    assert r["trajets"] == []
    texte = "\n".join(r["remarques"])
    for phrase in dit:
        assert phrase in texte, texte
    for phrase in pas_dit:
        assert phrase not in texte, texte
    # The longest stretch said first.
    if bilan is BILAN_AVEUGLE:
        assert texte.index("95,2 ms") < texte.index("2 ms à 0,01 s")


@pytest.mark.parametrize("entete, requete, message", [
    ({"colonnes": [{"entree": "ead0"}], "periode": 0.01, "chrono": None}, {}, "pas un chronométrage"),
    (ENTETE_CHRONO, {"entrees": "eb3"}, "n'était pas surveillée"),
    (ENTETE_CHRONO, {"largeur": "1"}, "sans unité"),
    (ENTETE_CHRONO, {"mode": "deux_portes", "entrees": "eb1,eb1"}, "deux portes différentes"),
])
def test_le_travail_refuse_en_francais(tmp_path, entete, requete, message):
    chemin = _essai(tmp_path, entete, [] if not entete["chrono"] else CHUTE)
    with pytest.raises(Refus, match=message):
        _travail(chemin, **requete)


@pytest.mark.parametrize("requete, message", [
    ({"mode": "chute"}, "mode inconnu"),
    ({"entrees": "ead0"}, "entrées logiques"),
    ({"coupe": "2"}, "coupe"),
    ({"largeur": "1" * 41}, "40 caractères"),
    ({"formule": "x"}, "champ inconnu"),
])
def test_les_reglages_de_la_page_sont_verifies(requete, message):
    with pytest.raises(ErreurDemande, match=message):
        lire_reglages(requete)


def test_fronts_avant_le_declenchement_demandes_au_programme(dossier):
    import travonel
    from travonel.acquisition import commande

    argv = commande(travonel.Carte(dossier), ["eb0", "eb1"], None, chrono=True, declencheur=("eb1", "montant"), avant=2,
                    nombre=2)
    assert "--chrono" in argv and argv[argv.index("--avant") + 1] == "2"
