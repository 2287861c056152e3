"""Every workbook the package writes, read by other programs: pandas
(``read_excel``, engine odf) and odfpy find the numbers of the CSV written
beside it and of the package's own reader; each is a deflated archive whose
type comes first and stored; the package's reader still reads the files
written before (stored, number cells without their shown text)."""

import csv
import json
import math
import re
import tracemalloc
import zipfile

import pytest

import travonel
from travonel import fichiers, ods
from travonel.classe import ramassage
from travonel.serie import Serie

pd = pytest.importorskip("pandas")

TYPE = b"application/vnd.oasis.opendocument.spreadsheet"

# Values a run holds, and those that trip a writer: a hole, the extremes of a
# double, a third, a negative zero, whole numbers among reals.
VALEURS = [0.0, 1 / 3, -2.5e-300, 1e300, float("nan"), -0.0, 7.0, 2.4414062500000004, -4.998779296875, 0.1]


def serie_variee():
    colonnes = [{"entree": "ead0", "nom": "u", "unite": "V"}, {"entree": "eb0", "nom": "porte", "unite": ""},
                {"entree": "ead1", "nom": "a", "unite": "m/s²"}]
    lignes = [(round(k * 0.001, 6), (VALEURS[k % len(VALEURS)], k % 2, -k * 1e-3)) for k in range(400)]
    return Serie(colonnes, lignes, 0.001, "", meta={"nom": "essai « varié »"})


def nombres_csv(chemin):
    """The rows of a CSV the package wrote (international), as numbers; None for an empty cell."""
    with open(chemin, encoding="utf-8", newline="") as f:
        lignes = list(csv.reader(f))
    return lignes[0], [[float(c) if c else None for c in ligne] for ligne in lignes[1:]]


def memes(a, b):
    """Rows of numbers equal cell for cell, an empty cell (None or NaN) as an empty one."""
    def vide(v):
        return v is None or (isinstance(v, float) and math.isnan(v))
    assert len(a) == len(b)
    for k, (x, y) in enumerate(zip(a, b)):
        x, y = list(x), list(y)
        x += [None] * (len(y) - len(x))
        y += [None] * (len(x) - len(y))
        assert all((vide(p) and vide(q)) or p == q for p, q in zip(x, y)), (k, x, y)


def lu_par_pandas(chemin):
    """{sheet: (titles, rows)} as pandas reads the workbook."""
    feuilles = pd.read_excel(chemin, engine="odf", sheet_name=None)
    return {nom: (list(df.columns), df.values.tolist()) for nom, df in feuilles.items()}


def lu_par_odfpy(chemin):
    """{sheet: rows} as odfpy gives the cells: a number from its value, and
    checked against the text a spreadsheet shows, which every number cell
    carries (decimal comma, the same number); a text from its paragraphs."""
    from odf import opendocument, table, teletype, text

    document = opendocument.load(str(chemin))
    feuilles = {}
    for feuille in document.spreadsheet.getElementsByType(table.Table):
        rangees = []
        for rangee in feuille.getElementsByType(table.TableRow):
            valeurs = []
            for c in rangee.getElementsByType(table.TableCell):
                if c.getAttribute("valuetype") == "float":
                    valeur = c.getAttribute("value")
                    paragraphes = c.getElementsByType(text.P)
                    affiche = teletype.extractText(c)
                    assert len(paragraphes) == 1 and "." not in affiche and \
                        float(affiche.replace(",", ".")) == float(valeur), (valeur, affiche)
                    valeurs.append(float(valeur))
                else:
                    valeurs.append(teletype.extractText(c) or None)
            rangees.append(valeurs)
        feuilles[feuille.getAttribute("name")] = rangees
    return feuilles


def verifier_archive(chemin):
    """ODF's packaging: the type first, stored, its bytes where a reader
    sniffs them; every other member deflated; the file a fraction of what it
    holds when there is enough to compress."""
    with zipfile.ZipFile(chemin) as z:
        infos = z.infolist()
        assert infos[0].filename == "mimetype" and infos[0].compress_type == zipfile.ZIP_STORED
        assert not infos[0].extra and z.read("mimetype") == TYPE
        assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in infos[1:]), [(i.filename, i.compress_type)
                                                                                for i in infos]
        contenu = z.getinfo("content.xml")
    with open(chemin, "rb") as f:
        assert f.read(38 + len(TYPE))[30:] == b"mimetype" + TYPE
    return contenu


