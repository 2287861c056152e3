"""Sensors and calibrations from Python: a simulated thermometer calibrated
with two references, then read in °C; wrong files refused whole, the same
way as the recorder refuses them; the user's calibration before the lab's."""

import hashlib
import os
import re
import statistics
import subprocess
import time
from pathlib import Path

import pytest

import travonel
from travonel.capteurs import ErreurTableCapteurs, lire_table, table_capteurs
from travonel.etalonnage import (ErreurEtalonnage, dossiers_etalonnages, etalonnage_par_defaut,
                                 lire_texte_etalonnage)

# The bath is at 20 °C, 40 °C while line 0 is on; the thermometer gives
# 0.1 V plus 20 mV per degree, which the class does not know.
MODELE = """capteur_a = 18
capteur_b = 31
theta = 20 + 20 * ligne(0)
ead0 = 0.1 + 0.02 * theta + bruit(0.0005, 4)
"""


@pytest.fixture
def dossiers(tmp_path, monkeypatch):
    """The user's and the lab's folders, empty, in tmp_path."""
    monkeypatch.setenv("HOME", str(tmp_path / "maison"))
    monkeypatch.delenv("XDG_DATA_HOME", raising=False)
    monkeypatch.setenv("TRAVONEL_ETALONNAGES_LABO", str(tmp_path / "labo"))
    (tmp_path / "labo").mkdir()
    utilisateur, labo = dossiers_etalonnages()
    assert utilisateur == tmp_path / "maison/.local/share/travonel/etalonnages"
    return utilisateur, labo


@pytest.fixture
def thermometre(dossier, tmp_path, dossiers):
    modele = tmp_path / "thermometre.txt"
    modele.write_text(MODELE, encoding="utf-8")
    carte = travonel.Carte(dossier, capteurs=True, modele=modele)
    carte.sb(0, 0)
    return carte


def moyenne_lue(carte):
    serie = carte.acquerir(["ead0"], periode=0.01, nombre=50)
    return statistics.fmean(float(v) for v in serie["ead0"]), serie


def test_thermometre_etalonne_depuis_python_puis_lu_a_0_1_degre(thermometre, dossiers):
    carte = thermometre
    # Before any calibration: volts, named by the sensor.
    m = carte.grandeur("ead0")
    assert (m.unite, m.nom, m.colonne["code"], m.colonne["etalonnage"]) == ("V", "thermomètre voie0", 18, None)
    froid = travonel.mesurer_point(carte, "ead0", duree=0.5)
    carte.sb(0, 1)
    chaud = travonel.mesurer_point(carte, "ead0", duree=0.5)
    assert froid.nombre > 10 and 0 < froid.ecart < 0.002
    e = travonel.etalonner([(froid, 20), (chaud, 40)], code=18, etiquette="banc 3", auteur="Mme Martin")
    assert (e.grandeur, e.symbole, e.unite) == ("température", "θ", "°C")
    assert e.coefficients == pytest.approx([-5, 50], abs=0.2)
    assert all(abs(p.residu) < 1e-9 for p in e.points)
    chemin = e.enregistrer()
    assert chemin.parent == dossiers[0]
    assert travonel.lire_etalonnage(chemin).coefficients == e.coefficients
    # Read back in °C, within 0.1 °C, at both temperatures.
    valeur, serie = moyenne_lue(carte)
    assert valeur == pytest.approx(40, abs=0.1)
    assert serie.unites == {"θ": "°C"}
    carte.sb(0, 0)
    assert moyenne_lue(carte)[0] == pytest.approx(20, abs=0.1)
    # The series says which calibration made its numbers, and its digest
    # is the file's.
    colonne = serie.meta["colonnes"][0]
    assert colonne["etalonnage"]["chemin"] == str(chemin)
    assert colonne["etalonnage"]["sha256"] == hashlib.sha256(chemin.read_bytes()).hexdigest()
    assert colonne["etalonnage"]["points"][1][1] == 40
    assert (colonne["code"], colonne["capteur"], colonne["grandeur"]) == (18, "thermomètre", "température")
    m = carte.grandeur("ead0")
    assert (m.nom, m.unite) == ("θ", "°C") and m.valeur == pytest.approx(20, abs=0.2)
    # A later calibration says how far it is from the one it replaces.
    autre = travonel.etalonner([(0.5, 20), (0.9, 40)], code=18)
    # Two straight lines are farthest apart at an end of the readings.
    ecart = max(abs(autre.convertir(x) - e.convertir(x)) for x in (0.5, 0.9))
    assert autre.difference(e) == pytest.approx(ecart, rel=1e-6)


