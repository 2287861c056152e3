"""A photogate run's CSV export: written by the recorder from the run's JSON
lines (travonel_acquisition --relire), never imitated by the server."""

import io
import json
import subprocess

import pytest

from travonel.labo import processus_travail as travail

BILAN = {"fin": "terminee", "mesures": 3, "fronts": 3}


def _essai(tmp_path, objets):
    chemin = tmp_path / "essai.jsonl"
    chemin.write_text("".join(json.dumps(o) + "\n" for o in objets), encoding="utf-8")
    return chemin


def _exporter(demande):
    brut = io.BytesIO()
    sortie = io.TextIOWrapper(brut, encoding="utf-8", write_through=True)
    travail.exporter(demande, sortie)
    sortie.flush()
    return brut.getvalue().decode("utf-8")


def _demande(dossier, chemin, format_):
    return {"travail": "exporter", "format": format_, "lignes": str(chemin), "ident": "x",
            "fiche": {"nom": "x", "etat": "terminee", "calculees": []},
            "programme": str(dossier / "travonel_acquisition")}


def test_the_recorders_own_csv_of_a_live_watch(dossier, tmp_path):
    # A watch on a model, in JSON as the server keeps it: the export is what
    # the recorder writes from it, in either locale, the standby lines and
    # the summary left out.
    modele = tmp_path / "carre.txt"
    modele.write_text("eb0 = carre(1, 10)\n")
    lignes = tmp_path / "essai.jsonl"
    subprocess.run([str(dossier / "travonel_acquisition"), "--chrono", "-n", "3", "-f", "json", "-o", str(lignes),
                    "eb0"], env={"CARTE_SIMULEE": f"modele:{modele}"}, check=True, capture_output=True)
    fronts = [json.loads(l) for l in lignes.read_text().splitlines() if l.startswith('{"temps"')]
    assert len(fronts) == 3
    for format_, sep, virgule in (("csv", ",", "."), ("csv-fr", ";", ",")):
        texte = _exporter(_demande(dossier, lignes, format_))
        attendu = [f"temps (s){sep}entree{sep}etat{sep}incertitude (s)"]
        for f in fronts:
            micro = round(f["temps"] * 1e6) - round(f["avant"] * 1e6)
            attendu.append(sep.join([f"{f['temps']:.6f}".replace(".", virgule), f["entree"], str(f["etat"]),
                                     f"{micro / 1e6:.6f}".replace(".", virgule)]))
        assert texte.splitlines() == attendu
        assert texte.endswith("\n")


def test_edges_written_by_another_program(dossier, tmp_path):
    # Times as Python writes them (-2e-06, 0.05): read to the microsecond.
    entete = {"colonnes": [{"entree": "eb0", "nom": "eb0", "unite": ""}], "periode": None, "chrono": ["eb0"]}
    chemin = _essai(tmp_path, [{"veille": {"ecoule": 0.1, "entree": "eb0", "valeur": 0}}, entete,
                               {"temps": 0.0, "avant": -0.000002, "entree": "eb0", "etat": 1},
                               {"temps": 0.05, "avant": 0.0468, "entree": "eb0", "etat": 0},
                               {"bilan": BILAN}])
    assert _exporter(_demande(dossier, chemin, "csv-fr")).splitlines() == [
        "temps (s);entree;etat;incertitude (s)", "0,000000;eb0;1;0,000002", "0,050000;eb0;0;0,003200"]


def test_a_run_the_recorder_refuses_is_no_export(dossier, tmp_path):
    # A damaged file: the recorder's reason, and nothing sent (no cut CSV).
    entete = {"colonnes": [{"entree": "eb0", "nom": "eb0", "unite": ""}], "periode": None, "chrono": ["eb0"]}
    chemin = _essai(tmp_path, [entete, {"temps": 0.1, "avant": 0.0, "entree": "eb0", "etat": 1}])
    with chemin.open("a") as f:
        f.write('{"temps": 0.2, "avant": 0.1, "entree": "eb7", "etat": 0}\n')
    brut = io.BytesIO()
    sortie = io.TextIOWrapper(brut, encoding="utf-8", write_through=True)
    with pytest.raises(travail.Refus, match="ligne 3 : front d'une entrée qui n'est pas une colonne"):
        travail.exporter(_demande(dossier, chemin, "csv"), sortie)
    assert brut.getvalue() == b""
    demande = {**_demande(dossier, chemin, "csv"), "programme": str(tmp_path / "absent")}
    with pytest.raises(travail.Refus, match="n'a pas pu être lancé"):
        travail.exporter(demande, sortie)
