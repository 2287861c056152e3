"""What a bench still owes the teacher, through a real Mosquitto: a teacher
that does not know a run gets it whole from its header, one that refuses it
is obeyed at once, a run too old is given up before anything is sent, and a
new run never waits behind an old one. Judged by what is sent and held,
never by how long it took."""

import hashlib
import json
import os
import time

import pytest

mqtt = pytest.importorskip("paho.mqtt.client")
pytest.importorskip("aiohttp")

from aides import attendre  # noqa: E402
from test_classe import (BON, ESSAI, MODELE, attendre_fin_professeur, fiche_professeur, identifiant,  # noqa: E402
                         rangees_poste, rangees_professeur)
from travonel.classe.configuration import lire_identifiants  # noqa: E402
from travonel.classe.demo import Classe, Professeur  # noqa: E402
from travonel.classe.publication import ETAT, Publieur  # noqa: E402
from travonel.flux_enregistreur import lire_essai  # noqa: E402


def ecrire_essai(dossier, k, nombre, acquittee=0, age_jours=0):
    """A finished run in a bench's folder as the recorder writes it, and
    what the bench owes of it (the teacher acknowledged ``acquittee`` rows
    and the header when that is above 0)."""
    ident = identifiant(k)
    chemin = dossier / f"{ident}.jsonl"
    with open(chemin, "w") as f:
        f.write(json.dumps(BON) + "\n")
        f.writelines(f'{{"temps": {i / 100}, "valeurs": [{i / 7}]}}\n' for i in range(nombre))
    (dossier / f"{ident}.json").write_text(json.dumps({"id": ident, "nom": f"essai {k}", "etat": "termine",
                                                       "nombre": nombre}))
    if age_jours:
        quand = time.time() - age_jours * 86400
        os.utime(chemin, (quand, quand))
    du = {"id": ident, "chemin": str(chemin), "nom": f"essai {k}", "acquittee": acquittee, "repere": [0, 0],
          "entete_acquittee": acquittee > 0, "fin_acquittee": False,
          "fin": {"essai": ident, "genre": "fin", "etat": "termine", "message": "", "bilan": "",
                  "total": nombre, "resume": None}}
    return ident, du


def empreinte(chemin):
    return hashlib.sha256(chemin.read_bytes()).hexdigest()


class Espion(Publieur):
    """The bench's publisher, noting in one journal, in order, each run
    message it sends, each answer it gets and once it acted on it, and
    each run it gives up."""

    def __init__(self, journal, *a, **k):
        self.journal = journal
        super().__init__(*a, **k)

    def _sur_message(self, client, userdata, message):
        self.journal.append(("accuse", json.loads(message.payload)))
        super()._sur_message(client, userdata, message)

    def _envoyer(self, octets):
        o = json.loads(octets)
        self.journal.append(("envoi", o["essai"], o["genre"], o.get("n")))
        super()._envoyer(octets)

    def _traiter(self, note):
        super()._traiter(note)
        if note[0] == "accuse":
            self.journal.append(("obei", note[1]))

    def _abandonner(self, e, motif, reste=True):
        self.journal.append(("abandon", e.ident))
        super()._abandonner(e, motif, reste)


