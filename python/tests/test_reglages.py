"""The settings of a series: the recorder's --schema, the one object built
from it, and what the server and its page get from it."""

import json
import re
import signal
import subprocess

import pytest

import travonel
from travonel import reglages
from travonel.acquisition import commande


def test_schema_du_paquet_celui_du_programme(dossier):
    """The package's copy is what the recorder answers, byte for byte, and
    every option of its --help is in it once."""
    programme = f"{dossier}/travonel_acquisition"
    octets = reglages.schema_du_programme(programme)
    assert octets == reglages.FICHIER_SCHEMA.read_bytes(), (
        "schema_acquisition.json n'est plus celui du programme : "
        "build/carte_simulee/travonel_acquisition --schema > python/travonel/schema_acquisition.json")
    objet = json.loads(octets.decode("utf-8"))
    aide = subprocess.run([programme, "--help"], capture_output=True, text=True, check=True).stdout
    longues = re.findall(r"^ {2,6}(?:-[A-Za-z], )?--([a-z][a-z-]*)", aide, re.MULTILINE)
    assert sorted(o["longue"] for o in objet["options"]) == sorted(longues)
    cles = [o["cle"] for o in objet["options"]]
    assert len(set(cles)) == len(cles)
    for o in objet["options"]:
        assert o["groupe"] in ("entrees", "cadence", "declenchement", "actions", "sortie", "programme"), o
        assert o["aide"] and "\n" not in o["aide"], o
        assert (o["argument"] is None) == (o["genre"] == "drapeau"), o
        if o["minimum"] is not None and o["maximum"] is not None:
            assert o["minimum"] <= o["maximum"], o
    # The words of inputs and outputs, as the recorder reads them.
    sch = reglages.schema()
    assert sch.entrees[:8] == [f"ead{i}" for i in range(8)] and sch.entrees[-1] == "eb15"
    assert sch.texte_entrees() == "ead0 à ead7, ea0 à ea7 ou eb0 à eb15"
    assert sorted(sch.sorties) == ["sa0", "sad0", "sb0", "sb1", "sb2", "sb3"]


# What the keywords made before the settings object existed (the command
# lines of the previous builder, kept as they were).
ANCIENNES = [
    (["ead1"], {"periode": 0.01}, ["-p", "0.01"]),
    (["ead1", "eb3"], {"periode": "10ms", "nombre": 5, "duree": 2.5}, ["-p", "10ms", "-n", "5", "-d", "2.5"]),
    (["ead2", "ea0"], {"periode": 0.5, "capteurs": True, "echelles": {"ead2": (100, -50, "°C"), "ea0": (2, 0)},
                       "noms": {"ead2": "θ"}},
     ["-p", "0.5", "-c", "-N", "ead2=θ", "-e", "ead2:100.0:-50.0:°C", "-e", "ea0:2.0:0.0"]),
    (["ead2"], {"periode": 1, "declencheur": ("ead2", "montant", 0.5), "avant": 10, "attente": 30},
     ["-p", "1.0", "-t", "ead2:montant:0.5", "--avant", "10", "--attente", "30.0"]),
    (["eb0", "eb1"], {"periode": None, "chrono": True, "resolution": "100us", "declencheur": "eb1:descendant",
                      "avant": 2, "nombre": 20},
     ["--chrono", "--resolution", "100us", "-n", "20", "-t", "eb1:descendant", "--avant", "2"]),
    (["ead0"], {"periode": 0.1, "actions": {"sb0": True, "sad0": 2.5, "sa0": 62}, "fin": ["sb0=0", "sad0 = 0"]},
     ["-p", "0.1", "-a", "sb0=1", "-a", "sad0=2.5", "-a", "sa0=62", "--fin", "sb0=0", "--fin", "sad0=0.0"]),
    (["ead0", "ead1"], {"periode": 0.02, "duree": "1min", "echelles": {"ead1": (1, 0, "")},
                        "noms": {"ead0": "u_C", "ead1": "u_R"}},
     ["-p", "0.02", "-d", "1min", "-N", "ead0=u_C", "-N", "ead1=u_R", "-e", "ead1:1.0:0.0"]),
]


@pytest.mark.parametrize("entrees, mots, attendus", ANCIENNES)
def test_reglages_font_la_ligne_de_toujours(carte, entrees, mots, attendus):
    r = reglages.Reglages.depuis_mots(carte, entrees, **mots)
    assert r.arguments() == ["-f", "json", *attendus, *entrees]
    assert commande(carte, entrees, **mots)[1:] == r.arguments()
    # Grouped by concern; the trigger in its one form, whatever form came in.
    d = r.declenchement.declencheur
    if d is not None:
        assert reglages.Declencheur.lire(d.objet(), r.schema) == d
        assert reglages.Declencheur.lire(d.texte(), r.schema) == d
    assert r.cadence.chrono == bool(mots.get("chrono"))


def test_le_programme_accepte_chaque_ligne(carte):
    """Each command line of the table is one the recorder takes: a bounded
    run of the simulated card ends with status 0."""
    for entrees, mots, _ in ANCIENNES:
        mots = {**mots, "nombre": 2}
        mots.pop("duree", None)
        mots.pop("attente", None)
        if mots.get("declencheur") and not mots.get("chrono"):
            continue  # the constant simulated input never crosses
        if mots.get("chrono"):
            mots.pop("declencheur")
            mots.pop("avant")
            mots["duree"] = 0.05
        argv = commande(carte, entrees, **mots)
        fini = subprocess.run(argv, capture_output=True, env={**carte.env, "CARTE_SIMULEE": "30D=02,30C=00"},
                              timeout=60)
        assert fini.returncode == 0, (argv, fini.stderr.decode())


def test_refus_du_programme_jusqu_a_la_page(dossier, tmp_path):
    """What the recorder refuses reaches the page whole: its French line, as
    the answer's error; and the page gets the schema as the other API routes
    give their answers (the session cookie, loopback only)."""
    from test_labo_serveur import Serveur, _page

    serveur = Serveur(dossier, tmp_path / "essais", _page(tmp_path / "page"), "--modele", "charge_rc")
    try:
        statut, schema = serveur.api("GET", "/api/schema")
        assert statut == 200 and schema == reglages.schema().objet
        sans_session = serveur.cookie
        serveur.cookie = None
        try:
            assert serveur.api("GET", "/api/schema")[0] in (401, 403)
        finally:
            serveur.cookie = sans_session
        corps = {"entrees": [{"entree": "ead2"}, {"entree": "ead3"}], "periode": 0.001, "duree": 0.2}
        statut, reponse = serveur.api("POST", "/api/essais", corps)
        argv = commande(travonel.Carte(dossier), ["ead2", "ead3"], 0.001, duree=0.2)
        fini = subprocess.run(argv, capture_output=True, text=True, env={"CARTE_SIMULEE": "30D=02,30C=00"})
        assert fini.returncode == 2
        ligne = fini.stderr.strip().splitlines()[0].removeprefix("travonel_acquisition : ")
        assert "période trop courte" in ligne
        assert statut == 400 and ligne in reponse["erreur"], reponse
    finally:
        serveur.arreter(signal.SIGKILL)
