"""The class through a real Mosquitto: who may publish what, every row of
every bench once and in order at the teacher's, through the faults a class
meets (broker killed, teacher's server restarted, a bench killed), and
« Ramasser ». Each test starts its own broker on a free loopback port."""

import itertools
import json
import os
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

import pytest

pytest.importorskip("aiohttp")
mqtt = pytest.importorskip("paho.mqtt.client")
from aides import DEPOT, attendre, exiger_mosquitto  # noqa: E402

exiger_mosquitto()

from travonel.classe.configuration import IdentifiantsRefuses, configurer, lire_identifiants  # noqa: E402
from travonel.classe.demo import Classe, Courtier, dossier_courtier, port_libre  # noqa: E402
from travonel.classe.reception import lire_recu  # noqa: E402
from travonel.labo.essais import lire_essai  # noqa: E402
from test_labo_serveur import ANGLAIS as ANGLAIS_HTTP, REQUETES_ILLISIBLES, requete_brute  # noqa: E402

MODELE = DEPOT / "modeles" / "sinus_bruit.txt"


def rangees_poste(poste, ident):
    _, mesures, fronts = lire_essai(poste.dossier / f"{ident}.jsonl")
    return mesures or fronts


def fiche_professeur(classe, poste, ident):
    chemin = classe.professeur.dossier / classe.salle / poste / f"{ident}.json"
    try:
        return json.loads(chemin.read_text())
    except (OSError, ValueError):
        return None


def rangees_professeur(classe, poste, ident):
    return lire_recu(classe.professeur.dossier / classe.salle / poste / f"{ident}.jsonl")[2]


def attendre_fin_professeur(classe, poste, ident, delai=60):
    return attendre(lambda: (f := fiche_professeur(classe, poste, ident)) and f["etat"] != "mesure" and f,
                    f"le professeur n'a pas la fin de {poste}/{ident}", delai)


def attendre_fin_poste(poste, ident, delai=60):
    def fini():
        try:
            return json.loads((poste.dossier / f"{ident}.json").read_text()).get("etat") != "en_cours"
        except (OSError, ValueError):
            return False
    attendre(fini, f"l'essai {ident} ne finit pas", delai)


def attendre_rangees_poste(poste, ident, n):
    """Until the bench's file holds at least n rows: a moment in the run
    that does not depend on how fast the machine goes."""
    def assez():
        try:
            return len(rangees_poste(poste, ident)) >= n
        except (OSError, ValueError):
            return False
    attendre(assez, f"l'essai {ident} n'a pas {n} rangées")


def memes_rangees(classe, poste, ident):
    """0 lost, 0 doubled, 0 out of order: the teacher's rows are the bench's file's."""
    chez_poste = rangees_poste(poste, ident)
    chez_prof = rangees_professeur(classe, poste.dossier.name, ident)
    assert len(chez_poste) > 0
    assert len(chez_prof) == len(chez_poste), (len(chez_prof), len(chez_poste))
    assert chez_prof == chez_poste
    return len(chez_poste)


@pytest.fixture
def classe(dossier, tmp_path):
    c = Classe(tmp_path, 2, dossier, MODELE)
    try:
        yield c
    finally:
        c.arreter()
        for journal in tmp_path.glob("*.log"):
            # Whatever the servers wrote, no password of the class is in it.
            texte = journal.read_text(errors="replace")
            for f in (c.conf / "identifiants" / "salle1").glob("*.conf"):
                assert lire_identifiants(f).mot_de_passe not in texte, journal


# -- the broker's configuration and who may do what --------------------------------------------------

def test_identifiants_lisibles_par_d_autres_refuses(tmp_path):
    chemin = tmp_path / "classe.conf"
    chemin.write_text("salle = salle1\nposte = poste01\nmot_de_passe = secret\n")
    for mode, refus in ((0o644, "lisible par d'autres"), (0o640, "lisible par d'autres"), (0o600, None)):
        chemin.chmod(mode)
        if refus:
            with pytest.raises(IdentifiantsRefuses, match=refus):
                lire_identifiants(chemin)
        else:
            ident = lire_identifiants(chemin)
            assert (ident.utilisateur, ident.mot_de_passe) == ("salle1.poste01", "secret")
            assert "secret" not in repr(ident)
    for texte, refus in (("salle = s+1\nposte = p\nmot_de_passe = x\n", "salle invalide"),
                         ("salle = s\nmot_de_passe = x\n", "poste"),
                         ("salle = s\nposte = p\nmdp = x\n", "incomprise")):
        chemin.write_text(texte)
        with pytest.raises(IdentifiantsRefuses, match=refus):
            lire_identifiants(chemin)
    lien = tmp_path / "lien.conf"
    lien.symlink_to(chemin)
    with pytest.raises(IdentifiantsRefuses):
        lire_identifiants(lien)


# Credentials that are not a file of this account's: each refused with a
# French line (the system's English never shows), a FIFO without waiting
# for a writer that never comes.
BONS = b"salle = salle1\nposte = poste01\nmot_de_passe = secret\n"
ANGLAIS = ("Errno", "Too many", "symbolic", "Is a directory", "codec", "decode", "Traceback")


def _identifiants_faux(tmp_path, genre):
    chemin = tmp_path / f"{genre}.conf"
    if genre == "lisible par d'autres":
        chemin.write_bytes(BONS)
        chemin.chmod(0o644)
    elif genre == "lien":
        (tmp_path / "vrai.conf").write_bytes(BONS)
        (tmp_path / "vrai.conf").chmod(0o600)
        chemin.symlink_to(tmp_path / "vrai.conf")
    elif genre == "dossier":
        chemin.mkdir(mode=0o700)
    elif genre == "fifo":
        os.mkfifo(chemin, 0o600)
    elif genre == "pas utf-8":
        chemin.write_bytes(BONS.replace(b"secret", b"s\xe9cret"))
        chemin.chmod(0o600)
    return chemin


IDENTIFIANTS_FAUX = [("lisible par d'autres", "chmod 600"), ("lien", "lien symbolique"),
                     ("dossier", "est un dossier"), ("fifo", "pas un fichier ordinaire"),
                     ("pas utf-8", "pas du texte UTF-8")]


@pytest.mark.parametrize("genre, morceau", IDENTIFIANTS_FAUX)
def test_identifiants_qui_ne_sont_pas_un_fichier_a_soi(tmp_path, genre, morceau):
    with pytest.raises(IdentifiantsRefuses) as info:
        lire_identifiants(_identifiants_faux(tmp_path, genre))
    assert morceau in str(info.value) and not any(a in str(info.value) for a in ANGLAIS), str(info.value)