def test_ce_que_le_professeur_ne_connait_pas_ou_refuse(dossier, tmp_path, capfd):
    """A bench owes three runs to a teacher whose folder is another one:
    one the teacher never saw (acknowledged up to row 1,200 by the former
    one), one the teacher ended with 500 rows, one older than the bound.
    The first reaches the teacher whole, header first; the second is
    refused and nothing more of it is sent; the third is given up before a
    message. A new run then reaches the teacher whole."""
    classe = Classe(tmp_path, 1, dossier, MODELE)
    poste = tmp_path / "poste01"
    poste.mkdir()
    inconnu, du_inconnu = ecrire_essai(poste, 1, 3000, acquittee=1200)
    clos, du_clos = ecrire_essai(poste, 2, 2000, acquittee=1200)
    vieux, du_vieux = ecrire_essai(poste, 3, 2000, age_jours=8)
    (poste / ETAT).write_text(json.dumps([du_inconnu, du_clos, du_vieux]))
    empreintes = {i: empreinte(poste / f"{i}.jsonl") for i in (clos, vieux)}
    # The teacher's own folder holds the second run, let go at 500 rows.
    recus = tmp_path / "professeur2" / "salle1" / "poste01"
    recus.mkdir(parents=True)
    with open(recus / f"{clos}.jsonl", "w") as f:
        f.write(json.dumps(BON) + "\n")
        f.write(json.dumps({"n": 0, "mesures": [[i / 100, i / 7] for i in range(500)]}) + "\n")
    (recus / f"{clos}.json").write_text(json.dumps({"nom": "essai 2", "etat": "echec", "fin": {
        "etat": "interrompu", "total": 500, "message": "abandonné", "bilan": "", "resume": None}}))
    journal = []
    pub = None
    try:
        classe.courtier.demarrer()
        classe.professeur = Professeur(tmp_path / "professeur2", classe.port, classe.identifiants("professeur"),
                                       journal=tmp_path / "professeur.log").demarrer()
        ident = lire_identifiants(classe.identifiants("poste01"))
        client = mqtt.Client(client_id=ident.utilisateur, clean_session=False, protocol=mqtt.MQTTv311)
        pub = Espion(journal, ident, "127.0.0.1", classe.port, poste, client)

        fiche = attendre_fin_professeur(classe, "poste01", inconnu, delai=120)
        assert fiche["etat"] == "termine" and fiche["nombre"] == 3000
        assert rangees_professeur(classe, "poste01", inconnu) == lire_essai(poste / f"{inconnu}.jsonl")[1]
        attendre(lambda: not pub.etat()["dus"] and len(pub.etat()["abandonnes"]) == 2,
                 "le poste doit encore quelque chose")

        # A new run, sent as the lab server hands it over: it arrives whole.
        nouveau = identifiant(4)
        chemin = poste / f"{nouveau}.jsonl"
        rangees = [[i / 100, i / 3] for i in range(2500)]
        with open(chemin, "w") as f:
            f.write(json.dumps(BON) + "\n")
            f.writelines(json.dumps({"temps": t, "valeurs": [v]}) + "\n" for t, v in rangees)
        pub.debut(nouveau, "nouveau", BON, chemin)
        pub.lignes(nouveau, rangees, [], chemin.stat().st_size)
        pub.fin(nouveau, "termine", "", "", len(rangees))
        assert attendre_fin_professeur(classe, "poste01", nouveau)["etat"] == "termine"
        assert rangees_professeur(classe, "poste01", nouveau) == rangees
        attendre(lambda: not pub.etat()["dus"], "le nouvel essai reste dû")
    finally:
        if pub is not None:
            pub.fermer(0)
        classe.arreter()
    envois = [j for j in journal if j[0] == "envoi"]

    # The unknown run: asked from its start once, then the header, then every row from 0 in order.
    demandes = [k for k, j in enumerate(journal) if j[0] == "obei" and j[1].get("essai") == inconnu
                and j[1].get("reprendre")]
    assert demandes
    apres = [j[2:] for j in journal[demandes[0]:] if j[0] == "envoi" and j[1] == inconnu]
    assert apres[0] == ("entete", None)
    lignes = [n for g, n in apres if g == "lignes"]
    assert lignes[:3] == [0, 1000, 2000], lignes
    # Bounded: once the teacher holds its end, nothing more of it is sent; on the way, about one
    # pass before the answer and one after (8 messages here; a busy machine may add resends).
    tenu = next(k for k, j in enumerate(journal) if j[0] == "obei" and j[1].get("essai") == inconnu
                and j[1].get("fin"))
    assert not [j for j in journal[tenu:] if j[0] == "envoi" and j[1] == inconnu]
    assert len([j for j in envois if j[1] == inconnu]) <= 30, len([j for j in envois if j[1] == inconnu])

    # The run the teacher ended: refused, given up, nothing of it sent after.
    refus = next(j[1] for j in journal if j[0] == "accuse" and j[1].get("essai") == clos and j[1].get("refuse"))
    assert "500 lignes" in refus["motif"]
    abandon = journal.index(("abandon", clos))
    assert not [j for j in journal[abandon:] if j[0] == "envoi" and j[1] == clos]
    assert len([j for j in envois if j[1] == clos]) <= 10
    assert fiche_professeur(classe, "poste01", clos)["etat"] == "echec"
    assert len(rangees_professeur(classe, "poste01", clos)) == 500

    # The run too old: never sent at all.
    assert not [j for j in envois if j[1] == vieux]
    # Both given up are said (standard error and the page's state), and stay whole on the bench.
    motifs = {a["id"]: a["motif"] for a in pub.etat()["abandonnes"]}
    assert set(motifs) == {clos, vieux}
    assert motifs[clos].startswith("refusé par le professeur (essai déjà clos chez le professeur avec 500 lignes)")
    assert motifs[vieux].startswith("toujours pas reçu par le professeur 7 jours après sa dernière ligne")
    assert all(m.endswith("il reste entier sur ce poste") for m in motifs.values())
    erreurs = capfd.readouterr().err
    for i in (clos, vieux):
        assert f"essai {i} abandonné pour la classe : " in erreurs
        assert empreinte(poste / f"{i}.jsonl") == empreintes[i]
    assert json.loads((poste / ETAT).read_text()) == []


