"""Files a user hands to ouvrir: what a spreadsheet saves, what an attacker
crafts. Each ends in a series or in the package's own French refusal, in
time and memory bounded by what a series can be."""

import codecs
import errno
import io
import re
import tracemalloc
import zipfile

import numpy as np
import pytest

import travonel
from travonel import ods
from travonel.fichiers import FichierIllisible, FichierInaccessible

# Fragments of the messages of Python's own readers, which must never reach
# a user: each failure is said in French.
ANGLAIS = re.compile(r"Expecting|File is not|line contains|unexpected|Errno|could not|invalid|"
                     r"codec|not well-formed|expected|object|Error")


def refus(chemin, morceau):
    with pytest.raises(FichierIllisible) as info:
        travonel.ouvrir(chemin)
    message = str(info.value)
    assert morceau in message and str(chemin) in message and not ANGLAIS.search(message), message
    return info.value


# ---- what spreadsheets save ------------------------------------------------

TEXTE_FR = "temps (s);θ (°C);débit (L/min)\n0;21,5;0,25\n0,5;22;0,5\n"


@pytest.mark.parametrize("encodage, octets", [
    ("windows-1252", TEXTE_FR.replace("θ", "T").encode("cp1252")),   # what a French spreadsheet saves
    ("utf-16 le + marque", codecs.BOM_UTF16_LE + TEXTE_FR.encode("utf-16-le")),
    ("utf-16 be + marque", codecs.BOM_UTF16_BE + TEXTE_FR.encode("utf-16-be")),
    ("utf-16 le sans marque", TEXTE_FR.encode("utf-16-le")),
    ("utf-8 + marque", codecs.BOM_UTF8 + TEXTE_FR.encode()),
    ("utf-8, fins de ligne CR LF", TEXTE_FR.replace("\n", "\r\n").encode()),
])
def test_csv_des_tableurs(tmp_path, encodage, octets):
    (tmp_path / "m.csv").write_bytes(octets)
    serie = travonel.ouvrir(tmp_path / "m.csv")
    noms = list(serie.colonnes)
    assert noms[1] == "débit" and serie.unites["débit"] == "L/min" and list(serie.unites.values())[0] == "°C"
    assert list(serie.temps) == [0, 0.5] and list(serie.colonnes[noms[0]]) == [21.5, 22.0]


def test_ods_croise_avec_odfpy(tmp_path):
    """What the streaming writer makes, odfpy reads cell for cell; and texts
    that XML or a spreadsheet would change come back as they were."""
    from odf import opendocument, table, teletype
    textes = ["temps (s)", "a  b", " début", "fin ", "x\ty", "l1\nl2", "<&\">", "=1+1", "é°µ"]
    rangees = [textes, [0.0, 1.5, None, 3, float("nan"), -2.5e-300, 7, 1e300, 0.1]]
    ods.ecrire(tmp_path / "c.ods", ((n, iter(r)) for n, r in [("mesures", rangees), ("vide", [])]))
    document = opendocument.load(str(tmp_path / "c.ods"))
    feuilles = document.spreadsheet.getElementsByType(table.Table)
    assert [f.getAttribute("name") for f in feuilles] == ["mesures", "vide"]
    titres, nombres = feuilles[0].getElementsByType(table.TableRow)
    assert [teletype.extractText(c) for c in titres.getElementsByType(table.TableCell)][:2] == textes[:2]
    cellules = nombres.getElementsByType(table.TableCell)
    assert [c.getAttribute("valuetype") for c in cellules] == ["float", "float", None, "float", None] + ["float"] * 4
    assert [float(c.getAttribute("value")) for c in cellules if c.getAttribute("value")] == \
        [0.0, 1.5, 3.0, -2.5e-300, 7.0, 1e300, 0.1]
    # No cell is a formula: "=1+1" is a text cell.
    assert not re.search(rb"table:formula", zipfile.ZipFile(tmp_path / "c.ods").read("content.xml"))
    assert ods.lire(tmp_path / "c.ods") == [("mesures", [textes, [0.0, 1.5, None, 3.0, None, -2.5e-300, 7.0, 1e300, 0.1]]),
                                            ("vide", [])]


