"""Runs made from files other tools wrote: the header forms of school
software and phone apps, the refusals, and the import through the lab
server, then exploited as a measured run."""

import json
import re
import signal
import urllib.parse

import numpy as np
import pytest

import travonel
from travonel import ods
from travonel.fichiers import FichierIllisible

# ---- what other tools write ------------------------------------------------

# (file, content, [(name, unit, title)] of the columns, abscissa (None: the
# time), times, first column's values)
FORMES = [
    ("fr.csv", "t (s);U (V)\n0;1,5\n0,1;2,5\n",
     [("U", "V", "U (V)")], None, [0, 0.1], [1.5, 2.5]),
    ("phone.csv", '"Time (s)","Acceleration x (m/s^2)","Linear Acceleration y (m/s^2)"\n'
                  '0.0E0,1.25E-1,9.81\n1.0E-2,-2.5E-1,9.79\n',
     [("Acceleration_x", "m/s²", "Acceleration x (m/s^2)"), ("Linear_Acceleration_y", "m/s²",
                                                               "Linear Acceleration y (m/s^2)")],
     None, [0, 0.01], [0.125, -0.25]),
    ("barre.tsv", "t/s\tU_C [V]\ti/mA\n0\t0,5\t2\n0,5\t1\t1.5\n",
     [("U_C", "V", "U_C [V]"), ("i", "mA", "i/mA")], None, [0, 0.5], [0.5, 1]),
    ("unites.csv", "temps;tension;courant\ns;V;(mA)\n0;1;3\n2;2;4\n",
     [("tension", "V", "tension"), ("courant", "mA", "courant")], None, [0, 2], [1, 2]),
    ("nombres.csv", "0,1\n1,2\n2,4\n",
     [("y", "", "y")], {"nom": "x", "unite": "", "titre": "x"}, [0, 1, 2], [1, 2, 4]),
    ("caracteristique.csv", "U (V);I (mA)\n0;0\n1,5;2\n",
     [("I", "mA", "I (mA)")], {"nom": "U", "unite": "V", "titre": "U (V)"}, [0, 1.5], [0, 2]),
    ("millis.csv", "t (ms),sin,2 θ (°),u (V)\n0,1,3,4\n10,2,5,\n",
     [("sin_", "", "sin"), ("c_2_θ", "°", "2 θ (°)"), ("u", "V", "u (V)")], None, [0, 0.01], [1, 2]),
    ("ours.csv", "temps (s),Connecteur A, voie 1 (V)\n0,1\n0.5,2\n",
     None, None, [0, 0.5], [1, 2]),
]


@pytest.mark.parametrize("nom, contenu, colonnes, abscisse, temps, premiere", FORMES,
                         ids=[f[0] for f in FORMES])
def test_formes_des_autres_logiciels(tmp_path, nom, contenu, colonnes, abscisse, temps, premiere):
    (tmp_path / nom).write_text(contenu, encoding="utf-8")
    serie = travonel.ouvrir(tmp_path / nom)
    if colonnes is not None:
        assert [(d["nom"], d["unite"], d["titre"]) for d in serie.descriptions()] == colonnes
    assert serie.meta.get("abscisse") == abscisse
    np.testing.assert_allclose(serie.temps, temps)
    np.testing.assert_allclose(list(serie.colonnes.values())[0], premiere)
    # Every name is one a formula can use as it is.
    for n in list(serie.colonnes) if colonnes is not None else ():
        serie.calculer(f"k_{len(n)}", f"2*{n}")


def test_nos_titres_gardent_leurs_noms(tmp_path):
    # Under « temps (s) », names stay as this package wrote them; « [ead1] »
    # tells two inputs of one name apart and is no unit.
    (tmp_path / "n.csv").write_text('temps (s),U_C [V],u [ead1],"Connecteur A, voie 1 (V)"\n0,1,2,3\n')
    assert travonel.ouvrir(tmp_path / "n.csv").unites == {"U_C": "V", "u [ead1]": "", "Connecteur A, voie 1": "V"}