def test_un_nouvel_essai_passe_devant_un_ancien(dossier, tmp_path):
    """A bench server starts owing a run of 300,000 rows the teacher does
    not know, and one past its age bound; the run it measures at once
    reaches the teacher whole while the old one is still owed (the old ones
    share at most 2 messages a tick); the old one then arrives whole from
    its header, and the new run stays the bench's current one on the
    teacher's page; the bench's page state names the run given up and why."""
    classe = Classe(tmp_path, 1, dossier, MODELE)
    poste_dossier = tmp_path / "postes" / "poste01"
    poste_dossier.mkdir(parents=True)
    ancien, du_ancien = ecrire_essai(poste_dossier, 1, 300000)
    # Acknowledged up to row 1,000 by a teacher whose folder this one is not.
    du_ancien.update(acquittee=1000, entete_acquittee=True)
    vieux, du_vieux = ecrire_essai(poste_dossier, 2, 100, age_jours=30)
    (poste_dossier / ETAT).write_text(json.dumps([du_ancien, du_vieux]))
    avant = empreinte(poste_dossier / f"{vieux}.jsonl")
    try:
        classe.demarrer(postes=False)
        poste = classe.nouveau_poste(1).demarrer()
        classe.postes = [poste]
        ident = poste.mesurer({**ESSAI, "duree": 3})
        attendre_fin_professeur(classe, "poste01", ident, delai=120)
        attendre(lambda: ident not in [d["id"] for d in etat_classe(poste)["dus"]], "le nouvel essai reste dû")
        # Whole at the teacher's while the old one is still owed.
        assert rangees_professeur(classe, "poste01", ident) == rangees_poste(poste, ident)
        assert ancien in [d["id"] for d in etat_classe(poste)["dus"]]
        abandonnes = etat_classe(poste)["abandonnes"]
        assert [a["id"] for a in abandonnes] == [vieux]
        mots = [lire_identifiants(f).mot_de_passe for f in (classe.conf / "identifiants" / "salle1").glob("*.conf")]
        assert not any(m in poste.requete("GET", "/api/classe")[1].decode() for m in mots)
        assert "7 jours après sa dernière ligne" in abandonnes[0]["motif"]
        # The old one is not starved: it arrives, whole and in order.
        attendre(lambda: (f := fiche_professeur(classe, "poste01", ancien)) and f["etat"] == "termine",
                 "l'ancien essai n'arrive pas", 300)
        assert rangees_professeur(classe, "poste01", ancien) == rangees_poste(poste, ancien)
        assert empreinte(poste_dossier / f"{vieux}.jsonl") == avant
        assert fiche_professeur(classe, "poste01", vieux) is None
        assert classe.professeur.etat()["postes"]["poste01"]["essai"]["id"] == ident
    finally:
        classe.arreter()
    journal = (tmp_path / "poste01.log").read_text()
    assert f"essai {vieux} abandonné pour la classe : toujours pas reçu" in journal
    assert "Traceback" not in journal and not any(m in journal for m in mots)


