"""Experiments rather than series: trigger, start and end actions, names,
photogate timing; every option checked before the recorder runs."""

import os
import re
import signal
import threading
from pathlib import Path

import pytest

import travonel
from travonel import acquisition as module_acquisition
from travonel.reglages import Declencheur, schema

# A square wave between 0.1 V and 0.9 V at 5 Hz on ead1; a lamp on line 0
# lighting ead0 (0.1 V dark, 0.7 V lit); line 1 wired back to eb1; a 10 Hz
# square on eb0.
MODELE = """\
ead1 = 0.5 + carre(0.4, 5)
ead0 = 0.1 + 0.6 * ligne(0)
eb1 = ligne(1)
eb0 = 0.5 + carre(0.5, 10)
"""


@pytest.fixture
def labo(dossier, tmp_path):
    """A card with its own copy of the model (outputs kept apart)."""
    chemin = tmp_path / "labo.txt"
    chemin.write_text(MODELE)
    return travonel.Carte(dossier, modele=chemin)


def _apres(delai, signo=signal.SIGINT):
    """Ctrl-C to this process in delai seconds, as a user would press it."""
    minuterie = threading.Timer(delai, os.kill, (os.getpid(), signo))
    minuterie.start()
    return minuterie


@pytest.mark.parametrize(
    "options, attendu",
    [
        ({}, ["-p", "0.01"]),
        ({"declencheur": "ead2:montant:0.5"}, ["-p", "0.01", "-t", "ead2:montant:0.5"]),
        ({"declencheur": ("ead2", "descendant", 1)}, ["-p", "0.01", "-t", "ead2:descendant:1.0"]),
        ({"declencheur": ("eb3", "montant"), "avant": 10, "attente": 2},
         ["-p", "0.01", "-t", "eb3:montant", "--avant", "10", "--attente", "2.0"]),
        ({"declencheur": "eb3:descendant", "attente": "30s"},
         ["-p", "0.01", "-t", "eb3:descendant", "--attente", "30s"]),
        ({"actions": {"sb0": 1, "sad0": 2.5, "sa0": 62}, "fin": ["sb0=0", "sad0 = 0"]},
         ["-p", "0.01", "-a", "sb0=1", "-a", "sad0=2.5", "-a", "sa0=62", "--fin", "sb0=0", "--fin", "sad0=0.0"]),
        ({"actions": ["sb3=1"], "fin": {"sb3": False}}, ["-p", "0.01", "-a", "sb3=1", "--fin", "sb3=0"]),
        ({"noms": {"ead2": "u_C", "eb3": "θ"}}, ["-p", "0.01", "-N", "ead2=u_C", "-N", "eb3=θ"]),
        ({"nombre": 5, "duree": "2s"}, ["-p", "0.01", "-n", "5", "-d", "2s"]),
    ],
)
def test_commande(carte, options, attendu):
    argv = module_acquisition.commande(carte, ["ead2", "eb3"], 0.01, **options)
    assert argv[0] == carte._programme("travonel_acquisition")
    assert argv[1:] == ["-f", "json", *attendu, "ead2", "eb3"]


@pytest.mark.parametrize(
    "options, attendu",
    [
        ({}, ["--chrono"]),
        ({"resolution": "100us", "nombre": 20}, ["--chrono", "--resolution", "100us", "-n", "20"]),
        ({"declencheur": "eb0:montant", "actions": ["sb0=1"], "fin": ["sb0=0"]},
         ["--chrono", "-t", "eb0:montant", "-a", "sb0=1", "--fin", "sb0=0"]),
    ],
)
def test_commande_chrono(carte, options, attendu):
    argv = module_acquisition.commande(carte, ["eb0", "eb1"], None, chrono=True, **options)
    assert argv[1:] == ["-f", "json", *attendu, "eb0", "eb1"]