def ancien(chemin, sortie):
    """The same workbook as the package wrote it before: stored, and its
    number cells without their shown text."""
    with zipfile.ZipFile(chemin) as source, zipfile.ZipFile(sortie, "w", zipfile.ZIP_STORED) as z:
        for info in source.infolist():
            octets = source.read(info)
            if info.filename == "content.xml":
                octets = re.sub(rb'(<table:table-cell office:value-type="float" office:value="[^"]*")>'
                                rb'<text:p>[^<]*</text:p></table:table-cell>', rb"\1/>", octets)
            z.writestr(info.filename, octets)
    return sortie


def test_un_essai_lu_par_pandas_odfpy_et_le_paquet(tmp_path):
    """A run's .ods (the lab's export, the package's own ``enregistrer``):
    pandas, odfpy and ``ods.lire`` read the CSV's numbers, the number cells
    carrying the shown text with a decimal comma; the older form of the same
    file still reads the same with the package, where pandas saw no row."""
    serie = serie_variee()
    serie.enregistrer(tmp_path / "e.ods")
    serie.enregistrer(tmp_path / "e.csv")
    titres, attendues = nombres_csv(tmp_path / "e.csv")
    assert len(attendues) == 400
    contenu = verifier_archive(tmp_path / "e.ods")
    assert contenu.compress_size * 5 < contenu.file_size, (contenu.compress_size, contenu.file_size)

    (colonnes, rangees), = [lu for nom, lu in lu_par_pandas(tmp_path / "e.ods").items() if nom == "mesures"]
    assert colonnes == titres == ["temps (s)", "u (V)", "porte", "a (m/s²)"]
    memes(rangees, attendues)
    par_odfpy = lu_par_odfpy(tmp_path / "e.ods")
    assert par_odfpy["mesures"][0] == titres
    memes(par_odfpy["mesures"][1:], attendues)
    (nom, lues), _ = ods.lire(tmp_path / "e.ods")
    assert nom == "mesures" and lues[0] == titres
    memes(lues[1:], attendues)
    # The metadata sheet too, for pandas as for the package.
    assert lu_par_pandas(tmp_path / "e.ods")["métadonnées"][0][:3] == ["clé", "valeur", "JSON"]

    vieux = ancien(tmp_path / "e.ods", tmp_path / "vieux.ods")
    assert lu_par_pandas(vieux)["mesures"][1] == []   # what the issue saw: no data row
    assert ods.lire(vieux) == ods.lire(tmp_path / "e.ods")
    relu, relu_vieux = travonel.ouvrir(tmp_path / "e.ods"), travonel.ouvrir(vieux)
    assert relu.titres() == relu_vieux.titres() == titres
    for a, b in zip([relu.temps, *relu.colonnes.values()], [relu_vieux.temps, *relu_vieux.colonnes.values()]):
        memes([list(a)], [list(b)])


def salle_recue(racine, essais):
    """A teacher's received folder: {bench: [rows of each run]} as the
    teacher's server stores them (header line, then batches)."""
    entete = {"colonnes": [{"entree": "ead0", "nom": "u", "unite": "V"}, {"entree": "ead1", "nom": "i", "unite": "A"}],
              "periode": 0.001, "chrono": None, "date": "2026-01-01T00:00:00+00:00"}
    for poste, runs in essais.items():
        (racine / poste).mkdir(parents=True)
        for k, rangees in enumerate(runs):
            ident = f"20260101-000000-{k:06x}"
            (racine / poste / f"{ident}.json").write_text(json.dumps(
                {"poste": poste, "id": ident, "nom": f"essai {k}", "etat": "termine", "fin": {"etat": "termine"}}))
            with open(racine / poste / f"{ident}.jsonl", "w") as f:
                f.write(json.dumps(entete) + "\n")
                for debut in range(0, len(rangees), 1000):
                    f.write(json.dumps({"n": debut, "mesures": rangees[debut:debut + 1000]}) + "\n")
    return racine


def rangees_essai(n, graine):
    def valeur(k):
        v = VALEURS[(k + graine) % len(VALEURS)]
        return None if v != v else v   # a missing value, as the recorder sends it

    return [[round(k * 0.001, 6), (k * graine % 4096) * 10 / 4096 - 5, valeur(k)] for k in range(n)]


