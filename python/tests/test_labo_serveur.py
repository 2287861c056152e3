"""The lab page's server, run as travonel_labo is, against the simulated card.

Each server is the real program (python3 -m travonel.labo) on a free port,
spoken to over HTTP; its children are found in /proc.
"""

import concurrent.futures
import contextlib
import http.client
import json
import os
import re
import resource
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

pytest.importorskip("aiohttp", reason="the lab page needs python3-aiohttp")

from aides import PYTHON, ServeurLabo, adresse_reseau, attendre  # noqa: E402

PAGE = '<!DOCTYPE html><html><head><meta name="travonel-jeton" content=""><title>t</title></head><body></body></html>'
ATTENTE = 30.0  # a bound on requests and streams, never a measured time


def _enfants(pid):
    """The processes whose parent is pid (from /proc), zombies aside."""
    trouves = []
    for entree in os.listdir("/proc"):
        if not entree.isdigit():
            continue
        try:
            with open(f"/proc/{entree}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        champs = stat[stat.rindex(")") + 2:].split()
        if int(champs[1]) == pid and champs[0] != "Z":
            trouves.append(int(entree))
    return trouves


def _vivant(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


class Serveur(ServeurLabo):
    """A travonel_labo process, and an HTTP client for it."""

    def __init__(self, dossier_programmes, dossier, page, *options, env=None, preexec=None):
        super().__init__(dossier, dossier_programmes, *options, page=page, env=env, preexec=preexec)
        self.hote = "127.0.0.1"
        self.cookie, self.jeton = self.session()
        assert self.jeton

    def requete(self, methode, chemin, corps=None, entetes=None, hote=None, jeton=None, brut=None):
        connexion = http.client.HTTPConnection(hote or self.hote, self.port, timeout=ATTENTE)
        tete = dict(entetes or {})
        if self.cookie and hote is None:
            tete.setdefault("Cookie", self.cookie)
        donnees = brut
        if corps is not None:
            donnees = json.dumps(corps).encode()
            tete.setdefault("Content-Type", "application/json")
        if jeton is not None:
            tete["X-Travonel-Jeton"] = jeton
        connexion.request(methode, chemin, body=donnees, headers=tete)
        reponse = connexion.getresponse()
        texte = reponse.read().decode("utf-8", "replace")
        connexion.close()
        return reponse.status, reponse, texte

    def api(self, methode, chemin, corps=None, **kw):
        kw.setdefault("jeton", self.jeton if methode != "GET" else None)
        statut, _, texte = self.requete(methode, chemin, corps, **kw)
        return statut, (json.loads(texte) if texte else None)

    def demarrer(self, **demande):
        corps = {"entrees": [{"entree": "ead2"}], "periode": 0.01, "duree": 0.5}
        corps.update(demande)
        statut, reponse = self.api("POST", "/api/essais", corps)
        assert statut == 201, reponse
        return reponse["id"]

    def flux(self):
        return Flux(self)

    def fin_attendue(self, ident):
        # The list is cheap; the run's view (its columns) is read once, at the end.
        def fini():
            statut, essais = self.api("GET", "/api/essais")
            return any(e["id"] == ident and e["etat"] != "en_cours" for e in essais)

        attendre(fini, f"fin de l'essai {ident}")
        statut, essai = self.api("GET", f"/api/essais/{ident}")
        assert statut == 200, essai
        return essai


class Flux:
    """A client of the live stream: its events, read as they come."""

    def __init__(self, serveur):
        self.connexion = http.client.HTTPConnection(serveur.hote, serveur.port, timeout=ATTENTE)
        self.connexion.request("GET", "/api/flux", headers={"Cookie": serveur.cookie})
        self.reponse = self.connexion.getresponse()
        assert self.reponse.status == 200
        assert self.reponse.getheader("Content-Type").startswith("text/event-stream")
        # The stream's first line: from here on, this client is subscribed.
        assert self.reponse.readline() == b"retry: 1000\n"

    def suivant(self):
        fin = time.monotonic() + 2 * ATTENTE
        while True:
            if time.monotonic() > fin:
                pytest.fail("aucun événement sur le flux")
            ligne = self.reponse.readline()
            if not ligne:
                raise EOFError("flux fermé")
            if ligne.startswith(b"data: "):
                return json.loads(ligne[6:])

    def jusqua_fin(self, ident):
        evenements = []
        fin = time.monotonic() + 2 * ATTENTE
        while True:
            if time.monotonic() > fin:
                pytest.fail(f"pas de fin pour l'essai {ident}")
            e = self.suivant()
            if e.get("id") == ident:
                evenements.append(e)
                if e["type"] == "fin":
                    return evenements

    def fermer(self):
        self.connexion.close()


def _lignes_du_flux(evenements):
    return [l for e in evenements if e["type"] == "lignes" for l in e["lignes"]]


def _fichier(dossier, ident):
    octets = (Path(dossier) / f"{ident}.jsonl").read_bytes()
    assert octets.endswith(b"\n"), "dernière ligne coupée"
    objets = [o for o in map(json.loads, octets.splitlines()) if not _suivi(o)]
    return objets[0], [[o["temps"], *o["valeurs"]] for o in objets[1:]]


def _suivi(objet):
    """The recorder's summary and standby readings: lines that are not rows."""
    return len(objet) == 1 and ("bilan" in objet or "veille" in objet)


def _page(dossier):
    dossier.mkdir()
    (dossier / "index.html").write_text(PAGE)
    (dossier / "labo.js").write_text("// page\n")
    return dossier


@pytest.fixture
def page(tmp_path):
    return _page(tmp_path / "page")


@pytest.fixture
def lancer(dossier, page, tmp_path):
    """lancer(*options, env=..., preexec=...) starts a server on tmp_path/essais;
    all are stopped at the end."""
    serveurs = []

    def fabriquer(*options, **kw):
        s = Serveur(dossier, tmp_path / "essais", page, *options, **kw)
        serveurs.append(s)
        return s

    yield fabriquer
    for s in serveurs:
        s.arreter(signal.SIGKILL)


@pytest.fixture
def serveur(lancer):
    return lancer("--modele", "charge_rc")


@pytest.fixture(scope="module")
def partage(dossier, tmp_path_factory):
    """One server for the tests that change nothing, with one finished run."""
    base = tmp_path_factory.mktemp("partage")
    s = Serveur(dossier, base / "essais", _page(base / "page"), "--modele", "charge_rc")
    s.essais = base / "essais"
    s.temoin = s.demarrer(duree=0.05, nom="Témoin")
    s.fin_attendue(s.temoin)
    yield s
    s.arreter(signal.SIGKILL)


def test_rows_over_the_stream_equal_the_file(serveur, tmp_path):
    premier = serveur.flux()
    ident = serveur.demarrer(duree=None)
    evenements = [premier.suivant()]
    assert evenements[0] == {"type": "attente", "id": ident, "nom": "Essai 1", "demande": {
        "entrees": [{"entree": "ead2"}], "periode": 0.01, "duree": None}}
    # A second client that arrives during the run gets it from its start.
    while not _lignes_du_flux(evenements):
        evenements.append(premier.suivant())
    second = serveur.flux()
    while len(_lignes_du_flux(evenements)) < 60:
        evenements.append(premier.suivant())
    serveur.api("POST", "/api/essais/courant/arreter")
    evenements += premier.jusqua_fin(ident)
    rattrape = second.jusqua_fin(ident)

    entete, lignes = _fichier(tmp_path / "essais", ident)
    debut = [e for e in evenements if e["type"] == "debut"]
    assert len(debut) == 1 and debut[0]["entete"] == entete
    assert entete["colonnes"][0]["entree"] == "ead2"
    assert len(lignes) >= 50
    assert _lignes_du_flux(evenements) == lignes
    assert [e["type"] for e in rattrape][:2] == ["attente", "debut"]
    assert _lignes_du_flux(rattrape) == lignes
    fin = evenements[-1]
    assert (fin["etat"], fin["nombre"]) == ("arrete", len(lignes))

    statut, essai = serveur.api("GET", f"/api/essais/{ident}")
    assert statut == 200
    assert essai["temps"] == [l[0] for l in lignes]
    assert essai["colonnes"][0]["valeurs"] == [l[1] for l in lignes]
    assert essai["colonnes"][0]["entree"] == "ead2" and essai["colonnes"][0]["calculee"] is False
    # The RC model's capacitor charges from the run's start.
    assert lignes[0][1] < 0.5 < lignes[-1][1]
    statut, liste = serveur.api("GET", "/api/essais")
    assert [(e["id"], e["etat"], e["nombre"]) for e in liste] == [(ident, "arrete", len(lignes))]


def test_sensors_are_not_read_while_a_run_holds_the_card(serveur):
    ident = serveur.demarrer(duree=5)
    lecture = serveur.api("GET", "/api/capteurs")
    point = serveur.api("POST", "/api/capteurs/point", {"entree": "ead0"})
    serveur.api("POST", "/api/essais/courant/arreter")
    serveur.fin_attendue(ident)
    for statut, reponse in (lecture, point):
        assert statut == 409 and reponse["erreur"].startswith("la carte est occupée"), reponse


def test_one_run_at_a_time_and_a_stopped_run_keeps_its_rows(serveur, tmp_path):
    flux = serveur.flux()
    # Two starts at the same moment make one run.
    with concurrent.futures.ThreadPoolExecutor(4) as executeur:
        reponses = list(executeur.map(
            lambda _: serveur.api("POST", "/api/essais", {"entrees": ["ead2"], "periode": 0.01}), range(4)))
    assert sorted(statut for statut, _ in reponses) == [201, 409, 409, 409]
    ident = next(r["id"] for statut, r in reponses if statut == 201)
    statut, reponse = serveur.api("POST", "/api/essais", {"entrees": ["ead3"], "periode": 0.01})
    assert statut == 409 and "déjà en cours" in reponse["erreur"]
    assert all("déjà en cours" in r["erreur"] for statut, r in reponses if statut == 409)
    assert serveur.api("GET", "/api/etat")[1]["en_cours"] == ident
    # A browser that goes away stops nothing.
    flux.suivant()
    flux.fermer()
    flux = serveur.flux()
    evenements = []
    while len(_lignes_du_flux(evenements)) < 20:
        evenements.append(flux.suivant())
    statut, reponse = serveur.api("POST", "/api/essais/courant/arreter")
    assert statut == 200 and reponse["id"] == ident
    evenements += flux.jusqua_fin(ident)

    _, lignes = _fichier(tmp_path / "essais", ident)
    fin = evenements[-1]
    assert fin["etat"] == "arrete"
    # Everything the program measured is in the file: its own count says so.
    compte = int(re.search(r"([0-9]+) mesures", fin["bilan"]).group(1))
    assert compte == len(lignes) == fin["nombre"]
    assert _lignes_du_flux(evenements)[-5:] == lignes[-5:]
    assert serveur.api("GET", "/api/etat")[1]["en_cours"] is None
    assert serveur.api("POST", "/api/essais/courant/arreter")[0] == 409
    # The next run may start.
    serveur.fin_attendue(serveur.demarrer(duree=0.05))


BONNE = {"entrees": [{"entree": "ead2"}], "periode": 0.01, "duree": 0.2}


def _avec(**changes):
    return {**BONNE, **changes}


@pytest.mark.parametrize("methode, chemin, corps", [
    ("POST", "/api/essais", b"{pas du json"),
    ("POST", "/api/essais", b"[1, 2]"),
    ("POST", "/api/essais", b'{"entrees": ["ead2"], "periode": NaN}'),
    ("POST", "/api/essais", b""),
    ("POST", "/api/essais", _avec(inconnu=1)),
    ("POST", "/api/essais", _avec(entrees=[])),
    ("POST", "/api/essais", _avec(entrees="ead2")),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "ead9"}])),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "../../etc/passwd"}])),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "ead2"}, {"entree": "ead2"}])),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "ead2", "couleur": "rouge"}])),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "ead2", "nom": "a=b"}])),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "ead2", "nom": "-1+2"}])),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "ead2", "nom": "u", "unite": "@V"}])),
    ("POST", "/api/essais/ID/calculer", {"nom": "+x", "formule": "2 * ead2"}),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "ead2", "echelle": [1]}])),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "ead2", "echelle": ["a", 0]}])),
    ("POST", "/api/essais", _avec(entrees=[{"entree": "eb0", "echelle": [2, 0]}])),
    ("POST", "/api/essais", _avec(periode="10ms")),
    ("POST", "/api/essais", _avec(periode=0)),
    ("POST", "/api/essais", _avec(periode=-0.01)),
    ("POST", "/api/essais", _avec(periode=1e300)),
    ("POST", "/api/essais", _avec(periode=0.0002)),   # refused by the program itself
    ("POST", "/api/essais", _avec(periode=True)),
    ("POST", "/api/essais", _avec(duree=-1)),
    ("POST", "/api/essais", _avec(nombre=1.5)),
    ("POST", "/api/essais", _avec(nombre=0)),
    ("POST", "/api/essais", _avec(nombre=False)),
    ("POST", "/api/essais", _avec(modele="inconnu")),
    ("POST", "/api/essais", _avec(modele="../modeles/charge_rc.txt")),
    ("POST", "/api/essais", _avec(modele=7)),
    ("POST", "/api/essais", _avec(declencheur={"entree": "ead2", "sens": "haut", "seuil": 0.5})),
    ("POST", "/api/essais", _avec(declencheur={"entree": "ead5", "sens": "montant", "seuil": 0.5})),
    ("POST", "/api/essais", _avec(declencheur={"entree": "ead2", "sens": "montant", "seuil": "x"})),
    ("POST", "/api/essais", _avec(avant=10)),
    ("POST", "/api/essais", _avec(actions=["sb7=1"])),
    ("POST", "/api/essais", _avec(actions=["sb0=2"])),
    ("POST", "/api/essais", _avec(actions="sb0=1")),
    ("POST", "/api/essais", _avec(fin=["sa0=300"])),
    ("POST", "/api/essais", _avec(actions=["sad0=1e308"])),
    ("POST", "/api/essais", _avec(actions=["sad0=-1.7976931348623157e308"])),
    ("POST", "/api/essais", _avec(fin=["sad0=1e308"])),
    ("POST", "/api/essais", _avec(chrono=True)),
    ("POST", "/api/essais", _avec(nom="a\nb")),
    ("POST", "/api/essais", _avec(nom=["Essai"])),
    ("PATCH", "/api/essais/ID", {"nom": ""}),
    ("PATCH", "/api/essais/ID", {"nom": 3}),
    ("PATCH", "/api/essais/ID", {"titre": "x"}),
    ("PATCH", "/api/essais/ID", b"nom=x"),
    ("POST", "/api/essais/ID/calculer", {"nom": "x"}),
    ("POST", "/api/essais/ID/calculer", {"nom": "x", "formule": 3}),
    ("POST", "/api/essais/ID/modeliser", {"colonne": "ead2"}),
    ("POST", "/api/essais/ID/modeliser", {"colonne": "ead2", "modele": "affine", "debut": 2, "fin": 1}),
    ("POST", "/api/essais/ID/calculer", {"nom": "x", "formule": "__import__('os').getcwd()"}),
    ("POST", "/api/essais/ID/calculer", {"nom": "x", "formule": "inconnue * 2"}),
    ("POST", "/api/essais/ID/calculer", {"nom": "x", "formule": "ead2 +"}),
    ("POST", "/api/essais/ID/calculer", {"nom": "temps", "formule": "2 * ead2"}),
    ("POST", "/api/essais/ID/modeliser", {"colonne": "ead2", "modele": "inexistant("}),
    ("POST", "/api/essais/ID/modeliser", {"colonne": "inconnue", "modele": "affine"}),
    ("POST", "/api/essais/ID/modeliser", {"colonne": "ead2", "modele": "affine", "depart": [1, 2]}),
    ("POST", "/api/essais/ID/modeliser", {"colonne": "ead2", "modele": "affine", "depart": {"a": "1"}}),
    ("POST", "/api/essais/ID/modeliser", {"colonne": "ead2", "modele": "affine", "depart": {"a": 1}}),
    ("GET", "/api/essais/ID/export?format=xls", None),
])
def test_a_malformed_request_gets_400_and_changes_nothing(partage, methode, chemin, corps):
    serveur = partage
    avant = sorted(p.read_bytes() for p in serveur.essais.iterdir())
    chemin = chemin.replace("ID", serveur.temoin)
    if isinstance(corps, bytes):
        statut, _, texte = serveur.requete(methode, chemin, brut=corps, jeton=serveur.jeton,
                                           entetes={"Content-Type": "application/json"})
        reponse = json.loads(texte)
    else:
        statut, reponse = serveur.api(methode, chemin, corps)
    assert statut == 400, reponse
    assert isinstance(reponse["erreur"], str) and reponse["erreur"]
    assert "Essayez" not in reponse["erreur"] and "Traceback" not in reponse["erreur"]
    assert sorted(p.read_bytes() for p in serveur.essais.iterdir()) == avant
    assert serveur.api("GET", "/api/etat")[1]["en_cours"] is None


