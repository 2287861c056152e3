"""A run's data on the lab server: its columns sent as binary from a copy
kept beside it, and its exploitation saved with it and pushed to the pages."""

import http.client
import json
import math
import struct
import time
import urllib.parse

import pytest

import travonel
from test_labo_serveur import Flux, Serveur, _page

IDENT = "20261213-100000-00000a"
# Past one chunk of the file: the numpy path and the line-by-line one both.
N = 9000


def _ligne(i):
    t = f"{i * 0.001:.6f}"
    u = "null" if i % 997 == 5 else f"{math.sin(i / 300):.4f}"
    if i == 7000:
        # Written otherwise than the recorder does: read all the same.
        return f'{{"temps": {t}, "valeurs": [{u}, {i % 2}, {500 + i % 7}]}}\n'
    return f'{{"temps":{t},"valeurs":[{u},{i % 2},{500 + i % 7}]}}\n'


def ecrire_essai(essais, ident=IDENT, n=N, etat="termine"):
    essais.mkdir(parents=True, exist_ok=True, mode=0o700)
    entete = {"colonnes": [{"entree": "ead0", "nom": "u", "unite": "V"}, {"entree": "eb0", "nom": "eb0"},
                           {"entree": "ea1", "nom": "ea1"}],
              "periode": 0.001, "chrono": None, "declencheur": None}
    with open(essais / f"{ident}.jsonl", "w") as f:
        f.write(json.dumps(entete) + "\n")
        f.writelines(_ligne(i) for i in range(n))
    fiche = {"nom": "Petit essai", "date": "2026-12-13T10:00:00+01:00", "etat": etat, "calculees": [],
             "nombre": n, "colonnes": ["u", "eb0", "ea1"]}
    (essais / f"{ident}.json").write_text(json.dumps(fiche))
    return ident


def lire_binaire(octets):
    (longueur,) = struct.unpack_from("<I", octets)
    tete = json.loads(octets[4:4 + longueur])
    debut = 4 + longueur
    assert debut % 8 == 0, "arrays not aligned for a Float64Array"
    n, k = tete["n"], tete["tableaux"]
    assert len(octets) == debut + 8 * n * k
    tableaux = [struct.unpack_from(f"<{n}d", octets, debut + 8 * n * i) for i in range(k)]
    return tete, tableaux


def _meme(binaire, json_):
    return all((v is None and math.isnan(b)) or b == v for b, v in zip(binaire, json_, strict=True))


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("donnees")
    essais = base / "essais"
    ecrire_essai(essais)
    s = Serveur(dossier, essais, _page(base / "page"), "--modele", "charge_rc")
    s.essais = essais
    yield s
    s.arreter()


def colonnes(serveur, ident=IDENT):
    connexion = http.client.HTTPConnection(serveur.hote, serveur.port, timeout=30)
    connexion.request("GET", f"/api/essais/{ident}/colonnes", headers={"Cookie": serveur.cookie})
    reponse = connexion.getresponse()
    octets = reponse.read()
    connexion.close()
    assert reponse.status == 200 and reponse.getheader("Content-Type") == "application/octet-stream", octets[:200]
    return lire_binaire(octets)


def comparer(serveur, ident=IDENT):
    """The binary view and the JSON one of a run, checked equal; the binary's."""
    tete, tableaux = colonnes(serveur, ident)
    statut, vue = serveur.api("GET", f"/api/essais/{ident}")
    assert statut == 200
    assert {k: v for k, v in vue.items() if k not in ("temps", "colonnes")} == \
        {k: v for k, v in tete.items() if k not in ("n", "tableaux", "colonnes")}
    assert [{k: v for k, v in c.items() if k not in ("valeurs", "incertitudes")} for c in vue["colonnes"]] \
        == tete["colonnes"]
    portees = [c for c in vue["colonnes"] if c.get("incertitude") is not None]
    assert tete["n"] == len(vue["temps"]) and len(tableaux) == 1 + len(vue["colonnes"]) + len(portees)
    assert _meme(tableaux[0], vue["temps"])
    for c, valeurs in zip(vue["colonnes"], tableaux[1:]):
        assert _meme(valeurs, c["valeurs"]), c["nom"]
    # The uncertainties a derivative or an integral carries, after the columns.
    for c in portees:
        assert _meme(tableaux[c["incertitude"]], c["incertitudes"]), c["nom"]
    return tete, tableaux, vue