@pytest.mark.parametrize("genre, morceau", IDENTIFIANTS_FAUX)
def test_le_labo_refuse_des_identifiants_qui_ne_sont_pas_un_fichier_a_soi(dossier, tmp_path, genre, morceau):
    chemin = _identifiants_faux(tmp_path, genre)
    commande = [sys.executable, "-m", "travonel.labo", "--port", "0", "--sans-navigateur", "--dossier",
                str(tmp_path / "essais"), "--modele", str(MODELE), "--dossier-programmes", str(dossier),
                "--classe", "127.0.0.1:1", "--classe-identifiants", str(chemin)]
    if os.geteuid() == 0:
        commande.append("--root")
    # A FIFO that held the start would end in the timeout, not in status 1.
    r = subprocess.run(commande, capture_output=True, text=True, timeout=60,
                       env=dict(os.environ, PYTHONPATH=str(DEPOT / "python")))
    assert r.returncode == 1, r.stderr
    assert morceau in r.stderr and "secret" not in r.stderr + r.stdout, r.stderr
    assert not any(a in r.stderr for a in ANGLAIS), r.stderr


def test_configurer_garde_les_mots_de_passe_et_les_hache(tmp_path):
    premiers = configurer(tmp_path / "c", {"salle1": 2}, 1883, "127.0.0.1")
    avant = {f.name: lire_identifiants(f).mot_de_passe for f in premiers}
    seconds = configurer(tmp_path / "c", {"salle1": 3, "salle2": 1}, 1883, "127.0.0.1")
    apres = {(f.parent.name, f.name): lire_identifiants(f).mot_de_passe for f in seconds}
    assert all(apres[("salle1", nom)] == mot for nom, mot in avant.items())
    assert len(apres) == 4 + 2
    hache = (tmp_path / "c" / "mots_de_passe").read_text()
    assert all(mot not in hache for mot in apres.values())
    assert "salle2.poste01:$7$" in hache
    assert "allow_anonymous false" in (tmp_path / "c" / "mosquitto.conf").read_text()
    for f in seconds:
        assert f.stat().st_mode & 0o077 == 0


def _client(nom, mot, port, recus=None):
    c = mqtt.Client(client_id=f"essai-{nom}-{time.monotonic_ns()}", protocol=mqtt.MQTTv311)
    if nom is not None:
        c.username_pw_set(nom, mot)
    resultat = {}
    c.on_connect = lambda cl, u, f, rc: resultat.setdefault("rc", rc)
    c.on_subscribe = lambda cl, u, mid, qos: resultat.setdefault("sub", {})
    c.on_subscribe = lambda cl, u, mid, qos: resultat.setdefault("sub", []).append(qos[0])
    if recus is not None:
        c.on_message = lambda cl, u, m: recus.append((m.topic, m.payload))
    c.connect("127.0.0.1", port, 5)
    c.loop_start()
    attendre(lambda: "rc" in resultat, "pas de réponse du courtier")
    return c, resultat


def test_le_courtier_refuse_ce_qui_n_est_pas_permis(tmp_path):
    port = port_libre()
    conf = dossier_courtier(tmp_path)
    configurer(conf, {"salle1": 2}, port, "127.0.0.1")
    courtier = Courtier(conf, port)
    courtier.demarrer()
    ids = {p: lire_identifiants(conf / "identifiants" / "salle1" / f"{p}.conf")
           for p in ("professeur", "poste01", "poste02")}
    clients = []
    try:
        # Connections: anonymous and wrong passwords are turned away.
        for nom, mot in ((None, None), ("salle1.poste01", "faux"), ("salle1.poste01", ids["poste02"].mot_de_passe),
                         ("inconnu", "x")):
            c, r = _client(nom, mot, port)
            clients.append(c)
            assert r["rc"] == 5, (nom, r)   # not authorised
        recus = []
        prof, r = _client(ids["professeur"].utilisateur, ids["professeur"].mot_de_passe, port, recus)
        clients.append(prof)
        assert r["rc"] == 0
        prof.subscribe("#", qos=1)
        prof.subscribe("travonel/salle1/#", qos=1)
        attendre(lambda: len(r.get("sub", [])) == 2, "pas de réponse aux abonnements")
        assert r["sub"][1] == 1
        recus_p1 = []
        p1, r1 = _client(ids["poste01"].utilisateur, ids["poste01"].mot_de_passe, port, recus_p1)
        clients.append(p1)
        assert r1["rc"] == 0
        p2, r2 = _client(ids["poste02"].utilisateur, ids["poste02"].mot_de_passe, port)
        clients.append(p2)
        # Subscribing wider than its own acknowledgements gives nothing more:
        # the broker checks each message against the reader's rights.
        for sujet in ("travonel/salle1/poste02/accuse", "travonel/salle1/#", "#", "travonel/salle1/poste01/accuse"):
            p1.subscribe(sujet, qos=1)
        attendre(lambda: len(r1.get("sub", [])) == 4, "pas de réponse aux abonnements du poste")
        prof.publish("travonel/salle1/poste02/accuse", b"pour-2", qos=1).wait_for_publish(5)
        p2.publish("travonel/salle1/poste02/essai", b"de-2", qos=1).wait_for_publish(5)
        p2.publish("travonel/salle1/poste02/presence", b"presence-2", qos=1).wait_for_publish(5)
        prof.publish("travonel/salle1/poste01/accuse", b"pour-1", qos=1).wait_for_publish(5)
        attendre(lambda: any(p == b"pour-1" for _, p in recus_p1), "l'accusé du poste ne lui arrive pas")
        time.sleep(0.5)
        assert {p for _, p in recus_p1} == {b"pour-1"}
        assert b"de-2" in [p for _, p in recus]
        # Publications outside its own topics never reach anyone.
        for sujet in ("travonel/salle1/poste02/essai", "travonel/salle1/poste01/accuse",
                      "travonel/salle1/poste02/presence", "travonel/salle2/poste01/essai", "autre"):
            p1.publish(sujet, b"intrus", qos=1).wait_for_publish(5)
        p1.publish("travonel/salle1/poste01/essai", b"permis", qos=1).wait_for_publish(5)
        attendre(lambda: any(p == b"permis" for _, p in recus), "la publication permise n'arrive pas")
        time.sleep(0.5)
        assert [s for s, p in recus if p == b"intrus"] == []
        # The teacher writes acknowledgements only.
        prof.publish("travonel/salle1/poste01/essai", b"faux", qos=1).wait_for_publish(5)
        time.sleep(0.3)
        assert b"faux" not in [p for _, p in recus]
    finally:
        for c in clients:
            c.loop_stop()
            c.disconnect()
        courtier.arreter()
        if conf.parent != tmp_path:
            shutil.rmtree(conf.parent, ignore_errors=True)


# -- every row once and in order ----------------------------------------------------------------------

ESSAI = {"entrees": [{"entree": "ead0"}], "periode": 0.01, "duree": 4}