def test_etalonnage_de_l_utilisateur_avant_celui_du_labo(thermometre, dossiers):
    utilisateur, labo = dossiers
    # The lab's is newer; the user's wins all the same.
    travonel.etalonner([(0.5, 20), (0.9, 40)], code=18, etiquette="labo", date="2026-12-10").enregistrer(dossier=labo)
    assert thermometre.grandeur("ead0").valeur == pytest.approx(20, abs=0.2)
    mien = travonel.etalonner([(0.5, 25), (0.9, 45)], code=18, date="2026-12-01").enregistrer()
    assert etalonnage_par_defaut(18).chemin == mien
    m = thermometre.grandeur("ead0")
    assert m.valeur == pytest.approx(25, abs=0.2)
    assert m.colonne["etalonnage"]["chemin"] == str(mien)
    # Tampered, the user's is refused whole: the lab's is taken, and the
    # recorder says why.
    mien.write_text(re.sub(r"coefficients : .*", "coefficients : 0 51", mien.read_text(encoding="utf-8")),
                    encoding="utf-8")
    assert etalonnage_par_defaut(18).etiquette == "labo"
    fait = subprocess.run([thermometre._programme("travonel_acquisition"), "-c", "-n", "1", "ead0"],
                          env=thermometre.env, capture_output=True, text=True)
    assert fait.returncode == 0
    # The lab's line (20 °C at 0,5 V), not the tampered one (51 °C), give or
    # take the simulated sensor's noise.
    assert float(fait.stdout.splitlines()[1].split(",")[1]) == pytest.approx(20, abs=0.5)
    assert f"étalonnage ignoré : {mien}:9: les coefficients ne sont pas l'ajustement" in fait.stderr


MODELES = Path(__file__).resolve().parent.parent.parent / "modeles"


@pytest.mark.parametrize("exemple", ["refroidissement.txt", "chauffage.txt"])
def test_un_etalonnage_fait_sur_l_exemple_du_thermometre_lit_juste_les_autres(exemple, dossier, tmp_path, dossiers):
    """The examples' code-18 thermometers convert alike: calibrated on
    thermometre.txt's sensor (its own conversion line, the bath switched
    between 20 and 40 °C by line 0), another example's water at room
    temperature reads 20 °C, not what another conversion would give."""
    texte = (MODELES / "thermometre.txt").read_text(encoding="utf-8")
    assert len(re.findall(r"^theta = .*$", texte, re.M)) == 1
    banc = tmp_path / "thermometre.txt"
    banc.write_text(re.sub(r"^theta = .*$", "theta = 20 + 20 * ligne(0)", texte, flags=re.M), encoding="utf-8")
    carte = travonel.Carte(dossier, capteurs=True, modele=banc)
    carte.sb(0, 0)
    froid = travonel.mesurer_point(carte, "ead0", duree=0.5)
    carte.sb(0, 1)
    chaud = travonel.mesurer_point(carte, "ead0", duree=0.5)
    carte.sb(0, 0)
    travonel.etalonner([(froid, 20), (chaud, 40)], code=18, etiquette="banc 1").enregistrer()
    # The other example, a week after it started: the water has reached the
    # room's 20 °C (its time zero is its file's date), and the probe in
    # the room's air reads 20 °C from the start.
    copie = tmp_path / exemple
    copie.write_text((MODELES / exemple).read_text(encoding="utf-8"), encoding="utf-8")
    semaine = time.time() - 7 * 24 * 3600
    os.utime(copie, (semaine, semaine))
    autre = travonel.Carte(dossier, capteurs=True, modele=copie)
    assert "18" in copie.read_text(encoding="utf-8").split("capteur_a =")[1].splitlines()[0]
    for entree in ("ead0", "ead1"):
        serie = autre.acquerir([entree], periode=0.01, nombre=30)
        assert serie.unites == {"θ": "°C"}, entree
        assert statistics.fmean(float(v) for v in serie["θ"]) == pytest.approx(20, abs=0.3), entree