def test_binary_view_is_the_json_view_and_comes_from_the_kept_copy(serveur):
    tete, tableaux, vue = comparer(serveur)
    assert tete["n"] == N
    # NaN where the recorder wrote null; states and raw values stay integers in JSON.
    assert math.isnan(tableaux[1][5]) and vue["colonnes"][0]["valeurs"][5] is None
    assert all(isinstance(v, int) for v in vue["colonnes"][1]["valeurs"] + vue["colonnes"][2]["valeurs"])
    assert tableaux[1][7000] == pytest.approx(math.sin(7000 / 300), abs=1e-4)
    cache = serveur.essais / f"{IDENT}.colonnes"
    assert cache.is_file()
    # Read from the copy now: a copy doctored by hand is what is sent.
    octets = bytearray(cache.read_bytes())
    fin = len(octets) - 8 * N  # last column's first value
    octets[fin:fin + 8] = struct.pack("<d", 1234.5)
    cache.write_bytes(octets)
    assert colonnes(serveur)[1][3][0] == 1234.5
    # A copy cut short is not trusted: read again from the JSON lines.
    cache.write_bytes(bytes(octets[:-8]))
    assert colonnes(serveur)[1][3][0] == 500


def test_the_copy_follows_calculated_columns_and_a_growing_file(serveur):
    flux = Flux(serveur)
    statut, _ = serveur.api("POST", f"/api/essais/{IDENT}/calculer", {"nom": "p", "formule": "u*ea1", "unite": "W"})
    assert statut == 200
    # The other pages are told to read the run again.
    assert flux.suivant() == {"type": "calculees", "id": IDENT, "origine": None}
    flux.fermer()
    tete, tableaux, _ = comparer(serveur)
    assert [c["nom"] for c in tete["colonnes"]] == ["u", "eb0", "ea1", "p"]
    assert tableaux[4][10] == pytest.approx(tableaux[1][10] * tableaux[3][10])
    # Its formula changed: so do the values.
    serveur.api("POST", f"/api/essais/{IDENT}/calculer", {"nom": "p", "formule": "2*u", "unite": "V"})
    tete, tableaux, _ = comparer(serveur)
    assert tableaux[4][10] == pytest.approx(2 * tableaux[1][10])
    # Rows added to the file (a run still recording): the copy is stale.
    with open(serveur.essais / f"{IDENT}.jsonl", "a") as f:
        f.writelines(_ligne(i) for i in range(N, N + 3))
    tete, tableaux, _ = comparer(serveur)
    assert tete["n"] == N + 3 and tableaux[0][-1] == pytest.approx((N + 2) * 0.001)


def test_a_derivative_comes_with_its_uncertainty_in_both_views(serveur):
    statut, vue = serveur.api("POST", f"/api/essais/{IDENT}/calculer", {"nom": "v", "formule": "derivee(u)",
                                                                          "unite": "V/s"})
    assert statut == 200
    assert vue["colonnes"][-1]["incertitude"] == 1 + len(vue["colonnes"]) and vue["colonnes"][-1]["trous"] == 0
    # Twice: computed, then from the copy kept with its uncertainties.
    for _ in range(2):
        tete, tableaux, _ = comparer(serveur)
        v = tete["colonnes"][-1]
        assert v["nom"] == "v" and v["incertitude"] == len(tableaux) - 1
        t = tableaux[0]
        # u = sin(1000 t / 300) written to 0.1 mV: the slope within a few
        # of its uncertainties (about 0.005 V/s), which a 0.1 mV step would dwarf.
        for i in (100, 4000, 8500):
            vrai = math.cos(1000 * t[i] / 300) * 1000 / 300
            assert tableaux[-2][i] == pytest.approx(vrai, abs=4 * tableaux[-1][i] + 1e-9)
            assert 0 < tableaux[-1][i] < 0.05
        # No value at a row without one; its neighbours' fits leave it out.
        assert math.isnan(tableaux[-2][5])
        assert tableaux[-2][6] == pytest.approx(1000 / 300, abs=4 * tableaux[-1][6] + 1e-9)
    cache = serveur.essais / f"{IDENT}.colonnes"
    assert cache.is_file() and cache.stat().st_size > 8 * N * len(tableaux)