def test_les_noms_importes_servent_aux_calculs_et_modeles(tmp_path):
    (tmp_path / "c.csv").write_text("U (V);I (mA)\n0;0\n1;2\n2;4,1\n3;5,9\n", encoding="utf-8")
    serie = travonel.ouvrir(tmp_path / "c.csv")
    # The abscissa is named by its own name, in formulas, fits, plots and
    # files; its steps are no period.
    assert serie.periode is None and "<td>U</td><td></td><td>V</td>" in serie._repr_html_()
    np.testing.assert_allclose(serie.calculer("R", "U / (I/1000)")[1:], [500, 487.8, 508.5], rtol=1e-3)
    m = serie.modeliser("I", "lineaire")
    assert m.unite_x == "V" and abs(m.parametres["a"] - 1.98) < 0.02
    assert serie.titres()[0] == "U (V)"
    assert serie.tracer().axes[-1].get_xlabel() == "U (V)"
    serie.enregistrer(tmp_path / "r.csv", virgule=True)
    relue = travonel.ouvrir(tmp_path / "r.csv")
    assert relue.meta["abscisse"]["nom"] == "U" and list(relue.colonnes) == ["I", "R"]


@pytest.mark.parametrize("nom, contenu, morceau", [
    ("ragged.csv", "t (s);U (V)\n0;1\n1;2;3\n", "ligne 3 : plus de valeurs (3) que de titres (2)"),
    ("texte.csv", "t (s);U (V)\n0;un\n", "ligne 2, colonne « U (V) » : « un » n'est pas un nombre"),
    ("injection.csv", '=HYPERLINK("http://x");U\n0;1\n', "titre de colonne « =HYPERLINK"),
    ("injection2.csv", "t;@SUM(A1)\n0;1\n", "un tableur le lirait comme une formule"),
    ("unite.csv", "t;U\ns;=1+1\n0;1\n", "unité « =1+1 » refusée"),
    ("sansx.csv", "U (V);I (A)\n;1\n", "ligne 2 : pas de valeur de « U (V) »"),
])
def test_refus_des_formes(tmp_path, nom, contenu, morceau):
    (tmp_path / nom).write_text(contenu, encoding="utf-8")
    with pytest.raises(FichierIllisible, match=re.escape(morceau)):
        travonel.ouvrir(tmp_path / nom)


def test_classeur_d_un_autre_tableur(tmp_path):
    ods.ecrire(tmp_path / "t.ods", [("Feuille1", iter([["Temps", "Vitesse"], ["s", "m/s"], [0.0, 1.0],
                                                         [0.5, 2.0]]))])
    serie = travonel.ouvrir(tmp_path / "t.ods")
    assert serie.unites == {"Vitesse": "m/s"} and list(serie.temps) == [0, 0.5]
    ods.ecrire(tmp_path / "n.ods", [("Feuille1", iter([[0.0, 1.0], [1.0, 3.0]]))])
    assert list(travonel.ouvrir(tmp_path / "n.ods")["y"]) == [1, 3]


# ---- a run of the lab made from a file ---------------------------------------

def test_importer_depuis_python(tmp_path):
    from travonel.labo.importation import ImportRefuse, importer

    (tmp_path / "mesures.csv").write_text("t (s);U_C (V)\n0;0\n0,01;0,1\n0,02;0,19\n0,035;0,27\n")
    ident = importer(tmp_path / "mesures.csv", tmp_path / "essais")
    fiche = json.loads((tmp_path / "essais" / f"{ident}.json").read_text())
    assert fiche["etat"] == "importe" and fiche["nom"] == "mesures" and fiche["nombre"] == 4
    assert fiche["source"] == {"fichier": "mesures.csv", "format": "csv"} and fiche["colonnes"] == ["U_C"]
    lignes = [json.loads(l) for l in (tmp_path / "essais" / f"{ident}.jsonl").read_text().splitlines()]
    assert lignes[0]["colonnes"] == [{"entree": "", "nom": "U_C", "unite": "V", "titre": "U_C (V)"}]
    # Uneven steps: no period is claimed.
    assert lignes[0]["periode"] is None and lignes[1] == {"temps": 0.0, "valeurs": [0.0]}
    assert lignes[-1] == {"bilan": {"fin": "terminee", "mesures": 4, "duree": 0.035, "importe": True}}
    serie = travonel.ouvrir(tmp_path / "essais" / f"{ident}.jsonl")
    np.testing.assert_allclose(serie["U_C"], [0, 0.1, 0.19, 0.27])
    (tmp_path / "vide.csv").write_text("t (s);U (V)\n")
    with pytest.raises(ImportRefuse, match="« vide.csv » : aucune ligne de nombres"):
        importer(tmp_path / "vide.csv", tmp_path / "essais")
    assert sorted(p.name for p in (tmp_path / "essais").iterdir() if not p.name.startswith(".")) == \
        [f"{ident}.json", f"{ident}.jsonl"]