def etat_classe(poste):
    statut, corps = poste.requete("GET", "/api/classe")
    assert statut == 200, corps
    return json.loads(corps)["envois"]



# -- without the broker: the teacher's answers and the publisher's share ------------------------------

def _reception(dossier):
    from travonel.classe.reception import Reception

    accuses, page = [], []
    return Reception(dossier, "salle1", lambda poste, objet: accuses.append(objet),
                     lambda poste, genre, objet: page.append((genre, objet.get("id")))), accuses, page


def _message(reception, objet):
    reception.message("poste01", "essai", json.dumps(objet).encode())


def _lignes(ident, n, nombre):
    return {"essai": ident, "genre": "lignes", "n": n, "mesures": [[(n + i) / 100, 1.0] for i in range(nombre)]}


def test_le_professeur_reprend_ce_qu_il_ne_connait_pas_et_refuse_ce_qu_il_a_clos(tmp_path):
    """What the teacher answers a bench, case by case, and what it keeps."""
    r, accuses, page = _reception(tmp_path)
    a, b, c, d = (identifiant(k) for k in (1, 2, 3, 4))
    cas = [
        # (message, what the answer says, or None: no answer)
        (_lignes(a, 1200, 10), {"reprendre": True, "suivante": 0, "trou": True, "entete": False}),
        ({"essai": a, "genre": "fin", "etat": "termine", "total": 1300}, {"reprendre": True, "suivante": 0}),
        # Ended before its header, with no row: taken as it is, failed.
        ({"essai": b, "genre": "fin", "etat": "erreur", "total": 0}, {"fin": True, "suivante": 0}),
        ({"essai": a, "genre": "entete", "nom": "a", "entete": BON}, {"entete": True, "suivante": 0}),
        (_lignes(a, 0, 10), None),
        ({"essai": a, "genre": "fin", "etat": "interrompu", "total": 10}, {"fin": True, "suivante": 10}),
        # Rows it already holds are dropped as before; rows past its end are refused.
        (_lignes(a, 0, 10), None),
        (_lignes(a, 5, 10), {"refuse": True, "fin": True, "suivante": 10,
                             "motif": "essai déjà clos chez le professeur avec 10 lignes"}),
        ({"essai": a, "genre": "fin", "etat": "termine", "total": 1300}, {"refuse": True}),
        # The bench's current run, then an old one sent again: the current one stays.
        ({"essai": d, "genre": "entete", "nom": "d", "entete": BON}, {"entete": True}),
        ({"essai": c, "genre": "entete", "nom": "c", "entete": BON, "ancien": True}, {"entete": True}),
        (_lignes(c, 0, 5), None),
    ]
    for message, attendu in cas:
        avant = len(accuses)
        _message(r, message)
        recus = accuses[avant:]
        if attendu is None:
            assert not recus, (message, recus)
        else:
            assert len(recus) == 1 and recus[0].items() >= attendu.items(), (message, recus)
    r.accuser_tout()
    assert r.essais[("poste01", a)].suivante == 10 and r.essais[("poste01", a)].doublons == 10
    assert len(rangees_recues(r, a)) == 10
    assert r.essais[("poste01", b)].etat == "echec"
    assert r.courants["poste01"].ident == d and r.etat_postes()["poste01"]["essai"]["id"] == d
    # The older run took its rows without telling the page it is the bench's run.
    assert ("essai", c) not in page and ("mesures", c) not in page and ("essai", d) in page
    assert r.essais[("poste01", c)].suivante == 5
    r.fermer()