def test_the_copy_made_while_recording_is_the_one_read_from_the_file(serveur):
    """The copy put together from the rows as they came is, byte for byte,
    what reading the finished file makes: the page gets it at the run's
    end without the file being parsed."""
    from travonel.labo.colonnes import colonnes as lire_colonnes

    ident = serveur.demarrer(duree=1.0, periode=0.005,
                             entrees=[{"entree": "ead2"}, {"entree": "ea1"}, {"entree": "eb0"}])
    serveur.fin_attendue(ident)
    cache = serveur.essais / f"{ident}.colonnes"
    pendant = cache.read_bytes()
    assert not list(serveur.essais.glob(f".{ident}.colonnes.*")), "the arrays' files are left behind"
    cache.unlink()
    fiche = json.loads((serveur.essais / f"{ident}.json").read_text())
    cols, _ = lire_colonnes(serveur.essais / f"{ident}.jsonl", fiche)
    assert cols.n > 100 and [d["entiere"] for d in cols.descriptions] == [False, True, True]
    assert cache.read_bytes() == pendant
    comparer(serveur, ident)
    # Sent from the copy, one answer per request: the next one on the same
    # connection is its own.
    connexion = http.client.HTTPConnection(serveur.hote, serveur.port, timeout=30)
    for chemin in ("colonnes", "constantes", "colonnes"):
        connexion.request("GET", f"/api/essais/{ident}/{chemin}", headers={"Cookie": serveur.cookie})
        reponse = connexion.getresponse()
        octets = reponse.read()
        assert reponse.status == 200
        if chemin == "constantes":
            assert json.loads(octets) == {"id": ident, "constantes": []}
        else:
            assert lire_binaire(octets)[0]["n"] == cols.n
    connexion.close()


MODELE = {"colonne": "u", "resultat": {"parametres": {"a": 1}}, "x": "temps"}
RAPPORT = {"titre": "Décharge", "noms": "Ada"}


def test_a_run_under_way_is_read_without_keeping_a_copy(serveur):
    ident = serveur.demarrer(duree=None, periode=0.005, entrees=[{"entree": "ead2"}])
    fin = time.monotonic() + 30
    while time.monotonic() < fin and colonnes(serveur, ident)[0]["n"] < 5:
        time.sleep(0.05)
    tete, tableaux = colonnes(serveur, ident)
    assert tete["etat"] == "en_cours" and tete["n"] >= 5
    assert not (serveur.essais / f"{ident}.colonnes").exists()
    # What is made of the run meanwhile outlives its end, which writes its record again.
    assert serveur.api("POST", f"/api/essais/{ident}/calculer", {"nom": "d", "formule": "2*ead2", "unite": "V"})[0] == 200
    assert serveur.api("PUT", f"/api/essais/{ident}/exploitation", {"rapport": RAPPORT})[0] == 200
    flux = Flux(serveur)
    serveur.api("POST", "/api/essais/courant/arreter", {})
    while flux.suivant()["type"] != "fin":
        pass
    flux.fermer()
    tete, _, _ = comparer(serveur, ident)
    assert tete["etat"] == "arrete" and (serveur.essais / f"{ident}.colonnes").is_file()
    assert [c["nom"] for c in tete["colonnes"]] == ["ead2", "d"] and tete["exploitation"] == {"rapport": RAPPORT}
    # Deleted, the run takes its copy along.
    assert serveur.api("DELETE", f"/api/essais/{ident}")[0] == 200
    assert not list(serveur.essais.glob(f"{ident}*"))