def test_importer_le_csv_du_programme_garde_les_bornes(tmp_path):
    """The recorder's CSV imported: each row keeps its bound in the run's
    lines, and the page's columns know its doubtful rows."""
    from travonel.labo.colonnes import _lire
    from travonel.labo.importation import importer

    (tmp_path / "r.csv").write_text("temps (s);u_C (V);avant (s);douteuse\n0,000000;0;-0,000002;0\n"
                                    "0,010000;0,1;0,008500;1\n0,020000;0,19;;\n0,030000;0,27;0,029999;0\n")
    ident = importer(tmp_path / "r.csv", tmp_path / "essais")
    lignes_run = tmp_path / "essais" / f"{ident}.jsonl"
    lignes = [json.loads(l) for l in lignes_run.read_text().splitlines()]
    assert lignes[0]["colonnes"][0]["nom"] == "u_C" and len(lignes[0]["colonnes"]) == 1
    assert lignes[1:5] == [{"temps": 0.0, "avant": -2e-06, "valeurs": [0.0]},
                           {"temps": 0.01, "avant": 0.0085, "douteuse": True, "valeurs": [0.1]},
                           {"temps": 0.02, "valeurs": [0.19]},
                           {"temps": 0.03, "avant": 0.029999, "valeurs": [0.27]}]
    assert _lire(lignes_run)[-1] == [1]


# ---- through the lab server --------------------------------------------------

@pytest.fixture(scope="module")
def labo(dossier, tmp_path_factory):
    pytest.importorskip("aiohttp")
    from test_labo_serveur import Serveur, _page

    base = tmp_path_factory.mktemp("import")
    s = Serveur(dossier, base / "essais", _page(base / "page"), "--simulee")
    s.essais = base / "essais"
    yield s
    s.arreter(signal.SIGKILL)


def _envoyer(labo, nom, octets, jeton=True):
    entetes = {"X-Travonel-Fichier": urllib.parse.quote(nom), "Content-Type": "application/octet-stream"}
    statut, _, texte = labo.requete("POST", "/api/essais/importer", entetes=entetes, brut=octets,
                                    jeton=labo.jeton if jeton else None)
    return statut, json.loads(texte)


def _charge(n=60):
    t = np.arange(n) * 0.05
    return t, 5 * (1 - np.exp(-t / 0.4))


def _fichiers(tmp_path):
    t, u = _charge()
    fr = "temps;u_C\ns;V\n" + "".join(f"{a:.2f};{b:.5f}\n".replace(".", ",") for a, b in zip(t, u))
    en = "Time (s),u_C (V)\n" + "".join(f"{a:.2f},{b:.5f}\n" for a, b in zip(t, u))
    ods.ecrire(tmp_path / "charge.ods", [("Feuille1", iter([["t (s)", "u_C (V)"], *zip(t.tolist(), u.tolist())]))])
    serie = travonel.Serie([{"entree": "ead2", "nom": "u_C", "unite": "V"}], list(zip(t, ((v,) for v in u))), 0.05)
    serie.enregistrer(tmp_path / "charge.jsonl")
    return {"charge-fr.csv": fr.encode("cp1252"), "Charge en.csv": en.encode(),
            "charge.ods": (tmp_path / "charge.ods").read_bytes(), "charge.jsonl": (tmp_path / "charge.jsonl").read_bytes()}


