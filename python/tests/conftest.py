"""Fixtures: the simulated programs of a build, and fake programs for the
answers that a sound program never gives."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

# The package under test is this source tree, not an installed copy.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

import travonel  # noqa: E402

DEPOT = Path(__file__).resolve().parent.parent.parent


@pytest.fixture(scope="session")
def dossier():
    """The build's simulated programs: TRAVONEL_DOSSIER, else build/carte_simulee."""
    chemin = os.environ.get("TRAVONEL_DOSSIER") or str(DEPOT / "build" / "carte_simulee")
    if not (Path(chemin) / "travonel").is_file():
        pytest.fail(f"simulated programs not found in {chemin}: build them, or set TRAVONEL_DOSSIER")
    return Path(chemin).resolve()


@pytest.fixture
def carte(dossier):
    """A card answering 0x02 at 0x30D and 0x00 at 0x30C (raw 512), input 3 on."""
    return travonel.Carte(dossier, env={"CARTE_SIMULEE": "30D=02,30C=00,304=08"})


@pytest.fixture
def faux(tmp_path):
    """faux(nom, sortie, statut) writes a program that prints those bytes and
    exits with that status (a negative status: killed by that signal)."""

    def fabriquer(nom, sortie=b"", statut=0, erreurs=b"", script=None):
        (tmp_path / f"{nom}.sortie").write_bytes(sortie)
        (tmp_path / f"{nom}.erreurs").write_bytes(erreurs)
        fin = f"kill -{-statut} $$" if statut < 0 else f"exit {statut}"
        corps = script or f'cat "$0.sortie"; cat "$0.erreurs" >&2; {fin}'
        programme = tmp_path / nom
        programme.write_text(f"#!/bin/sh\n{corps}\n")
        programme.chmod(0o755)
        return tmp_path

    return fabriquer


@pytest.fixture(scope="session")
def locale_virgule(tmp_path_factory):
    """Variables of a French locale whose decimal separator is a comma, made
    with localedef when LOCPATH does not already hold one (as in CI)."""
    locpath = os.environ.get("LOCPATH")
    if not (locpath and (Path(locpath) / "fr_FR.UTF-8").is_dir()):
        locpath = str(tmp_path_factory.mktemp("locales"))
        fait = subprocess.run(["localedef", "-i", "fr_FR", "-f", "UTF-8", f"{locpath}/fr_FR.UTF-8"],
                              capture_output=True, text=True)
        if fait.returncode not in (0, 1) or not (Path(locpath) / "fr_FR.UTF-8").is_dir():
            pytest.fail(f"localedef could not make fr_FR.UTF-8: {fait.stderr}")
    return {"LOCPATH": locpath, "LANG": "fr_FR.UTF-8", "LC_ALL": "fr_FR.UTF-8", "LC_NUMERIC": "fr_FR.UTF-8"}
