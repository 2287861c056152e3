"""Rooms that change and join a school, through real Mosquitto brokers on
loopback: a room shrunk leaves no ghost bench (presence, account, file);
a re-run of « configurer » keeps the bridge and the technician's own
lines; three room brokers bridged to a school broker: the school's
teacher sees every room's runs whole, each room's teacher its own only,
and a room's bridge account cannot write another room."""

import contextlib
import json
import os
import shutil
import time
from pathlib import Path

import pytest

pytest.importorskip("aiohttp")
mqtt = pytest.importorskip("paho.mqtt.client")
from aides import DEPOT, attendre, exiger_mosquitto  # noqa: E402

exiger_mosquitto()

from travonel.classe.configuration import MARQUE, configurer, configurer_ecole, lire_identifiants  # noqa: E402
from travonel.classe.demo import Courtier, Poste, Professeur, dossier_courtier, port_libre  # noqa: E402
from travonel.classe.protocole import coder  # noqa: E402
from travonel.classe.reception import lire_recu  # noqa: E402
from travonel.labo.essais import lire_essai  # noqa: E402

MODELE = DEPOT / "modeles" / "sinus_bruit.txt"
ESSAI = {"entrees": [{"entree": "ead0"}], "periode": 0.01, "duree": 3}


def client(ident, port, recus=None, will=False):
    """A client with ``ident``'s account; (client, connack code)."""
    c = mqtt.Client(client_id=f"essai-{ident.utilisateur}-{time.monotonic_ns()}", protocol=mqtt.MQTTv311)
    c.username_pw_set(ident.utilisateur, ident.mot_de_passe)
    r = {}
    c.on_connect = lambda cl, u, f, rc: r.setdefault("rc", rc)
    if recus is not None:
        c.on_message = lambda cl, u, m: recus.append((m.topic, bytes(m.payload)))
    c.connect("127.0.0.1", port, 5)
    c.loop_start()
    attendre(lambda: "rc" in r, "pas de réponse du courtier")
    return c, r["rc"]


def fermer(c):
    with contextlib.suppress(Exception):
        c.disconnect()
    c.loop_stop()


def mots_de_passe(*dossiers):
    return [lire_identifiants(f).mot_de_passe for d in dossiers for f in Path(d).glob("**/*.conf")
            if f.parent.name != "conf.d" and "mot_de_passe" in f.read_text()]


def sans_mot_de_passe(mots, textes):
    for nom, texte in textes:
        for mot in mots:
            assert mot not in texte, nom


@contextlib.contextmanager
def demarres(*objets):
    try:
        yield objets
    finally:
        for o in reversed(objets):
            with contextlib.suppress(Exception):
                o.arreter()


# -- a room shrunk ----------------------------------------------------------------------------------

