"""Series through travonel_acquisition (JSON Lines) and the simulated card's
model mode, against the build's simulated programs."""

import csv
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import travonel
from travonel import acquisition as module_acquisition
from travonel import serie as module_serie
from travonel.serie import convertir

import matplotlib  # noqa: E402  (required: CI installs python3-matplotlib)

matplotlib.use("Agg")

DEPOT = Path(__file__).resolve().parent.parent.parent


def _disparu(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def test_deux_entrees_cinquante_mesures(carte):
    serie = carte.acquerir(["ead1", "eb3"], periode=0.01, nombre=50)
    assert len(serie) == 50 and len(serie.temps) == 50
    assert list(serie.entrees.values()) == ["ead1", "eb3"]
    (nom_a, tension), (nom_b, etat) = serie.colonnes.items()
    assert (nom_a, nom_b) == ("ead1", "eb3")  # named by the input word
    assert [c["connecteur"] for c in serie.meta["colonnes"]] == [carte.nea(1), carte.neb(3)]
    assert serie.unites == {nom_a: "V", nom_b: ""}
    assert [float(v) for v in tension] == [0.512] * 50
    assert [int(v) for v in etat] == [1] * 50
    assert all(isinstance(v.item(), int) for v in etat)
    temps = [float(t) for t in serie.temps]
    assert temps[0] >= 0 and all(a < b for a, b in zip(temps, temps[1:]))
    assert serie.periode == pytest.approx(0.01)
    assert serie["ead1"] is tension
    assert "50 mesures" in serie.bilan  # the program's summary on standard error


def test_echelle_et_capteurs(dossier):
    carte = travonel.Carte(dossier, capteurs=True, env={"CARTE_SIMULEE": "30D=02,30C=00,314=08"})
    serie = carte.acquerir(["ead1", "ea1"], 0.01, nombre=3, echelles={"ead1": (100, -50, "°C")})
    (nom, valeurs), (_, brut) = serie.colonnes.items()
    assert nom == carte.nead(1)  # the sensor's name, as travonel_ident gives it
    assert serie.unites[nom] == "°C"
    assert list(valeurs) == pytest.approx([0.512 * 100 - 50] * 3)
    assert list(brut) == [512] * 3
    sans = travonel.Carte(dossier, env={"CARTE_SIMULEE": "314=08"}).acquerir("ead1", 0.01, nombre=1)
    assert list(sans.colonnes) == ["ead1"]
    # A code the card does not recognise: the input word, not "5 voie1".
    inconnu = travonel.Carte(dossier, capteurs=True, env={"CARTE_SIMULEE": "314=05"}).acquerir("ead1", 0.01, nombre=1)
    assert list(inconnu.colonnes) == ["ead1"]


def test_duree(carte):
    serie = carte.acquerir(["ea1"], periode=0.02, duree=0.2)
    assert 5 <= len(serie) <= 11  # 0.2 s, not 0.2 ms nor endless
    assert list(serie["ea1"]) == [512] * len(serie)


def test_tracer_enregistrer(carte, tmp_path):
    serie = carte.acquerir(["ead1", "ead2", "eb3"], periode=0.01, nombre=20)
    figure = serie.tracer()
    assert isinstance(figure, matplotlib.figure.Figure)
    volts, logique = figure.axes
    assert [t.get_text() for t in volts.get_legend().get_texts()] == ["ead1", "ead2"]
    assert volts.get_ylabel() == "valeur (V)"
    assert [t.get_text() for t in logique.get_legend().get_texts()] == ["eb3"]
    assert logique.get_xlabel() == "temps (s)"
    assert [list(l.get_ydata()) for l in volts.get_lines()] == [[0.512] * 20] * 2
    figure.savefig(tmp_path / "serie.png")
    assert (tmp_path / "serie.png").read_bytes().startswith(b"\x89PNG")

    chemin = serie.enregistrer(tmp_path / "serie.csv")
    with open(chemin, newline="", encoding="utf-8") as f:
        lignes = list(csv.reader(f))
    # Each row's bound as the recorder's CSV has it, after the values.
    assert lignes[0] == ["temps (s)", "ead1 (V)", "ead2 (V)", "eb3", "avant (s)", "douteuse"]
    assert len(lignes) == 21 and lignes[1][1:4] == ["0.512", "0.512", "1"]
    assert float(lignes[-1][0]) == pytest.approx(float(serie.temps[-1]), abs=1e-6)
    assert [float(l[4]) for l in lignes[1:]] == pytest.approx(list(serie.avant), abs=1e-7)
    assert [l[5] == "1" for l in lignes[1:]] == list(serie.douteuses)
    serie.enregistrer(tmp_path / "virgule.csv", virgule=True)
    texte = (tmp_path / "virgule.csv").read_text(encoding="utf-8").splitlines()
    assert texte[1].split(";")[1:4] == ["0,512", "0,512", "1"]


def test_vers_pandas(carte):
    pandas = pytest.importorskip("pandas")
    tableau = carte.acquerir(["ead1", "eb3"], 0.01, nombre=5).vers_pandas()
    assert isinstance(tableau, pandas.DataFrame)
    assert list(tableau.columns) == ["ead1", "eb3"] and len(tableau) == 5


def test_flux_ferme_apres_cinq_lignes(carte):
    flux = carte.flux(["ead1", "eb3"], periode=0.01)  # open-ended
    lignes = [next(flux) for _ in range(5)]
    assert [v for _, v in lignes] == [(0.512, 1)] * 5
    assert flux.colonnes == ["ead1", "eb3"]
    pid = flux._proc.pid
    flux.close()
    assert flux.statut == 0  # stopped by SIGINT, as Ctrl-C would: a clean end
    assert _disparu(pid)
    assert list(flux) == []


def test_flux_interrompu_dans_un_bloc_with(carte):
    with pytest.raises(KeyboardInterrupt):
        with carte.flux("ead1", 0.01) as flux:
            for i, _ in enumerate(flux):
                if i == 2:
                    raise KeyboardInterrupt
    assert flux.statut == 0 and _disparu(flux._proc.pid)


def test_flux_arrete_par_ctrl_c_sans_with(carte, monkeypatch):
    # Ctrl-C while waiting for a row stops the program at once, without close().
    monkeypatch.setattr(module_acquisition, "convertir", ctrl_c_a_la_ligne(3))
    flux = carte.flux("ead1", 0.01)
    with pytest.raises(KeyboardInterrupt):
        for _ in flux:
            pass
    assert flux.statut == 0 and _disparu(flux._proc.pid)


def test_flux_fini_de_lui_meme(carte):
    with carte.flux("eb3", 0.01, nombre=3) as flux:
        assert [v for _, v in flux] == [(1,)] * 3
    assert flux.statut == 0


def ctrl_c_a_la_ligne(n, vues=None):
    """A convertir that sends this process SIGINT while reading row n."""
    vues = [] if vues is None else vues

    def convertir_puis_ctrl_c(colonnes, ligne):
        vues.append(ligne)
        if len(vues) == n:
            os.kill(os.getpid(), signal.SIGINT)
        return convertir(colonnes, ligne)

    return convertir_puis_ctrl_c


def test_acquisition_sans_fin_arretee_par_ctrl_c(carte, monkeypatch):
    # Ctrl-C ends an open-ended series: every row measured is kept, also the
    # one being read when the signal came.
    vues = []
    monkeypatch.setattr(module_acquisition, "convertir", ctrl_c_a_la_ligne(5, vues))
    serie = carte.acquerir(["ead1"], periode=0.01)
    assert len(serie) >= 5 and list(serie["ead1"]) == [0.512] * len(serie)
    assert [float(t) for t in serie.temps[:5]] == [float(t) for t, _ in vues[:5]]


@pytest.mark.parametrize(
    "kwargs, exception",
    [
        ({"entrees": []}, ValueError),
        ({"entrees": ["-o/tmp/x"]}, ValueError),  # never an option
        ({"entrees": ["ead1", 3]}, ValueError),
        ({"periode": 0}, ValueError),
        ({"periode": float("nan")}, ValueError),
        ({"duree": -1}, ValueError),
        ({"nombre": 2.5}, TypeError),
        ({"echelles": {"ead2": (1, 0)}}, ValueError),
        # Past what a float holds: refused, never an OverflowError.
        ({"actions": {"sad0": 1e308}}, ValueError),
        ({"fin": ["sad0=-1e308"]}, ValueError),
        ({"actions": {"sb0": 10 ** 400}}, ValueError),
        ({"fin": {"sa0": -10 ** 400}}, ValueError),
    ],
)
def test_parametres_refuses_avant_execution(faux, kwargs, exception):
    carte = travonel.Carte(faux("travonel", b""), env={})
    faux("travonel_acquisition", b"")
    arguments = {"entrees": ["ead1"], "periode": 0.01, "nombre": 3, **kwargs}
    with pytest.raises(exception):
        carte.acquerir(**arguments)


def test_echecs_du_programme(dossier):
    with pytest.raises(travonel.ErreurProgramme) as info:
        travonel.Carte(dossier, env={"CARTE_SIMULEE": "refus"}).acquerir(["ead1"], 0.01, nombre=3)
    assert info.value.statut == 1 and info.value.erreurs
    with pytest.raises(travonel.ErreurProgramme) as info:  # shorter than one conversion
        travonel.Carte(dossier).acquerir(["ead1", "ead2"], 1e-6, nombre=3)
    assert info.value.statut == 2 and info.value.erreurs


ENTETE = b'{"colonnes":[{"entree":"ead1","nom":"Connecteur A, voie 1","unite":"V"}],"periode":0.01}\n'


@pytest.mark.parametrize(
    "sortie, statut, attendu",
    [
        (b"", 1, "aucune ligne d'en-t"),
        (b'{"temps":0,"valeurs":[1]}\n', 0, "ligne 1 illisible"),
        (ENTETE + b'{"temps":0.01,"valeurs":[1,2]}\n', 0, "ligne 2 illisible"),
        (ENTETE + b'{"temps":0.01,"valeurs":["1"]}\n', 0, "ligne 2 illisible"),
        (ENTETE + b'{"temps":0.01,"val', 0, "dernière ligne coupée"),
        (ENTETE + b'{"temps":0.01,"valeurs":[1]}\n', 1, "acquisition interrompue"),
    ],
)
def test_sorties_d_une_autre_forme(faux, sortie, statut, attendu):
    dossier = faux("travonel", b"")
    faux("travonel_acquisition", sortie, statut, "travonel_acquisition : erreur d'écriture\n".encode())
    with pytest.raises(travonel.ErreurProgramme) as info:
        travonel.Carte(dossier).acquerir(["ead1"], 0.01, nombre=3)
    assert attendu in str(info.value)
    if statut:
        assert "erreur d'écriture" in str(info.value)


def test_valeur_absente_et_noms_en_double():
    lignes = [
        '{"colonnes":[{"entree":"ead1","nom":"Voltmètre","unite":"V"},'
        '{"entree":"ead2","nom":"Voltmètre","unite":"V"},{"entree":"ea3","nom":"","unite":""}],"periode":0.5}',
        '{"temps":0.000010,"valeurs":[0.5,null,3]}',
        '{"temps":0.500012,"valeurs":[1,0.25,4]}',
    ]
    serie = travonel.Serie.depuis_json(lignes)
    assert list(serie.colonnes) == ["Voltmètre", "Voltmètre [ead2]", "ea3"]
    assert list(serie["ead1"]) == [0.5, 1.0]
    assert str(serie["ead2"][0]) == "nan" and serie["ead2"][1] == 0.25
    assert list(serie["ea3"]) == [3, 4] and serie.periode == 0.5


def test_modele_de_carte_simulee(dossier, tmp_path):
    modele = tmp_path / "fixe.txt"
    modele.write_text("# fixed signals\nead1 = 0.25\neb2 = 1\n")
    carte = travonel.Carte(dossier, modele=modele)
    assert carte.ead(1) == 0.25 and carte.eb(2) == 1
    serie = carte.acquerir(["ead1", "eb2"], 0.01, nombre=3)
    assert [list(v) for v in serie.colonnes.values()] == [[0.25] * 3, [1] * 3]


def test_exemple_charge_du_condensateur(dossier, tmp_path):
    png = tmp_path / "charge.png"
    fait = subprocess.run(
        [sys.executable, str(DEPOT / "exemples" / "charge_condensateur.py"), "--dossier", str(dossier),
         "--duree", "1", "--sortie", str(png)],
        capture_output=True, text=True, env={**os.environ, "MPLBACKEND": "Agg"},
    )
    assert fait.returncode == 0, fait.stderr
    assert png.read_bytes().startswith(b"\x89PNG")
    assert str(png) in fait.stdout


def test_sans_numpy_des_listes(monkeypatch, tmp_path):
    monkeypatch.setattr(module_serie, "_numpy", [None])
    serie = travonel.Serie.depuis_json([ENTETE, b'{"temps":0.000004,"valeurs":[0]}\n',
                                        b'{"temps":0.010004,"valeurs":[0.512]}\n'])
    assert serie.temps == [4e-6, 0.010004] and serie.colonnes == {"Connecteur A, voie 1": [0.0, 0.512]}
    assert all(type(v) is float for v in serie["ead1"])  # a whole 0 is still a float volt
    serie.enregistrer(tmp_path / "s.csv")
    assert (tmp_path / "s.csv").read_text(encoding="utf-8") == (
        'temps (s),"Connecteur A, voie 1 (V)"\n0.000004,0\n0.010004,0.512\n'
    )
    assert serie.tracer().axes[0].get_ylabel() == "Connecteur A, voie 1 (V)"
