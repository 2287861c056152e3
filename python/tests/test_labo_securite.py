"""Who may use the lab server: only the account that started it, through
the address it prints; and which models a page may run."""

import hashlib
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import pytest

pytest.importorskip("aiohttp", reason="the lab page needs python3-aiohttp")

from aides import DEPOT, ServeurLabo, attendre  # noqa: E402
from test_labo_serveur import ATTENTE, BONNE, Serveur, _page, lancer, page  # noqa: E402,F401
NOBODY = 65534

# What another account of this machine tries, with everything it could get
# hold of: no cookie, forged cookies, the page's header with guessed values.
CLIENT = r"""
import http.client, json, sys
port, ident = int(sys.argv[1]), sys.argv[2]
def essayer(methode, chemin, corps=None, entetes=None):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    tete = {"Content-Type": "application/json", "Origin": f"http://127.0.0.1:{port}",
            "Sec-Fetch-Site": "same-origin", **(entetes or {})}
    c.request(methode, chemin, body=None if corps is None else json.dumps(corps).encode(), headers=tete)
    r = c.getresponse()
    texte = r.read(200000).decode("utf-8", "replace")
    return {"demande": f"{methode} {chemin}", "statut": r.status, "texte": texte,
            "cookie": r.getheader("Set-Cookie")}
debut = {"entrees": ["ead2"], "periode": 0.01, "duree": 0.2, "actions": ["sb0=1", "sad0=10"]}
faux = {"Cookie": f"travonel_session_{port}=x; travonel_acces_{port}=x", "X-Travonel-Jeton": "x"}
resultats = [
    essayer("GET", "/"),
    essayer("GET", "/?jeton=devine"),
    essayer("GET", "/?code=AAAAAA"),
    essayer("GET", "/api/etat"),
    essayer("GET", "/api/essais"),
    essayer("GET", f"/api/essais/{ident}"),
    essayer("GET", f"/api/essais/{ident}/export?format=csv"),
    essayer("GET", "/api/flux"),
    essayer("GET", "/page/labo.js"),
    essayer("POST", "/api/essais", debut),
    essayer("POST", "/api/essais", debut, faux),
    essayer("POST", "/api/essais", {**debut, "modele": "/etc/passwd"}, faux),
    essayer("PATCH", f"/api/essais/{ident}", {"nom": "pris"}, faux),
    essayer("DELETE", f"/api/essais/{ident}", None, faux),
    essayer("POST", "/api/essais/courant/arreter", {}, faux),
]
print(json.dumps(resultats))
"""


