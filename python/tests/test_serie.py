"""The series as data: metadata, calculated columns, files."""

import json
import os
import re
import subprocess

import numpy as np
import pytest

import travonel
from travonel.serie import convertir

ENTETE = {
    "colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V", "connecteur": "Connecteur A, voie 2",
                  "capteur": None}],
    "periode": 0.01, "date": "2026-12-12T17:03:00.123456+01:00",
    "declencheur": {"entree": "ead2", "sens": "montant", "seuil": 0.5, "avant": 10},
    "actions": [{"sortie": "sb0", "valeur": 1, "temps": -0.000004}], "fin": [{"sortie": "sb0", "valeur": 0}],
    "chrono": None, "carte": "simulee", "modele": "/m/charge_rc.txt", "version": "1.0.0",
}


@pytest.mark.parametrize("construire, attendu", [
    (lambda: travonel.Serie.depuis_json([json.dumps(ENTETE), '{"temps":0,"valeurs":[0.5]}']), ENTETE),
    (lambda: travonel.Serie([{"entree": "ead1", "unite": "V"}], [(0.0, (1.0,))], 0.5),
     {"colonnes": [{"entree": "ead1", "unite": "V"}], "periode": 0.5}),
    (lambda: travonel.Serie([{"entree": "ead1"}], [], meta={"nom": "Essai 1"}),
     {"colonnes": [{"entree": "ead1"}], "periode": None, "nom": "Essai 1"}),
])
def test_meta_toujours_un_dictionnaire(construire, attendu):
    serie = construire()
    assert serie.meta == attendu


def serie_complete():
    """Two inputs, a raw state with a missing value, a calculated column, metadata."""
    colonnes = [{"entree": "ead2", "nom": "u_C", "unite": "V", "connecteur": "Connecteur A, voie 2",
                 "capteur": None},
                {"entree": "ead3", "nom": "Connecteur A, voie 3", "unite": "V"},
                {"entree": "eb9", "nom": "eb9", "unite": ""}]
    lignes = [(-0.01, (0.0, 1.0, 0)), (0.000004, (0.125, 0.875, 1)), (0.010012, (0.25, None, 1)),
              (0.020001, (1 / 3, 0.5, 0))]
    meta = dict(ENTETE, nom="Essai « R = 1 kΩ »", colonnes=colonnes)
    serie = travonel.Serie(colonnes, [convertir(colonnes, l) for l in lignes], 0.01, "4 mesures", meta)
    serie.calculer("i", "u_C / 1000", "A")
    return serie


def egales(a, b, temps_pres=0.0):
    assert list(a.colonnes) == list(b.colonnes) and a.unites == b.unites
    np.testing.assert_allclose(a.temps, b.temps, rtol=0, atol=temps_pres)
    for nom in a.colonnes:
        np.testing.assert_array_equal(a.colonnes[nom], b.colonnes[nom])
        assert a.colonnes[nom].dtype == b.colonnes[nom].dtype, nom


@pytest.mark.parametrize("fichier, virgule, complet", [
    ("essai.jsonl", False, True), ("essai.ods", False, True),
    ("essai.csv", False, False), ("essai.csv", True, False), ("essai.txt", True, False),
])
def test_aller_retour(tmp_path, fichier, virgule, complet):
    serie = serie_complete()
    chemin = serie.enregistrer(tmp_path / fichier, virgule=virgule)
    relue = travonel.ouvrir(chemin)
    if complet:
        # Everything: values and their types, metadata, formulas, summary.
        egales(serie, relue)
        assert relue.meta == {**serie.meta, "colonnes": serie.descriptions(), "bilan": "4 mesures"}
        assert relue.entrees == serie.entrees and relue.formules == {"i": "u_C / 1000"}
        assert relue.bilan == "4 mesures" and relue.periode == 0.01
    else:
        # A CSV holds the table only: times to the µs, names and units.
        egales(serie, relue, temps_pres=5e-7)
        assert relue.entrees["eb9"] == "eb9" and relue.meta["nom"] == "essai" and relue.periode == 0.01
    assert relue.titre() == ("essai" if not complet else serie.meta["nom"])


def test_csv_en_francais(tmp_path):
    serie_complete().enregistrer(tmp_path / "fr.csv", virgule=True)
    lignes = (tmp_path / "fr.csv").read_text(encoding="utf-8").splitlines()
    assert lignes[0] == "temps (s);u_C (V);Connecteur A, voie 3 (V);eb9;i (A)"
    assert lignes[2] == "0,000004;0,125;0,875;1;0,000125" and lignes[3].split(";")[2] == ""