def test_ramasser_un_classeur_que_pandas_et_odfpy_lisent(tmp_path):
    """« Ramasser »: classe.ods and every run's .ods in the folder, read by
    pandas, odfpy and the package: each bench's sheet holds the numbers of
    that run's CSV, the summary counts its rows; deflated, the workbook is
    a fraction of its XML. The stored form of old still reads the same."""
    essais = {"poste01": [rangees_essai(3000, 7)], "poste02": [rangees_essai(2000, 11), rangees_essai(500, 13)]}
    r = ramassage.ramasser(salle_recue(tmp_path / "salle", essais), tmp_path / "ramasse")
    assert r["feuilles"] == ["poste01", "poste02 (1)", "poste02 (2)"] and not r["ecartes"]
    dossier = tmp_path / "ramasse"
    attendus = {}
    for titre, (poste, k) in zip(r["feuilles"], [("poste01", 0), ("poste02", 0), ("poste02", 1)]):
        base = dossier / poste / f"20260101-000000-{k:06x}"
        titres, rangees = nombres_csv(base.with_suffix(".csv"))
        assert len(rangees) == len(essais[poste][k])
        attendus[titre] = (titres, rangees)
        # The run's own workbook beside it.
        verifier_archive(base.with_suffix(".ods"))
        colonnes, lues = lu_par_pandas(base.with_suffix(".ods"))["mesures"]
        assert colonnes == titres
        memes(lues, rangees)

    classeur = r["classeur"]
    contenu = verifier_archive(classeur)
    assert contenu.compress_size * 5 < contenu.file_size, (contenu.compress_size, contenu.file_size)
    par_pandas, par_odfpy = lu_par_pandas(classeur), lu_par_odfpy(classeur)
    par_paquet = dict(ods.lire(classeur))
    assert list(par_pandas) == list(par_odfpy) == list(par_paquet) == ["résumé", *r["feuilles"]]
    for titre, (titres, rangees) in attendus.items():
        assert par_pandas[titre][0] == par_odfpy[titre][0] == par_paquet[titre][0] == titres
        memes(par_pandas[titre][1], rangees)
        memes(par_odfpy[titre][1:], rangees)
        memes(par_paquet[titre][1:], rangees)
    colonnes, resume = par_pandas["résumé"]
    assert [ligne[colonnes.index("lignes")] for ligne in resume] == [3000, 2000, 500]
    assert [ligne[colonnes.index("poste")] for ligne in resume] == ["poste01", "poste02", "poste02"]

    vieux = ancien(classeur, tmp_path / "vieux.ods")
    assert ods.lire(vieux) == ods.lire(classeur)


def test_ramasser_une_salle_vide(tmp_path):
    """No bench measured: the workbook is the summary alone, packaged as
    the others, and pandas reads its titles."""
    (tmp_path / "salle").mkdir()
    r = ramassage.ramasser(tmp_path / "salle", tmp_path / "ramasse")
    verifier_archive(r["classeur"])
    (colonnes, rangees), = lu_par_pandas(r["classeur"]).values()
    assert colonnes[:2] == ["poste", "essai"] and rangees == []
    assert ods.lire(r["classeur"])[0][0] == "résumé"


def test_le_classeur_de_la_classe_garde_une_memoire_bornee(tmp_path, monkeypatch):
    """classe.ods is copied and deflated as a stream: four times the rows do
    not raise the assembling's peak of memory, a few chunks, far below the
    sheets' XML (chunks of 64 KiB here, so that both sizes span many)."""
    monkeypatch.setattr(ramassage, "BLOC", 1 << 16)
    pics, xml = {}, {}
    for n in (10_000, 40_000):
        feuilles = []
        for k in range(2):
            s = Serie([{"entree": "ead0", "nom": "u", "unite": "V"}],
                      [(i * 0.001, (k + i * 1e-4,)) for i in range(n)], 0.001)
            feuilles.append((f"poste0{k + 1}", fichiers.enregistrer(s, tmp_path / f"{n}-{k}.ods")))
        tracemalloc.start()
        ramassage.assembler_classeur(feuilles, [["poste"], ["poste01"], ["poste02"]], tmp_path / f"c{n}.ods")
        pics[n] = tracemalloc.get_traced_memory()[1]
        tracemalloc.stop()
        xml[n] = verifier_archive(tmp_path / f"c{n}.ods").file_size
        assert [len(lues) for _, lues in ods.lire(tmp_path / f"c{n}.ods")] == [3, n + 1, n + 1]
    assert xml[40_000] > 3 * xml[10_000] and xml[40_000] > 20 * pics[40_000], (xml, pics)
    assert pics[40_000] < pics[10_000] + (256 << 10), pics


def test_le_classeur_le_plus_repetitif_se_relit(tmp_path):
    """The sheet that compresses best (a thousand columns of zeros) stays
    within the ratio the reader allows a large workbook: the package reads
    back whatever it writes, whatever its size."""
    ods.ecrire(tmp_path / "z.ods", [("mesures", ([k * 0.001] + [0] * 999 for k in range(200)))])
    info = verifier_archive(tmp_path / "z.ods")
    assert info.file_size > 10 * (1 << 20)
    assert info.file_size < 0.75 * ods.RAPPORT_MAX * info.compress_size, info.file_size / info.compress_size