def test_chaque_ligne_arrive_une_fois_dans_l_ordre(classe):
    classe.demarrer()
    idents = [p.mesurer(ESSAI) for p in classe.postes]
    for poste, ident in zip(classe.postes, idents):
        attendre_fin_poste(poste, ident)
        fiche = attendre_fin_professeur(classe, poste.dossier.name, ident)
        assert fiche["etat"] == "termine" and fiche["doublons_ecartes"] == 0
        assert fiche["nombre"] == memes_rangees(classe, poste, ident)
    etat = classe.professeur.etat()
    assert {p: v["etat"] for p, v in etat["postes"].items()} == {"poste01": "termine", "poste02": "termine"}
    # A bench's run downloaded from the teacher: the bench's rows, in both CSV usages.
    poste, ident = classe.postes[0], idents[0]
    attendues = rangees_poste(poste, ident)
    for format_, separateur in (("csv", ","), ("csv-fr", ";")):
        statut, corps = classe.professeur.requete("GET", f"/api/postes/poste01/essais/{ident}/export?format={format_}")
        lignes = corps.decode().splitlines()
        assert statut == 200 and len(lignes) == 1 + len(attendues)
        valeur = lignes[-1].split(separateur)[1].replace(",", ".")
        assert float(valeur) == attendues[-1][1]
    for chemin in (f"/api/postes/poste01/essais/{ident}/export?format=ods", f"/api/postes/poste09/essais/{ident}/export"):
        assert classe.professeur.requete("GET", chemin)[0] == 404
    # Neither the page nor its data carry a password.
    mots = [lire_identifiants(f).mot_de_passe for f in (classe.conf / "identifiants" / "salle1").glob("*.conf")]
    statut, page = classe.professeur.requete("GET", "/")
    assert statut == 200 and not any(m.encode() in page for m in mots)
    assert not any(m in json.dumps(etat) for m in mots)


def _relancer_courtier(classe):
    classe.courtier.demarrer()


def _relancer_professeur(classe):
    classe.professeur = classe.nouveau_professeur().demarrer()


# What is killed during a bench's run, on which bench, how many rows the
# bench writes while it is gone (for it to send later), and its restart.
@pytest.mark.parametrize("tue, i, pendant, relancer", [
    ("courtier", 0, 300, _relancer_courtier),
    ("professeur", 1, 250, _relancer_professeur),
])
def test_tue_puis_relance_pendant_la_mesure(classe, tue, i, pendant, relancer):
    classe.demarrer()
    poste = classe.postes[i]
    ident = poste.mesurer({**ESSAI, "duree": 6})
    attendre_rangees_poste(poste, ident, 100)
    getattr(classe, tue).tuer()
    attendre_rangees_poste(poste, ident, pendant)
    relancer(classe)
    attendre_fin_poste(poste, ident)
    attendre_fin_professeur(classe, f"poste0{i + 1}", ident)
    assert memes_rangees(classe, poste, ident) > 300


def test_poste_tue_puis_relance(classe):
    classe.demarrer()
    poste = classe.postes[0]
    ident = poste.mesurer({**ESSAI, "duree": 30})
    attendre_rangees_poste(poste, ident, 100)
    poste.tuer()
    # What the bench wrote before it died reaches the teacher once it is back.
    classe.postes[0] = poste = classe.nouveau_poste(1).demarrer()
    fiche = attendre_fin_professeur(classe, "poste01", ident)
    assert fiche["etat"] == "echec"
    assert memes_rangees(classe, poste, ident) > 50
    etat = classe.professeur.etat()["postes"]["poste01"]
    assert etat["etat"] == "echec" and etat["essai"]["message"]


# -- « Ramasser » and the teacher's page ----------------------------------------------------------------

def test_ramasser_un_dossier_et_un_classeur(classe):
    from odf import opendocument, table

    classe.demarrer()
    idents = [p.mesurer({**ESSAI, "duree": 1.5}) for p in classe.postes]
    for poste, ident in zip(classe.postes, idents):
        attendre_fin_poste(poste, ident)
        attendre_fin_professeur(classe, poste.dossier.name, ident)
    statut, corps = classe.professeur.requete("POST", "/api/ramasser", {})
    assert statut == 201, corps
    r = json.loads(corps)
    assert r["essais"] == 2 and r["feuilles"] == ["poste01", "poste02"]
    dossier = Path(r["dossier"])
    for poste, ident in zip(classe.postes, idents):
        n = len(rangees_poste(poste, ident))
        for ext in ("jsonl", "csv", "ods"):
            assert (dossier / poste.dossier.name / f"{ident}.{ext}").is_file()
        assert len(lire_essai(dossier / poste.dossier.name / f"{ident}.jsonl")[1]) == n
    with zipfile.ZipFile(r["classeur"]) as z:
        assert z.read("mimetype") == b"application/vnd.oasis.opendocument.spreadsheet"
    document = opendocument.load(r["classeur"])
    feuilles = document.spreadsheet.getElementsByType(table.Table)
    assert [f.getAttribute("name") for f in feuilles] == ["résumé", "poste01", "poste02"]
    resume = feuilles[0].getElementsByType(table.TableRow)
    assert len(resume) == 3
    # The state in words (« terminé »), not the word kept on disk.
    from odf import teletype
    cellules = [[teletype.extractText(c) for c in r.getElementsByType(table.TableCell)] for r in resume]
    assert [ligne[cellules[0].index("état")] for ligne in cellules[1:]] == ["terminé", "terminé"], cellules
    for feuille, poste, ident in zip(feuilles[1:], classe.postes, idents):
        # Its title row, then every row of the run.
        assert len(feuille.getElementsByType(table.TableRow)) == 1 + len(rangees_poste(poste, ident))


def test_la_page_du_professeur_n_agit_que_pour_lui(classe):
    classe.demarrer(postes=False)
    prof = classe.professeur
    cookie = prof.cookie
    assert cookie and prof.jeton_adresse
    cas = [  # (method, path, headers, cookie, expected status)
        ("GET", "/", {}, None, 403),
        ("GET", "/api/etat", {}, None, 403),
        ("GET", "/api/flux", {}, "travonel_professeur=faux", 403),
        ("GET", "/?jeton=faux", {}, None, 403),
        ("GET", "/api/etat", {"Host": "attaquant.example:%d" % prof.port}, cookie, 403),
        ("POST", "/api/ramasser", {"Origin": "http://attaquant.example"}, cookie, 403),
        ("POST", "/api/ramasser", {"Sec-Fetch-Site": "cross-site"}, cookie, 403),
        ("GET", "/api/etat", {}, cookie, 200),
        ("GET", "/page/../../configuration.py", {}, cookie, 404),
        # The lab page's number and fetch modules, which this page imports, and no other of its files.
        ("GET", "/page/nombres.js", {}, cookie, 200),
        ("GET", "/page/api.js", {}, cookie, 200),
        ("GET", "/page/nombres.js", {}, None, 403),
        ("GET", "/page/labo.js", {}, cookie, 404),
        ("GET", "/api/rien", {}, cookie, 404),
        ("GET", "/rien", {}, cookie, 404),
        ("DELETE", "/api/etat", {}, cookie, 405),
        ("GET", "/api/ramasser", {}, cookie, 405),
    ]
    for methode, chemin, entetes, biscuit, attendu in cas:
        prof.cookie = biscuit
        statut, texte = prof.requete(methode, chemin, {} if methode == "POST" else None, entetes)
        assert statut == attendu, (methode, chemin, entetes, biscuit)
        # Every refusal in French, as a sentence of its own.
        texte = texte.decode("utf-8")
        if statut != 200:
            assert not ANGLAIS_HTTP.search(texte), (methode, chemin, texte)
            if chemin.startswith("/api/"):
                assert json.loads(texte)["erreur"], texte
    prof.cookie = cookie
    for octets in REQUETES_ILLISIBLES:
        statut, texte = requete_brute(prof.port, octets)
        assert statut == 400 and "requête mal formée" in texte, (octets[:60], texte)
        assert not ANGLAIS_HTTP.search(texte), texte
    # The token opens a session: an HttpOnly, SameSite=Strict cookie, and the address loses it.
    import http.client

    c = http.client.HTTPConnection("127.0.0.1", prof.port, timeout=10)
    c.request("GET", f"/?jeton={prof.jeton_adresse}")
    r = c.getresponse()
    assert r.status == 303 and r.getheader("Location") == "/"
    biscuit = r.getheader("Set-Cookie")
    assert "HttpOnly" in biscuit and "SameSite=Strict" in biscuit


