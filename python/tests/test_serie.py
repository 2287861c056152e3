"""The series as data: metadata, calculated columns, files."""

import json

import pytest

import travonel

ENTETE = {
    "colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V", "connecteur": "Connecteur A, voie 2",
                  "capteur": None}],
    "periode": 0.01, "date": "2026-12-12T17:03:00.123456+01:00",
    "declencheur": {"entree": "ead2", "sens": "montant", "seuil": 0.5, "avant": 10},
    "actions": [{"sortie": "sb0", "valeur": 1, "temps": -0.000004}], "fin": [{"sortie": "sb0", "valeur": 0}],
    "chrono": None, "carte": "simulee", "modele": "/m/charge_rc.txt", "version": "1.0.0",
}


@pytest.mark.parametrize("construire, attendu", [
    (lambda: travonel.Serie.depuis_json([json.dumps(ENTETE), '{"temps":0,"valeurs":[0.5]}']), ENTETE),
    (lambda: travonel.Serie([{"entree": "ead1", "unite": "V"}], [(0.0, (1.0,))], 0.5),
     {"colonnes": [{"entree": "ead1", "unite": "V"}], "periode": 0.5}),
    (lambda: travonel.Serie([{"entree": "ead1"}], [], meta={"nom": "Essai 1"}),
     {"colonnes": [{"entree": "ead1"}], "periode": None, "nom": "Essai 1"}),
])
def test_meta_toujours_un_dictionnaire(construire, attendu):
    serie = construire()
    assert serie.meta == attendu