def test_ods_aux_prefixes_inhabituels(tmp_path):
    """The same sheet under other prefixes, with a note on a cell and
    paragraph breaks: read by its namespaces."""
    contenu = ('<?xml version="1.0"?><o:document-content xmlns:o="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
               ' xmlns:t="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:x="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><o:body><o:spreadsheet>'
               '<t:table t:name="mesures"><t:table-row><t:table-cell><x:p>temps<x:s/>(s)</x:p></t:table-cell>'
               '<t:table-cell><o:annotation><x:p>une note</x:p></o:annotation><x:p>u</x:p><x:p>(V)</x:p>'
               '</t:table-cell></t:table-row><t:table-row t:number-rows-repeated="2">'
               '<t:table-cell o:value-type="float" o:value="0.5"/><t:table-cell o:value-type="percentage" '
               'o:value="0.25"/><t:table-cell t:number-columns-repeated="5000"/></t:table-row>'
               '</t:table></o:spreadsheet></o:body></o:document-content>')
    with zipfile.ZipFile(tmp_path / "p.ods", "w") as z:
        z.writestr("content.xml", contenu)
    serie = travonel.ouvrir(tmp_path / "p.ods")
    assert serie.unites == {"u": "V"} and list(serie["u"]) == [0.25, 0.25] and list(serie.temps) == [0.5, 0.5]


def test_ods_ecrit_au_fil_des_rangees(tmp_path):
    """The writer takes a generator and pulls it as it writes: the server
    streams a run's file through it."""
    destination = io.BytesIO()
    ecrits = []

    def rangees():
        yield ["temps (s)", "u (V)"]
        for i in range(20_000):
            ecrits.append(destination.tell())
            yield [i * 0.001, i % 7]

    ods.ecrire(destination, [("mesures", rangees())])
    assert ecrits[-1] > ecrits[10_000] > ecrits[0]   # written while the rows come
    destination.seek(0)
    (nom, lues), = ods.lire(destination)
    assert len(lues) == 20_001 and lues[-1] == [19.999, 0.0]


def test_ods_lu_par_colonnes(tmp_path):
    """The measures' sheet is the one of that name, wherever it is; its rows
    are kept by columns as they are read: a row costs its cells' 8 bytes,
    never a list of objects."""
    def classeur(chemin, n):
        def rangees():
            yield ["temps (s)", "u (V)", "i (A)"]
            for k in range(n):
                yield [k * 0.001, k * 0.5, -k * 1e-3]
        ods.ecrire(chemin, [("notes", iter([["rien à voir"], [1.0, 2.0, 3.0, 4.0]])), ("mesures", rangees())])

    pics = {}
    for n in (5_000, 25_000):
        classeur(tmp_path / f"{n}.ods", n)
        tracemalloc.start()
        serie = travonel.ouvrir(tmp_path / f"{n}.ods")
        pics[n] = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        assert len(serie) == n and serie.unites == {"u": "V", "i": "A"}
        assert list(serie["u"][:3]) == [0.0, 0.5, 1.0] and serie.temps[-1] == pytest.approx((n - 1) * 0.001)
        del serie
    # The series' own arrays are 3 columns × 8 bytes a row; rows kept as
    # lists of floats cost ten times that.
    par_ligne = (pics[25_000] - pics[5_000]) / 20_000
    assert par_ligne < 48, f"{par_ligne:.0f} bytes a row"

    # The package's own workbook with its sheets moved about in a
    # spreadsheet: the metadata first, the measures after.
    serie = travonel.Serie([{"entree": "ead1", "nom": "u", "unite": "V"}], [(0.0, (0.5,)), (0.1, (0.75,))], 0.1)
    serie.enregistrer(tmp_path / "propre.ods")
    with zipfile.ZipFile(tmp_path / "propre.ods") as z:
        fichiers = {n: z.read(n) for n in z.namelist()}
    contenu = fichiers["content.xml"].decode()
    debut = contenu.index("<table:table ")
    milieu = contenu.index("<table:table ", debut + 1)
    fin = contenu.index("</office:spreadsheet>")
    fichiers["content.xml"] = (contenu[:debut] + contenu[milieu:fin] + contenu[debut:milieu] + contenu[fin:]).encode()
    with zipfile.ZipFile(tmp_path / "retournee.ods", "w") as z:
        for n, octets in fichiers.items():
            z.writestr(n, octets)
    relue = travonel.ouvrir(tmp_path / "retournee.ods")
    assert list(relue["u"]) == [0.5, 0.75] and relue.entrees == {"u": "ead1"} and relue.periode == 0.1