@pytest.mark.parametrize("methode, chemin", [
    ("GET", "/api/essais/20261212-120000-abcdef"),
    ("GET", "/api/essais/..%2F..%2Fetc%2Fpasswd"),
    ("GET", "/api/essais/../../etc/passwd"),
    ("PATCH", "/api/essais/20261212-120000-abcdef"),
    ("DELETE", "/api/essais/..%2Fessai"),
    ("GET", "/api/essais/20261212-120000-abcdef/export?format=csv"),
    ("GET", "/page/../../../etc/passwd"),
    ("GET", "/page/..%2F..%2Fetc%2Fpasswd"),
    ("GET", "/page/.verrou"),
    ("GET", "/api/rien"),
])
def test_unknown_runs_and_files_are_not_found(partage, methode, chemin):
    statut, _, texte = partage.requete(methode, chemin, {"nom": "x"} if methode == "PATCH" else None,
                                       jeton=partage.jeton)
    assert statut == 404
    if chemin.startswith("/api/"):
        assert json.loads(texte)["erreur"]
    assert "root:" not in texte


def test_calculated_columns_models_and_exports(serveur, tmp_path):
    ident = serveur.demarrer(duree=1.5)
    serveur.fin_attendue(ident)
    _, lignes = _fichier(tmp_path / "essais", ident)
    statut, essai = serveur.api("POST", f"/api/essais/{ident}/calculer",
                                {"nom": "u_R", "formule": "1 - ead2", "unite": "V"})
    assert statut == 200, essai
    calculee = essai["colonnes"][-1]
    assert (calculee["nom"], calculee["unite"], calculee["calculee"], calculee["formule"]) == \
        ("u_R", "V", True, "1 - ead2")
    assert calculee["valeurs"] == pytest.approx([1 - l[1] for l in lignes])
    # Kept with the run, and corrected when given again.
    serveur.api("POST", f"/api/essais/{ident}/calculer", {"nom": "u_R", "formule": "2 - ead2", "unite": "V"})
    essai = serveur.api("GET", f"/api/essais/{ident}")[1]
    assert [c["nom"] for c in essai["colonnes"]][1:] == ["u_R"]
    assert essai["colonnes"][1]["valeurs"] == pytest.approx([2 - l[1] for l in lignes])
    assert serveur.api("GET", "/api/essais")[1][0]["colonnes"][-1] == "u_R"

    statut, modele = serveur.api("POST", f"/api/essais/{ident}/modeliser", {"colonne": "ead2", "modele": "charge"})
    assert statut == 200, modele
    assert modele["parametres"]["tau"] == pytest.approx(0.5, rel=0.02)
    assert set(modele["incertitudes"]) == set(modele["parametres"])
    assert modele["r2"] > 0.99 and "exp" in modele["equation"]
    # Written as a report writes them: units, x0 fixed, R² with its nines.
    ecrits = {l["nom"]: l for l in modele["affichage"]["parametres"]}
    assert ecrits["tau"]["unite"] == "s" and ecrits["A"]["unite"] == "V" and " ± " in ecrits["tau"]["valeur"]
    assert ecrits["x0"]["fixe"] and ecrits["x0"]["valeur"] == "0 (fixé)"
    assert modele["affichage"]["r2"].startswith("0,99")
    assert len(modele["x"]) == len(modele["y"]) > 100
    statut, partiel = serveur.api("POST", f"/api/essais/{ident}/modeliser",
                                  {"colonne": "ead2", "modele": "affine", "debut": 0.5, "fin": 1.0})
    assert statut == 200 and partiel["x"][0] == 0.5 and partiel["x"][-1] == 1.0

    statut, reponse, csv = serveur.requete("GET", f"/api/essais/{ident}/export?format=csv")
    assert statut == 200 and "attachment" in reponse.getheader("Content-Disposition")
    rangees = csv.splitlines()
    assert rangees[0].startswith("temps (s),") and rangees[0].endswith("u_R (V)")
    assert len(rangees) == len(lignes) + 1
    assert [float(r.split(",")[0]) for r in rangees[1:]] == pytest.approx([l[0] for l in lignes])
    statut, _, csv_fr = serveur.requete("GET", f"/api/essais/{ident}/export?format=csv-fr")
    assert statut == 200 and ";" in csv_fr.splitlines()[1] and "," in csv_fr.splitlines()[1]
    connexion = http.client.HTTPConnection("127.0.0.1", serveur.port, timeout=ATTENTE)
    connexion.request("GET", f"/api/essais/{ident}/export?format=ods", headers={"Cookie": serveur.cookie})
    ods = connexion.getresponse()
    classeur = ods.read()
    assert ods.status == 200 and classeur.startswith(b"PK")
    # What pandas reads of it (as spreadsheets do) are the CSV's numbers, the
    # CSV's time to its 6 decimals; the run's bound is the CSV's alone.
    pd = pytest.importorskip("pandas")
    (tmp_path / "essai.ods").write_bytes(classeur)
    lu = pd.read_excel(tmp_path / "essai.ods", engine="odf", sheet_name="mesures")
    titres = rangees[0].split(",")
    assert list(lu.columns) == titres[:len(lu.columns)] and list(lu.columns)[-1] == "u_R (V)"
    valeurs = [[float(c) for c in r.split(",")[:len(lu.columns)]] for r in rangees[1:]]
    assert len(lu) == len(valeurs)
    assert lu.values[:, 0].tolist() == pytest.approx([v[0] for v in valeurs], abs=5e-7)
    assert lu.values[:, 1:].tolist() == [v[1:] for v in valeurs]
    statut, _, jsonl = serveur.requete("GET", f"/api/essais/{ident}/export?format=jsonl")
    # The run's own file, as the recorder wrote it (its summary included).
    assert statut == 200 and jsonl == (tmp_path / "essais" / f"{ident}.jsonl").read_text()