@pytest.mark.parametrize("corps, brut, jeton, statut, mot", [
    ({"vue": {"x": "temps"}}, None, "", 403, "jeton"),
    (None, b'["vue"]', True, 400, "objet JSON"),
    (None, b'{"vue": ', True, 400, "JSON"),
    ({"vue": 1, "graphe": 2}, None, True, 400, "partie inconnue"),
    ({"annotations": [{"texte": "x" * 300_000}]}, None, True, 413, "Kio"),
    (None, b"x" * (2 << 20), True, 413, "trop grande"),
])
def test_exploitation_refusals(serveur, corps, brut, jeton, statut, mot):
    avant = (serveur.essais / f"{IDENT}.json").read_bytes()
    entetes = {"Content-Type": "application/json"} if brut is not None else None
    statut_, _, texte = serveur.requete("PUT", f"/api/essais/{IDENT}/exploitation", corps, brut=brut,
                                        jeton=serveur.jeton if jeton is True else jeton, entetes=entetes)
    assert statut_ == statut
    assert mot in json.loads(texte)["erreur"]
    assert (serveur.essais / f"{IDENT}.json").read_bytes() == avant


def test_exploitation_saved_kept_and_pushed_and_fits_added(serveur):
    flux = Flux(serveur)
    parties = {"vue": {"x": "temps", "y": ["u"], "zoom": None}, "rapport": {"titre": "Décharge"},
               "modeles": [MODELE], "constantes": [{"nom": "R"}]}
    statut, _, texte = serveur.requete("PUT", f"/api/essais/{IDENT}/exploitation", parties, jeton=serveur.jeton,
                                       entetes={"X-Travonel-Client": "page-1"})
    assert statut == 200
    # The server's own parts are not taken from a page.
    attendu = {"vue": parties["vue"], "rapport": parties["rapport"]}
    assert json.loads(texte)["parties"] == attendu
    assert flux.suivant() == {"type": "exploitation", "id": IDENT, "parties": attendu, "origine": "page-1"}
    fiche = json.loads((serveur.essais / f"{IDENT}.json").read_text())
    assert fiche["exploitation"] == attendu and fiche["nom"] == "Petit essai"
    assert serveur.api("GET", f"/api/essais/{IDENT}")[1]["exploitation"] == attendu
    assert colonnes(serveur)[0]["exploitation"] == attendu

    # A fit is kept: the last one per column and abscissa.
    for modele in ("affine", "lineaire", "affine"):
        statut, resultat = serveur.api("POST", f"/api/essais/{IDENT}/modeliser", {"colonne": "ea1", "modele": modele})
        assert statut == 200, resultat
        pousse = flux.suivant()
        assert pousse["type"] == "exploitation" and pousse["parties"]["modeles"][-1]["modele"] == modele
    modeles = serveur.api("GET", f"/api/essais/{IDENT}")[1]["exploitation"]["modeles"]
    assert [(m["colonne"], m["x"], m["modele"]) for m in modeles] == [("ea1", "temps", "affine")]
    assert modeles[0]["resultat"]["parametres"] == resultat["parametres"]
    serveur.api("POST", f"/api/essais/{IDENT}/modeliser", {"colonne": "u", "modele": "affine"})
    flux.suivant()
    # A page's save keeps them, whatever its copy says; a part set to null goes.
    statut, reponse = serveur.api("PUT", f"/api/essais/{IDENT}/exploitation", {"vue": None, "modeles": []})
    assert [m["colonne"] for m in reponse["parties"]["modeles"]] == ["ea1", "u"]
    assert "vue" not in reponse["parties"] and "rapport" not in reponse["parties"]
    flux.fermer()


def test_the_two_csv_files_are_named_apart(serveur):
    noms = {}
    for format_ in ("csv", "csv-fr"):
        statut, reponse, _ = serveur.requete("GET", f"/api/essais/{IDENT}/export?format={format_}")
        assert statut == 200
        disposition = reponse.getheader("Content-Disposition")
        noms[format_] = urllib.parse.unquote(disposition.split("filename*=UTF-8''")[1])
        assert disposition.split('filename="')[1].split('"')[0].isascii()
    assert noms == {"csv": "Petit_essai.csv", "csv-fr": "Petit_essai (tableur français).csv"}