# ---- bounds: small files that would cost without end ----------------------

def _classeur(chemin, rangees_xml, niveau=9):
    """An ODS whose one sheet holds these rows, written as a stream."""
    with zipfile.ZipFile(chemin, "w", zipfile.ZIP_DEFLATED, compresslevel=niveau) as z:
        with z.open("content.xml", "w", force_zip64=True) as f:
            f.write(('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                     'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
                     'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>'
                     '<office:spreadsheet><table:table table:name="mesures">').encode())
            for morceau in rangees_xml:
                f.write(morceau.encode())
            f.write(b"</table:table></office:spreadsheet></office:body></office:document-content>")


def _cellules(valeur, n=1):
    repete = f' table:number-columns-repeated="{n}"' if n > 1 else ""
    return f'<table:table-cell office:value-type="float" office:value="{valeur}"{repete}/>'


TITRES = '<table:table-row><table:table-cell><text:p>temps (s)</text:p></table:table-cell></table:table-row>'


@pytest.mark.parametrize("quoi, rangees, morceau", [
    # 100 MiB of XML in a file of a few hundred KiB.
    ("XML cent fois plus gros", [TITRES] + ["<table:table-row>" + _VIDE_1K + "</table:table-row>"
                                            for _VIDE_1K in ["<table:table-cell/>" * 1024]] * 5400,
     "se décompresse en"),
    # A few hundred bytes: one wide row repeated by the million.
    ("rangées répétées", [TITRES, f'<table:table-row table:number-rows-repeated="2000000">{_cellules(1, 1000)}'
                                  "</table:table-row>"], "trop grand"),
    ("rangées répétées en petits paquets", [TITRES] + [f'<table:table-row table:number-rows-repeated="16000">'
                                                       f'{_cellules(i, 999)}</table:table-row>' for i in range(10)],
     "trop grand"),
    ("cellule répétée sans fin", [TITRES, f"<table:table-row>{_cellules(0)}{_cellules(1, 10 ** 9)}</table:table-row>"],
     "trop large"),
    ("espaces sans fin", [TITRES, "<table:table-row><table:table-cell><text:p>"
                                  + '<text:s text:c="9999"/>' * 200 + "</text:p></table:table-cell></table:table-row>"],
     "espaces répétés"),
    ("répétition qui n'est pas un nombre", [TITRES, '<table:table-row table:number-rows-repeated="1e9">'
                                                    f'{_cellules(0)}</table:table-row>'], "pas un nombre entier"),
])
def test_ods_bornes(tmp_path, quoi, rangees, morceau):
    _classeur(tmp_path / "b.ods", rangees)
    assert (tmp_path / "b.ods").stat().st_size < 400_000
    refus(tmp_path / "b.ods", morceau)


def test_ods_xml_piege(tmp_path):
    """Entities that expand without end are refused before any expansion."""
    with zipfile.ZipFile(tmp_path / "e.ods", "w") as z:
        z.writestr("content.xml", '<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "aaaaaaaaaa">'
                                  '<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><d>&b;</d>')
    refus(tmp_path / "e.ods", "DTD")


@pytest.mark.parametrize("titres", [
    "temps (s)" + ",u" * 8000,          # quadratic in the names before
    "temps (s)" + ",u" * 1_000_000,     # killed after minutes before
])
def test_csv_colonnes_de_meme_nom(tmp_path, titres):
    (tmp_path / "n.csv").write_text(titres + "\n0" + ",1" * titres.count(",") + "\n")
    refus(tmp_path / "n.csv", "colonnes" if titres.count(",") < 100_000 else "caractères")