def test_runs_are_renamed_and_deleted(serveur, tmp_path):
    ident = serveur.demarrer(duree=0.05)
    serveur.fin_attendue(ident)
    assert serveur.api("PATCH", f"/api/essais/{ident}", {"nom": "Charge à 10 kΩ"}) == \
        (200, {"id": ident, "nom": "Charge à 10 kΩ"})
    assert serveur.api("GET", "/api/essais")[1][0]["nom"] == "Charge à 10 kΩ"
    assert serveur.api("DELETE", f"/api/essais/{ident}") == (200, {"id": ident})
    assert serveur.api("GET", "/api/essais") == (200, [])
    assert not any(p.name.startswith(ident) for p in (tmp_path / "essais").iterdir())
    # A run under way is neither deleted nor lost by a rename.
    ident = serveur.demarrer(duree=None)
    assert serveur.api("DELETE", f"/api/essais/{ident}")[0] == 409
    assert serveur.api("PATCH", f"/api/essais/{ident}", {"nom": "Renommé"})[0] == 200
    serveur.api("POST", "/api/essais/courant/arreter")
    assert serveur.fin_attendue(ident)["nom"] == "Renommé"


@pytest.mark.parametrize("entetes, hote", [
    ({"Origin": "http://evil.example"}, None),
    ({"Origin": "null"}, None),
    ({"Origin": "http://127.0.0.1:1"}, None),
    ({"Sec-Fetch-Site": "cross-site"}, None),
    ({}, "evil.example"),            # a name pointed at this address (DNS rebinding)
    ({"X-Travonel-Jeton": "faux"}, None),
    ({"X-Travonel-Jeton": ""}, None),
])
def test_a_cross_site_request_starts_nothing(partage, entetes, hote):
    serveur = partage
    avant = serveur.api("GET", "/api/essais")[1]
    tete = {"Content-Type": "application/json", "X-Travonel-Jeton": serveur.jeton, **entetes}
    if hote:
        tete["Host"] = f"{hote}:{serveur.port}"
    statut, _, texte = serveur.requete("POST", "/api/essais", brut=json.dumps(BONNE).encode(), entetes=tete)
    assert statut == 403
    assert json.loads(texte)["erreur"]
    assert serveur.api("GET", "/api/etat")[1]["en_cours"] is None
    assert serveur.api("GET", "/api/essais")[1] == avant
    # The same request from the page itself is accepted.
    tete = {"Content-Type": "application/json", "X-Travonel-Jeton": serveur.jeton,
            "Origin": f"http://127.0.0.1:{serveur.port}"}
    statut, _, texte = serveur.requete("POST", "/api/essais", brut=json.dumps(_avec(duree=0.05)).encode(),
                                       entetes=tete)
    assert statut == 201, texte
    serveur.fin_attendue(json.loads(texte)["id"])
    serveur.api("DELETE", f"/api/essais/{json.loads(texte)['id']}")