@pytest.mark.parametrize(
    "options, exception, message",
    [
        ({"declencheur": ("ead2", "montant", "abc")}, ValueError, "n'est pas un nombre"),
        ({"declencheur": ("ead2", "montant", float("nan"))}, ValueError, "un nombre fini"),
        ({"declencheur": 3}, TypeError, "declencheur"),
        ({"avant": 10}, ValueError, "demandent un déclencheur"),
        ({"attente": 5}, ValueError, "demandent un déclencheur"),
        ({"declencheur": "eb3:montant", "avant": -1}, ValueError, "au moins 0"),
        ({"declencheur": "eb3:montant", "avant": 2.0}, TypeError, "un entier"),
        ({"declencheur": "eb3:montant", "avant": 10**7}, ValueError, "au plus 1000000"),
        ({"declencheur": "eb3:montant", "attente": 0}, ValueError, "attente incorrecte"),
        ({"actions": {"sb4": 1}}, ValueError, "sortie inconnue 'sb4'"),
        ({"actions": {"sb0": 2}}, ValueError, "0 ou 1"),
        ({"actions": {"sa0": 256}}, ValueError, "de 0 à 255"),
        ({"actions": {"sa0": 1.5}}, ValueError, "un entier"),
        ({"actions": {"sad0": 10.3}}, ValueError, "de 0 à 10.2 V"),
        ({"actions": {"sad0": -1}}, ValueError, "de 0 à 10.2 V"),
        ({"actions": {"sad0": "x"}}, ValueError, "n'est pas un nombre"),
        ({"actions": {"sad0": None}}, TypeError, "un nombre"),
        ({"actions": "sb0=1"}, TypeError, "le texte seul"),
        ({"actions": ["sb0:1"]}, ValueError, "SORTIE=VALEUR"),
        ({"fin": ["sb0=1=2"]}, ValueError, "SORTIE=VALEUR"),
        ({"fin": {0: 1}}, TypeError, "comme un texte"),
        ({"noms": {"ead1": "x"}}, ValueError, "n'est pas parmi les entrées"),
        ({"noms": {"ead2": ""}}, ValueError, "nom vide"),
        ({"noms": {"ead2": "a,b"}}, ValueError, "gênerait le CSV"),
        ({"noms": {"ead2": "a\nb"}}, ValueError, "caractère de contrôle"),
        ({"noms": {"ead2": "é" * 101}}, ValueError, "trop long"),
        ({"noms": {"ead2": 3}}, TypeError, "un texte"),
        ({"noms": ["ead2=u_C"]}, TypeError, "un dictionnaire"),
        ({"duree": 0}, ValueError, "durée incorrecte"),
        ({"nombre": 0}, ValueError, "au moins 1"),
        ({"nombre": True}, TypeError, "un entier"),
        ({"resolution": "1ms"}, ValueError, "chronométrage"),
        ({"periode": None}, ValueError, "période manquante"),
        ({"chrono": True}, ValueError, "seules les entrées logiques"),
    ],
)
def test_options_refusees_avant_execution(faux, options, exception, message):
    dossier = faux("travonel")
    # A recorder that would leave a trace if it ever ran.
    faux("travonel_acquisition", script=f'touch "{dossier}/lance"')
    carte = travonel.Carte(dossier)
    arguments = {"periode": 0.01, **options}
    with pytest.raises(exception) as info:
        carte.acquerir(["ead2", "eb3"], **arguments)
    assert message in str(info.value)
    with pytest.raises(exception):
        carte.flux(["ead2", "eb3"], **arguments)
    assert not (dossier / "lance").exists()


# A trigger's text as the recorder reads it: the same cases, accepted or
# refused in its words, that its C++ tests run.
TABLE_DECLENCHEURS = Path(__file__).resolve().parents[2] / "tests" / "declencheurs.tsv"


def _declencheurs():
    for n, ligne in enumerate(TABLE_DECLENCHEURS.read_text(encoding="utf-8").splitlines(), 1):
        if ligne and not ligne.startswith("#"):
            # \xNN and \\ stand for those bytes.
            octets = re.sub(rb"\\(x[0-9A-Fa-f]{2}|\\)",
                            lambda m: bytes([int(m.group(1)[1:], 16)]) if len(m.group(1)) == 3 else b"\\",
                            ligne.encode("utf-8"))
            yield pytest.param(octets.decode("utf-8").split("\t"), id=f"declencheurs.tsv:{n}")


@pytest.mark.parametrize("champs", _declencheurs())
def test_declencheur_lu_comme_par_l_enregistreur(champs):
    texte, attendu, *suite = champs
    if attendu == "refus":
        with pytest.raises(ValueError) as info:
            Declencheur.lire(texte, schema())
        assert str(info.value) == f"declencheur : {suite[0]}"
        return
    d = Declencheur.lire(texte, schema())
    assert (d.entree, d.sens, d.seuil) == (suite[0], suite[1], None if suite[2] == "-" else float(suite[2]))
    # What the package passes on is read back the same.
    assert Declencheur.lire(d.texte(), schema()) == d


@pytest.mark.parametrize("entrees, options, message", [
    (["eb0", "ead1"], {}, "seules les entrées logiques"),
    (["eb0", "eb0"], {}, "surveillée deux fois"),
    (["eb16"], {}, "seules les entrées logiques"),
    (["eb0"], {"resolution": -1}, "résolution incorrecte"),
    (["eb0"], {"nombre": -3}, "au moins 1"),
])
def test_chrono_refuse_avant_execution(faux, entrees, options, message):
    dossier = faux("travonel")
    faux("travonel_acquisition", script=f'touch "{dossier}/lance"')
    with pytest.raises(ValueError) as info:
        travonel.Carte(dossier).chrono(entrees, **options)
    assert message in str(info.value)
    assert not (dossier / "lance").exists()