@pytest.mark.parametrize("courtier_en_marche", [True, False], ids=["courtier-en-marche", "courtier-arrete"])
def test_une_salle_reduite_ne_laisse_aucun_fantome(tmp_path, courtier_en_marche):
    port = port_libre()
    conf = dossier_courtier(tmp_path)
    configurer(conf, {"salle1": 4}, port, "127.0.0.1")
    ids = {p: lire_identifiants(conf / "identifiants" / "salle1" / f"{p}.conf")
           for p in ("professeur", "poste01", "poste02", "poste03", "poste04")}
    mots = [i.mot_de_passe for i in ids.values()]
    courtier = Courtier(conf, port)
    courtier.demarrer()
    prof = Professeur(tmp_path / "prof", port, conf / "identifiants" / "salle1" / "professeur.conf",
                      journal=tmp_path / "prof.log")
    try:
        # Four benches came once: two left as the ghosts of a bigger room do (online, offline).
        for poste, etat in (("poste01", "en_ligne"), ("poste02", "en_ligne"), ("poste03", "en_ligne"),
                            ("poste04", "hors_ligne")):
            c, rc = client(ids[poste], port)
            assert rc == 0
            c.publish(f"travonel/salle1/{poste}/presence", coder({"etat": etat}), qos=1, retain=True).wait_for_publish(10)
            fermer(c)
        prof.demarrer()
        attendre(lambda: len(prof.etat()["postes"]) == 4, "le professeur ne voit pas les 4 postes")
        if courtier_en_marche:
            configurer(conf, {"salle1": 2}, port, "127.0.0.1")
            # Live: the page loses the removed benches without a restart.
            attendre(lambda: sorted(prof.etat()["postes"]) == ["poste01", "poste02"],
                     f"les postes retirés restent sur la page : {sorted(prof.etat()['postes'])}")
        else:
            prof.arreter()
            courtier.arreter()
            configurer(conf, {"salle1": 2}, port, "127.0.0.1")
            courtier.demarrer()
        prof.arreter()
        prof.demarrer()
        # A teacher's server started afresh meets only the benches that remain.
        attendre(lambda: sorted(prof.etat()["postes"]) == ["poste01", "poste02"] and prof.etat()["courtier"],
                 "postes retirés revenus")
        retenus = []
        c, rc = client(ids["professeur"], port, retenus)
        c.subscribe("travonel/salle1/+/presence", qos=1)
        attendre(lambda: len(retenus) >= 2, "présences des postes restants absentes")
        time.sleep(0.5)     # a retained message for a ghost would come with the others, at once
        fermer(c)
        assert sorted(t for t, _ in retenus) == ["travonel/salle1/poste01/presence", "travonel/salle1/poste02/presence"]
        # Their credentials are withdrawn: no file, no account, refused by the broker.
        assert sorted(f.stem for f in (conf / "identifiants" / "salle1").glob("*.conf")) == \
            ["poste01", "poste02", "professeur"]
        hache = (conf / "mots_de_passe").read_text()
        assert "salle1.poste03:" not in hache and "salle1.poste04:" not in hache and "salle1.poste02:" in hache
        assert "salle1.poste03" not in (conf / "acl").read_text()
        for poste, attendu in (("poste03", 5), ("poste04", 5), ("poste01", 0)):
            c, rc = client(ids[poste], port)
            fermer(c)
            assert rc == attendu, (poste, rc)
        # An explicit removal: one bench by name, the room kept.
        configurer(conf, {}, port, "127.0.0.1", retirer=["salle1/poste01"])
        assert sorted(f.stem for f in (conf / "identifiants" / "salle1").glob("*.conf")) == ["poste02", "professeur"]
        attendre(lambda: sorted(prof.etat()["postes"]) == ["poste02"], "poste01 retiré reste sur la page")
        # The room grows again: the new accounts open the running broker without a restart.
        configurer(conf, {"salle1": 3}, port, "127.0.0.1")
        nouveaux = {p: lire_identifiants(conf / "identifiants" / "salle1" / f"{p}.conf") for p in ("poste01", "poste03")}
        mots += [i.mot_de_passe for i in nouveaux.values()]
        assert nouveaux["poste03"].mot_de_passe != ids["poste03"].mot_de_passe
        for ident in nouveaux.values():
            c, rc = client(ident, port)
            fermer(c)
            assert rc == 0, ident
    finally:
        prof.arreter()
        courtier.arreter()
        textes = [(f.name, f.read_text(errors="replace")) for f in (*tmp_path.glob("*.log"), courtier.journal)
                  if f.exists()]
        sans_mot_de_passe(mots, textes)
        if os.geteuid() == 0:
            shutil.rmtree(conf.parent, ignore_errors=True)


# -- re-runs keep the bridge and the technician's lines ---------------------------------------------