def test_importer_par_le_serveur_puis_exploiter(labo, tmp_path):
    flux = labo.flux()
    for nom, octets in _fichiers(tmp_path).items():
        statut, reponse = _envoyer(labo, nom, octets)
        assert statut == 201, (nom, reponse)
        ident = reponse["id"]
        assert reponse["nombre"] == 60 and reponse["colonnes"] == ["u_C"], nom
        # (after what the previous file's calculation and fit pushed)
        annonce = flux.suivant()
        while annonce.get("type") in ("calculees", "exploitation"):
            annonce = flux.suivant()
        assert annonce == {"type": "importe", "id": ident, "nom": nom.rsplit(".", 1)[0], "nombre": 60}
        statut, essai = labo.api("GET", f"/api/essais/{ident}")
        assert statut == 200 and essai["etat"] == "importe" and essai["meta"]["periode"] == 0.05, nom
        assert essai["meta"]["source"]["fichier"] == nom and essai["colonnes"][0]["unite"] == "V"
        np.testing.assert_allclose(essai["temps"], _charge()[0])
        # Exploited as a measured run: a calculation, a fit, an export.
        statut, vue = labo.api("POST", f"/api/essais/{ident}/calculer",
                               {"nom": "i", "formule": "u_C / 1000", "unite": "A"})
        assert statut == 200 and vue["colonnes"][-1]["nom"] == "i", vue
        statut, m = labo.api("POST", f"/api/essais/{ident}/modeliser", {"colonne": "u_C", "modele": "charge"})
        assert statut == 200 and abs(m["parametres"]["tau"] - 0.4) < 1e-3, (nom, m)
        statut, _, csv = labo.requete("GET", f"/api/essais/{ident}/export?format=csv")
        assert statut == 200 and csv.startswith("temps (s),u_C (V),i (A)\n0.000000,0,0\n")
    flux.fermer()
    statut, essais = labo.api("GET", "/api/essais")
    assert sorted(e["nom"] for e in essais if e["etat"] == "importe") == ["Charge en", "charge", "charge",
                                                                          "charge-fr"]


@pytest.mark.parametrize("nom, octets, jeton, statut, morceau", [
    ("mauvais.csv", b"t (s);U (V)\n0;1\n1;deux\n", True, 422,
     "« mauvais.csv », ligne 3, colonne « U (V) » : « deux » n'est pas un nombre"),
    ("faux.ods", b"t;u\n0;1\n", True, 422, "« faux.ods » : ce n'est pas un classeur ODS"),
    ("seul.csv", b"t (s)\n0\n1\n", True, 422, "aucune colonne de mesures"),
    ("vide.csv", b"", True, 400, "« vide.csv » est vide"),
    ("", b"0;1\n", True, 400, "nom de fichier absent"),
    ("a.csv", b"t;u\n0;1\n", False, 403, "jeton"),
])
def test_un_fichier_refuse_ne_laisse_rien(labo, nom, octets, jeton, statut, morceau):
    avant = sorted(p.name for p in labo.essais.iterdir())
    recu, reponse = _envoyer(labo, nom, octets, jeton)
    assert recu == statut and morceau in reponse["erreur"], reponse
    assert sorted(p.name for p in labo.essais.iterdir()) == avant


def test_un_fichier_trop_grand_est_coupe(labo):
    """Sent without a length (chunked), the body is cut at the bound while
    it streams, and its partial file goes."""
    import http.client

    from travonel.labo.televersement import TAILLE_MAX

    avant = sorted(p.name for p in labo.essais.iterdir())
    morceau = b"0;1\n" * (1 << 18)
    connexion = http.client.HTTPConnection("127.0.0.1", labo.port, timeout=60)
    connexion.request("POST", "/api/essais/importer", body=iter([morceau] * (TAILLE_MAX // len(morceau) + 2)),
                      headers={"Cookie": labo.cookie, "X-Travonel-Jeton": labo.jeton,
                               "X-Travonel-Fichier": "gros.csv"}, encode_chunked=True)
    reponse = connexion.getresponse()
    assert reponse.status == 413 and "64 Mio au plus" in json.loads(reponse.read())["erreur"]
    connexion.close()
    assert sorted(p.name for p in labo.essais.iterdir()) == avant