def _en_autre_compte(*argv):
    """Runs argv as uid 65534 without any group (root only)."""
    if os.geteuid() != 0:
        pytest.skip("running a client as another account (uid 65534) needs root, as in CI")
    outil = shutil.which("setpriv")
    if outil is None:
        pytest.skip("setpriv (util-linux) is missing")
    return subprocess.run([outil, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", *argv],
                          capture_output=True, text=True, timeout=ATTENTE, cwd="/",
                          env={"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"})


def _etat_du_dossier(dossier):
    return sorted((p.name, p.read_bytes()) for p in Path(dossier).iterdir() if p.name != ".verrou")


def test_another_account_gets_nothing(lancer, tmp_path):
    serveur = lancer("--modele", "charge_rc")
    ident = serveur.demarrer(duree=0.05, nom="Privé")
    serveur.fin_attendue(ident)
    avant = _etat_du_dossier(tmp_path / "essais")

    fait = _en_autre_compte(sys.executable, "-c", CLIENT, str(serveur.port), ident)
    assert fait.returncode == 0, fait.stderr
    resultats = json.loads(fait.stdout)
    for r in resultats:
        assert r["statut"] == 403, r
        assert r["cookie"] is None, r
        for secret in (serveur.acces, serveur.jeton):
            assert secret not in r["texte"], r
        assert "Privé" not in r["texte"] and "Traceback" not in r["texte"], r
    # The page says which address to open, in French.
    accueil = resultats[0]["texte"]
    assert "?jeton=" in accueil and "terminal" in accueil
    assert "compte qui a lancé" in json.loads(resultats[4]["texte"])["erreur"]

    # Nothing ran, nothing changed, and the secret is in no command line
    # that account can read.
    assert _etat_du_dossier(tmp_path / "essais") == avant
    assert serveur.api("GET", "/api/etat")[1]["en_cours"] is None
    ligne = Path(f"/proc/{serveur.proc.pid}/cmdline").read_bytes()
    assert serveur.acces.encode() not in ligne
    # The server's own account, through its address, still acts.
    serveur.fin_attendue(serveur.demarrer(duree=0.05))


@pytest.mark.parametrize("cas", ["sans cookie", "cookie faux", "jeton faux", "jeton non ASCII", "jeton vide"])
def test_only_the_printed_address_opens_a_session(lancer, cas):
    serveur = lancer("--modele", "charge_rc")
    connexion = {"sans cookie": {"Cookie": ""}, "cookie faux": {"Cookie": f"travonel_session_{serveur.port}=abc"}}.get(cas)
    if connexion is not None:
        statut, _, texte = serveur.requete("GET", "/", entetes=connexion)
        assert statut == 403 and serveur.jeton not in texte and "?jeton=" in texte
        statut, _, texte = serveur.requete("POST", "/api/essais", BONNE, jeton=serveur.jeton, entetes=connexion)
        assert statut == 403 and "compte qui a lancé" in json.loads(texte)["erreur"]
    else:
        jeton = {"jeton faux": "abc", "jeton non ASCII": "é\u00ff", "jeton vide": ""}[cas]
        statut, reponse, texte = serveur.requete("GET", "/?jeton=" + urllib.parse.quote(jeton),
                                                  entetes={"Cookie": ""})
        assert statut == 403 and reponse.getheader("Set-Cookie") is None
        assert "Lien périmé" in texte
        # A page token in a header that is not ASCII is simply wrong: a 403, in French.
        statut, _, texte = serveur.requete("POST", "/api/essais", BONNE,
                                           entetes={"X-Travonel-Jeton": jeton.encode("utf-8").decode("latin-1")})
        assert statut == 403 and "jeton" in json.loads(texte)["erreur"]
    assert serveur.api("GET", "/api/essais")[1] == []


def test_the_session_cookie_is_http_only_and_strict(lancer):
    serveur = lancer("--modele", "charge_rc")
    statut, reponse, _ = serveur.requete("GET", f"/?jeton={serveur.acces}", entetes={"Cookie": ""})
    assert statut == 303 and reponse.getheader("Location") == "/"
    cookie = reponse.getheader("Set-Cookie")
    assert cookie.startswith(f"travonel_session_{serveur.port}=")
    assert {a.strip().lower() for a in cookie.split(";")[1:]} >= {"httponly", "samesite=strict", "path=/"}
    # The page's own token is not the session's secret.
    assert serveur.jeton != serveur.acces


def test_the_launcher_opens_the_address_without_showing_its_secret(dossier, page, tmp_path):
    # A stand-in xdg-open notes what it was given.
    outils = tmp_path / "outils"
    outils.mkdir()
    note = tmp_path / "xdg-open.txt"
    (outils / "xdg-open").write_text(f'#!/bin/sh\nprintf "%s\\n" "$@" > "{note}"\n')
    (outils / "xdg-open").chmod(0o755)
    serveur = ServeurLabo(tmp_path / "essais", dossier, "--modele", "charge_rc", page=page, navigateur=True,
                          env={"PATH": f"{outils}:{os.environ['PATH']}", "XDG_RUNTIME_DIR": str(tmp_path)})
    try:
        adresse = serveur.entree
        assert re.fullmatch(r"[A-Za-z0-9_-]{40,}", serveur.acces), adresse
        attendre(lambda: note.exists() and note.read_text(), "xdg-open appelé")
        ouvert = note.read_text().strip()
        secret = adresse.split("=", 1)[1]
        assert secret not in ouvert and ouvert.startswith("file://")
        fichier = Path(ouvert.removeprefix("file://"))
        assert stat.S_IMODE(fichier.stat().st_mode) == 0o600
        assert stat.S_IMODE(fichier.parent.stat().st_mode) == 0o700
        assert adresse in fichier.read_text()
    finally:
        serveur.arreter(signal.SIGINT)
    # Gone with the server.
    assert not fichier.exists()


# -- models ----------------------------------------------------------------------

@pytest.fixture
def dossiers(tmp_path):
    """A folder of models chosen at start, a private file outside it, and a
    link from inside to that file."""
    choisi = tmp_path / "modeles"
    choisi.mkdir()
    (choisi / "lent.txt").write_text("ead2 = charge(1, 2)\n")
    secret = tmp_path / "secret.txt"
    secret.write_text("mot_de_passe_tres_secret\n")
    secret.chmod(0o600)
    (choisi / "lien.txt").symlink_to(secret)
    return {"choisi": choisi, "secret": secret}


@pytest.mark.parametrize("modele, attendu", [
    ("charge_rc", 201),
    ("CHOISI/lent.txt", 201),
    ("SECRET", 400),
    ("CHOISI/lien.txt", 400),
    ("CHOISI/../secret.txt", 400),
    ("CHOISI/absent.txt", 400),
    ("/etc/passwd", 400),
    ("/proc/self/environ", 400),
    ("secret.txt", 400),
    ("CHOISI", 400),
])
def test_the_page_runs_only_examples_and_files_of_the_chosen_folders(lancer, dossiers, modele, attendu):
    serveur = lancer("--simulee", "--dossier-modeles", str(dossiers["choisi"]))
    texte = modele.replace("CHOISI", str(dossiers["choisi"])).replace("SECRET", str(dossiers["secret"]))
    statut, reponse = serveur.api("POST", "/api/essais", {**BONNE, "duree": 0.05, "modele": texte})
    assert statut == attendu, reponse
    if statut == 400:
        assert reponse["erreur"].startswith(("modèle refusé", "modèle inconnu")), reponse
        assert "mot_de_passe" not in reponse["erreur"]
    else:
        essai = serveur.fin_attendue(reponse["id"])
        assert essai["etat"] == "termine"


def test_a_copied_model_runs_as_given_and_is_traced(lancer, tmp_path):
    # The teacher's copy of an example, with tau = 1 s instead of 0.5 s.
    copie = tmp_path / "cours" / "circuit_rc.txt"
    copie.parent.mkdir()
    copie.write_text((DEPOT / "modeles" / "circuit_rc.txt").read_text().replace(", 0.5)", ", 1.0)"))
    serveur = lancer("--modele", str(copie))
    etat = serveur.api("GET", "/api/etat")[1]
    assert etat["modele"] == etat["modele_chemin"] == str(copie)
    assert "circuit_rc" in etat["modeles"]
    # Started from the page, which names the model it shows: its path.
    for modele in (etat["modele"], None):
        ident = serveur.demarrer(duree=3, periode=0.01, actions=["sb0=1"], fin=["sb0=0"], modele=modele)
        essai = serveur.fin_attendue(ident)
        assert essai["modele"] == str(copie)
        assert essai["modele_sha256"] == hashlib.sha256(copie.read_bytes()).hexdigest()
        statut, ajuste = serveur.api("POST", f"/api/essais/{ident}/modeliser", {"colonne": "ead2", "modele": "charge"})
        assert statut == 200, ajuste
        assert ajuste["parametres"]["tau"] == pytest.approx(1.0, rel=0.03)
        time.sleep(0.1)


def test_another_accounts_model_is_run_never_touched(lancer, tmp_path):
    if os.geteuid() != 0:
        pytest.skip("a file of another account can only be made by root")
    dossier = tmp_path / "partage"
    dossier.mkdir()
    modele = dossier / "rc.txt"
    modele.write_text("ead2 = charge(1, 2)\n")
    os.chown(modele, NOBODY, NOBODY)
    modele.chmod(0o444)
    os.utime(modele, (1_000_000_000, 1_000_000_000))
    serveur = lancer("--simulee", "--dossier-modeles", str(dossier))
    ident = serveur.demarrer(duree=1.0, periode=0.01, modele=str(modele))
    essai = serveur.fin_attendue(ident)
    assert essai["etat"] == "termine" and essai["modele"] == str(modele)
    # The run restarted the experiment from a copy: the charge starts at 0.
    valeurs = essai["colonnes"][0]["valeurs"]
    # (Unrestarted, the model, 25 years old, would read 1 V.)
    assert valeurs[0] < 0.2 and valeurs[-1] > valeurs[0] + 0.2
    assert modele.stat().st_mtime == 1_000_000_000