def test_une_relance_garde_le_pont_et_ce_qui_est_ecrit_a_la_main(tmp_path):
    ecole = tmp_path / "ecole"
    configurer_ecole(ecole, ["salle1", "salle2"], 1884, "127.0.0.1")
    pont = ecole / "identifiants" / "salle1" / "pont.conf"
    c = tmp_path / "c"
    configurer(c, {"salle1": 3}, 1883, "127.0.0.1", ponts=[(pont, None)])
    (c / "conf.d" / "perso.conf").write_text("log_type all\n")
    with open(c / "mosquitto.conf", "a") as f:
        f.write("# ajouté par le technicien\nconnection autre\naddress 10.0.0.9:1883\ntopic x/# out 0\n")
    for relance in ({"salle1": 2}, {"salle1": 3, "salle2": 1}):
        configurer(c, relance, 1883, "127.0.0.1")
        texte = (c / "mosquitto.conf").read_text()
        assert "connection ecole-salle1" in texte and "address 127.0.0.1:1884" in texte
        assert "remote_username salle1.pont" in texte
        assert texte.count("connection autre") == 1 and texte.index("connection autre") > texte.index(MARQUE)
        assert (c / "conf.d" / "perso.conf").read_text() == "log_type all\n"
    assert (c / "mosquitto.conf").stat().st_mode & 0o077 == 0
    configurer(c, {}, 1883, "127.0.0.1", sans_ecole=True)
    texte = (c / "mosquitto.conf").read_text()
    assert "ecole-salle1" not in texte and "connection autre" in texte
    # A file an older version wrote, a bridge added by hand at its end: carried over.
    ancien = texte.split("\n# Vos fichiers")[0].replace("autosave_interval 30", "autosave_interval 30\nmax_keepalive 60") \
        + "\nconnection ecole\naddress 10.0.0.1:1883\ntopic travonel/# out 1\n"
    (c / "mosquitto.conf").write_text(ancien)
    dit = []
    configurer(c, {}, 1883, "127.0.0.1", dire=dit.append)
    # A setting of its own above them is not carried over, but said, and kept in the copy.
    assert any("max_keepalive 60" in d and "mosquitto.conf.avant" in d for d in dit), dit
    texte = (c / "mosquitto.conf").read_text()
    assert texte.index("connection ecole\naddress 10.0.0.1:1883") > texte.index(MARQUE)
    assert (c / "mosquitto.conf.avant").read_text() == ancien
    # A room removed takes its bridge with it.
    configurer(tmp_path / "d", {"salle1": 1, "salle2": 1}, 1883, "127.0.0.1", ponts=[(pont, None)])
    configurer(tmp_path / "d", {}, 1883, "127.0.0.1", retirer=["salle1"])
    assert "ecole-salle1" not in (tmp_path / "d" / "mosquitto.conf").read_text()
    assert list((tmp_path / "d" / "ecole").iterdir()) == []
    assert sorted(p.name for p in (tmp_path / "d" / "identifiants").iterdir()) == ["salle2"]
    # A bridge for a room this broker does not serve, a removal of an unknown bench: refused.
    for mauvais, motif in (({"ponts": [(ecole / "identifiants" / "salle2" / "pont.conf", None)],
                             "retirer": ["salle2"]}, "ne sert pas"),
                           ({"retirer": ["salle1/poste09"]}, "poste inconnu")):
        with pytest.raises(ValueError, match=motif):
            configurer(c, {}, 1883, "127.0.0.1", **mauvais)
    # A room's folder is not the school's, nor the other way round.
    with pytest.raises(ValueError, match="courtier de l'école"):
        configurer(ecole, {"salle1": 1}, 1884, "127.0.0.1")
    with pytest.raises(ValueError, match="courtier d'une salle"):
        configurer_ecole(c, ["salle1"], 1883, "127.0.0.1")


# -- three rooms and a school ----------------------------------------------------------------------

def rangees_poste(poste, ident):
    _, mesures, fronts = lire_essai(poste.dossier / f"{ident}.jsonl")
    return mesures or fronts


def fiche(dossier, salle, poste, ident):
    with contextlib.suppress(OSError, ValueError):
        return json.loads((dossier / salle / poste / f"{ident}.json").read_text())
    return None