def test_cellules_ods_en_nombres(tmp_path):
    from odf import opendocument, table, teletype
    serie_complete().enregistrer(tmp_path / "c.ods")
    document = opendocument.load(str(tmp_path / "c.ods"))
    mesures, meta = document.spreadsheet.getElementsByType(table.Table)
    assert [mesures.getAttribute("name"), meta.getAttribute("name")] == ["mesures", "métadonnées"]
    rangees = mesures.getElementsByType(table.TableRow)
    titres = [teletype.extractText(c) for c in rangees[0].getElementsByType(table.TableCell)]
    assert titres == ["temps (s)", "u_C (V)", "Connecteur A, voie 3 (V)", "eb9", "i (A)"]
    cellules = rangees[2].getElementsByType(table.TableCell)
    assert [c.getAttribute("valuetype") for c in cellules] == ["float"] * 5
    assert [float(c.getAttribute("value")) for c in cellules] == [0.000004, 0.125, 0.875, 1.0, 0.000125]
    vide = rangees[3].getElementsByType(table.TableCell)[2]
    assert vide.getAttribute("valuetype") is None  # a missing value is an empty cell
    cles = [teletype.extractText(r.getElementsByType(table.TableCell)[0])
            for r in meta.getElementsByType(table.TableRow)[1:6]]
    assert cles == ["periode", "date", "declencheur", "actions", "fin"]


def test_ods_d_un_tableur(tmp_path):
    """A sheet as a spreadsheet saves it: repeated cells and rows, text
    numbers refused with the place."""
    from odf import opendocument, table, text
    document = opendocument.OpenDocumentSpreadsheet()
    feuille = table.Table(name="Feuille1")

    def rangee(valeurs, repetee=1):
        r = table.TableRow(numberrowsrepeated=repetee) if repetee > 1 else table.TableRow()
        for v in valeurs:
            if v is None:
                r.addElement(table.TableCell(numbercolumnsrepeated=1000))
                continue
            c = table.TableCell(valuetype="float", value=v) if isinstance(v, float) else table.TableCell()
            c.addElement(text.P(text=str(v)))
            r.addElement(c)
        return r

    feuille.addElement(rangee(["temps (s)", "u (V)", None]))
    feuille.addElement(rangee([0.0, 1.5, None], repetee=2))
    feuille.addElement(rangee([0.5, 2.0, None]))
    feuille.addElement(rangee([None], repetee=1000000))
    document.spreadsheet.addElement(feuille)
    document.save(str(tmp_path / "t.ods"))
    serie = travonel.ouvrir(tmp_path / "t.ods")
    assert list(serie.temps) == [0, 0, 0.5] and list(serie["u"]) == [1.5, 1.5, 2.0] and serie.unites == {"u": "V"}
    # One row repeated beyond any series: refused, not expanded.
    feuille.addElement(rangee([1.0, 2.0], repetee=10 ** 9))
    document.save(str(tmp_path / "t.ods"))
    with pytest.raises(ValueError, match="classeur trop grand"):
        travonel.ouvrir(tmp_path / "t.ods")


def test_csv_du_programme(dossier, tmp_path, locale_virgule):
    """What travonel_acquisition writes reads back, in both locales."""
    for langue, separateur in (({"LC_ALL": "C"}, ","), (locale_virgule, ";")):
        chemin = tmp_path / f"{separateur}.csv"
        fait = subprocess.run([str(dossier / "travonel_acquisition"), "-p", "10ms", "-n", "5", "-f", "csv",
                               "-o", str(chemin), "ead1", "ea3", "eb9"], capture_output=True, text=True,
                              env={**os.environ, **langue, "CARTE_SIMULEE": "30D=02,30C=00,304=08"})
        assert fait.returncode == 0, fait.stderr
        assert separateur in chemin.read_text(encoding="utf-8").splitlines()[0]
        serie = travonel.ouvrir(chemin)
        colonnes = list(serie.colonnes.values())
        assert len(serie) == 5 and [list(c) for c in colonnes] == [[0.512] * 5, [512] * 5, [0] * 5]
        assert list(serie.unites.values())[0] == "V"
        # The file has no period: it is read from the rows' times, which a
        # stall of the machine (the summary says it) spreads apart.
        if "en retard" in fait.stderr or "sauté" in fait.stderr:
            assert serie.periode >= 0.01, fait.stderr
        else:
            assert serie.periode == 0.01, fait.stderr


@pytest.mark.parametrize("entete, entrees, types", [
    ("temps (s),ead0 (V),ea3,eb9", ["ead0", "ea3", "eb9"], [np.float64, np.int64, np.int64]),
    ("temps (s),u_C (V),ea3 (V),x", ["", "ea3", ""], [np.float64, np.float64, np.float64]),
])
def test_csv_entrees_par_leur_mot(tmp_path, entete, entrees, types):
    (tmp_path / "e.csv").write_text(f"{entete}\n0.000004,0.5,512,1\n0.010004,,3,0\n", encoding="utf-8")
    serie = travonel.ouvrir(tmp_path / "e.csv")
    assert list(serie.entrees.values()) == entrees
    assert [c.dtype for c in serie.colonnes.values()] == types


@pytest.mark.parametrize("contenu, morceau", [
    ("tension,u\n,1\n", "ligne 2 : pas de valeur de « tension »"),
    ("temps (s),u (V)\n0,abc\n", "ligne 2, colonne « u (V) » : « abc » n'est pas un nombre"),
    ("temps (s),u (V)\n,1\n", "ligne 2 : pas de temps"),
    ("temps (s),u (V)\n0,1,2\n", "plus de valeurs"),
    ("", "fichier vide"),
])
def test_csv_refuses(tmp_path, contenu, morceau):
    (tmp_path / "x.csv").write_text(contenu, encoding="utf-8")
    with pytest.raises(ValueError, match=re.escape(morceau)):
        travonel.ouvrir(tmp_path / "x.csv")