def test_le_classeur_se_copie_par_morceaux(tmp_path, monkeypatch):
    """Sheets copied as a stream: a search cut at any chunk boundary still
    finds its tags (chunks of 7 bytes here)."""
    from odf import opendocument, table

    from travonel import fichiers
    from travonel.classe import ramassage
    from travonel.serie import Serie

    feuilles = []
    for k in range(2):
        s = Serie([{"entree": "ead0", "nom": "u", "unite": "V"}], [(i * 0.1, (k + i * 0.5,)) for i in range(50)], 0.1)
        feuilles.append((f"poste0{k + 1}", fichiers.enregistrer(s, tmp_path / f"{k}.ods")))
    monkeypatch.setattr(ramassage, "BLOC", 7)
    ramassage.assembler_classeur(feuilles, [["poste", "état"], ["poste01", "=1+1"]], tmp_path / "c.ods")
    document = opendocument.load(str(tmp_path / "c.ods"))
    tables = document.spreadsheet.getElementsByType(table.Table)
    assert [t.getAttribute("name") for t in tables] == ["résumé", "poste01", "poste02"]
    assert [len(t.getElementsByType(table.TableRow)) for t in tables] == [2, 51, 51]
    # A text a spreadsheet would take for a formula stays text.
    assert "'=1+1" in str(tables[0])


@pytest.mark.parametrize("rangees, n, periode, precedent, attendu", [
    # Thinned evenly, the last row always kept.
    ([[0.00, 1], [0.01, 2], [0.02, 3], [0.03, 4]], 2, 0.01, None, [[0.01, 2], [0.03, 4]]),
    # A hole hidden between two kept rows: a row without values in it.
    ([[0.00, 1], [0.01, 2], [0.05, 3], [0.06, 4]], 2, 0.01, None, [[0.01, 2], [0.03, None], [0.06, 4]]),
    # A hole since the last row of the batch before.
    ([[0.10, 1, 5], [0.11, 2, 6]], 4, 0.01, 0.05, [[0.075, None, None], [0.10, 1, 5], [0.11, 2, 6]]),
    # Steady rows, or no period known: nothing added.
    ([[0.00, 1], [0.01, 2]], 4, 0.01, -0.01, [[0.00, 1], [0.01, 2]]),
    ([[0.00, 1], [0.05, 2]], 4, None, None, [[0.00, 1], [0.05, 2]]),
])
def test_l_apercu_laisse_vides_les_creneaux_sautes(rangees, n, periode, precedent, attendu):
    """The teacher's small charts get a few rows a batch: a stretch the
    recorder skipped is left empty, never drawn as a line."""
    from travonel.classe.professeur import eclaircir
    sortie = eclaircir(rangees, n, periode, precedent)
    assert [[pytest.approx(v) if v is not None else None for v in r] for r in sortie] == attendu


def test_le_poste_relit_son_fichier_depuis_n_importe_quel_repere(tmp_path):
    """The spool is the run's file: read back from any mark, the rows are
    the same, a line still being written is not one, and the recorder's
    final summary is found when it writes one."""
    from travonel.classe.publication import compter_rangees, lire_rangees, lire_resume

    lignes = [b'{"colonnes":[{"entree":"ead0"}],"date":"2026-01-01T00:00:00+00:00"}\n',
              b'{"veille":{"ecoule":0.1,"entree":"ead0","valeur":0.2}}\n']
    lignes += [json.dumps({"temps": i / 100, "valeurs": [i]}).encode() + b"\n" for i in range(25)]
    chemin = tmp_path / "essai.jsonl"
    chemin.write_bytes(b"".join(lignes) + b'{"temps":0.25,"val')
    attendues = [[i / 100, i] for i in range(25)]
    assert compter_rangees(chemin) == 25
    assert lire_resume(chemin) is None
    genre, premiere, rangees, reperes = lire_rangees(chemin, 0, 0, 0, 1000)
    assert (genre, premiere, rangees) == ("mesures", 0, attendues)
    # Every mark met on the way leads to the same rows.
    for index, octet in reperes:
        for debut in (index, min(index + 3, 25)):
            _, p, r, _ = lire_rangees(chemin, octet, index, debut, 5)
            assert r == attendues[debut:debut + 5] and (p == debut or not r)
    with open(chemin, "ab") as f:
        f.write(b'eurs":[25]}\n{"bilan":{"fin":"echec","genre":"disque_plein","message":"Disque plein.",'
                b'"mesures":26,"en_retard":0,"sautees":0,"lignes_perdues":0}}\n')
    assert compter_rangees(chemin) == 26
    assert lire_resume(chemin)["genre"] == "disque_plein"


def test_les_fronts_gardent_leur_borne_jusqu_au_ramassage(tmp_path):
    """An edge read back from the bench's file (a late catch-up) carries its
    bound as a live one does, and « Ramasser » writes it as the recorder
    did: the times between gates keep their intervals at the teacher's."""
    from travonel.classe.publication import lire_rangees
    from travonel.classe.ramassage import ecrire_jsonl
    from travonel.flux_enregistreur import decoder_morceau

    entete = {"colonnes": [{"entree": "eb0"}], "chrono": ["eb0"], "periode": None}
    fronts = [{"temps": 0.0, "avant": -2e-06, "entree": "eb0", "etat": 1},
              {"temps": 0.05, "avant": 0.0468, "entree": "eb0", "etat": 0}]
    chemin = tmp_path / "essai.jsonl"
    chemin.write_text("".join(json.dumps(o) + "\n" for o in [entete, *fronts]))
    genre, _, rangees, _ = lire_rangees(chemin, 0, 0, 0, 1000)
    assert genre == "fronts" and rangees == [[0.0, "eb0", 1, -2e-06], [0.05, "eb0", 0, 0.0468]]
    ecrire_jsonl(entete, genre, rangees, tmp_path / "ramasse.jsonl")
    assert (tmp_path / "ramasse.jsonl").read_text() == chemin.read_text()
    relus = decoder_morceau((tmp_path / "ramasse.jsonl").read_text().splitlines()).fronts
    assert [f[3] for f in relus] == [-2e-06, 0.0468]