def test_trois_salles_et_l_ecole(dossier, tmp_path):
    salles = ["salle1", "salle2", "salle3"]
    base = dossier_courtier(tmp_path)
    port_ecole = port_libre()
    conf_ecole = base.parent / "ecole"
    configurer_ecole(conf_ecole, salles, port_ecole, "127.0.0.1")
    ecole = Courtier(conf_ecole, port_ecole)
    courtiers, confs, ports = [], {}, {}
    for salle in salles:
        ports[salle] = port_libre()
        confs[salle] = base.parent / salle
        # salle3 is set up bigger than it is: its poste02 comes once, then the room shrinks.
        configurer(confs[salle], {salle: 2 if salle == "salle3" else 1}, ports[salle], "127.0.0.1",
                   ponts=[(conf_ecole / "identifiants" / salle / "pont.conf", None)])
        courtiers.append(Courtier(confs[salle], ports[salle]))
    profs = {salle: Professeur(tmp_path / f"prof-{salle}", ports[salle],
                               confs[salle] / "identifiants" / salle / "professeur.conf",
                               journal=tmp_path / f"prof-{salle}.log") for salle in salles}
    prof_ecole = Professeur(tmp_path / "prof-ecole", port_ecole,
                            conf_ecole / "identifiants" / "ecole" / "professeur.conf",
                            journal=tmp_path / "prof-ecole.log")
    postes = {salle: Poste(tmp_path / "postes" / salle, dossier, MODELE, ports[salle],
                           confs[salle] / "identifiants" / salle / "poste01.conf",
                           journal=tmp_path / f"poste-{salle}.log") for salle in salles}
    mots = mots_de_passe(conf_ecole, *confs.values())
    pages = []
    try:
        ecole.demarrer()
        for c in courtiers:
            c.demarrer()
        prof_ecole.demarrer()
        fantome, rc = client(lire_identifiants(confs["salle3"] / "identifiants" / "salle3" / "poste02.conf"),
                             ports["salle3"])
        assert rc == 0
        fantome.publish("travonel/salle3/poste02/presence", coder({"etat": "en_ligne"}), qos=1,
                        retain=True).wait_for_publish(10)
        fermer(fantome)
        for salle in salles:
            profs[salle].demarrer()
            postes[salle].demarrer()
        essais = {salle: postes[salle].mesurer(ESSAI) for salle in salles}
        for salle in salles:
            ident = essais[salle]
            # The room's teacher holds the run whole; so does the school's, through the bridge.
            for dossier_prof, sous in ((profs[salle].dossier, salle), (prof_ecole.dossier, salle)):
                attendre(lambda: (f := fiche(dossier_prof, sous, "poste01", ident)) and f["etat"] != "mesure",
                         f"{dossier_prof.name} n'a pas la fin de {salle}/{ident}", 120)
            chez_poste = rangees_poste(postes[salle], ident)
            assert len(chez_poste) > 250
            for d in (profs[salle].dossier, prof_ecole.dossier):
                # 0 lost, 0 doubled, 0 out of order.
                assert lire_recu(d / salle / "poste01" / f"{ident}.jsonl")[2] == chez_poste, (d, salle)
        etat = prof_ecole.etat()
        assert etat["salles"] == salles
        assert {k: v["salle"] for k, v in etat["postes"].items()} == \
            {**{f"{s}:poste01": s for s in salles}, "salle3:poste02": "salle3"}
        # salle3 shrinks while everything runs: its ghost leaves the school's page too, through the bridge.
        configurer(confs["salle3"], {"salle3": 1}, ports["salle3"], "127.0.0.1")
        attendre(lambda: "salle3:poste02" not in prof_ecole.etat()["postes"],
                 "le poste retiré de salle3 reste chez l'école")
        # Its own teacher too: waited for, as the school's is (which of the two goes first is the machine's).
        attendre(lambda: list(profs["salle3"].etat()["postes"]) == ["poste01"],
                 "le poste retiré de salle3 reste chez son professeur")
        # The re-run kept the bridge: salle3's broker restarted, a new run reaches the school whole.
        courtiers[2].arreter()
        courtiers[2].demarrer()
        attendre(lambda: profs["salle3"].etat()["postes"]["poste01"]["presence"] == "en_ligne"
                 and prof_ecole.etat()["postes"]["salle3:poste01"]["presence"] == "en_ligne",
                 "salle3 ne revient pas")
        essais["salle3"] = ident = postes["salle3"].mesurer(ESSAI)
        attendre(lambda: (f := fiche(prof_ecole.dossier, "salle3", "poste01", ident)) and f["etat"] != "mesure",
                 "le nouvel essai de salle3 n'arrive pas à l'école", 120)
        assert lire_recu(prof_ecole.dossier / "salle3" / "poste01" / f"{ident}.jsonl")[2] == \
            rangees_poste(postes["salle3"], ident)
        etat = prof_ecole.etat()
        assert all(v["essai"]["id"] == essais[v["salle"]] for v in etat["postes"].values())
        for salle in salles:
            # Each room's teacher: its own room and nothing else.
            assert list(profs[salle].etat()["postes"]) == ["poste01"]
            assert sorted(p.name for p in profs[salle].dossier.iterdir() if p.is_dir() and p.name.startswith("salle")) \
                == [salle]
        # A run of the school's teacher opened in full and exported, named with its room.
        statut, csv = prof_ecole.requete("GET", f"/api/postes/salle2:poste01/essais/{essais['salle2']}/export?format=csv")
        assert statut == 200 and len(csv.splitlines()) > 250
        pages += [("état", json.dumps(etat)), ("page", prof_ecole.requete("GET", "/")[1].decode())]

        # A room's bridge account on the school broker: its own room only, and reads nothing.
        # Each account is its own client id: the bridges and the school's teacher stop first.
        for o in (*postes.values(), *profs.values(), prof_ecole, *courtiers):
            o.arreter()
        pont = {s: lire_identifiants(conf_ecole / "identifiants" / s / "pont.conf") for s in salles}
        vu_ecole, vu_pont = [], []
        lecteur, rc = client(lire_identifiants(conf_ecole / "identifiants" / "ecole" / "professeur.conf"),
                             port_ecole, vu_ecole)
        assert rc == 0
        lecteur.subscribe("travonel/#", qos=1)
        p1, rc1 = client(pont["salle1"], port_ecole, vu_pont)
        p2, rc2 = client(pont["salle2"], port_ecole)
        assert rc1 == rc2 == 0
        p1.subscribe("travonel/#", qos=1)
        time.sleep(0.5)
        for c, sujet in ((p1, "travonel/salle2/poste01/essai"), (p1, "travonel/salle3/poste07/presence"),
                         (p1, "travonel/salle1/poste01/accuse"), (p2, "travonel/salle2/poste09/essai")):
            c.publish(sujet, b'{"essai": "x"}', qos=1).wait_for_publish(10)
        attendre(lambda: any(t == "travonel/salle2/poste09/essai" for t, _ in vu_ecole),
                 "le pont de salle2 n'écrit pas sa propre salle")
        time.sleep(0.5)
        nouveaux = [t for t, _ in vu_ecole if not t.endswith("/presence") or "poste07" in t]
        assert nouveaux == ["travonel/salle2/poste09/essai"], nouveaux
        assert vu_pont == []
        for c in (lecteur, p1, p2):
            fermer(c)
    finally:
        for o in (*postes.values(), *profs.values(), prof_ecole, *courtiers, ecole):
            with contextlib.suppress(Exception):
                o.arreter()
        textes = [(f.name, f.read_text(errors="replace")) for f in tmp_path.glob("*.log")]
        textes += [(c.journal.name, c.journal.read_text(errors="replace")) for c in (*courtiers, ecole)
                   if c.journal.exists()]
        sans_mot_de_passe(mots, textes + pages)
        if os.geteuid() == 0:
            shutil.rmtree(base.parent, ignore_errors=True)