def _lignes_entieres(chemin):
    """Every object of a run's file: standby readings, header, rows, summary."""
    octets = chemin.read_bytes()
    assert octets.endswith(b"\n")
    return [json.loads(l) for l in octets.splitlines()]


@pytest.mark.parametrize("signo", [signal.SIGTERM, signal.SIGINT])
def test_stopping_the_server_stops_its_child(lancer, tmp_path, signo):
    serveur = lancer("--modele", "charge_rc")
    flux = serveur.flux()
    ident = serveur.demarrer(duree=None)
    while not _lignes_du_flux([flux.suivant()]):
        pass
    enfants = _enfants(serveur.proc.pid)
    assert len(enfants) == 1
    assert serveur.arreter(signo) == 0
    assert not _vivant(enfants[0])
    fiche = json.loads((tmp_path / "essais" / f"{ident}.json").read_text())
    objets = _lignes_entieres(tmp_path / "essais" / f"{ident}.jsonl")
    assert fiche["etat"] == "arrete" and fiche["nombre"] == sum("valeurs" in o for o in objets) > 0
    # The program's summary, its last line, is the run's too.
    assert objets[-1]["bilan"] == fiche["resume"] and fiche["resume"]["fin"] == "arretee"


def test_a_killed_server_leaves_whole_rows_and_an_interrupted_run(lancer, tmp_path):
    serveur = lancer("--modele", "charge_rc")
    flux = serveur.flux()
    ident = serveur.demarrer(duree=None, periode=0.002)
    while len(_lignes_du_flux([flux.suivant()])) == 0:
        pass
    enfant, = _enfants(serveur.proc.pid)
    serveur.arreter(signal.SIGKILL)
    # The program learns of it and ends by itself: nothing keeps running.
    attendre(lambda: not _vivant(enfant), "fin du programme d'acquisition")
    chemin = tmp_path / "essais" / f"{ident}.jsonl"
    objets = _lignes_entieres(chemin)
    assert "colonnes" in objets[0] and len(objets) > 1
    # Had a row been cut by the kill, the restart mends the file.
    with open(chemin, "ab") as f:
        f.write(b'{"temps":9.9,"val')

    serveur = lancer("--modele", "charge_rc")
    statut, liste = serveur.api("GET", "/api/essais")
    assert [(e["id"], e["etat"], e["nombre"]) for e in liste] == [(ident, "interrompu", len(objets) - 1)]
    assert _lignes_entieres(chemin) == objets
    statut, essai = serveur.api("GET", f"/api/essais/{ident}")
    assert statut == 200 and len(essai["temps"]) == len(objets) - 1


def test_one_server_per_runs_folder(lancer, dossier, page, tmp_path):
    lancer("--modele", "charge_rc")
    commande = [sys.executable, "-m", "travonel.labo", "--port", "0", "--sans-navigateur",
                "--dossier", str(tmp_path / "essais"), "--simulee", "--dossier-programmes", str(dossier)]
    if os.geteuid() == 0:
        commande.append("--root")
    fait = subprocess.run(commande, capture_output=True, text=True, timeout=ATTENTE,
                          env=dict(os.environ, PYTHONPATH=str(PYTHON)))
    assert fait.returncode == 1
    assert "se sert déjà du dossier" in fait.stderr


def test_refused_ports_say_what_to_do(lancer):
    serveur = lancer("--simulee", env={"CARTE_SIMULEE": "refus"})
    flux = serveur.flux()
    statut, reponse = serveur.api("POST", "/api/essais", BONNE)
    ident = reponse["id"] if statut == 201 else None
    fin = flux.jusqua_fin(ident)[-1] if ident else None
    message = fin["message"] if fin else reponse["erreur"]
    assert "groupe travonel" in message and "adduser" in message
    assert "Traceback" not in message


def test_a_full_disk_stops_the_run_with_a_message(lancer, tmp_path):
    def petit_disque():
        resource.setrlimit(resource.RLIMIT_FSIZE, (6000, 6000))

    serveur = lancer("--modele", "charge_rc", preexec=petit_disque)
    flux = serveur.flux()
    ident = serveur.demarrer(duree=None, periode=0.002)
    fin = flux.jusqua_fin(ident)[-1]
    assert fin["etat"] == "erreur"
    assert "écriture impossible" in fin["message"] and "arrêtée" in fin["message"]
    objets = _lignes_entieres(tmp_path / "essais" / f"{ident}.jsonl")
    assert len(objets) > 10 and all("valeurs" in o for o in objets[1:])
    assert _enfants(serveur.proc.pid) == []
    assert serveur.api("GET", "/api/etat")[1]["en_cours"] is None


# Every request that changes something: none may come from elsewhere.
ACTIONS = [
    ("POST", "/api/essais", BONNE),
    ("POST", "/api/essais/courant/arreter", None),
    ("PATCH", "/api/essais/ID", {"nom": "pris"}),
    ("DELETE", "/api/essais/ID", None),
    ("POST", "/api/essais/ID/calculer", {"nom": "d", "formule": "2*t", "unite": ""}),
    ("POST", "/api/essais/ID/modeliser", {"colonne": "ead2", "modele": "affine"}),
    ("POST", "/api/modelisations/annuler", {}),
    ("PUT", "/api/essais/ID/exploitation", {"rapport": {"titre": "pris"}}),
]


@pytest.mark.parametrize("methode, chemin, corps", ACTIONS)
@pytest.fixture(scope="module")
def sur_le_reseau(dossier, tmp_path_factory):
    """A server with --reseau, a finished run and one under way; the
    address other devices reach it by and the access code it printed."""
    adresse = adresse_reseau()
    if adresse is None:
        pytest.skip("no network address besides the loopback on this machine")
    base = tmp_path_factory.mktemp("reseau")
    serveur = Serveur(dossier, base / "essais", _page(base / "page"), "--modele", "charge_rc", "--reseau")
    serveur.essais = base / "essais"
    serveur.adresse = adresse
    serveur.code = re.search(r"code d'accès : ([A-Z0-9]+)", "".join(serveur.sorties)).group(1)
    serveur.fini = serveur.demarrer(duree=0.05)
    serveur.fin_attendue(serveur.fini)
    serveur.demarrer(duree=None)   # a run under way, that the client must not stop
    yield serveur
    serveur.arreter(signal.SIGKILL)


@pytest.mark.parametrize("methode, chemin, corps", ACTIONS)
def test_a_network_client_may_look_but_not_act(sur_le_reseau, methode, chemin, corps):
    serveur, adresse, ident = sur_le_reseau, sur_le_reseau.adresse, sur_le_reseau.fini
    avant = sorted((p.name, p.stat().st_size) for p in serveur.essais.iterdir() if p.suffix == ".json")

    # Without the code, nothing; a wrong code, nothing.
    assert serveur.requete("GET", "/api/essais", hote=adresse)[0] == 403
    assert serveur.requete("GET", "/?code=AAAAAA", hote=adresse)[0] == 403
    statut, reponse, _ = serveur.requete("GET", f"/?code={serveur.code}", hote=adresse)
    assert statut == 303
    cookie = reponse.getheader("Set-Cookie").split(";")[0]
    statut, _, texte = serveur.requete("GET", "/", hote=adresse, entetes={"Cookie": cookie})
    assert statut == 200 and 'content=""' in texte
    statut, _, texte = serveur.requete("GET", "/api/etat", hote=adresse, entetes={"Cookie": cookie})
    assert json.loads(texte)["lecture_seule"] is True
    assert serveur.requete("GET", f"/api/essais/{ident}", hote=adresse, entetes={"Cookie": cookie})[0] == 200
    connexion = http.client.HTTPConnection(adresse, serveur.port, timeout=ATTENTE)
    connexion.request("GET", "/api/flux", headers={"Cookie": cookie})
    flux = connexion.getresponse()
    assert flux.status == 200 and flux.readline() == b"retry: 1000\n"
    connexion.close()

    # Every action is refused, even with the token of the server's own page.
    statut, _, texte = serveur.requete(
        methode, chemin.replace("ID", ident), corps, hote=adresse, jeton=serveur.jeton,
        entetes={"Cookie": cookie, "Origin": f"http://{adresse}:{serveur.port}"})
    assert statut == 403 and "lecture seule" in json.loads(texte)["erreur"]
    assert sorted((p.name, p.stat().st_size) for p in serveur.essais.iterdir()
                  if p.suffix == ".json") == avant
    assert serveur.api("GET", "/api/etat")[1]["en_cours"] is not None


