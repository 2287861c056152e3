"""The class through a real Mosquitto: who may publish what, every row of
every bench once and in order at the teacher's, through the faults a class
meets (broker killed, teacher's server restarted, a bench killed), and
« Ramasser ». Each test starts its own broker on a free loopback port."""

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
if shutil.which("mosquitto") is None and not os.path.exists("/usr/sbin/mosquitto"):
    pytest.fail("mosquitto is not installed (Debian package mosquitto)")

from travonel.classe.configuration import IdentifiantsRefuses, configurer, lire_identifiants  # noqa: E402
from travonel.classe.demo import Classe, Courtier, dossier_courtier, port_libre  # noqa: E402
from travonel.classe.reception import lire_recu  # noqa: E402
from travonel.labo.essais import lire_essai  # noqa: E402
from test_labo_serveur import ANGLAIS as ANGLAIS_HTTP, REQUETES_ILLISIBLES, requete_brute  # noqa: E402

DEPOT = Path(__file__).resolve().parents[2]
MODELE = DEPOT / "modeles" / "sinus_bruit.txt"


def attendre(condition, delai, message):
    fin = time.monotonic() + delai
    while time.monotonic() < fin:
        r = condition()
        if r:
            return r
        time.sleep(0.1)
    pytest.fail(message)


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
                    delai, f"le professeur n'a pas la fin de {poste}/{ident}")


def attendre_fin_poste(poste, ident, delai=60):
    def fini():
        try:
            return json.loads((poste.dossier / f"{ident}.json").read_text()).get("etat") != "en_cours"
        except (OSError, ValueError):
            return False
    attendre(fini, delai, f"l'essai {ident} ne finit pas")


def attendre_rangees_poste(poste, ident, n):
    """Until the bench's file holds at least n rows: a moment in the run
    that does not depend on how fast the machine goes."""
    def assez():
        try:
            return len(rangees_poste(poste, ident)) >= n
        except (OSError, ValueError):
            return False
    attendre(assez, 60, f"l'essai {ident} n'a pas {n} rangées")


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
    attendre(lambda: "rc" in resultat, 10, "pas de réponse du courtier")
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
        attendre(lambda: len(r.get("sub", [])) == 2, 10, "pas de réponse aux abonnements")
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
        attendre(lambda: len(r1.get("sub", [])) == 4, 10, "pas de réponse aux abonnements du poste")
        prof.publish("travonel/salle1/poste02/accuse", b"pour-2", qos=1).wait_for_publish(5)
        p2.publish("travonel/salle1/poste02/essai", b"de-2", qos=1).wait_for_publish(5)
        p2.publish("travonel/salle1/poste02/presence", b"presence-2", qos=1).wait_for_publish(5)
        prof.publish("travonel/salle1/poste01/accuse", b"pour-1", qos=1).wait_for_publish(5)
        attendre(lambda: any(p == b"pour-1" for _, p in recus_p1), 10, "l'accusé du poste ne lui arrive pas")
        time.sleep(0.5)
        assert {p for _, p in recus_p1} == {b"pour-1"}
        assert b"de-2" in [p for _, p in recus]
        # Publications outside its own topics never reach anyone.
        for sujet in ("travonel/salle1/poste02/essai", "travonel/salle1/poste01/accuse",
                      "travonel/salle1/poste02/presence", "travonel/salle2/poste01/essai", "autre"):
            p1.publish(sujet, b"intrus", qos=1).wait_for_publish(5)
        p1.publish("travonel/salle1/poste01/essai", b"permis", qos=1).wait_for_publish(5)
        attendre(lambda: any(p == b"permis" for _, p in recus), 10, "la publication permise n'arrive pas")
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


def test_courtier_tue_puis_relance_pendant_la_mesure(classe):
    classe.demarrer()
    poste = classe.postes[0]
    ident = poste.mesurer({**ESSAI, "duree": 6})
    attendre_rangees_poste(poste, ident, 100)
    classe.courtier.tuer()
    # Rows written while there is no broker, for the bench to send later.
    attendre_rangees_poste(poste, ident, 300)
    classe.courtier.demarrer()
    attendre_fin_poste(poste, ident)
    attendre_fin_professeur(classe, "poste01", ident)
    assert memes_rangees(classe, poste, ident) > 300


def test_serveur_du_professeur_relance_pendant_la_mesure(classe):
    classe.demarrer()
    poste = classe.postes[1]
    ident = poste.mesurer({**ESSAI, "duree": 6})
    attendre_rangees_poste(poste, ident, 100)
    classe.professeur.tuer()
    attendre_rangees_poste(poste, ident, 250)
    classe.professeur = classe.nouveau_professeur().demarrer()
    attendre_fin_poste(poste, ident)
    attendre_fin_professeur(classe, "poste02", ident)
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
    from travonel.classe.ramassage import _jsonl
    from travonel.flux_enregistreur import decoder_morceau

    entete = {"colonnes": [{"entree": "eb0"}], "chrono": ["eb0"], "periode": None}
    fronts = [{"temps": 0.0, "avant": -2e-06, "entree": "eb0", "etat": 1},
              {"temps": 0.05, "avant": 0.0468, "entree": "eb0", "etat": 0}]
    chemin = tmp_path / "essai.jsonl"
    chemin.write_text("".join(json.dumps(o) + "\n" for o in [entete, *fronts]))
    genre, _, rangees, _ = lire_rangees(chemin, 0, 0, 0, 1000)
    assert genre == "fronts" and rangees == [[0.0, "eb0", 1, -2e-06], [0.05, "eb0", 0, 0.0468]]
    _jsonl(entete, genre, rangees, tmp_path / "ramasse.jsonl")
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
        attendre(lambda: "travonel/salle1/poste01/presence" in recus, 20, "le poste ne passe pas en TLS")
        pub.fermer()
    finally:
        for c in clients:
            c.loop_stop()
            c.disconnect()
        courtier.arreter()
        if conf.parent != tmp_path:
            shutil.rmtree(conf.parent, ignore_errors=True)


@pytest.mark.parametrize("commande", ["configurer", "courtier", "professeur"])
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