# -- the school teacher's page -------------------------------------------------------------------------

ENTETE = {"colonnes": [{"entree": "ead0", "nom": "u", "unite": "V"}], "periode": 0.01, "chrono": None,
          "date": "2026-01-01T00:00:00+00:00"}


def test_la_page_de_l_ecole_range_les_postes_par_salle(tmp_path):
    pytest.importorskip("selenium")
    from selenium.webdriver.common.by import By

    from aides import attendre_page, chromium

    salles = {"salle1": ["poste01", "poste02"], "salle2": ["poste01"], "salle3": ["poste01"]}
    port = port_libre()
    conf = dossier_courtier(tmp_path)
    configurer_ecole(conf, list(salles), port, "127.0.0.1")
    courtier = Courtier(conf, port)
    prof = Professeur(tmp_path / "prof", port, conf / "identifiants" / "ecole" / "professeur.conf",
                      journal=tmp_path / "prof.log")
    ponts, pilote = {}, None
    try:
        courtier.demarrer()
        prof.demarrer()
        # What the rooms' bridges relay, written here with their accounts.
        for salle, postes in salles.items():
            ponts[salle], rc = client(lire_identifiants(conf / "identifiants" / salle / "pont.conf"), port)
            assert rc == 0
            for poste in postes:
                ponts[salle].publish(f"travonel/{salle}/{poste}/presence", coder({"etat": "en_ligne"}), qos=1,
                                     retain=True).wait_for_publish(10)
        ident, sujet = "20260101-000000-000001", "travonel/salle2/poste01/essai"
        rangees = [[k * 0.01, round(k * 0.001, 3)] for k in range(500)]
        for message in ({"essai": ident, "genre": "entete", "nom": "pendule", "entete": ENTETE},
                        {"essai": ident, "genre": "lignes", "n": 0, "mesures": rangees},
                        {"essai": ident, "genre": "fin", "etat": "termine", "message": "", "total": 500}):
            ponts["salle2"].publish(sujet, coder(message), qos=1).wait_for_publish(10)

        pilote = chromium(tmp_path / "profil", (1280, 800))
        pilote.get(f"http://127.0.0.1:{prof.port}/?jeton={prof.jeton_adresse}")

        def sur_la_page(condition, message):
            # A card removed while it is read is stale, not an error.
            attendre_page(pilote, lambda p: condition(), message, 90)

        def groupes():
            return {g.get_attribute("data-salle"): [c.find_element(By.CSS_SELECTOR, ".nom").text
                                                    for c in g.find_elements(By.CSS_SELECTOR, ".poste")]
                    for g in pilote.find_elements(By.CSS_SELECTOR, "#postes > .salle")}

        sur_la_page(lambda: groupes() == salles, "les postes ne sont pas rangés par salle")
        assert [h.text for h in pilote.find_elements(By.CSS_SELECTOR, ".salle > h2")] == \
            ["Salle salle1", "Salle salle2", "Salle salle3"]
        carte = pilote.find_element(By.CSS_SELECTOR, '[data-poste="salle2:poste01"]')
        sur_la_page(lambda: carte.get_attribute("data-etat") == "termine" and carte.get_attribute("data-nombre") == "500",
                    "l'essai de salle2 n'arrive pas")
        pilote.save_screenshot(str(tmp_path / "ecole.png"))
        carte.click()
        sur_la_page(lambda: pilote.find_element(By.ID, "detail-nombre").text == "500 points",
                    "l'essai de salle2 ne s'ouvre pas en grand")
        assert pilote.find_element(By.ID, "detail-titre").text == "salle2 · poste01"
        pilote.find_element(By.ID, "detail-fermer").click()
        # « Exploiter » and the export name the bench with its room.
        statut, corps = prof.requete("POST", f"/api/postes/salle2:poste01/essais/{ident}/exploiter", {})
        assert statut == 201 and json.loads(corps)["nombre"] == 500, corps
        assert json.loads((prof.dossier / "Exploitation" / "ecole" / f"{ident}.json").read_text())["nom"] \
            == "salle2:poste01 — pendule"
        for intrus in ("salle9:poste01", "salle2:../x", "salle2:poste09"):
            assert prof.requete("POST", f"/api/postes/{intrus}/essais/{ident}/exploiter", {})[0] in (400, 404)
        # A bench removed from its room (its presence cleared): its card goes, live.
        ponts["salle1"].publish("travonel/salle1/poste02/presence", b"", qos=1, retain=True).wait_for_publish(10)
        sur_la_page(lambda: groupes()["salle1"] == ["poste01"], "le poste retiré reste sur la page")
        pilote.find_element(By.ID, "ramasser").click()
        sur_la_page(lambda: "1 essais ramassés" in pilote.find_element(By.ID, "ramassage").text,
                    "le ramassage des salles ne se fait pas")
        sans_mot_de_passe(mots_de_passe(conf), [("page", pilote.page_source), ("état", json.dumps(prof.etat()))])
    finally:
        if pilote is not None:
            pilote.quit()
        for c in ponts.values():
            fermer(c)
        prof.arreter()
        courtier.arreter()
        sans_mot_de_passe(mots_de_passe(conf), [(f.name, f.read_text(errors="replace"))
                                               for f in (*tmp_path.glob("*.log"), courtier.journal) if f.exists()])
        if os.geteuid() == 0:
            shutil.rmtree(conf.parent, ignore_errors=True)