def test_ouvrir_gives_a_lab_run_as_the_page_shows_it(tmp_path):
    ecrire_essai(tmp_path, n=20)
    fiche = json.loads((tmp_path / f"{IDENT}.json").read_text())
    fiche["calculees"] = [{"nom": "double", "formule": "2*u", "unite": "V"},
                          {"nom": "casse", "formule": "2*inconnue", "unite": ""}]
    fiche["exploitation"] = {"rapport": {"titre": "RC"}, "modeles": [MODELE]}
    (tmp_path / f"{IDENT}.json").write_text(json.dumps(fiche))
    serie = travonel.ouvrir(tmp_path / f"{IDENT}.jsonl")
    assert serie.meta["exploitation"] == fiche["exploitation"] and serie.meta["nom"] == "Petit essai"
    assert list(serie.colonnes) == ["u", "eb0", "ea1", "double"]
    assert serie["double"][1] == pytest.approx(2 * serie["u"][1])
    # A file of the recorder alone: no record, no exploitation.
    (tmp_path / f"{IDENT}.json").unlink()
    serie = travonel.ouvrir(tmp_path / f"{IDENT}.jsonl")
    assert "exploitation" not in serie.meta and list(serie.colonnes) == ["u", "eb0", "ea1"]


DOUTEUX = "20261213-110000-00000d"


def _charge_avec_bornes(n, douteuses):
    """An RC charge (τ = 0.5 s) at 1 ms as the recorder writes it, each row
    with its bound; the doubtful rows hold what a stall gives: a sample
    taken 40 ms after the row's time."""
    for i in range(n):
        t = i * 0.001
        if i in douteuses:
            u = 1 - math.exp(-(t + 0.04) / 0.5)
            yield f'{{"temps":{t:.6f},"avant":{t - 0.0015:.6f},"valeurs":[{u:.3f}],"douteuse":true}}\n'
        else:
            u = 1 - math.exp(-t / 0.5)
            yield f'{{"temps":{t:.6f},"avant":{t - 0.000002:.6f},"valeurs":[{u:.3f}]}}\n'


@pytest.mark.parametrize("n", [400, 12000])  # within a chunk, and past one (numpy path and line by line)
def test_doubtful_rows_reach_the_page_and_stay_out_of_a_fit(serveur, n):
    ident = DOUTEUX[:-1] + str(n)[0]
    douteuses = sorted([0, 1, 2, 3, 5, 8, 13, 21, n - 1] + ([7001, 9000] if n > 9000 else []))
    entete = {"colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V"}], "periode": 0.001, "chrono": None,
              "declencheur": None}
    with open(serveur.essais / f"{ident}.jsonl", "w") as f:
        f.write(json.dumps(entete) + "\n")
        f.writelines(_charge_avec_bornes(n, set(douteuses)))
        f.write(json.dumps({"bilan": {"fin": "terminee", "mesures": n, "douteuses": len(douteuses),
                                      "limite_douteuse": 0.0001}}) + "\n")
    (serveur.essais / f"{ident}.json").write_text(json.dumps(
        {"nom": "Charge", "date": "2026-12-13T11:00:00+01:00", "etat": "termine", "calculees": [], "nombre": n,
         "colonnes": ["u_C"]}))
    # Read from the JSON lines, then from the copy kept: the same rows.
    for _ in range(2):
        tete, tableaux, vue = comparer(serveur, ident)
        assert tete["n"] == n and tete["douteuses"] == douteuses == vue["douteuses"]
        assert tableaux[0][5] == pytest.approx(0.005)
    assert (serveur.essais / f"{ident}.colonnes").is_file()
    # The fit leaves them out, and says how many: the charge's τ then comes
    # out true (the late samples would pull it low).
    statut, resultat = serveur.api("POST", f"/api/essais/{ident}/modeliser",
                                   {"colonne": "u_C", "modele": "charge", "fin": 0.3})
    assert statut == 200, resultat
    assert resultat["douteuses_ecartees"] == len([i for i in douteuses if i * 0.001 <= 0.3])
    assert resultat["parametres"]["tau"] == pytest.approx(0.5, rel=0.01)
