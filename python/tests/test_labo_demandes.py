"""The lab server's check of a request to start a run: the run's numbers
are judged by the recorder's own bounds, as its --schema gives them."""

import pytest

from travonel.labo.demandes import ErreurDemande, demande_essai
from travonel.reglages import schema

BONNE = {"entrees": ["ead2"], "periode": 0.01}
DECLENCHEUR = {"declencheur": {"entree": "ead2", "sens": "montant", "seuil": 0.5}}


# The option, the bounds moved in the schema, a value they let through and
# one they refuse, and the refusal's words (the settings').
@pytest.mark.parametrize("autres, cle, bornes, juste, dehors, message", [
    ({}, "periode", {"minimum": 0.005}, 0.006, 0.005, "période incorrecte : 0.005 s"),
    ({}, "periode", {"maximum": 1}, 1, 1.5, "période incorrecte : 1.5 s"),
    ({}, "duree", {"minimum": 2, "minimum_exclu": False}, 2, 1.5, "durée incorrecte : 1.5 s"),
    ({}, "nombre", {"minimum": 5}, 5, 4, "nombre : au moins 5, pas 4"),
    (DECLENCHEUR, "avant", {"maximum": 10}, 10, 11, "avant : au plus 10, pas 11"),
    (DECLENCHEUR, "attente", {"minimum": 1}, 1.5, 1, "attente incorrecte : 1.0 s"),
])
def test_les_bornes_sont_celles_du_schema(monkeypatch, autres, cle, bornes, juste, dehors, message):
    demande_essai({**BONNE, **autres, cle: juste})
    assert demande_essai({**BONNE, **autres, cle: dehors})
    # Moved in the schema, the bound moves in the request: nothing else
    # holds a copy of it.
    for borne, valeur in bornes.items():
        monkeypatch.setitem(schema().options[cle], borne, valeur)
    assert demande_essai({**BONNE, **autres, cle: juste})["params"][cle] == juste
    with pytest.raises(ErreurDemande) as info:
        demande_essai({**BONNE, **autres, cle: dehors})
    assert str(info.value) == message


@pytest.mark.parametrize("autres, message", [
    ({"periode": 0}, "période incorrecte : 0.0 s"),
    ({"duree": -1}, "durée incorrecte : -1.0 s"),
    ({"nombre": 0}, "nombre : au moins 1, pas 0"),
    ({"avant": 10**6 + 1, **DECLENCHEUR}, "avant : au plus 1000000, pas 1000001"),
    ({"attente": 0, **DECLENCHEUR}, "attente incorrecte : 0.0 s"),
    ({"entrees": ["eb0", "ead1"], "chrono": True, "periode": None},
     "chronométrage : seulement des entrées logiques (eb0 à eb15), pas ead1"),
])
def test_les_bornes_du_programme_tel_qu_il_est(autres, message):
    with pytest.raises(ErreurDemande) as info:
        demande_essai({**BONNE, **autres})
    assert str(info.value) == message