BON = """capteur : 18
étiquette : banc 3
grandeur : température
symbole : θ
unité : °C
modèle : affine
coefficients : -25 100
point : 0.45 20 0.0004 0
point : 0.65 40 0.0003 0
date : 2026-12-03T10:15:00+01:00
auteur : Mme Martin
"""


@pytest.mark.parametrize("avant, apres, ligne, raison", [
    ("-25 100", "-24 100", 7, "pas l'ajustement"),
    ("0.0003 0\n", "0.0003 0.5\n", 9, "résidu"),
    ("-25 100", "-25,0 100", 7, "point"),
    # Numbers the recorder does not read are not read here either.
    ("-25 100", "-25 1e-400", 7, "coefficient incorrect"),
    ("-25 100", "-25\u00a0100", 7, "coefficient incorrect"),
    ("-25 100", "-25 \u0661\u0660\u0660", 7, "coefficient incorrect"),
    ("auteur", "signataire", 11, "clé inconnue"),
    ("date : 2026-12-03T10:15:00+01:00\n", "", 0, "il manque « date »"),
    ("point : 0.65 40 0.0003 0\n", "", 8, "au moins 2 points"),
    ("affine", "polynome 2", 7, "3 coefficients"),
    ("2026-12-03T", "2026-13-03T", 10, "date incorrecte"),
    ("Martin\n", "Martin\ncapteur : 8\n", 12, "déjà donné ligne 1"),
])
def test_fichier_faux_refuse_en_entier_comme_par_l_enregistreur(dossier, tmp_path, avant, apres, ligne, raison):
    texte = BON.replace(avant, apres, 1)
    with pytest.raises(ErreurEtalonnage) as e:
        lire_texte_etalonnage(texte, "x.txt")
    assert (e.value.ligne, raison in e.value.raison) == (ligne, True), e.value
    # The recorder refuses the same file at the same line, before the card.
    fichier = tmp_path / "faux.txt"
    fichier.write_text(texte, encoding="utf-8")
    fait = subprocess.run([str(dossier / "travonel_acquisition"), "--etalonnage", f"ead0={fichier}", "ead0"],
                          env={"CARTE_SIMULEE": "314=12"}, capture_output=True, text=True)
    assert fait.returncode == 2 and fait.stdout == ""
    ou = f"{fichier.resolve()}:{ligne}: " if ligne else f"{fichier} : "
    assert f"étalonnage refusé : {ou}" in fait.stderr and raison in fait.stderr, fait.stderr


def test_fichier_illisible_ou_pas_en_utf8(tmp_path):
    f = tmp_path / "e.txt"
    f.write_bytes(BON.encode("utf-8").replace(b"banc 3", b"banc \xe9"))
    with pytest.raises(ErreurEtalonnage, match=r"e\.txt:2: la ligne n'est pas en UTF-8"):
        travonel.lire_etalonnage(f)
    with pytest.raises(ErreurEtalonnage, match="absent"):
        travonel.lire_etalonnage(tmp_path / "absent.txt")