def test_noms_repetes_en_temps_lineaire():
    # A series built by hand may still hold thousands of columns of one name.
    serie = travonel.Serie([{"entree": "", "nom": "u"}] * 20_000, [])
    assert len(serie.colonnes) == 20_000 and list(serie.colonnes)[-1] == "u [] 19999"


# ---- every failure in French, none as a success ----------------------------

IMBRIQUE = "[" * 100_000 + "]" * 100_000


@pytest.mark.parametrize("nom, contenu, morceau", [
    ("guillemet.csv", 'temps (s),"u (V)\n0,1\n0.5,2\n', "guillemet ouvert jamais fermé"),
    ("guillemet2.csv", 'temps (s),"u (V)"x\n0,1\n', "guillemet mal placé"),
    ("nul.csv", "temps (s),u\n0,\x001\n", "« \\x001 » n'est pas un nombre"),
    ("inconnu.csv", b"temps (s),u\n0,1\x81\x8d\n", "illisible en UTF-8 comme en Windows-1252"),
    ("pasjson.jsonl", "{\n", "JSON illisible"),
    ("vide.json", "", "série vide"),
    ("profond.jsonl", IMBRIQUE + "\n", "imbriqué trop profondément"),
    ("liste.jsonl", "[1, 2]\n", "première ligne qui ne décrit pas les colonnes"),
    ("entree.jsonl", '{"colonnes": [{"entree": 5}]}\n', "première ligne qui ne décrit pas les colonnes"),
    ("nom.jsonl", '{"colonnes": [{"entree": "ead1", "nom": [1]}]}\n', "première ligne"),
    ("periode.jsonl", '{"colonnes": [], "periode": 1' + "0" * 400 + "}\n", "première ligne"),
    ("temps.jsonl", '{"colonnes": []}\n{"temps": 1' + "0" * 400 + ', "valeurs": []}\n', "mesure mal formée"),
    ("valeur.jsonl", '{"colonnes": [{"entree": "ead1"}]}\n{"temps": 0, "valeurs": [1' + "0" * 400 + "]}\n",
     "au-delà de ce qu'un réel"),
    ("utf8.jsonl", b'{"colonnes": [], "x": "\xff"}\n', "pas de l'UTF-8"),
    ("paszip.ods", "temps (s),u\n0,1\n", "pas une archive zip"),
    ("texte.ods", b"PK\x03\x04" + b"\x00" * 40, "zip"),
    ("mauvais_nombre.csv", "temps (s),u (V)\n0,1\n0.5,1.2.3\n", "ligne 3, colonne « u (V) » : « 1.2.3 » n'est pas un nombre"),
    # A time that no axis can place, which JSON cannot carry either.
    ("infini.csv", "temps (s);u (V)\n0;1\ninf;2\n", "ligne 3 : temps « inf » qui n'est pas un nombre fini"),
    ("nan.csv", "x,y\n0,1\nnan,2\n", "ligne 3 : valeur de « x » « nan » qui n'est pas un nombre fini"),
    ("infini.jsonl", '{"colonnes": [{"entree": "ead1"}]}\n{"temps": Infinity, "valeurs": [1]}\n',
     "ligne 2 : « Infinity » n'est pas un nombre JSON"),
])
def test_refus_en_francais(tmp_path, nom, contenu, morceau):
    chemin = tmp_path / nom
    chemin.write_bytes(contenu if isinstance(contenu, bytes) else contenu.encode())
    refus(chemin, morceau)


@pytest.mark.parametrize("contenu, morceau", [
    (None, "archive sans content.xml"),
    ("<a><b></a>", "XML mal formé dans content.xml, ligne 1"),
    ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
     'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
     'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><table:table><table:table-row>'
     '<table:table-cell office:value-type="float" office:value="abc"/></table:table-row></table:table>'
     '</office:document-content>', "« abc », qui n'est pas un nombre"),
    ('<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"/>',
     "classeur sans feuille"),
])
def test_ods_refuses(tmp_path, contenu, morceau):
    with zipfile.ZipFile(tmp_path / "r.ods", "w") as z:
        z.writestr("mimetype", ods.TYPE_MIME)
        if contenu is not None:
            z.writestr("content.xml", contenu)
    refus(tmp_path / "r.ods", morceau)


