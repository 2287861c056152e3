"""The steps the lab server gives the page: a measured column's from the
recorder's header and the scale asked, a calculated column's carried
through its formula, kept in the run's binary copy."""

import json
import sys

import pytest

pytest.importorskip("numpy")

from aides import DEPOT  # noqa: E402

from travonel.labo.colonnes import colonnes  # noqa: E402
from travonel.labo.precision import pas_mesure  # noqa: E402

sys.path.insert(0, str(DEPOT / "bench"))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402


@pytest.mark.parametrize("colonne, echelle, attendu", [
    ({"entree": "ead2"}, None, 0.001),
    ({"entree": "ead1", "conversion": [-5, 50]}, None, 0.05),
    # Not affine: the finest step over the converter's range (at 0 V).
    ({"entree": "ead1", "conversion": [0, 100, 50]}, None, 0.1),
    ({"entree": "ead1", "conversion": [-5, 50]}, [10, -5], 0.01),
    ({"entree": "ea3"}, None, 1), ({"entree": "ea3"}, [0.5, 0], 0.5), ({"entree": "eb4"}, None, 1),
    ({"entree": ""}, None, None), ({"entree": "ead1", "conversion": [3, 0]}, None, None),
])
def test_le_pas_d_une_colonne_mesuree(colonne, echelle, attendu):
    assert pas_mesure(colonne, echelle) == (None if attendu is None else pytest.approx(attendu, rel=1e-12))


def test_le_pas_d_une_grandeur_calculee_suit_sa_formule(tmp_path):
    ident = ecrire_grand_essai(tmp_path, 2000, periode=0.001)
    fiche = json.loads((tmp_path / f"{ident}.json").read_text(encoding="utf-8"))
    # u_R asked with a scale of 2: its step is 2 mV.
    fiche["demande"]["entrees"][1]["echelle"] = [2, 0]
    fiche["calculees"] = [
        {"nom": "i", "unite": "A", "formule": "u_R / 10000"},       # 2 mV / 10 kΩ
        {"nom": "j", "unite": "A", "formule": "3 * i"},             # through another calculated column
        {"nom": "s", "unite": "V", "formule": "u_C + u_R"},         # 1 mV + 2 mV
        {"nom": "d", "unite": "V/s", "formule": "derivee(u_C)"},    # its uncertainty instead
        {"nom": "k", "unite": "", "formule": "2 * t"},              # reads no measure
    ]
    for fois in range(2):
        # Computed, then read again from the run's binary copy.
        cols, _ = colonnes(tmp_path / f"{ident}.jsonl", fiche)
        pas = {d["nom"]: d.get("pas") for d in cols.descriptions if d["calculee"]}
        assert pas["i"] == pytest.approx(2e-7, rel=1e-6), fois
        assert pas["j"] == pytest.approx(6e-7, rel=1e-6)
        assert pas["s"] == pytest.approx(3e-3, rel=1e-6)
        assert pas["d"] is None and pas["k"] is None