def test_tls_avec_le_certificat_du_technicien(tmp_path):
    """The TLS option: the broker with a certificate signed by the
    technician's authority; a bench that verifies it gets through, a client
    that trusts another authority does not."""
    if shutil.which("openssl") is None:
        pytest.skip("openssl is not installed")
    from travonel.classe.publication import Publieur

    conf = dossier_courtier(tmp_path)
    certs = conf.parent / "certs"
    certs.mkdir()
    certs.chmod(0o711)

    def ssl(*arguments):
        subprocess.run(["openssl", *arguments], check=True, capture_output=True, cwd=certs)

    for nom in ("ca", "autre"):
        ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={nom}",
            "-keyout", f"{nom}.key", "-out", f"{nom}.crt")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", "courtier.key",
        "-out", "courtier.csr")
    (certs / "ext").write_text("subjectAltName=IP:127.0.0.1\n")
    ssl("x509", "-req", "-in", "courtier.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "ext", "-out", "courtier.crt")
    for f in certs.iterdir():
        f.chmod(0o644)
    port = port_libre()
    configurer(conf, {"salle1": 1}, port, "127.0.0.1",
               tls={"certificat": certs / "courtier.crt", "cle": certs / "courtier.key", "ca": certs / "ca.crt"},
               ca_postes=str(certs / "ca.crt"))
    assert "certfile" in (conf / "mosquitto.conf").read_text()
    courtier = Courtier(conf, port)
    courtier.demarrer()
    ids = {p: lire_identifiants(conf / "identifiants" / "salle1" / f"{p}.conf") for p in ("professeur", "poste01")}
    assert ids["poste01"].ca == str(certs / "ca.crt")
    clients = []
    try:
        # Trusting another authority: no connection.
        faux = mqtt.Client(client_id="essai-autre", protocol=mqtt.MQTTv311)
        faux.username_pw_set(ids["professeur"].utilisateur, ids["professeur"].mot_de_passe)
        faux.tls_set(ca_certs=str(certs / "autre.crt"))
        with pytest.raises(Exception):
            faux.connect("127.0.0.1", port, 5)
        recus = []
        prof = mqtt.Client(client_id="essai-prof", protocol=mqtt.MQTTv311)
        prof.username_pw_set(ids["professeur"].utilisateur, ids["professeur"].mot_de_passe)
        prof.tls_set(ca_certs=ids["professeur"].ca)
        prof.on_message = lambda c, u, m: recus.append(m.topic)
        prof.connect("127.0.0.1", port, 5)
        prof.subscribe("travonel/salle1/#", qos=1)
        prof.loop_start()
        clients.append(prof)
        pub = Publieur(ids["poste01"], "127.0.0.1", port, tmp_path)
        attendre(lambda: "travonel/salle1/poste01/presence" in recus, "le poste ne passe pas en TLS")
        pub.fermer()
    finally:
        for c in clients:
            c.loop_stop()
            c.disconnect()
        courtier.arreter()
        if conf.parent != tmp_path:
            shutil.rmtree(conf.parent, ignore_errors=True)


@pytest.mark.parametrize("commande", ["configurer", "ecole", "courtier", "professeur"])
def test_la_completion_connait_chaque_option(commande):
    import re

    aide = subprocess.run([sys.executable, "-m", "travonel.classe", commande, "--help"], capture_output=True,
                          text=True, env=dict(os.environ, PYTHONPATH=str(DEPOT / "python")), timeout=60)
    assert aide.returncode == 0 and aide.stdout.startswith(f"Usage : travonel_classe {commande}")
    options = set(re.findall(r"(?<![\w-])(--?[a-z][a-z-]*)", aide.stdout.split("options:")[1]))
    script = (f'source "{DEPOT / "paquet" / "travonel_classe.bash-completion"}"; '
              f"COMP_WORDS=(travonel_classe {commande} -); COMP_CWORD=2; _travonel_classe; "
              "printf '%s\\n' \"${COMPREPLY[@]}\"")
    fait = subprocess.run(["bash", "-c", script], capture_output=True, text=True, timeout=60)
    assert options and options <= set(fait.stdout.split())


# -- one bench never breaks the class ---------------------------------------------------------------

BON = {"colonnes": [{"entree": "ead0", "nom": "u", "unite": "V"}], "periode": 0.01, "chrono": None,
       "date": "2026-01-01T00:00:00+00:00"}


def identifiant(k):
    return f"20260101-000000-{k:06x}"


class Intrus:
    """A bench's own credentials in a client of its own, writing the protocol by hand."""

    def __init__(self, classe, poste="poste02", client_id=None):
        self.ident = lire_identifiants(classe.identifiants(poste))
        self.sujet = f"travonel/{self.ident.salle}/{poste}/essai"
        self.accuses, self.etat = [], {"connexions": 0, "deconnexions": 0}
        c = mqtt.Client(client_id=client_id or f"intrus-{time.monotonic_ns()}", clean_session=True,
                        protocol=mqtt.MQTTv311)
        c.username_pw_set(self.ident.utilisateur, self.ident.mot_de_passe)
        c.max_inflight_messages_set(100)

        def connexion(cl, u, f, rc):
            self.etat["rc"] = rc
            if rc == 0:
                self.etat["connexions"] += 1
                cl.subscribe(f"travonel/{self.ident.salle}/{poste}/accuse", qos=1)

        c.on_connect = connexion
        c.on_disconnect = lambda cl, u, rc: self.etat.__setitem__("deconnexions", self.etat["deconnexions"] + 1)
        c.on_message = lambda cl, u, m: self.accuses.append(json.loads(m.payload))
        c.connect("127.0.0.1", classe.port, 10)
        c.loop_start()
        self.client = c
        attendre(lambda: self.etat["connexions"], "l'intrus ne se connecte pas")

    def publier(self, objet, qos=1):
        octets = objet if isinstance(objet, bytes) else json.dumps(objet).encode()
        return self.client.publish(self.sujet, octets, qos=qos)

    def essai(self, ident, entete=BON, lignes=None, genre="mesures"):
        """A run as a bench sends it: header, rows, end; as fast as it can."""
        self.publier({"essai": ident, "genre": "entete", "nom": f"essai {ident}", "entete": entete})
        if lignes is not None:
            self.publier({"essai": ident, "genre": "lignes", "n": 0, genre: lignes})
        return self.publier({"essai": ident, "genre": "fin", "etat": "termine", "message": "",
                             "total": len(lignes or [])})

    def accuse(self, ident, condition, delai=30):
        return attendre(lambda: next((a for a in reversed(self.accuses) if a.get("essai") == ident
                                      and condition(a)), None), f"pas l'accusé attendu pour {ident}", delai)

    def fermer(self):
        self.client.loop_stop()
        self.client.disconnect()


def journal_sans_trace(classe):
    texte = (classe.dossier / "professeur.log").read_text(errors="replace")
    assert "Traceback" not in texte, texte[-3000:]
    return texte


def test_la_configuration_borne_les_messages_et_lie_l_identifiant_au_compte(tmp_path):
    configurer(tmp_path / "c", {"salle1": 1}, 1883, "127.0.0.1")
    lignes = (tmp_path / "c" / "mosquitto.conf").read_text().splitlines()
    assert "message_size_limit 4194304" in lignes and "max_packet_size 4198400" in lignes
    # A listener's setting: after the listener line.
    assert lignes.index("use_username_as_clientid true") > next(i for i, l in enumerate(lignes)
                                                              if l.startswith("listener "))


def test_un_poste_qui_ouvre_1500_essais_ne_prive_pas_la_classe(dossier, tmp_path):
    """One bench's account sends 1,500 run headers: the teacher, held to 256
    descriptors, keeps 16 of them open and still writes another bench's run."""
    from travonel.classe.controle import OUVERTS_PAR_POSTE

    classe = Classe(tmp_path, 2, dossier, MODELE)
    intrus = None
    try:
        classe.courtier.demarrer()
        prof = classe.nouveau_professeur()
        prof.commande = ["prlimit", "--nofile=256:256", *prof.commande]
        classe.professeur = prof.demarrer()
        classe.postes = [poste := classe.nouveau_poste(1).demarrer()]
        intrus = Intrus(classe)
        for k in range(1500):
            intrus.publier({"essai": identifiant(k), "genre": "entete", "nom": "x", "entete": BON})
        # Messages are taken in order: once this row is held, every header was seen.
        intrus.publier({"essai": identifiant(0), "genre": "lignes", "n": 0, "mesures": [[0.0, 1.0]]})
        intrus.accuse(identifiant(0), lambda a: a.get("suivante") == 1, 120)
        ident = poste.mesurer({**ESSAI, "duree": 2})
        attendre_fin_poste(poste, ident)
        attendre_fin_professeur(classe, "poste01", ident)
        assert memes_rangees(classe, poste, ident) > 100
        recus = prof.dossier / "salle1" / "poste02"
        assert len(list(recus.glob("*.json"))) == OUVERTS_PAR_POSTE
        descripteurs = len(os.listdir(f"/proc/{prof.proc.pid}/fd"))
        assert descripteurs < 64, descripteurs
        postes = prof.etat()["postes"]
        assert "refusé" in postes["poste02"]["alerte"] and postes["poste01"]["etat"] == "termine"
        journal = journal_sans_trace(classe)
        # Said once a minute at most, not 1,484 times.
        assert 1 <= journal.count("nouvel essai refusé") <= 3
    finally:
        if intrus:
            intrus.fermer()
        classe.arreter()


def test_un_message_trop_gros_est_refuse_par_le_courtier(classe):
    """A 5 MiB « lignes » message never reaches the teacher: the broker cuts
    the sender off; its next, small message is taken as the first rows."""
    classe.demarrer(postes=False)
    intrus = Intrus(classe)
    try:
        ident = identifiant(1)
        intrus.publier({"essai": ident, "genre": "entete", "nom": "gros", "entete": BON})
        intrus.accuse(ident, lambda a: a.get("entete"))
        gros = [[i / 1000, 1.0] for i in range(450000)]
        charge = json.dumps({"essai": ident, "genre": "lignes", "n": 0, "mesures": gros}).encode()
        assert len(charge) > 5 * 2 ** 20
        intrus.publier(charge, qos=0)
        attendre(lambda: intrus.etat["deconnexions"] >= 1 and intrus.etat["connexions"] >= 2,
                 "le courtier n'a pas coupé l'envoyeur du message trop gros")
        intrus.publier({"essai": ident, "genre": "lignes", "n": 0, "mesures": gros[:10]})
        intrus.accuse(ident, lambda a: a.get("suivante") == 10)
        assert rangees_professeur(classe, "poste02", ident) == gros[:10]
        assert "oversize" in (classe.conf / "mosquitto.log").read_text()
        # The broker refused it: the teacher's own check never had to.
        assert "Mio refusé" not in journal_sans_trace(classe)
    finally:
        intrus.fermer()


ETRANGES = [  # (case, header, rows, kind, reason the teacher gives)
    ("colonne en simple texte", {**BON, "colonnes": ["ead0"]}, [[0.0, 1.0]], "mesures",
     "colonne 1 donnée sans sa description (« ead0 »)"),
    ("en-tête qui n'est pas un objet", [], [[0.0, 1.0]], "mesures", "en-tête absent ou illisible"),
    ("aucune colonne", {**BON, "colonnes": []}, [[0.0, 1.0]], "mesures", "en-tête sans liste de colonnes"),
    ("valeurs en texte", BON, [[0.0, 1.0], [0.01, "1,5"]], "mesures",
     "ligne 2 : valeur qui n'est pas un nombre (« 1,5 »)"),
    ("temps en texte", BON, [["0.5", 1.0]], "mesures", "ligne 1 : temps illisible (« 0.5 »)"),
    ("temps nul", BON, [[None, 1.0]], "mesures", "ligne 1 : temps absent"),
    ("une valeur de trop", BON, [[0.0, 1.0, 2.0]], "mesures", "ligne 1 : 2 valeurs pour 1 colonnes"),
    ("entier sans borne", BON, [[0.0, 10 ** 400]], "mesures",
     f"ligne 1 : valeur qui n'est pas un nombre (« 1{'0' * 38}… »)"),
    ("ligne qui n'est pas une liste", BON, [[0.0, 1.0], 7], "mesures", "ligne 2 : ce n'est pas une ligne de valeurs"),
    ("fronts hors chronométrage", BON, [[0.0, "eb0", 1, None]], "fronts",
     "fronts dans un essai qui n'est pas un chronométrage"),
]
# Left on the teacher's disk before it starts (a record edited by hand, rows kept before these checks).
SUR_LE_DISQUE = [
    ("fiche qui tient []", "[]", None, "fiche de l'essai illisible"),
    ("fiche qui n'est pas du JSON", "{", None, "fiche de l'essai illisible"),
    ("valeurs en texte d'avant", json.dumps({"nom": "ancien", "etat": "termine", "fin": {"etat": "termine"}}),
     [BON, {"n": 0, "mesures": [[0.0, "x"]]}], "ligne 1 : valeur qui n'est pas un nombre (« x »)"),
]


def test_ramasser_met_a_l_ecart_les_essais_etranges(classe):
    """Odd but valid JSON runs from a bench's account, or left on disk: each
    is set aside with its French reason (on the page, in the summary sheet,
    in the bench's acknowledgement); « Ramasser » still answers 201 and
    gathers the other bench's run whole."""
    from odf import opendocument, table

    recus = classe.dossier / "professeur" / classe.salle / "poste03"
    recus.mkdir(parents=True)
    for k, (_, fiche, lignes, _) in enumerate(SUR_LE_DISQUE):
        (recus / f"{identifiant(100 + k)}.json").write_text(fiche)
        if lignes:
            (recus / f"{identifiant(100 + k)}.jsonl").write_text("".join(json.dumps(o) + "\n" for o in lignes))
    classe.demarrer(postes=False)
    classe.postes = [poste := classe.nouveau_poste(1).demarrer()]
    ident_bon = poste.mesurer({**ESSAI, "duree": 1.5})
    intrus = Intrus(classe)
    try:
        for k, (cas, entete, lignes, genre, motif) in enumerate(ETRANGES):
            intrus.essai(identifiant(k), entete, lignes, genre)
            accuse = intrus.accuse(identifiant(k), lambda a: a.get("ecarte"))
            assert accuse["motif"] == motif and accuse["fin"], cas
        attendre_fin_poste(poste, ident_bon)
        attendre_fin_professeur(classe, "poste01", ident_bon)
        etat = classe.professeur.etat()["postes"]
        assert etat["poste02"]["etat"] == "ecarte"
        assert etat["poste02"]["essai"]["message"] == f"essai mis à l'écart : {ETRANGES[-1][4]}"
        statut, corps = classe.professeur.requete("GET", f"/api/postes/poste02/essais/{identifiant(3)}/export")
        assert statut == 409 and "mis à l'écart" in json.loads(corps)["erreur"]
        statut, corps = classe.professeur.requete("POST", "/api/ramasser", {})
        assert statut == 201, corps
        r = json.loads(corps)
        attendus = {**{identifiant(k): c[4] for k, c in enumerate(ETRANGES)},
                    **{identifiant(100 + k): c[3] for k, c in enumerate(SUR_LE_DISQUE)}}
        assert {e["essai"]: e["motif"] for e in r["ecartes"]} == attendus
        assert r["feuilles"] == ["poste01"] and r["essais"] == 1 + len(attendus)
        document = opendocument.load(r["classeur"])
        feuilles = document.spreadsheet.getElementsByType(table.Table)
        lignes = [[str(c) for c in l.getElementsByType(table.TableCell)]
                  for l in feuilles[0].getElementsByType(table.TableRow)]
        for ident, motif in attendus.items():
            ligne = next(l for l in lignes if ident in l)
            assert "mis à l'écart" in ligne and f"essai mis à l'écart : {motif}" in ligne, ligne
        assert len(feuilles[1].getElementsByType(table.TableRow)) == 1 + memes_rangees(classe, poste, ident_bon)
        journal_sans_trace(classe)
    finally:
        intrus.fermer()


def test_un_compte_ne_prend_pas_l_identifiant_d_un_autre(classe):
    """Bench 2's credentials asking for the teacher's or bench 1's client id
    get their own: the broker never closes the others' sessions, and bench
    1's run reaches the teacher whole."""
    classe.demarrer(postes=False)
    classe.postes = [poste := classe.nouveau_poste(1).demarrer()]
    ident = poste.mesurer({**ESSAI, "duree": 3})
    cibles = ["salle1.professeur", "travonel-salle1.professeur", "salle1.poste01", "travonel-salle1.poste01"]
    for _ in range(3):
        for cible in cibles:
            Intrus(classe, client_id=cible).fermer()
    # A wrong password with bench 1's name and id is turned away before any takeover.
    faux = mqtt.Client(client_id="salle1.poste01", protocol=mqtt.MQTTv311)
    faux.username_pw_set("salle1.poste01", "faux")
    resultat = {}
    faux.on_connect = lambda c, u, f, rc: resultat.setdefault("rc", rc)
    faux.connect("127.0.0.1", classe.port, 10)
    faux.loop_start()
    attendre(lambda: "rc" in resultat, "pas de réponse du courtier")
    faux.loop_stop()
    faux.disconnect()
    assert resultat["rc"] == 5
    attendre_fin_poste(poste, ident)
    attendre_fin_professeur(classe, "poste01", ident)
    assert memes_rangees(classe, poste, ident) > 200
    journal = (classe.conf / "mosquitto.log").read_text()
    assert journal.count("as salle1.poste02 ") == 3 * len(cibles)
    assert "already connected" not in journal and "travonel-salle1" not in journal
    # The teacher and the bench connected under their account's name.
    assert "as salle1.professeur " in journal and "as salle1.poste01 " in journal


# -- the teacher's own checks, without a broker -------------------------------------------------------

def _reception(dossier):
    from travonel.classe.reception import Reception

    accuses = []
    return Reception(dossier, "salle1", lambda poste, objet: accuses.append((poste, objet)),
                     lambda *a: None), accuses


def _message(reception, poste, objet):
    reception.message(poste, "essai", objet if isinstance(objet, bytes) else json.dumps(objet).encode())


def test_la_reception_se_garde_seule(tmp_path, capsys):
    """Without the broker's help: a message past the limit is never decoded;
    a bench holds one file open and 16 runs at most; a run set aside takes
    nothing more; a run silent for a minute makes room for a new one."""
    from travonel.classe.controle import INACTIF, OUVERTS_PAR_POSTE, TAILLE_MESSAGE

    r, accuses = _reception(tmp_path)
    _message(r, "poste02", b" " * (TAILLE_MESSAGE + 1))
    assert not r.essais and "Mio refusé" in r.alertes["poste02"]
    avant = len(os.listdir("/proc/self/fd"))
    for k in range(40):
        _message(r, "poste02", {"essai": identifiant(k), "genre": "entete", "entete": BON})
        _message(r, "poste02", {"essai": identifiant(k), "genre": "lignes", "n": 0, "mesures": [[0.0, 1.0]]})
    assert len(os.listdir("/proc/self/fd")) - avant <= 1 and len(r.ouverts["poste02"]) == OUVERTS_PAR_POSTE
    assert len(r.essais) == OUVERTS_PAR_POSTE
    # Set aside at its third row: the rows before stay, nothing after is kept, the bench is told each time.
    _message(r, "poste02", {"essai": identifiant(0), "genre": "lignes", "n": 1, "mesures": [[0.01, 2.0], [0.02, "x"]]})
    _message(r, "poste02", {"essai": identifiant(0), "genre": "lignes", "n": 1, "mesures": [[0.01, 2.0]]})
    e = r.essais[("poste02", identifiant(0))]
    assert (e.etat, e.suivante, len(lire_recu(e.chemin)[2])) == ("ecarte", 1, 1)
    assert [a for _, a in accuses[-2:]] == [{"essai": identifiant(0), "entete": True, "suivante": 1, "fin": True,
                                              "trou": False, "ecarte": True,
                                              "motif": "ligne 3 : valeur qui n'est pas un nombre (« x »)"}] * 2
    # Its place is free again; once the others have been silent a minute, the oldest makes room.
    _message(r, "poste02", {"essai": identifiant(50), "genre": "entete", "entete": BON})
    assert ("poste02", identifiant(50)) in r.essais
    _message(r, "poste02", {"essai": identifiant(51), "genre": "entete", "entete": BON})
    assert ("poste02", identifiant(51)) not in r.essais
    for x in r.ouverts["poste02"].values():
        x.vu -= INACTIF
    _message(r, "poste02", {"essai": identifiant(51), "genre": "entete", "entete": BON})
    assert ("poste02", identifiant(51)) in r.essais
    abandonne = r.essais[("poste02", identifiant(1))]
    assert abandonne.etat == "echec" and abandonne.fin["message"].startswith("abandonné")
    r.fermer()
    # Said on standard error once a minute per bench, not once per message (about 30 here).
    assert 1 <= capsys.readouterr().err.count("travonel_classe : poste02 :") <= 2


def test_le_professeur_relance_relit_les_essais_sans_les_tenir_entiers(tmp_path):
    """200,000 received rows read back at a restart, one line at a time:
    the count and the last row are right, a line cut by a crash is taken
    off, and the memory held never nears the run's size."""
    import tracemalloc

    dossier = tmp_path / "salle1" / "poste01"
    dossier.mkdir(parents=True)
    ident = identifiant(7)
    (dossier / f"{ident}.json").write_text(json.dumps({"nom": "long", "etat": "mesure"}))
    with open(dossier / f"{ident}.jsonl", "w") as f:
        f.write(json.dumps(BON) + "\n")
        for k in range(200):
            f.write(json.dumps({"n": k * 1000, "mesures": [[(k * 1000 + i) / 100, i / 7] for i in range(1000)]}) + "\n")
        f.write('{"n": 200000, "mesures": [[2000.0, 1')
    taille = (dossier / f"{ident}.jsonl").stat().st_size
    tracemalloc.start()
    try:
        r, _ = _reception(tmp_path)
        pointe = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    e = r.essais[("poste01", ident)]
    assert (e.etat, e.suivante, e.dernieres) == ("mesure", 200000, [1999.99, 999 / 7])
    assert (dossier / f"{ident}.jsonl").read_bytes().endswith(b"]]}\n")
    assert pointe < 2 * 2 ** 20 < taille, (pointe, taille)
    # The page opening this bench gets the rows held so far by pieces, each once and in order.
    from travonel.classe.reception import morceaux_recus

    morceaux = [m for _, m in morceaux_recus(e.chemin, 150500)]
    assert max(len(m) for m in morceaux) <= 21000
    assert [r[0] for m in morceaux for r in m] == [i / 100 for i in range(150500)]


def test_le_poste_decoupe_ses_envois_et_lache_un_essai_mis_a_l_ecart(tmp_path, capsys):
    """Whatever batch the lab server hands over, the bench's messages hold at
    most 1,000 rows and about 1 MiB, all rows once and in order; a run the
    teacher set aside is given up, and said."""
    import types

    from travonel.classe.configuration import Identifiants
    from travonel.classe.controle import TAILLE_ENVOI
    from travonel.classe.publication import Publieur

    class Client:
        def __init__(self):
            self.publies = []

        def publish(self, sujet, octets, qos=0, retain=False):
            self.publies.append((sujet, octets))
            return types.SimpleNamespace(wait_for_publish=lambda delai=None: None)

        def __getattr__(self, nom):
            return lambda *a, **k: None

    client = Client()
    pub = Publieur(Identifiants("salle1", "poste01", "salle1.poste01", "x"), "127.0.0.1", 1, tmp_path, client)
    try:
        pub._noter(("connexion", True))
        cas = [(1, 2500), (200, 1200)]   # (columns, rows): many short rows, then long ones
        for k, (colonnes, nombre) in enumerate(cas):
            ident = identifiant(k)
            pub.debut(ident, "x", {**BON, "colonnes": [{"entree": f"ead{i}"} for i in range(colonnes)]},
                      tmp_path / f"{ident}.jsonl")
            pub.lignes(ident, [[i / 100] + [1 / 3 + i] * colonnes for i in range(nombre)], [], 0)

            def messages():
                return [json.loads(o) for s, o in client.publies if s.endswith("/essai")
                        and json.loads(o).get("genre") == "lignes" and json.loads(o)["essai"] == ident]
            attendre(lambda: sum(len(m["mesures"]) for m in messages()) >= nombre, "les lignes ne partent pas")
            tailles = [len(o) for s, o in client.publies if ident.encode() in o and b'"lignes"' in o]
            assert max(tailles) <= TAILLE_ENVOI and max(len(m["mesures"]) for m in messages()) <= 1000
            assert [r[0] for m in messages() for r in m["mesures"]] == [i / 100 for i in range(nombre)]
            assert [m["n"] for m in messages()] == list(itertools.accumulate(
                [0] + [len(m["mesures"]) for m in messages()][:-1]))
        assert len(messages()) > 4   # the long rows went in several messages of fewer than 1,000
        pub._noter(("accuse", {"essai": identifiant(0), "entete": True, "suivante": 0, "fin": True,
                               "ecarte": True, "motif": "ligne 1 : temps absent"}))
        attendre(lambda: identifiant(0) not in pub.envois, "l'essai mis à l'écart est gardé")
        assert identifiant(1) in pub.envois
    finally:
        pub.fermer(0)
    assert "mis à l'écart par le professeur (ligne 1 : temps absent)" in capsys.readouterr().err


def test_la_page_du_professeur_dit_la_qualite_et_la_resolution_d_un_poste(classe, tmp_path):
    """A bench's run whose recorder skipped 15 slots: the teacher's full view
    says so as « Exploiter » does; the card's big digits keep the decimals
    its rows carry (« 1,000 V », not « 1 V »); on a large screen the cards
    grow."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    from aides import lancer_navigateur

    classe.demarrer(postes=False)
    intrus = Intrus(classe)
    pilote = None
    try:
        ident = identifiant(7)
        lignes = [[round(k * 0.01, 2), round(0.9 + k * 0.002, 3)] for k in range(51)]
        assert lignes[-1][1] == 1.0
        intrus.publier({"essai": ident, "genre": "entete", "nom": "charge", "entete": BON})
        intrus.publier({"essai": ident, "genre": "lignes", "n": 0, "mesures": lignes})
        intrus.publier({"essai": ident, "genre": "fin", "etat": "termine", "message": "", "total": len(lignes),
                        "resume": {"fin": "terminee", "mesures": len(lignes), "sautees": 15, "en_retard": 1,
                                   "retard_maximal": 0.004}})
        intrus.accuse(ident, lambda a: a.get("fin"))
        essai = attendre(lambda: (classe.professeur.etat()["postes"].get("poste02") or {}).get("essai"),
                         "le professeur n'a pas l'essai")
        assert any(a.startswith("15 créneaux de mesure sautés") for a in essai["avis"]), essai

        pilote = lancer_navigateur(tmp_path)
        pilote.set_window_size(1280, 800)
        prof = classe.professeur
        pilote.get(f"http://127.0.0.1:{prof.port}/?jeton={prof.jeton_adresse}")
        carte = WebDriverWait(pilote, 60).until(
            lambda p: p.find_element(By.CSS_SELECTOR, '[data-poste="poste02"][data-etat="termine"]'))
        WebDriverWait(pilote, 60).until(lambda p: carte.find_element(By.CSS_SELECTOR, ".valeur").text)
        assert carte.find_element(By.CSS_SELECTOR, ".chiffres").text.replace("\n", "") == "u = 1,000 V"
        petite = carte.size["width"]
        pilote.set_window_size(2400, 1300)
        WebDriverWait(pilote, 30).until(lambda p: carte.size["width"] >= 290)
        assert carte.size["width"] > 1.4 * petite
        pilote.save_screenshot(str(tmp_path / "grand_ecran.png"))
        carte.click()
        avis = WebDriverWait(pilote, 60).until(lambda p: p.find_element(By.ID, "detail-avis").is_displayed()
                                               and p.find_element(By.ID, "detail-avis"))
        assert avis.text.startswith("Attention : 15 créneaux de mesure sautés"), avis.text
        pilote.save_screenshot(str(tmp_path / "poste_en_grand.png"))
    finally:
        if pilote:
            pilote.quit()
        intrus.fermer()