def test_declencheur_avant_actions_fin_noms(labo):
    serie = labo.acquerir(["ead1", "ead0", "eb1"], 0.01, nombre=5, declencheur=("ead1", "montant", 0.5), avant=10,
                          actions={"sb0": 1, "sb1": 1}, fin=["sb0=0", "sb1=0"], noms={"ead1": "u_C"})
    assert list(serie.colonnes) == ["u_C", "ead0", "eb1"] and serie.unites["u_C"] == "V"
    temps, u = [float(t) for t in serie.temps], [float(v) for v in serie["u_C"]]
    zero = temps.index(0.0)
    assert 1 <= zero <= 10 and len(serie) == zero + 5
    # Before time zero, below the threshold; at time zero, at or above it.
    # Ten scans span the square's low half (100 ms), unless a stall of the
    # machine skipped slots: the oldest then reach back into the high half.
    sautees = serie.meta["bilan_programme"]["sautees"]
    bas = [v for t, v in zip(temps[:zero], u[:zero]) if sautees == 0 or t > -0.09]
    # (a stall just before the trigger may leave no earlier scan to judge)
    assert all(t < 0 for t in temps[:zero]) and (bas or sautees) and all(v < 0.5 for v in bas) and u[zero] >= 0.5
    assert list(serie["eb1"])[-1] == 1 and float(serie["ead0"][-1]) == pytest.approx(0.7)
    assert serie.meta["declencheur"] == {"entree": "ead1", "sens": "montant", "seuil": 0.5, "avant": 10}
    assert [(a["sortie"], a["valeur"]) for a in serie.meta["actions"]] == [("sb0", 1), ("sb1", 1)]
    assert [(a["sortie"], a["valeur"]) for a in serie.meta["fin"]] == [("sb0", 0), ("sb1", 0)]
    assert serie.meta["modele"] == str(labo.modele) and serie.meta["carte"] == "simulee"
    # The end actions ran: the lamp is off and line 1 low again.
    assert labo.ead(0) == pytest.approx(0.1) and labo.eb(1) == 0


def test_ctrl_c_remet_les_sorties_et_garde_les_mesures(labo):
    minuterie = _apres(0.4)
    try:
        serie = labo.acquerir(["ead0", "eb1"], 0.01, actions=["sb0=1", "sb1=1"], fin={"sb0": 0, "sb1": 0})
    finally:
        minuterie.cancel()
    bilan = serie.meta["bilan_programme"]
    assert len(serie) >= 5 and bilan["fin"] == "arretee" and bilan["mesures"] == len(serie)
    # The recorder confirms its end actions: nothing was left to do after it.
    assert [a["sortie"] for a in bilan["actions_fin"]] == ["sb0", "sb1"]
    assert "actions_fin_rattrapees" not in serie.meta
    assert set(serie["eb1"][1:]) == {1}
    assert labo.ead(0) == pytest.approx(0.1) and labo.eb(1) == 0


def test_ctrl_c_avant_le_declenchement(carte):
    # eb3 stays at 1 on this card: it never rises. Ctrl-C while waiting
    # gives an empty series whose summary says nothing fired.
    minuterie = _apres(0.4)
    try:
        serie = carte.acquerir(["ead1", "eb3"], 0.01, declencheur="eb3:montant", noms={"ead1": "u"})
    finally:
        minuterie.cancel()
    assert len(serie) == 0 and list(serie.colonnes) == ["u", "eb3"] and serie.unites == {"u": "V", "eb3": ""}
    assert serie.meta["bilan_programme"]["declencheur"]["declenche"] is False


def test_attente_depassee(carte):
    with pytest.raises(travonel.RienNaDeclenche) as info:
        carte.acquerir(["ead1"], 0.01, nombre=3, declencheur="ead1:montant:2", attente=0.2)
    assert isinstance(info.value, TimeoutError) and isinstance(info.value, travonel.ErreurProgramme)
    premiere = str(info.value).splitlines()[0]
    assert premiere.startswith("rien n'a déclenché en 0,200 s") and info.value.statut == 1


def test_flux_chronometre(labo):
    with labo.flux(["eb0"], None, nombre=4, chrono=True) as flux:
        fronts = list(flux)
    assert [e for _, e, _ in fronts] == ["eb0"] * 4 and flux.meta["chrono"] == ["eb0"]
    assert [s for _, _, s in fronts] in ([1, 0, 1, 0], [0, 1, 0, 1])