COMPLETION = PYTHON.parent / "paquet" / "travonel_labo.bash-completion"


def _completer(*mots):
    script = (f'source "{COMPLETION}"; COMP_WORDS=(travonel_labo {" ".join(mots)}); '
              f"COMP_CWORD={len(mots)}; _travonel_labo; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    fait = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=ATTENTE)
    assert fait.returncode == 0, fait.stderr
    return sorted(filter(None, fait.stdout.splitlines()))


def test_the_completion_knows_every_option():
    aide = subprocess.run([sys.executable, "-m", "travonel.labo", "--help"], capture_output=True, text=True,
                          env=dict(os.environ, PYTHONPATH=str(PYTHON)), timeout=ATTENTE)
    assert aide.returncode == 0 and aide.stdout.startswith("Usage : travonel_labo")
    options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", aide.stdout.split("options:")[1]))
    assert options <= set(_completer("-"))
    assert "--modele" in options and "--reseau" in options


@pytest.mark.parametrize("mots, attendu", [
    (("--mo",), ["--modele"]),
    (("--sans-n",), ["--sans-navigateur"]),
    (("--sans",), ["--sans-carte", "--sans-navigateur"]),
    (("--dossier", "/e"), ["/etc"]),
    (("--port", ""), []),
])
def test_the_completion_completes_values(mots, attendu):
    assert _completer(*mots) == attendu


def test_trigger_names_and_actions_reach_the_program(lancer, tmp_path):
    serveur = lancer("--modele", "sortie_bouclee")
    flux = serveur.flux()
    ident = serveur.demarrer(entrees=[{"entree": "ead0", "nom": "u_L", "unite": "V"}], duree=0.2,
                             actions=["sb0=1"], fin=["sb0=0"])
    evenements = flux.jusqua_fin(ident)
    entete, lignes = _fichier(tmp_path / "essais", ident)
    assert entete["colonnes"][0]["nom"] == "u_L"
    assert [(a["sortie"], a["valeur"]) for a in entete["actions"]] == [("sb0", 1)]
    assert [(a["sortie"], a["valeur"]) for a in entete["fin"]] == [("sb0", 0)]
    # The line lit at time zero shows on the looped-back input from the first row.
    assert all(v == pytest.approx(0.7, abs=0.01) for _, v in lignes)
    assert evenements[-1]["etat"] == "termine"
    assert serveur.api("GET", f"/api/essais/{ident}")[1]["colonnes"][0]["nom"] == "u_L"


def test_a_triggered_run_keeps_its_earlier_scans(serveur, tmp_path):
    flux = serveur.flux()
    ident = serveur.demarrer(declencheur={"entree": "ead2", "sens": "montant", "seuil": 0.8}, avant=5,
                             attente=10, duree=0.1)
    evenements = flux.jusqua_fin(ident)
    entete, lignes = _fichier(tmp_path / "essais", ident)
    assert entete["declencheur"]["entree"] == "ead2" and entete["declencheur"]["avant"] == 5
    avant = [l for l in lignes if l[0] < 0]
    assert len(avant) == 5 and all(v < 0.8 for _, v in avant)
    assert lignes[5][0] == 0 and lignes[5][1] >= 0.8
    assert _lignes_du_flux(evenements) == lignes


def test_a_trigger_that_never_fires_stops_cleanly(serveur, tmp_path):
    flux = serveur.flux()
    ident = serveur.demarrer(declencheur={"entree": "ead2", "sens": "descendant", "seuil": -1.0}, duree=None)
    assert flux.suivant()["type"] == "attente"
    assert serveur.api("POST", "/api/essais/courant/arreter")[0] == 200
    fin = flux.jusqua_fin(ident)[-1]
    assert fin["etat"] == "arrete" and fin["nombre"] == 0


def test_a_trigger_waited_for_in_vain_ends_with_the_programs_message(serveur):
    flux = serveur.flux()
    ident = serveur.demarrer(declencheur={"entree": "ead2", "sens": "descendant", "seuil": -1.0},
                             attente=0.2, duree=None)
    fin = flux.jusqua_fin(ident)[-1]
    assert fin["etat"] == "erreur" and fin["nombre"] == 0
    assert fin["message"].startswith("rien n'a déclenché")
    assert serveur.api("GET", "/api/etat")[1]["en_cours"] is None


@pytest.fixture
def port_pris():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen()
        yield s.getsockname()[1]


@pytest.mark.parametrize("options, statut, message", [
    (["--port", "PORT", "--simulee"], 1, "déjà utilisé"),
    (["--modele", "inexistant"], 1, "modèle inconnu"),
    (["--port", "70000", "--simulee"], 2, "port hors de"),
    (["--dossier-programmes", "DOSSIER"], 2, "va avec --simulee"),
    (["--inconnue"], 2, "Essayez « travonel_labo --help »"),
])
def test_a_server_that_cannot_start_says_why(dossier, tmp_path, port_pris, options, statut, message):
    commande = [sys.executable, "-m", "travonel.labo", "--sans-navigateur", "--dossier", str(tmp_path / "essais"),
                *[str(port_pris) if o == "PORT" else str(dossier) if o == "DOSSIER" else o for o in options]]
    if "--simulee" in options or "--modele" in options:
        commande += ["--dossier-programmes", str(dossier)]
    if os.geteuid() == 0:
        commande.append("--root")
    fait = subprocess.run(commande, capture_output=True, text=True, timeout=ATTENTE,
                          env=dict(os.environ, PYTHONPATH=str(PYTHON)))
    assert (fait.returncode, fait.stdout) == (statut, "")
    assert message in fait.stderr and fait.stderr.startswith("travonel_labo : ")
    assert "Traceback" not in fait.stderr


def test_the_server_refuses_to_run_as_root_unless_told(dossier, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("only root can show the refusal")
    commande = [sys.executable, "-m", "travonel.labo", "--port", "0", "--sans-navigateur", "--simulee",
                "--dossier-programmes", str(dossier), "--dossier", str(tmp_path / "essais")]
    fait = subprocess.run(commande, capture_output=True, text=True, timeout=ATTENTE,
                          env=dict(os.environ, PYTHONPATH=str(PYTHON)))
    assert fait.returncode == 1 and "root" in fait.stderr and "adduser" in fait.stderr
    assert not (tmp_path / "essais").exists()


# What the recorder says last, in JSON mode: its summary.
BILAN_CHRONO = {"fin": "terminee", "genre": None, "message": None, "mesures": 0, "en_retard": 0, "sautees": 0,
                "retard_maximal": 0, "duree": 0.1, "avant": 0, "fronts": 3, "passages_par_seconde": 2000.0,
                "ecart_maximal": 0.0032, "resolution": 5e-07, "resolution_demandee": None,
                "incertitude_maximale": 0.0032,
                "priorite": {"politique": "ordinaire", "niveau": 0}, "memoire_verrouillee": False,
                "declencheur": {"declenche": True, "attente": 0.4}, "actions_fin": [], "lignes_perdues": 0}


@pytest.fixture
def programmes_factices(tmp_path, dossier):
    """A programs folder whose travonel_acquisition reads its trigger's
    input while it waits, then prints photogate edges with their bounds,
    its summary, then half a row, as a program killed mid-write would;
    asked to write a stored run again (--relire), it is the real one."""
    reel = dossier / "travonel_acquisition"
    dossier = tmp_path / "programmes"
    dossier.mkdir()
    (dossier / "travonel").write_text("#!/bin/sh\nexit 0\n")
    entete = {"colonnes": [{"entree": "eb0", "nom": "eb0", "unite": ""}], "periode": None, "chrono": ["eb0"]}
    objets = [{"veille": {"ecoule": 0.1 * i, "entree": "eb0", "valeur": 0}} for i in (1, 2)]
    objets += [entete] + [{"temps": t, "avant": a, "entree": "eb0", "etat": e}
                          for t, a, e in ((0.0, -0.000002, 1), (0.05, 0.0468, 0), (0.1, 0.099999, 1))]
    objets.append({"bilan": BILAN_CHRONO})
    lignes = "".join(json.dumps(o) + "\\n" for o in objets)
    (dossier / "travonel_acquisition").write_text(
        f"#!/bin/sh\n[ \"$1\" = --relire ] && exec '{reel}' \"$@\"\nprintf '{lignes}'\n"
        "printf '{\"temps\": 0.15, \"ent'\nexit 0\n")
    for p in dossier.iterdir():
        p.chmod(0o755)
    return dossier


def test_photogate_edges_go_out_as_fronts(programmes_factices, dossier, page, tmp_path):
    # The CSV export is the recorder's own (--relire): the server's.
    serveur = Serveur(programmes_factices, tmp_path / "essais", page, "--simulee")
    try:
        flux = serveur.flux()
        ident = serveur.demarrer(entrees=[{"entree": "eb0"}], periode=None, duree=None, chrono=True)
        evenements = flux.jusqua_fin(ident)
        # The readings while waiting go out as such, never as rows or edges.
        veilles = [v for e in evenements if e["type"] == "veille" for v in e["veilles"]]
        assert veilles == [{"ecoule": 0.1, "entree": "eb0", "valeur": 0}, {"ecoule": 0.2, "entree": "eb0", "valeur": 0}]
        fronts = [f for e in evenements if e["type"] == "fronts" for f in e["fronts"]]
        assert fronts == [[0.0, "eb0", 1, -0.000002], [0.05, "eb0", 0, 0.0468], [0.1, "eb0", 1, 0.099999]]
        assert evenements[-1]["nombre"] == 3 and evenements[-1]["resume"] == BILAN_CHRONO
        essai = serveur.api("GET", f"/api/essais/{ident}")[1]
        assert essai["fronts"] == fronts and essai["colonnes"] == [] and essai["resume"] == BILAN_CHRONO
        statut, _, csv = serveur.requete("GET", f"/api/essais/{ident}/export?format=csv-fr")
        assert statut == 200
        assert csv.splitlines() == ["temps (s);entree;etat;incertitude (s)", "0,000000;eb0;1;0,000002",
                                    "0,050000;eb0;0;0,003200", "0,100000;eb0;1;0,000001"]
        # The half row at the end is not kept: the file holds whole lines.
        assert len(_lignes_entieres(tmp_path / "essais" / f"{ident}.jsonl")) == 7
    finally:
        serveur.arreter(signal.SIGKILL)


def test_photogate_edges_of_the_real_recorder(lancer, dossier):
    # The same path with the recorder itself, on a model whose eb0 is a
    # 2 Hz square: three edges, a quarter of a second apart. Its CSV export
    # is the recorder's too, found on the PATH.
    serveur = lancer("--modele", "sinus_bruit",
                     env={"PATH": f"{dossier}{os.pathsep}{os.environ.get('PATH', os.defpath)}"})
    flux = serveur.flux()
    ident = serveur.demarrer(entrees=[{"entree": "eb0"}], periode=None, duree=None, nombre=3, chrono=True)
    evenements = flux.jusqua_fin(ident)
    fronts = [f for e in evenements if e["type"] == "fronts" for f in e["fronts"]]
    assert len(fronts) == 3 and {f[1] for f in fronts} == {"eb0"}
    assert [f[2] for f in fronts] in ([0, 1, 0], [1, 0, 1])
    # A quarter of a second apart, within what the edges' bounds allow: a
    # stalled watch dates an edge late, and says by how much.
    assert all(abs((b[0] - a[0]) - 0.25) < 0.05 + (a[0] - a[3]) + (b[0] - b[3])
               for a, b in zip(fronts, fronts[1:])), fronts
    assert serveur.api("GET", f"/api/essais/{ident}")[1]["fronts"] == fronts
    statut, _, csv = serveur.requete("GET", f"/api/essais/{ident}/export?format=csv")
    assert statut == 200 and csv.splitlines()[0] == "temps (s),entree,etat,incertitude (s)"
    assert len(csv.splitlines()) == 4
    assert csv.splitlines()[1:] == [f"{t:.6f},{e},{v},{round((t - a) * 1e6) / 1e6:.6f}" for t, e, v, a in fronts]


ANGLAIS = re.compile(r"Maximum|exceeded|Error|Errno|Expecting|Traceback|line \d+ column|Not Found|Not Allowed|Bad Request")


@pytest.mark.parametrize("methode, chemin, corps, statut", [
    ("POST", "/api/essais", b"[" * 100000 + b"]" * 100000, 400),
    ("POST", "/api/essais", b'{"entrees": ' + b'{"a": ' * 5000 + b"1" + b"}" * 5000 + b"}", 400),
    ("POST", "/api/essais", b'{"nom": "\\ud800", "entrees": ["ead2"], "periode": 0.01}', 400),
    ("POST", "/api/essais", b'{"\\udfff": 1}', 400),
    ("PATCH", "/api/essais/ID", b'{"nom": "a\\udc80b"}', 400),
    ("POST", "/api/essais/ID/calculer", b'{"nom": "x", "formule": "\\ud83d"}', 400),
    ("POST", "/api/essais", b'{"entrees": ["ead2"], "periode": }', 400),
    ("POST", "/api/essais", b" " * (1 << 20) + b"{}", 413),
    ("GET", "/page/" + "a" * 5000, None, 404),
    ("GET", "/page/" + "a/" * 2000 + "b", None, 404),
    ("GET", "/graphique/" + "a" * 5000, None, 404),
    ("GET", "/api/essais/" + "1" * 5000, None, 404),
], ids=["tableaux imbriques", "objets imbriques", "demi-caractere", "cle demi-caractere", "nom demi-caractere",
        "formule demi-caractere", "json coupe", "corps trop grand", "page longue", "page profonde",
        "graphique long", "essai long"])
def test_what_a_user_can_send_gets_a_french_4xx(partage, methode, chemin, corps, statut):
    serveur = partage
    avant = sorted(p.read_bytes() for p in serveur.essais.iterdir())
    statut_recu, _, texte = serveur.requete(methode, chemin.replace("ID", serveur.temoin), brut=corps,
                                            jeton=serveur.jeton, entetes={"Content-Type": "application/json"})
    assert statut_recu == statut, texte
    message = json.loads(texte)["erreur"] if chemin.startswith("/api/") else texte
    assert message and not ANGLAIS.search(message), message
    assert sorted(p.read_bytes() for p in serveur.essais.iterdir()) == avant


# What aiohttp itself refuses before any handler: a request it cannot parse.
REQUETES_ILLISIBLES = [
    b"CECI N'EST PAS HTTP\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nen-tete sans deux-points\r\n\r\n",
    b"GET /" + b"a" * 10000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"x" * 10000 + b"\r\n\r\n",
    b"POST /api/essais HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: abc\r\n\r\n",
]


def requete_brute(port, octets):
    """Sends bytes as they are; (status, body) of the answer, which the
    server ends by closing the connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=ATTENTE) as s:
        s.sendall(octets)
        recu = b""
        while bloc := s.recv(65536):
            recu += bloc
    tete, _, corps = recu.partition(b"\r\n\r\n")
    return int(tete.split(b" ", 2)[1]), corps.decode("utf-8", "replace")


def test_what_aiohttp_refuses_by_itself_is_said_in_french(partage):
    for octets in REQUETES_ILLISIBLES:
        statut, texte = requete_brute(partage.port, octets)
        assert statut == 400, (octets[:60], texte)
        assert "requête mal formée" in texte and not ANGLAIS.search(texte), (octets[:60], texte)
    assert partage.api("GET", "/api/etat")[0] == 200


@pytest.fixture
def petit_disque(tmp_path):
    """A 192 KiB tmpfs for the runs (root only), and a way to fill it."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root, as in CI")
    point = tmp_path / "disque"
    point.mkdir()
    fait = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=192k,mode=0700", "tmpfs", str(point)],
                          capture_output=True, text=True)
    if fait.returncode != 0:
        pytest.skip(f"no tmpfs here (mount: {fait.stderr.strip()})")

    def remplir():
        with contextlib.suppress(OSError), open(point / "remplissage", "ab") as f:
            while True:
                f.write(b"\0" * 4096)
                f.flush()

    yield point, remplir
    subprocess.run(["umount", "-l", str(point)], check=False)