def test_etalonner_refuse_ce_qui_ne_fait_pas_un_etalonnage():
    with pytest.raises(ValueError, match="lectures différentes"):
        travonel.etalonner([(0.5, 20), (0.5, 40)], code=18)
    with pytest.raises(ValueError, match="3 points"):
        travonel.etalonner([(0.5, 20), (0.6, 40)], code=18, degre=2)
    # No invented quantity: a code the table does not know needs one given.
    with pytest.raises(ValueError, match="donnez grandeur"):
        travonel.etalonner([(0.5, 20), (0.6, 40)], code=33)
    e = travonel.etalonner([(0, 1), (0.5, 2.75), (1, 6), (0.25, 1.6875)], code=33, grandeur="g", symbole="g",
                           unite="u", degre=2)
    assert e.coefficients == pytest.approx([1, 2, 3])
    assert e.convertir(2) == pytest.approx(17)


def test_la_table_trouvee_par_chaque_installation_sinon_dite_en_francais(tmp_path, monkeypatch):
    """Installed by the Debian package, carried by the package the build puts
    together (build tree, venv), or the checkout's: the first that exists;
    none at all is said in French with what to install."""
    import travonel.capteurs as capteurs
    texte = (capteurs._SOURCES).read_text(encoding="utf-8")
    chemins = {nom: tmp_path / nom / "capteurs.txt" for nom in ("installee", "paquet", "sources")}
    for nom in ("_INSTALLEE", "_PAQUET", "_SOURCES"):
        monkeypatch.setattr(capteurs, nom, chemins[nom[1:].lower()])
    monkeypatch.delenv("TRAVONEL_CAPTEURS", raising=False)
    for present in ("sources", "paquet", "installee"):
        chemins[present].parent.mkdir()
        chemins[present].write_text(texte, encoding="utf-8")
        assert capteurs.chemin_table() == chemins[present]
        assert table_capteurs()[18].grandeur == "température"
    for chemin in chemins.values():
        chemin.unlink()
    with pytest.raises(OSError, match=r"^table des capteurs introuvable \(.*installee.*\) : installez le paquet "
                                      r"travonel, ou le paquet Python depuis build/python"):
        table_capteurs()
    # The calibration says the same rather than asking for what it cannot know.
    with pytest.raises(ValueError, match="table des capteurs introuvable"):
        travonel.etalonner([(0.5, 20), (0.6, 40)], code=18)
    chemins["installee"].mkdir(parents=True)
    with pytest.raises(OSError, match=r"^table des capteurs illisible : .* \(c'est un dossier"):
        table_capteurs()


def test_la_table_nomme_les_codes_comme_la_carte(dossier):
    table = table_capteurs()
    assert set(table) == set(range(41))
    for code in (2, 8, 14, 18, 28, 31, 40):
        carte = travonel.Carte(dossier, capteurs=True, env={"CARTE_SIMULEE": f"314={code:02X}"})
        assert carte.nead(0) == f"{table[code].nom}{' ' if code == 14 else ''} voie0"
    assert (table[18].symbole, table[18].unite, table[18].conversion) == ("θ", "°C", None)
    assert table[28].unite == "-"
    # Never an invented conversion: where the table gives one, it leads to a
    # known quantity.
    assert all(c.connu for c in table.values() if c.conversion is not None)
    with pytest.raises(ErreurTableCapteurs, match=r"t:2: code incorrect"):
        lire_table("# x\n300 | a | b | c | d | 0 1 | inconnue\n", "t")
    assert lire_table("1 | a | b | c | d | 0 1 | affine 100 -50\n")[1].convertir(0.7) == pytest.approx(20)


# Calibration files and the table of sensors as the recorder reads them: the
# same cases, accepted or refused at the same line in the same words, that
# its C++ tests run.
TABLES = Path(__file__).resolve().parents[2] / "tests"


def _octets(champ):
    r"""A field of the shared tables: \n \r \t \\ and \xNN stand for bytes."""
    def octet(m):
        e = m.group(1)
        return bytes([int(e[1:], 16)]) if len(e) == 3 else {b"n": b"\n", b"r": b"\r", b"t": b"\t"}.get(e, e)
    return re.sub(rb"\\(x[0-9A-Fa-f]{2}|.)", octet, champ.encode("utf-8"))


