"""Temporary folders left by a killed process: removed by the next server
of the account once their process is gone, and nothing else ever."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from travonel import provisoire

PYTHON = Path(__file__).resolve().parent.parent


def _d_un_mort(base, prefixe="travonel-"):
    """A folder made by a process that has ended (as if killed)."""
    sortie = subprocess.run([sys.executable, "-c", "import sys; from travonel import provisoire; "
                             "print(provisoire.creer(sys.argv[1], dir=sys.argv[2]))", prefixe, str(base)],
                            capture_output=True, text=True, check=True,
                            env=dict(os.environ, PYTHONPATH=str(PYTHON)))
    dossier = Path(sortie.stdout.strip())
    (dossier / "essai.csv").write_text("temps (s),ead0\n")
    return dossier


def test_seuls_les_dossiers_de_processus_disparus_sont_enleves(tmp_path):
    base = tmp_path / "tmp"
    base.mkdir()
    morts = [_d_un_mort(base), _d_un_mort(base, "travonel_labo-")]
    vivant = Path(provisoire.creer(dir=base))
    # A pid used again by another process (alive): its start time is not the
    # one recorded.
    reutilise = _d_un_mort(base)
    parent = os.getppid()
    (reutilise / provisoire.MARQUE).write_text(f"{parent} {provisoire._debut(parent) + 1}\n")
    du_parent = _d_un_mort(base)
    (du_parent / provisoire.MARQUE).write_text(f"{parent} {provisoire._debut(parent)}\n")
    # Not ours to judge: no record, another name, a link to a dead one's folder.
    sans_marque = base / "travonel-sans-marque"
    sans_marque.mkdir()
    autre_nom = _d_un_mort(base, "autre-")
    cible = _d_un_mort(tmp_path, "travonel-")
    lien = base / "travonel-lien"
    lien.symlink_to(cible)
    # Inside a folder removed, a link is removed, never followed.
    dehors = tmp_path / "dehors.txt"
    dehors.write_text("à garder")
    (morts[0] / "lien").symlink_to(dehors)

    enleves = provisoire.nettoyer_abandonnes([base])
    assert sorted(enleves) == sorted([*morts, reutilise])
    assert not any(p.exists() for p in enleves)
    for garde in (vivant, du_parent, sans_marque, autre_nom, cible):
        assert garde.is_dir(), garde
    assert lien.is_symlink() and dehors.read_text() == "à garder"

    with provisoire.dossier_provisoire() as d:
        assert (Path(d) / provisoire.MARQUE).is_file()
    assert not Path(d).exists()


def test_le_dossier_d_un_autre_compte_n_est_pas_touche(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("giving a folder to another account needs root, as in CI")
    base = tmp_path / "tmp"
    base.mkdir()
    autrui = _d_un_mort(base)
    for chemin in (autrui, *autrui.iterdir()):
        os.chown(chemin, 65534, 65534, follow_symlinks=False)
    assert provisoire.nettoyer_abandonnes([base]) == []
    assert autrui.is_dir()
