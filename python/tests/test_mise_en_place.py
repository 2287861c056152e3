"""The README's set-up line, as written there, on machines that differ: with
or without sudo, with Node.js from Debian or from another source. apt, sudo
and cmake are stand-ins that note how they were called; the stand-in apt
refuses Debian's npm beside a Node.js of another source, as the real one does."""

import os
import re
import subprocess
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"

APT = """#!/bin/sh
echo "apt-get $*" >> "$JOURNAL"
case " $* " in
  *" npm "*)
    if [ -n "$NODE_AUTRE" ]; then
      echo "npm : Dépend: nodejs (>= 12) mais 20.11.0-1nodesource1 devra être installé" >&2
      exit 100
    fi ;;
esac
"""
SUDO = """#!/bin/sh
echo "sudo $*" >> "$JOURNAL"
exec "$@"
"""
CMAKE = """#!/bin/sh
echo "cmake $*" >> "$JOURNAL"
"""
TRAVONEL = """#!/bin/sh
printf '0.512000000000000011\\r\\n'
"""


def ligne_de_mise_en_place():
    texte = README.read_text(encoding="utf-8")
    section = texte.split("## Set-up on a fresh Debian machine", 1)[1].split("\n## ", 1)[0]
    lignes = [l.strip() for l in section.splitlines() if "apt-get install" in l and l.startswith("    ")]
    assert len(lignes) == 1, lignes
    return lignes[0]


def executable(chemin, texte):
    chemin.parent.mkdir(parents=True, exist_ok=True)
    chemin.write_text(texte)
    chemin.chmod(0o755)


@pytest.mark.parametrize("sudo", [True, False], ids=["utilisateur", "root"])
@pytest.mark.parametrize("node", ["debian", "autre"])
def test_la_ligne_du_readme(tmp_path, sudo, node):
    outils = tmp_path / "outils"
    outils.mkdir()
    for nom in ("sh", "nproc"):
        vrai = subprocess.run(["sh", "-c", f"command -v {nom}"], capture_output=True, text=True).stdout.strip()
        (outils / nom).symlink_to(vrai)
    executable(outils / "apt-get", APT)
    executable(outils / "cmake", CMAKE)
    if sudo:
        executable(outils / "sudo", SUDO)
    chemin = [str(outils)]
    env = {"JOURNAL": str(tmp_path / "journal"), "HOME": str(tmp_path)}
    if node == "autre":
        # npm of another source on the PATH, as NodeSource's or nvm's.
        executable(tmp_path / "node" / "bin" / "npm", "#!/bin/sh\n")
        chemin.insert(0, str(tmp_path / "node" / "bin"))
        env["NODE_AUTRE"] = "1"
    executable(tmp_path / "depot" / "build" / "carte_simulee" / "travonel", TRAVONEL)
    fait = subprocess.run(["/bin/sh", "-c", ligne_de_mise_en_place()], cwd=tmp_path / "depot",
                          env={**env, "PATH": os.pathsep.join(chemin)}, capture_output=True)
    assert fait.returncode == 0, fait.stderr.decode()
    assert fait.stdout == b"0.512000000000000011\r\n"
    journal = (tmp_path / "journal").read_text().splitlines()
    if sudo:
        assert journal[0].startswith("sudo sh -c ")
        journal = journal[1:]
    apt = [l for l in journal if l.startswith("apt-get")]
    assert apt[0] == "apt-get update" and apt[1].startswith("apt-get install -y ") and len(apt) == 2
    paquets = apt[1].split()[3:]
    for p in ("cmake", "g++", "libgtest-dev", "python3-pytest", "chromium-driver"):
        assert p in paquets
    assert ("npm" in paquets, "nodejs" in paquets) == ((True, True) if node == "debian" else (False, False))
    construire = [l for l in journal if l.startswith("cmake")]
    assert construire[0] == "cmake -S . -B build" and len(construire) == 2
    assert re.fullmatch(r"cmake --build build -j[1-9]\d*", construire[1])


def commandes_du_readme():
    """The programs the README's command lines run by their path."""
    for ligne in README.read_text(encoding="utf-8").splitlines():
        if not ligne.startswith("    "):
            continue
        for commande in re.split(r"&&|\|\||;|\|", ligne):
            mots = [m for m in commande.split() if not re.fullmatch(r"[A-Z_]+=\S*", m)]
            if mots and re.match(r"(bench|build|\.ci|tests)/\S+$", mots[0]):
                yield mots[0]


def test_les_programmes_que_le_readme_lance_sont_executables():
    depot = README.parent
    construction = Path(os.environ.get("TRAVONEL_DOSSIER") or depot / "build" / "carte_simulee").parent
    vus = set(commandes_du_readme())
    assert {"bench/chrono.sh", "build/travonel_labo"} <= vus
    for chemin in sorted(vus):
        fichier = construction / chemin.split("/", 1)[1] if chemin.startswith("build/") else depot / chemin
        assert fichier.is_file() and os.access(fichier, os.X_OK), chemin