def test_flux_avec_declencheur_et_noms(labo):
    with labo.flux(["ead1"], 0.01, nombre=3, declencheur="ead1:descendant:0.5", avant=1,
                   noms={"ead1": "u_C"}) as flux:
        rangees = list(flux)
    assert flux.colonnes == ["u_C"] and flux.meta["declencheur"]["sens"] == "descendant"
    assert [t < 0 for t, _ in rangees] == [True, False, False, False]
    assert [v >= 0.5 for _, (v,) in rangees] == [True, False, False, False]


CHRONO = (b'{"colonnes":[],"periode":null,"date":"2026-12-12T17:03:00.000000+01:00","declencheur":null,'
          b'"actions":[],"fin":[],"chrono":["eb0","eb1"],"carte":"simulee","modele":null,"version":"1.0.0"}\n'
          b'{"temps":0.100000,"entree":"eb0","etat":1}\n{"temps":0.150000,"entree":"eb1","etat":1}\n'
          b'{"temps":0.200000,"entree":"eb0","etat":0}\n{"temps":0.300000,"entree":"eb0","etat":1}\n'
          b'{"temps":0.350000,"entree":"eb1","etat":0}\n')


def test_chronometrage_lu(faux):
    dossier = faux("travonel")
    faux("travonel_acquisition", CHRONO, 0, b"travonel_acquisition : 5 fronts\n")
    fronts = travonel.Carte(dossier).chrono(["eb0", "eb1"])
    assert isinstance(fronts, travonel.Chronometrage) and len(fronts) == 5
    assert fronts.fronts[:2] == [(0.1, "eb0", 1), (0.15, "eb1", 1)]
    assert fronts.entrees == ["eb0", "eb1"] and fronts.meta["chrono"] == ["eb0", "eb1"]
    assert list(fronts.intervalles("eb0", etat=1)) == pytest.approx([0.2])
    assert list(fronts.intervalles("eb0")) == pytest.approx([0.1, 0.1])
    assert list(fronts.intervalles(etat=1)) == pytest.approx([0.05, 0.15])
    assert list(fronts.temps("eb1")) == pytest.approx([0.15, 0.35])
    assert "5 fronts" in fronts.bilan
    with pytest.raises(KeyError):
        fronts.intervalles("eb2")


@pytest.mark.parametrize("ligne", [
    b'{"temps":0.1,"entree":"eb0","etat":2}\n',
    b'{"temps":0.1,"entree":"ead0","etat":1}\n',
    b'{"temps":"0.1","entree":"eb0","etat":1}\n',
    b'{"temps":0.1,"valeurs":[1]}\n',
])
def test_chronometrage_mal_forme(faux, ligne):
    dossier = faux("travonel")
    faux("travonel_acquisition", CHRONO.split(b"\n")[0] + b"\n" + ligne)
    with pytest.raises(travonel.ErreurProgramme) as info:
        travonel.Carte(dossier).chrono(["eb0"])
    assert "ligne 2 illisible" in str(info.value) and "front mal formé" in str(info.value)



def test_chrono_carre_de_10_hz(labo):
    fronts = labo.chrono(["eb0"], nombre=21)
    assert len(fronts) == 21 and {e for _, e, _ in fronts} == {"eb0"} and fronts.meta["chrono"] == ["eb0"]
    etats = [s for _, _, s in fronts]
    assert all(a != b for a, b in zip(etats, etats[1:]))  # edges alternate
    # Each interval is 50 ms within its own uncertainty: the sum of its two
    # edges' bounds (and the microsecond the times are written to). A gap
    # between passes as long as a pulse could hide the pulse whole, which no
    # bound can tell: the watch's worst gap says whether that could happen.
    durees, incertitudes = fronts.intervalles(incertitudes=True)
    assert max(incertitudes) <= 2 * fronts.meta["bilan_programme"]["ecart_maximal"] + 2e-6
    if fronts.meta["bilan_programme"]["ecart_maximal"] < 0.05:
        assert all(abs(d - 0.05) <= u + 2e-6 for d, u in zip(durees, incertitudes)), list(zip(durees, incertitudes))
        assert len(fronts.temps("eb0", etat=1)) in (10, 11)
        durees, incertitudes = fronts.intervalles("eb0", etat=1, incertitudes=True)
        assert all(abs(d - 0.1) <= u + 2e-6 for d, u in zip(durees, incertitudes))


def test_chrono_avec_actions(labo):
    # Line 1 is wired back to eb1. The start action comes before the first
    # pass, so it makes no edge; the end action clears the line again.
    fronts = labo.chrono(["eb0", "eb1"], duree=0.3, actions={"sb1": 1}, fin=["sb1=0"])
    assert {e for _, e, _ in fronts} == {"eb0"} and len(fronts) >= 4
    assert [(a["sortie"], a["valeur"]) for a in fronts.meta["actions"]] == [("sb1", 1)]
    assert labo.eb(1) == 0
