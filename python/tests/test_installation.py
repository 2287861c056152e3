"""pip installs the package offline, from a copy of its folder (pip writes
build files beside the sources)."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

SOURCES = Path(__file__).resolve().parent.parent


def test_pip_installe_hors_ligne(tmp_path):
    copie = tmp_path / "python"
    shutil.copytree(SOURCES, copie, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", ".*"))
    cible = tmp_path / "cible"
    fait = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
         "--disable-pip-version-check", "--target", str(cible), str(copie)],
        capture_output=True, text=True,
    )
    assert fait.returncode == 0, fait.stdout + fait.stderr
    assert sorted(p.name for p in (cible / "travonel").glob("*.py")) == sorted(
        p.name for p in (SOURCES / "travonel").glob("*.py")
    )
    assert not (cible / "tests").exists()
    # The lab page's files go with its package; the chart library's npm files do not.
    page = SOURCES / "travonel" / "labo" / "page"
    assert sorted(p.name for p in (cible / "travonel" / "labo" / "page").iterdir()) == sorted(
        p.name for p in page.iterdir())
    assert not (cible / "travonel" / "labo" / "graphique").exists()
    essai = subprocess.run(
        [sys.executable, "-c", "import travonel; print(travonel.__file__)"],
        capture_output=True, text=True, cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(cible)},
    )
    assert essai.returncode == 0, essai.stderr
    assert essai.stdout.startswith(str(cible / "travonel"))