def test_a_full_disk_keeps_the_last_good_state_and_says_what_to_free(lancer, petit_disque):
    point, remplir = petit_disque
    essais = point / "essais"
    serveur = lancer("--modele", "charge_rc", "--dossier", str(essais))
    flux = serveur.flux()
    ident = serveur.demarrer(duree=None, periode=0.002, nom="Rempli")
    fin = flux.jusqua_fin(ident)[-1]
    assert fin["etat"] == "erreur"
    assert "plein" in fin["message"] and "supprimez des essais" in fin["message"]
    # How the run ended is on the disk too, though the disk filled.
    fiche = json.loads((essais / f"{ident}.json").read_text())
    assert (fiche["etat"], fiche["message"]) == ("erreur", fin["message"])

    remplir()
    statut, etat = serveur.api("GET", "/api/etat")
    assert etat["disque"]["plein"] and "supprimez" in etat["disque"]["message"]
    avant = sorted((p.name, p.read_bytes()) for p in essais.iterdir())
    for methode, chemin, corps in [
            ("PATCH", f"/api/essais/{ident}", {"nom": "Renommé"}),
            ("POST", f"/api/essais/{ident}/calculer", {"nom": "d", "formule": "2*ead2", "unite": "V"}),
            ("POST", "/api/essais", _avec(duree=0.05))]:
        statut, reponse = serveur.api(methode, chemin, corps)
        assert statut == 507, reponse
        assert "plein" in reponse["erreur"] and not ANGLAIS.search(reponse["erreur"])
        # The last good state, and no file left half written.
        assert sorted((p.name, p.read_bytes()) for p in essais.iterdir()) == avant
    liste = serveur.api("GET", "/api/essais")[1]
    assert [(e["id"], e["nom"], e["etat"]) for e in liste] == [(ident, "Rempli", "erreur")]

    # Room again: everything works.
    with contextlib.suppress(FileNotFoundError):
        (point / "remplissage").unlink()
    ecrit = (essais / f"{ident}.jsonl").stat().st_size
    with open(essais / f"{ident}.jsonl", "r+b") as f:
        f.truncate(ecrit // 2)
    assert serveur.api("PATCH", f"/api/essais/{ident}", {"nom": "Renommé"})[0] == 200
    assert serveur.api("GET", "/api/etat")[1]["disque"]["plein"] is False


@pytest.mark.parametrize("laisse", [0, 16 * 1024, 80 * 1024])
def test_a_start_on_a_nearly_full_disk_is_refused_with_507(lancer, petit_disque, laisse):
    """Room for a record but not for the run's reserve and a few rows: the
    start is refused as the page says the disk is full, never accepted to
    end at once in an error with no row."""
    point, _ = petit_disque
    essais = point / "essais"
    serveur = lancer("--modele", "charge_rc", "--dossier", str(essais))
    etat = os.statvfs(point)
    libre = etat.f_bavail * etat.f_frsize
    with open(point / "remplissage", "wb") as f:
        with contextlib.suppress(OSError):
            f.write(bytes(max(libre - laisse, 0)))
    avant = sorted(p.name for p in essais.iterdir())
    statut, reponse = serveur.api("POST", "/api/essais", _avec(duree=0.05))
    assert statut == 507, reponse
    assert "plein" in reponse["erreur"] and not ANGLAIS.search(reponse["erreur"])
    assert sorted(p.name for p in essais.iterdir()) == avant
    assert serveur.api("GET", "/api/etat")[1]["disque"]["plein"] is True
    assert serveur.api("GET", "/api/essais")[1] == []

    (point / "remplissage").unlink()
    flux = serveur.flux()
    statut, reponse = serveur.api("POST", "/api/essais", _avec(duree=0.05))
    assert statut == 201, reponse
    fin = flux.jusqua_fin(reponse["id"])[-1]
    assert fin["etat"] == "termine", fin


def _travaux(pid):
    """The server's heavy-work children (travonel.labo.processus_travail)."""
    trouves = []
    for enfant in _enfants(pid):
        with contextlib.suppress(OSError):
            if b"travonel.labo.processus_travail" in Path(f"/proc/{enfant}/cmdline").read_bytes():
                trouves.append(enfant)
    return trouves


@pytest.mark.parametrize("fin", ["annulee", "trop longue", "client parti"])
def test_a_fit_runs_apart_and_can_be_stopped(lancer, fin):
    # A client that goes away is seen by itself, long before the time bound.
    delai = "600" if fin == "client parti" else "10"
    serveur = lancer("--modele", "charge_rc", env={"TRAVONEL_LABO_DELAI_CALCUL": delai})
    ident = serveur.demarrer(duree=0.3)
    serveur.fin_attendue(ident)
    with concurrent.futures.ThreadPoolExecutor(1) as executeur:
        if fin == "client parti":
            connexion = http.client.HTTPConnection("127.0.0.1", serveur.port, timeout=ATTENTE)
            corps = json.dumps({"colonne": "ead2", "modele": "charge"}).encode()
            connexion.request("POST", f"/api/essais/{ident}/modeliser", body=corps,
                              headers={"Content-Type": "application/json", "Cookie": serveur.cookie,
                                       "X-Travonel-Jeton": serveur.jeton})
        else:
            reponse = executeur.submit(serveur.api, "POST", f"/api/essais/{ident}/modeliser",
                                       {"colonne": "ead2", "modele": "charge"})
        # The fit is a child process: frozen here, it can only end by being stopped.
        travail, = attendre(lambda: _travaux(serveur.proc.pid), "un processus de modélisation")
        os.kill(travail, signal.SIGSTOP)
        # Meanwhile the server answers.
        assert serveur.api("GET", "/api/etat")[0] == 200
        if fin == "annulee":
            assert serveur.api("POST", "/api/modelisations/annuler", {})[1] == {"annulees": 1}
        if fin == "client parti":
            connexion.close()
        else:
            statut, resultat = reponse.result(timeout=ATTENTE)
            attendu = {"annulee": (409, "annulé"), "trop longue": (422, "trop longue")}[fin]
            assert statut == attendu[0] and attendu[1] in resultat["erreur"], resultat
        attendre(lambda: not _vivant(travail), "fin du processus de modélisation")
    # And the next fit works.
    statut, modele = serveur.api("POST", f"/api/essais/{ident}/modeliser", {"colonne": "ead2", "modele": "affine"})
    assert statut == 200, modele


@pytest.fixture
def enregistreur_factice(tmp_path):
    """fabriquer(bilan) makes a programs folder whose recorder writes a
    header, two rows, then that summary (None: none at all); its one-shot
    travonel notes each call in appels.txt and answers as the card."""
    def fabriquer(bilan):
        dossier = tmp_path / "programmes"
        dossier.mkdir()
        appels = tmp_path / "appels.txt"
        (dossier / "travonel").write_text(f'#!/bin/sh\necho "$@" >> "{appels}"\nprintf \'1\\r\\n\'\n')
        entete = {"colonnes": [{"entree": "ead2", "nom": "ead2", "unite": "V"}], "periode": 0.01,
                  "fin": [{"sortie": "sb0", "valeur": 0}]}
        lignes = [entete, {"temps": 0.0, "valeurs": [0.1]}, {"temps": 0.01, "valeurs": [0.2]}]
        if bilan is not None:
            lignes.append({"bilan": bilan})
        texte = "".join(json.dumps(l) + "\n" for l in lignes)
        (dossier / "travonel_acquisition").write_text(f"#!/bin/sh\ncat <<'FIN'\n{texte}FIN\n")
        for p in dossier.iterdir():
            p.chmod(0o755)
        return dossier, appels
    return fabriquer


BILAN_FINI = {"fin": "terminee", "genre": None, "message": None, "mesures": 2, "actions_fin": []}


@pytest.mark.parametrize("bilan, rattrapee", [
    ({**BILAN_FINI, "actions_fin": [{"sortie": "sb0", "valeur": 0, "temps": 0.02}]}, False),
    (BILAN_FINI, True),
    (None, True),
    ({**BILAN_FINI, "fin": "echec", "genre": "ports_refuses", "message": "accès aux ports refusé"}, False),
])
def test_end_actions_not_confirmed_are_done_by_the_server(enregistreur_factice, page, tmp_path, bilan, rattrapee):
    programmes, appels = enregistreur_factice(bilan)
    serveur = Serveur(programmes, tmp_path / "essais", page, "--simulee")
    try:
        flux = serveur.flux()
        ident = serveur.demarrer(fin=["sb0=0"])
        fin = flux.jusqua_fin(ident)[-1]
        if rattrapee:
            assert appels.read_text().split("\n")[0] == "sb 0 0"
            assert "sans confirmer ses actions de fin" in fin["message"] and "sb0=0" in fin["message"]
            assert fin["actions_fin_rattrapees"] == [{"sortie": "sb0", "valeur": "0", "faite": True, "message": ""}]
        else:
            assert not appels.exists()
            assert fin["actions_fin_rattrapees"] == []
        if bilan and bilan["genre"] == "ports_refuses":
            # The kind from the summary's word, whatever the sentence.
            assert fin["etat"] == "erreur" and "adduser" in fin["message"]
        else:
            assert fin["etat"] == "termine"
        essai = serveur.api("GET", f"/api/essais/{ident}")[1]
        assert essai["message"] == fin["message"] and essai["resume"] == bilan
    finally:
        serveur.arreter(signal.SIGKILL)


def test_a_stopped_recorder_killed_by_the_server_leaves_no_output_on(lancer, tmp_path, dossier):
    modele = tmp_path / "boucle.txt"
    modele.write_text((PYTHON.parent / "modeles" / "sortie_bouclee.txt").read_text())
    serveur = lancer("--modele", str(modele))
    flux = serveur.flux()
    ident = serveur.demarrer(entrees=[{"entree": "ead0"}], duree=None, actions=["sb0=1"], fin=["sb0=0"])
    while not _lignes_du_flux([flux.suivant()]):
        pass
    enfant, = _enfants(serveur.proc.pid)
    # A recorder that no longer runs: neither SIGINT nor SIGTERM can end it.
    os.kill(enfant, signal.SIGSTOP)
    assert serveur.api("POST", "/api/essais/courant/arreter")[0] == 200
    fin = flux.jusqua_fin(ident)[-1]
    assert "sans confirmer ses actions de fin" in fin["message"] and "sb0=0" in fin["message"]
    # Line 0 is off again: the looped-back input reads 0.1 V, not 0.7 V.
    lu = subprocess.run([str(dossier / "travonel"), "ead", "0"], capture_output=True, text=True,
                        env=dict(os.environ, CARTE_SIMULEE=f"modele:{modele}"))
    assert float(lu.stdout) == pytest.approx(0.1, abs=0.01)


def test_a_stopped_server_does_not_hold_the_outputs_on(lancer, tmp_path):
    """The server stopped mid-run (Ctrl-Z in its terminal): the run still ends
    on its schedule, line 0 put back then, while the recorder keeps the rows
    the server has not taken; they all come once it runs again."""
    modele = tmp_path / "boucle.txt"
    modele.write_text((PYTHON.parent / "modeles" / "sortie_bouclee.txt").read_text())
    etat = tmp_path / ".boucle.txt.etat"
    serveur = lancer("--modele", str(modele))
    flux = serveur.flux()
    # Far more than the server's pipe holds (1 MiB): 40,000 rows of 16
    # inputs, about 2.5 MB.
    ident = serveur.demarrer(entrees=[{"entree": f"eb{i}"} for i in range(16)], periode=0.0002, duree=None,
                             nombre=40000, actions=["sb0=1"], fin=["sb0=0"])
    while not _lignes_du_flux([flux.suivant()]):
        pass
    assert "lignes 0x01" in etat.read_text()
    os.kill(serveur.proc.pid, signal.SIGSTOP)
    try:
        attendre(lambda: "lignes 0x00" in etat.read_text(), "la ligne 0 remise à 0, le serveur arrêté")
        assert _enfants(serveur.proc.pid), "l'enregistreur n'attend plus que le serveur prenne ses lignes"
    finally:
        os.kill(serveur.proc.pid, signal.SIGCONT)
    essai = serveur.fin_attendue(ident)
    resume = essai["resume"]
    assert essai["etat"] == "termine" and resume["fin"] == "terminee" and resume["lignes_perdues"] == 0, essai
    _, lignes = _fichier(tmp_path / "essais", ident)
    assert len(lignes) == resume["mesures"] == 40000, resume
    temps = [l[0] for l in lignes]
    assert temps == sorted(set(temps))


def test_a_killed_server_leaves_no_work_behind(lancer):
    serveur = lancer("--modele", "charge_rc")
    ident = serveur.demarrer(duree=0.2)
    serveur.fin_attendue(ident)
    with concurrent.futures.ThreadPoolExecutor(1) as executeur:
        executeur.submit(serveur.api, "POST", f"/api/essais/{ident}/modeliser", {"colonne": "ead2", "modele": "charge"})
        travail, = attendre(lambda: _travaux(serveur.proc.pid), "un processus de modélisation")
        # Frozen, it would never see its closed pipe.
        os.kill(travail, signal.SIGSTOP)
        serveur.arreter(signal.SIGKILL)
        attendre(lambda: not _vivant(travail), "fin du processus de modélisation")


def test_a_server_killed_leaves_its_temporary_folders_to_the_next(lancer, tmp_path):
    """A run of an example model runs from a copy in a temporary folder:
    after a SIGKILL the folder stays, and the next server of the account
    removes it at its start; a live server's folder is never touched."""
    provisoires = tmp_path / "tmp"
    provisoires.mkdir()
    env = {"TMPDIR": str(provisoires), "XDG_RUNTIME_DIR": ""}
    tue = lancer("--modele", "charge_rc", "--dossier", str(tmp_path / "essais1"), env=env)
    tue.fin_attendue(tue.demarrer(duree=0.1))
    laisses = list(provisoires.glob("travonel-*"))
    assert laisses, "no copy of the model was made"
    tue.arreter(signal.SIGKILL)
    assert all(p.is_dir() for p in laisses)

    vivant = lancer("--modele", "charge_rc", "--dossier", str(tmp_path / "essais2"), env=env)
    vivant.fin_attendue(vivant.demarrer(duree=0.1))
    siens = set(provisoires.glob("travonel-*"))
    assert not any(p.exists() for p in laisses) and siens
    lancer("--modele", "charge_rc", "--dossier", str(tmp_path / "essais3"), env=env)
    assert set(provisoires.glob("travonel-*")) >= siens


@pytest.mark.parametrize("bilan, erreurs, attendu", [
    # The kind decides, whatever the wording on standard error.
    ({"fin": "echec", "genre": "ports_refuses", "message": "accès refusé"}, "accès refusé", "adduser"),
    ({"fin": "echec", "genre": "rien_n_a_declenche", "message": "rien n'a déclenché en 2,000 s"},
     "travonel_acquisition : autre chose", "rien n'a déclenché en 2,000 s"),
    # No summary (a program killed before it): its own last words.
    (None, "travonel_acquisition : accès aux ports de la carte refusé", "accès aux ports de la carte refusé"),
])
def test_a_failure_is_said_by_its_kind(page, tmp_path, bilan, erreurs, attendu):
    programmes = tmp_path / "programmes"
    programmes.mkdir()
    (programmes / "travonel").write_text("#!/bin/sh\nexit 0\n")
    (programmes / "sortie").write_text(json.dumps({"bilan": bilan}) + "\n" if bilan else "")
    (programmes / "erreurs").write_text(erreurs + "\n")
    (programmes / "travonel_acquisition").write_text(
        '#!/bin/sh\nsleep 0.5\nd=$(dirname "$0")\ncat "$d/sortie"\ncat "$d/erreurs" >&2\nexit 1\n')
    for p in ("travonel", "travonel_acquisition"):
        (programmes / p).chmod(0o755)
    serveur = Serveur(programmes, tmp_path / "essais", page, "--simulee")
    try:
        flux = serveur.flux()
        ident = serveur.demarrer()
        fin = flux.jusqua_fin(ident)[-1]
        assert fin["etat"] == "erreur" and attendu in fin["message"], fin
        assert (attendu == "adduser") == ("groupe travonel" in fin["message"])
        assert serveur.api("GET", f"/api/essais/{ident}")[1]["resume"] == bilan
    finally:
        serveur.arreter(signal.SIGKILL)