def test_fichier_inaccessible(tmp_path):
    for chemin, numero, morceau in ((tmp_path / "absent.csv", errno.ENOENT, "fichier introuvable"),
                                    (tmp_path, errno.EISDIR, "dossier")):
        with pytest.raises(FichierInaccessible) as info:
            travonel.ouvrir(chemin)
        assert isinstance(info.value, OSError) and isinstance(info.value, ValueError)
        assert info.value.errno == numero and str(info.value).startswith(f"{chemin} : ")
        assert morceau in str(info.value) and not ANGLAIS.search(str(info.value))


# ---- names that a spreadsheet would take for a formula ---------------------

@pytest.mark.parametrize("nom, unite", [
    ("=1+1", ""), ("+x", ""), ("-x", ""), ("@SUM(A1)", ""), ("x\ty", ""), ("a\rb", ""), ("a=b", ""),
    ("p", "=1+1"), ("p", "-V"), ("p", "V\n"),
])
def test_calculer_refuse_les_formules_de_tableur(nom, unite):
    serie = travonel.Serie([{"entree": "ead1", "nom": "u", "unite": "V"}], [(0.0, (1.0,))])
    with pytest.raises(travonel.ErreurFormule, match="tableur"):
        serie.calculer(nom, "2*u", unite)
    assert list(serie.colonnes) == ["u"]


@pytest.mark.parametrize("virgule", [False, True])
def test_csv_neutralise_les_formules(tmp_path, virgule):
    """A name from the recorder (-N ea0==1+1) or a file is written so that a
    spreadsheet shows it as text, and read back as it was."""
    colonnes = [{"entree": "ea0", "nom": "=1+1", "unite": ""}, {"entree": "ead1", "nom": "@x", "unite": "-V"},
                {"entree": "", "nom": "u-1", "unite": "V"}]
    serie = travonel.Serie(colonnes, [(0.0, (1, 0.5, 2.0)), (0.5, (2, 0.25, 3.0))])
    serie.enregistrer(tmp_path / "f.csv", virgule=virgule)
    entete = (tmp_path / "f.csv").read_text().splitlines()[0].split(";" if virgule else ",")
    assert entete == ["temps (s)", "'=1+1", "'@x (-V)", "u-1 (V)"]
    relue = travonel.ouvrir(tmp_path / "f.csv")
    assert list(relue.colonnes) == ["=1+1", "@x", "u-1"] and relue.unites["@x"] == "-V"
    np.testing.assert_array_equal(relue["=1+1"], [1, 2])


# ---- fuzzing, a short deterministic pass ----------------------------------

def test_fouille_courte(tmp_path):
    """Mutated seeds and the past findings (tests/fuzz/corpus/fichiers) end
    in a series or a French refusal; .ci/fuzz.sh runs the same for a minute."""
    from conftest import DEPOT
    from fouille_fichiers import fouiller
    trouvailles = DEPOT / "tests" / "fuzz" / "corpus" / "fichiers"
    assert not fouiller(essais=400, graine=2026, trouvailles=None, dire=lambda *_: None)
    # The findings, kept as regression cases, each replayed as it is.
    from fouille_fichiers import essayer
    for chemin in sorted(trouvailles.iterdir()):
        assert essayer(chemin) is None, chemin.name


# ---- each row's bound, as the recorder writes it ---------------------------