def rangees_recues(reception, ident):
    from travonel.classe.reception import lire_recu

    return lire_recu(reception.essais[("poste01", ident)].chemin)[2]


def test_les_anciens_envois_ont_une_part_bornee(tmp_path):
    """With no acknowledgement at all, the current run has its whole window
    (20,000 rows) out, an old run owed never more than 2,000: a leftover
    never fills the way before a new run."""
    import types

    from travonel.classe.configuration import Identifiants
    from travonel.classe.publication import FENETRE, FENETRE_ANCIENS

    class Client:
        def __init__(self):
            self.publies = []

        def publish(self, sujet, octets, qos=0, retain=False):
            self.publies.append(json.loads(octets))
            return types.SimpleNamespace(wait_for_publish=lambda delai=None: None)

        def __getattr__(self, nom):
            return lambda *a, **k: None

    ancien, du = ecrire_essai(tmp_path, 1, 50000, acquittee=1000)
    (tmp_path / ETAT).write_text(json.dumps([du]))
    client = Client()
    pub = Publieur(Identifiants("salle1", "poste01", "salle1.poste01", "x"), "127.0.0.1", 1, tmp_path, client)
    try:
        pub._noter(("connexion", True))
        nouveau = identifiant(2)
        chemin = tmp_path / f"{nouveau}.jsonl"
        rangees = [[i / 100, 1.0] for i in range(30000)]
        with open(chemin, "w") as f:
            f.write(json.dumps(BON) + "\n")
            f.writelines(json.dumps({"temps": t, "valeurs": [v]}) + "\n" for t, v in rangees)
        pub.debut(nouveau, "nouveau", BON, chemin)
        for k in range(0, 30000, 500):
            pub.lignes(nouveau, rangees[k:k + 500], [], 0)

        def fin_de(ident):
            return max((m["n"] + len(m["mesures"]) for m in list(client.publies)
                        if m.get("essai") == ident and m["genre"] == "lignes"), default=0)
        attendre(lambda: fin_de(nouveau) >= FENETRE and fin_de(ancien) > 1000, "rien ne part")
        # Past the current run's window: the rows wait; and some ticks more for the old one.
        attendre(lambda: len([m for m in list(client.publies) if m.get("essai") == ancien]) >= 4,
                 "l'ancien essai n'est pas renvoyé")
    finally:
        pub.fermer(0)
    assert fin_de(nouveau) == FENETRE
    assert fin_de(ancien) == 1000 + FENETRE_ANCIENS


