"""A run's file read in chunks (what a late client is sent, what a repair
counts) gives the same rows as read whole, wherever the chunks cut."""

import json

import pytest

from travonel.flux_enregistreur import decoder_morceau
from travonel.labo.lecture import compter, morceaux

ENTETE = {"colonnes": [{"entree": "ead2", "nom": "u", "unite": "V"}], "periode": 0.01}


@pytest.fixture
def fichier(tmp_path):
    lignes = [json.dumps(ENTETE)] + [json.dumps({"temps": i / 100, "valeurs": [i / 7]}) for i in range(500)]
    # One line much longer than a chunk, as a long name would make it.
    lignes.insert(200, json.dumps({"temps": 1.995, "valeurs": [0.5], "note": "x" * 3000}))
    lignes.append(json.dumps({"bilan": {"fin": "terminee", "mesures": 501}}))
    chemin = tmp_path / "essai.jsonl"
    # A last line cut short, as a killed server leaves it.
    chemin.write_bytes(("\n".join(lignes) + "\n").encode() + b'{"temps": 9.9, "val')
    return chemin


@pytest.mark.parametrize("taille", [64, 1000, 4096, 1 << 20])
def test_chunks_give_the_rows_of_the_whole_file(fichier, taille):
    entier = decoder_morceau(fichier.read_bytes().splitlines()[:-1])
    lus = list(morceaux(fichier, taille=taille))
    assert lus[-1].entete == ENTETE
    assert [m for p in lus for m in p.mesures] == entier.mesures and len(entier.mesures) == 501
    assert compter(fichier) == (ENTETE, 501, fichier.read_bytes().rindex(b"\n") + 1, {"fin": "terminee",
                                                                                    "mesures": 501})


@pytest.mark.parametrize("taille", [64, 4096])
def test_a_limit_stops_at_the_last_whole_line_before_it(fichier, taille):
    octets = fichier.read_bytes()
    limite = octets.index(b"\n", 5000) + 1 + 10   # ten bytes into the next line
    attendu = decoder_morceau(octets[:limite].splitlines()[:-1]).mesures
    assert [m for p in morceaux(fichier, limite, taille=taille) for m in p.mesures] == attendu