def _cas(nom):
    for n, ligne in enumerate((TABLES / nom).read_text(encoding="utf-8").splitlines(), 1):
        if ligne and not ligne.startswith("#"):
            yield n, [_octets(c) for c in ligne.split("\t")]


BASE_COMMUNE = b"".join(c[1] + b"\n" for _, c in _cas("etalonnages.tsv") if c[0] == b"fichier")


@pytest.mark.parametrize("champs", [pytest.param(c, id=f"etalonnages.tsv:{n}")
                                    for n, c in _cas("etalonnages.tsv") if c[0] != b"fichier"])
def test_la_table_commune_des_etalonnages(tmp_path, champs):
    avant, apres, attendu, *suite = champs
    octets = ({b"*": apres, b"=": BASE_COMMUNE, b"^": apres + BASE_COMMUNE}[avant] if avant in (b"*", b"=", b"^")
              else BASE_COMMUNE.replace(avant, apres))
    assert avant in (b"*", b"=", b"^") or octets != BASE_COMMUNE, "le texte à remplacer n'est pas dans le fichier"
    fichier = tmp_path / "e.txt"
    fichier.write_bytes(octets)
    if attendu == b"refus":
        with pytest.raises(ErreurEtalonnage) as e:
            travonel.lire_etalonnage(fichier)
        assert (e.value.ligne, e.value.raison) == (int(suite[0]), suite[1].decode("utf-8"))
        return
    e = travonel.lire_etalonnage(fichier)
    assert (e.code, e.degre, len(e.points)) == tuple(int(x) for x in suite)


@pytest.mark.parametrize("champs", [pytest.param(c, id=f"capteurs_cas.tsv:{n}") for n, c in _cas("capteurs_cas.tsv")])
def test_la_table_commune_des_capteurs(tmp_path, champs):
    texte, attendu, *suite = champs
    fichier = tmp_path / "capteurs.txt"
    fichier.write_bytes(texte)
    if attendu == b"refus":
        with pytest.raises(ErreurTableCapteurs) as e:
            table_capteurs(fichier)
        assert (e.value.ligne, e.value.raison) == (int(suite[0]), suite[1].decode("utf-8"))
        return
    dernier = list(table_capteurs(fichier).values())[-1]
    conversion = "inconnue" if dernier.conversion is None else " ".join(f"{c:g}" for c in dernier.conversion)
    assert (dernier.code, dernier.nom, conversion) == (int(suite[0]), suite[1].decode("utf-8"),
                                                       suite[2].decode("utf-8"))


def test_les_coefficients_portent_leur_incertitude_tiree_des_points():
    # A line through five scattered points: the textbook's standard errors,
    # s / √Σ(x − x̄)² for the slope and s √(1/n + x̄² / Σ(x − x̄)²) for the
    # intercept, s² the residuals' sum of squares over n − 2.
    points = [(0.1, 0.2), (0.3, 9.9), (0.5, 20.3), (0.7, 29.8), (0.9, 40.1)]
    e = travonel.etalonner(points, code=18)
    x = [u for u, _ in points]
    moyenne = sum(x) / len(x)
    sxx = sum((u - moyenne) ** 2 for u in x)
    s = (sum(p.residu ** 2 for p in e.points) / (len(points) - 2)) ** 0.5
    u0, u1 = e.incertitudes()
    assert u1 == pytest.approx(s / sxx ** 0.5, rel=1e-9)
    assert u0 == pytest.approx(s * (1 / len(x) + moyenne ** 2 / sxx) ** 0.5, rel=1e-9)
    # Two points for a line, three for a parabola: nothing to tell the scatter.
    assert travonel.etalonner(points[:2], code=18).incertitudes() is None
    assert travonel.etalonner(points[:3], code=18, degre=2).incertitudes() is None
    # Points right on the line: no scatter, no uncertainty.
    assert travonel.etalonner([(0, 1), (0.5, 2), (1, 3)], code=18).incertitudes() == pytest.approx([0, 0], abs=1e-12)
