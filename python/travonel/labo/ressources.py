"""Where the lab page's files are.

The page (index.html, labo.js, labo.css and its modules) lives beside this
module, in page/. The chart library, uPlot, is not in the source tree: the
build fetches it from the npm registry at the version that
graphique/package-lock.json pins and copies its files (uPlot.iife.min.js,
uPlot.min.css, LICENSE) into the build tree; installation puts them in
PREFIX/share/travonel/labo/graphique/.

dossier_graphique() searches, in this order:
  1. the folder named by the environment variable TRAVONEL_GRAPHIQUE (the
     tests' ctest sets it to the build tree's copy); when it is set, it must
     hold the library: a wrong path is an error, not a silent fallback;
  2. graphique/ beside this module: the package as the build puts it
     together in build/python/, and wherever pip installs that;
  3. the build tree of this source checkout: build/labo/graphique/;
  4. the installed folder, PREFIX/share/travonel/labo/graphique/, PREFIX
     found from where this package is installed
     (PREFIX/lib/python3/dist-packages/travonel/labo/);
  5. /usr/share/travonel/labo/graphique/ (the Debian package).
"""

import os
from pathlib import Path

ICI = Path(__file__).resolve().parent
# The file whose presence marks a complete copy of the library.
TEMOIN = "uPlot.iife.min.js"
FICHIERS_GRAPHIQUE = ("uPlot.iife.min.js", "uPlot.min.css", "LICENSE")


class GraphiqueIntrouvable(FileNotFoundError):
    """The chart library's files are nowhere to be found."""


def dossier_page():
    """The folder of the page's own files."""
    return ICI / "page"


def candidats_graphique():
    """The folders searched for the chart library, in order."""
    candidats = [ICI / "graphique"]
    if len(ICI.parents) > 2:
        candidats.append(ICI.parents[2] / "build" / "labo" / "graphique")
    if len(ICI.parents) > 4 and ICI.parents[2].name.startswith("python3"):
        candidats.append(ICI.parents[4] / "share" / "travonel" / "labo" / "graphique")
    candidats.append(Path("/usr/share/travonel/labo/graphique"))
    return candidats


def dossier_graphique():
    """The folder holding uPlot's files; GraphiqueIntrouvable if none does."""
    impose = os.environ.get("TRAVONEL_GRAPHIQUE")
    if impose:
        dossier = Path(impose)
        if not (dossier / TEMOIN).is_file():
            raise GraphiqueIntrouvable(
                f"TRAVONEL_GRAPHIQUE={impose} : {TEMOIN} n'y est pas ; "
                "donnez le dossier où la construction a copié la bibliothèque du graphique")
        return dossier.resolve()
    cherches = candidats_graphique()
    for dossier in cherches:
        if (dossier / TEMOIN).is_file():
            return dossier.resolve()
    raise GraphiqueIntrouvable(
        "bibliothèque du graphique introuvable (" + ", ".join(str(d) for d in cherches) + ") : "
        "installez le paquet travonel, ou construisez le projet (cmake --build build, qui la "
        "télécharge avec npm) et installez le paquet Python qu'il assemble : "
        "pip install --no-build-isolation --no-deps build/python")
