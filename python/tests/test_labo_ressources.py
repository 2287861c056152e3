"""Where the lab page's chart library is looked for."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from travonel.labo import ressources


@pytest.fixture
def copie(tmp_path):
    dossier = tmp_path / "graphique"
    dossier.mkdir()
    for nom in ressources.FICHIERS_GRAPHIQUE:
        (dossier / nom).write_text("//")
    return dossier


def test_la_variable_d_environnement_passe_d_abord(copie, monkeypatch):
    monkeypatch.setenv("TRAVONEL_GRAPHIQUE", str(copie))
    assert ressources.dossier_graphique() == copie.resolve()


@pytest.mark.parametrize("contenu", ["vide", "absent"])
def test_une_variable_fausse_est_une_erreur_pas_un_repli(tmp_path, monkeypatch, contenu):
    dossier = tmp_path / "ailleurs"
    if contenu == "vide":
        dossier.mkdir()
    monkeypatch.setenv("TRAVONEL_GRAPHIQUE", str(dossier))
    with pytest.raises(ressources.GraphiqueIntrouvable, match="TRAVONEL_GRAPHIQUE"):
        ressources.dossier_graphique()


def test_sans_variable_les_dossiers_dans_l_ordre(copie, tmp_path, monkeypatch):
    monkeypatch.delenv("TRAVONEL_GRAPHIQUE", raising=False)
    absent = tmp_path / "absent"
    monkeypatch.setattr(ressources, "candidats_graphique", lambda: [absent, copie, tmp_path])
    assert ressources.dossier_graphique() == copie.resolve()
    monkeypatch.setattr(ressources, "candidats_graphique", lambda: [absent])
    with pytest.raises(ressources.GraphiqueIntrouvable, match="build/python"):
        ressources.dossier_graphique()


def test_le_dossier_installe_suit_le_prefixe(tmp_path, monkeypatch):
    paquet = tmp_path / "usr" / "lib" / "python3" / "dist-packages" / "travonel" / "labo"
    monkeypatch.setattr(ressources, "ICI", paquet)
    assert tmp_path / "usr" / "share" / "travonel" / "labo" / "graphique" in ressources.candidats_graphique()


def test_sans_graphique_le_serveur_ne_demarre_pas(dossier, tmp_path):
    """Never a page without its chart: the server stops before listening."""
    vide = tmp_path / "graphique"
    vide.mkdir()
    commande = [sys.executable, "-m", "travonel.labo", "--sans-navigateur", "--port", "0", "--modele", "charge_rc",
                "--dossier-programmes", str(dossier), "--dossier", str(tmp_path / "essais")]
    if os.geteuid() == 0:
        commande.append("--root")
    fait = subprocess.run(commande, capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, PYTHONPATH=str(Path(ressources.__file__).parents[2]),
                                   TRAVONEL_GRAPHIQUE=str(vide)))
    assert (fait.returncode, fait.stdout) == (1, "")
    assert "travonel_labo : TRAVONEL_GRAPHIQUE=" in fait.stderr and "Traceback" not in fait.stderr