def test_borne_du_programme_en_csv_comme_en_json(dossier, tmp_path):
    """A run in JSON, read again to CSV in both usages: ouvrir gives back each
    row's avant and doubtful flag as the JSON said them, and the bound's
    columns are no measured columns."""
    import json
    import subprocess

    programme = dossier / "travonel_acquisition"
    env = {"PATH": "/usr/bin:/bin", "CARTE_SIMULEE": "30D=02,30C=00,304=08"}
    fait = subprocess.run([programme, "-p", "10ms", "-n", "6", "-f", "json", "-o", tmp_path / "r.jsonl",
                           "ead1", "eb3"], capture_output=True, text=True, env=env)
    assert fait.returncode == 0, fait.stderr
    rangs = [json.loads(l) for l in (tmp_path / "r.jsonl").read_text().splitlines() if l.startswith('{"temps"')]
    assert len(rangs) == 6 and all("avant" in r for r in rangs)
    attendu_avant = [r["avant"] for r in rangs]
    attendu_douteuses = [r.get("douteuse", False) for r in rangs]
    depuis_json = travonel.ouvrir(tmp_path / "r.jsonl")
    assert list(depuis_json.avant) == attendu_avant and list(depuis_json.douteuses) == attendu_douteuses
    for decimal, nom in (("point", "r.csv"), ("virgule", "r_fr.csv")):
        fait = subprocess.run([programme, "--relire", tmp_path / "r.jsonl", "--decimal", decimal,
                               "-o", tmp_path / nom], capture_output=True, text=True, env=env)
        assert fait.returncode == 0, fait.stderr
        entete = (tmp_path / nom).read_text().splitlines()[0]
        sep = ";" if decimal == "virgule" else ","
        assert entete.endswith(f"{sep}avant (s){sep}douteuse"), entete
        serie = travonel.ouvrir(tmp_path / nom)
        assert list(serie.colonnes) == list(depuis_json.colonnes)
        assert list(serie.temps) == [r["temps"] for r in rangs]
        assert list(serie.avant) == attendu_avant and list(serie.douteuses) == attendu_douteuses
        assert list(serie["eb3"]) == [1] * 6 and list(serie["ead1"]) == [r["valeurs"][0] for r in rangs]


@pytest.mark.parametrize("texte, avant, douteuses", [
    ("temps (s),u (V),avant (s),douteuse\n0.010000,1.5,0.009998,0\n0.020000,1.6,0.018500,1\n",
     [0.009998, 0.0185], [False, True]),
    ("temps (s);u (V);avant (s);douteuse\n0,010000;1,5;0,009998;0\n0,020000;1,6;0,018500;1\n",
     [0.009998, 0.0185], [False, True]),
    # Read again from a run recorded before rows carried their bound.
    ("temps (s),u (V),avant (s),douteuse\n0.010000,1.5,,\n0.020000,1.6,,\n", [np.nan, np.nan], [False, False]),
])
def test_borne_lue_du_csv_et_gardee(tmp_path, texte, avant, douteuses):
    """The bound read from the recorder's CSV, kept through the package's own
    CSV (both usages) and JSON lines; a series without one writes none."""
    (tmp_path / "m.csv").write_text(texte)
    serie = travonel.ouvrir(tmp_path / "m.csv")
    assert list(serie.colonnes) == ["u"] and list(serie["u"]) == [1.5, 1.6]
    np.testing.assert_array_equal(serie.avant, avant)
    assert list(serie.douteuses) == douteuses
    borne = not np.isnan(avant[0])
    for nom, virgule in (("a.csv", False), ("b.csv", True), ("c.jsonl", False)):
        serie.enregistrer(tmp_path / nom, virgule=virgule) if nom.endswith(".csv") else serie.enregistrer(tmp_path / nom)
        relue = travonel.ouvrir(tmp_path / nom)
        np.testing.assert_array_equal(relue.avant, avant)
        assert list(relue.douteuses) == douteuses and list(relue["u"]) == [1.5, 1.6]
        if nom.endswith(".csv"):
            premiere = (tmp_path / nom).read_text().splitlines()[0]
            assert premiere.endswith("douteuse") == borne, premiere
    if borne:
        assert (tmp_path / "b.csv").read_text().splitlines()[2] == "0,020000;1,6;0,018500;1"


def test_borne_refusee(tmp_path):
    (tmp_path / "d.csv").write_text("temps (s),u (V),avant (s),douteuse\n0,1,0,0\n0.5,2,0.4,2\n")
    refus(tmp_path / "d.csv", "ligne 3, colonne « douteuse » : « 2 » n'est ni 0 ni 1")
    (tmp_path / "a.csv").write_text("temps (s),u (V),avant (s),douteuse\n0,1,x,0\n")
    refus(tmp_path / "a.csv", "ligne 2, colonne « avant (s) » : « x » n'est pas un nombre")