def test_la_page_du_poste_dit_ce_qui_est_abandonne(dossier, tmp_path):
    """The bench's page (headless Chromium) names each run given up for the
    class and why: one older than ``--classe-age-max 1.5`` at the server's
    start, then one deleted from the bench while owed, which the open page
    learns by itself; the notice closes, and comes back for a new one. No
    teacher here: both runs stay owed until given up."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    from aides import lancer_navigateur

    classe = Classe(tmp_path, 1, dossier, MODELE)
    poste_dossier = tmp_path / "postes" / "poste01"
    poste_dossier.mkdir(parents=True)
    vieux, du_vieux = ecrire_essai(poste_dossier, 1, 100, age_jours=2)
    efface, du_efface = ecrire_essai(poste_dossier, 2, 100, age_jours=1)
    (poste_dossier / ETAT).write_text(json.dumps([du_vieux, du_efface]))
    pilote = None
    try:
        classe.courtier.demarrer()
        poste = classe.nouveau_poste(1, options=("--classe-age-max", "1.5")).demarrer()
        classe.postes = [poste]
        pilote = lancer_navigateur(tmp_path)
        pilote.get(f"http://127.0.0.1:{poste.port}/?jeton={poste.jeton_adresse}")
        attente = WebDriverWait(pilote, 90, poll_frequency=0.1)
        avis = pilote.find_element(By.ID, "classe-abandons")
        attente.until(lambda p: avis.is_displayed(), "l'essai trop vieux n'est pas dit")
        elements = avis.find_elements(By.CSS_SELECTOR, "li")
        assert [e.get_attribute("data-id") for e in elements] == [vieux]
        assert elements[0].text == (f"« essai 1 » ({vieux}) : toujours pas reçu par le professeur 1,5 jour après "
                                    "sa dernière ligne ; il reste entier sur ce poste")
        pilote.save_screenshot(str(tmp_path / "abandons.png"))
        pilote.find_element(By.ID, "classe-abandons-fermer").click()
        attente.until(lambda p: not avis.is_displayed(), "l'avis ne se ferme pas")
        # Deleted from the bench while still owed: given up, and the open page says it.
        statut, corps = poste.requete("DELETE", f"/api/essais/{efface}", None, {"X-Travonel-Jeton": poste.jeton})
        assert statut == 200, corps
        attente.until(lambda p: avis.is_displayed(), "l'essai effacé n'est pas dit")
        textes = [e.text for e in avis.find_elements(By.CSS_SELECTOR, "li")]
        assert textes[-1] == f"« essai 2 » ({efface}) : son fichier a été supprimé de ce poste ; il n'est plus sur ce poste"
        assert etat_classe(poste)["dus"] == []
    finally:
        if pilote is not None:
            pilote.quit()
        classe.arreter()
    assert json.loads((poste_dossier / ETAT).read_text()) == []
    journal = (tmp_path / "poste01.log").read_text()
    assert "Traceback" not in journal and journal.count("abandonné pour la classe") == 2


def test_un_trou_est_renvoye_une_fois_et_non_a_chaque_message(tmp_path):
    """Each message in flight after a gap is answered with the same gap:
    the bench sends again from it once, not once per answer (which made
    up to 20,000 rows again each time); a new gap further on is sent
    again too. Driven step by step: the publisher's thread is stopped."""
    from travonel.classe.configuration import Identifiants

    class Client:
        def __init__(self):
            self.publies = []

        def publish(self, sujet, octets, qos=0, retain=False):
            self.publies.append(json.loads(octets))

        def __getattr__(self, nom):
            return lambda *a, **k: None

    client = Client()
    pub = Publieur(Identifiants("salle1", "poste01", "salle1.poste01", "x"), "127.0.0.1", 1, tmp_path, client)
    pub._noter(("fermer",))
    pub._fil.join(30)
    assert not pub._fil.is_alive()
    ident = identifiant(1)
    chemin = tmp_path / f"{ident}.jsonl"
    rangees = [[i / 100, 1.0] for i in range(5000)]
    with open(chemin, "w") as f:
        f.write(json.dumps(BON) + "\n")
        f.writelines(json.dumps({"temps": t, "valeurs": [v]}) + "\n" for t, v in rangees)
    pub.connecte = True
    pub._traiter(("debut", ident, "x", BON, chemin))
    pub._traiter(("lignes", ident, rangees, [], chemin.stat().st_size))

    def envois_de(n):
        return sum(1 for m in client.publies if m.get("genre") == "lignes" and m["n"] == n)

    def accuse(suivante, trou):
        pub._traiter(("accuse", {"essai": ident, "entete": True, "suivante": suivante, "fin": False,
                                 "trou": trou}))
        pub._rattraper()

    assert [envois_de(n) for n in range(0, 5000, 1000)] == [1] * 5
    for _ in range(5):   # rows 0 lost: the five messages are each answered « gap at 0 »
        accuse(0, True)
    assert [envois_de(n) for n in range(0, 5000, 1000)] == [2] * 5
    accuse(2000, False)
    for _ in range(3):   # a new gap at 2,000: sent again once from there
        accuse(2000, True)
    assert [envois_de(n) for n in range(0, 5000, 1000)] == [2, 2, 3, 3, 3]
