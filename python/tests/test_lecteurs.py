"""Each stored format has one reader: a run's record (``ID.json``) and a
run's JSON lines read in chunks of whole lines.

A broken record is said the same way by every program that reads one (the
lab server, « Ramasser », the teacher's reception, « Exploiter », the
package's ``ouvrir``), and none of them fails on it.
"""

import json
import signal

import pytest

import travonel
from travonel.fiche import ILLISIBLE, FicheIllisible, lire_fiche

BON = {"colonnes": [{"entree": "ead0", "nom": "u", "unite": "V"}], "periode": 0.01, "chrono": None,
       "date": "2026-01-01T00:00:00+00:00"}

FICHES_ABIMEES = [  # (case, bytes on disk)
    ("tient []", b"[]"),
    ("tient un texte", b'"termine"'),
    ("tient null", b"null"),
    ("JSON coupé", b'{"nom": "a", "etat": "ter'),
    ("vide", b""),
    ("sans état", b'{"nom": "a", "calculees": []}'),
    ("état qui n'est pas un texte", b'{"nom": "a", "etat": 3}'),
    ("colonnes calculées en objet", b'{"etat": "termine", "calculees": {"nom": "x"}}'),
    ("colonnes calculées en textes", b'{"etat": "termine", "calculees": ["x"]}'),
    ("pas de l'UTF-8", b'{"etat": "\xe9t\xe9"}'),
    ("imbriquée sans fin", b"[" * 100_000),
]


def identifiant(k):
    return f"20260101-000000-{k:06x}"


def test_le_lecteur_de_fiche_refuse_chaque_fiche_abimee_de_la_meme_facon(tmp_path):
    for k, (cas, octets) in enumerate(FICHES_ABIMEES):
        chemin = tmp_path / f"{identifiant(k)}.json"
        chemin.write_bytes(octets)
        with pytest.raises(FicheIllisible) as refus:
            lire_fiche(chemin)
        assert str(refus.value) == ILLISIBLE and refus.value.raison, cas
    trop_grande = tmp_path / "grande.json"
    trop_grande.write_bytes(b'{"etat": "termine", "nom": "' + b"x" * (8 << 20) + b'"}')
    with pytest.raises(FicheIllisible):
        lire_fiche(trop_grande)
    bonne = tmp_path / "bonne.json"
    bonne.write_text(json.dumps({"nom": "Charge", "etat": "termine", "calculees": [{"nom": "q"}]}))
    assert lire_fiche(bonne)["nom"] == "Charge"
    with pytest.raises(FileNotFoundError):
        lire_fiche(tmp_path / "absente.json")


def _salle(dossier):
    """A room as the teacher's server keeps it: bench poste01 with one good
    run (id 0xff), bench poste02 with a run per broken record."""
    bon = dossier / "salle1" / "poste01"
    bon.mkdir(parents=True)
    ident = identifiant(0xFF)
    (bon / f"{ident}.jsonl").write_text(json.dumps(BON) + "\n" + json.dumps({"n": 0, "mesures": [[0.0, 1.0], [0.01, 2.0]]})
                                        + "\n")
    (bon / f"{ident}.json").write_text(json.dumps({"poste": "poste01", "id": ident, "nom": "bon", "etat": "termine",
                                                   "nombre": 2, "fin": {"etat": "termine", "message": ""}}))
    abimes = dossier / "salle1" / "poste02"
    abimes.mkdir()
    for k, (_, octets) in enumerate(FICHES_ABIMEES):
        (abimes / f"{identifiant(k)}.json").write_bytes(octets)
        (abimes / f"{identifiant(k)}.jsonl").write_text(json.dumps(BON) + "\n" + json.dumps({"n": 0, "mesures": [[0.0, 1.0]]})
                                                        + "\n")
    return ident


def test_la_classe_met_a_l_ecart_chaque_fiche_abimee(tmp_path):
    """« Ramasser », the reception read again at a restart, and « Exploiter »
    over a copy whose record was broken: each says the same sentence for
    every broken record, and the good run goes through whole."""
    from travonel.classe.ouverture_labo import preparer
    from travonel.classe.ramassage import ramasser
    from travonel.classe.reception import Reception

    bon = _salle(tmp_path)
    resultat = ramasser(tmp_path / "salle1", tmp_path / "ramasse")
    assert {e["essai"]: e["motif"] for e in resultat["ecartes"]} == {
        identifiant(k): ILLISIBLE for k in range(len(FICHES_ABIMEES))}
    assert resultat["feuilles"] == ["poste01"] and resultat["essais"] == 1 + len(FICHES_ABIMEES)

    reception = Reception(tmp_path, "salle1", lambda *a: None, lambda *a: None)
    for k, (cas, _) in enumerate(FICHES_ABIMEES):
        essai = reception.essais[("poste02", identifiant(k))]
        assert essai.ecarte == ILLISIBLE and not essai.ouvert, cas
        assert essai.resume()["message"] == f"essai mis à l'écart : {ILLISIBLE}", cas
    recu = reception.essais[("poste01", bon)]
    assert recu.ecarte is None and recu.suivante == 2 and recu.etat == "termine"

    # The teacher's copy for the lab page: a broken record there is replaced whole.
    for k, (cas, octets) in enumerate(FICHES_ABIMEES):
        copie = tmp_path / f"copie{k}"
        copie.mkdir()
        (copie / f"{bon}.json").write_bytes(octets)
        assert preparer(recu, copie) == (2, False), cas
        fiche = lire_fiche(copie / f"{bon}.json")
        assert fiche["etat"] == "termine" and fiche["poste"] == "poste01" and fiche["nombre"] == 2, cas
        assert (copie / f"{bon}.json").stat().st_mode & 0o777 == 0o600


def test_ouvrir_un_essai_a_la_fiche_abimee_donne_ses_mesures(tmp_path):
    """The package opens a lab run's rows whatever its record holds: the
    record's name and exploitation only when the record is one."""
    lignes = tmp_path / f"{identifiant(1)}.jsonl"
    lignes.write_text(json.dumps({"colonnes": BON["colonnes"], "periode": 0.01}) + "\n"
                      + "".join(json.dumps({"temps": i * 0.01, "valeurs": [float(i)]}) + "\n" for i in range(3)))
    fiche = lignes.with_suffix(".json")
    for cas, octets in FICHES_ABIMEES:
        fiche.write_bytes(octets)
        serie = travonel.ouvrir(lignes)
        assert list(serie.colonnes["u"]) == [0.0, 1.0, 2.0], cas
        assert serie.meta["nom"] == lignes.stem and "exploitation" not in serie.meta, cas
    fiche.write_text(json.dumps({"nom": "Charge", "etat": "termine", "calculees": [], "exploitation": {}}))
    assert travonel.ouvrir(lignes).meta["nom"] == "Charge"


def test_le_serveur_du_labo_refuse_une_fiche_abimee_par_une_phrase(dossier, tmp_path):
    """Runs whose record is broken: the server starts (its repair reads every
    record), lists the good run, answers 409 with the same sentence for a
    broken one's view, columns and export instead of an internal error, and
    still deletes it. A huge integer where a number is expected is a 400,
    not an internal error."""
    pytest.importorskip("aiohttp")
    from test_labo_serveur import Serveur, _page

    essais = tmp_path / "essais"
    essais.mkdir()
    for k, (_, octets) in enumerate(FICHES_ABIMEES):
        (essais / f"{identifiant(k)}.json").write_bytes(octets)
        (essais / f"{identifiant(k)}.jsonl").write_text(json.dumps(BON) + "\n")
    serveur = Serveur(dossier, essais, _page(tmp_path / "page"), "--modele", "charge_rc")
    try:
        temoin = serveur.demarrer(duree=0.05, nom="Témoin")
        serveur.fin_attendue(temoin)
        statut, liste = serveur.api("GET", "/api/essais")
        assert statut == 200 and [e["id"] for e in liste] == [temoin]
        for k, (cas, _) in enumerate(FICHES_ABIMEES):
            for chemin in ("", "/colonnes", "/export?format=csv", "/constantes"):
                statut, reponse = serveur.api("GET", f"/api/essais/{identifiant(k)}{chemin}")
                assert (statut, reponse) == (409, {"erreur": ILLISIBLE}), (cas, chemin)
            statut, reponse = serveur.api("PATCH", f"/api/essais/{identifiant(k)}", {"nom": "autre"})
            assert (statut, reponse) == (409, {"erreur": ILLISIBLE}), cas
        statut, _ = serveur.api("DELETE", f"/api/essais/{identifiant(0)}")
        assert statut == 200 and not (essais / f"{identifiant(0)}.json").exists()

        enorme = 10 ** 400
        statut, reponse = serveur.api("POST", "/api/essais", {"entrees": [{"entree": "ead2"}], "periode": enorme,
                                                              "duree": 0.5})
        assert (statut, reponse) == (400, {"erreur": "période (s) : nombre qui n'est pas fini"})
        points = [{"lecture": enorme, "reference": 0.0}, {"lecture": 1.0, "reference": 1.0}]
        statut, reponse = serveur.api("POST", "/api/capteurs/etalonnage", {"code": 1, "points": points})
        assert (statut, reponse) == (400, {"erreur": "point 1, lecture : nombre qui n'est pas fini"})
        # The readings a point averages: a count, or a refusal in French (a text or a list gave a 500).
        for nombre in ("vingt", -3, [4], {"n": 1}):
            points = [{"lecture": 0.0, "reference": 0.0, "nombre": nombre}, {"lecture": 1.0, "reference": 1.0}]
            statut, reponse = serveur.api("POST", "/api/capteurs/etalonnage", {"code": 1, "points": points})
            assert (statut, reponse) == (400, {"erreur": "point 1, nombre de lectures : un entier positif ou nul"}), nombre
    finally:
        serveur.arreter(signal.SIGKILL)


# -- a run's JSON lines, in chunks of whole lines --------------------------------------

ENTETE = json.dumps({"colonnes": BON["colonnes"], "periode": 0.01})
LIGNES = [  # (case, file's bytes, rows a reader finds)
    ("vide", b"", 0),
    ("dernière ligne coupée", (ENTETE + '\n{"temps": 0.0, "valeurs": [1.0]}\n{"temps": 0.01, "val').encode(), 1),
    ("lignes qui ne sont pas des objets",
     (ENTETE + '\n[1, 2]\n{"temps": 0.0, "valeurs": [1.0]}\n"texte"\n7\nrien\n{"temps": 0.01, "valeurs": [2.0]}\n').encode(),
     2),
    ("une ligne plus longue qu'un morceau",
     (ENTETE + "\n" + json.dumps({"temps": 0.0, "valeurs": [1.0], "note": "x" * 500}) + "\n").encode(), 1),
]


def test_les_lignes_d_un_essai_se_lisent_par_morceaux_entiers(tmp_path):
    """The one chunk reader and both its readers (the lab server's chunks,
    a bench's rows for the class): a torn last line is left out, an empty
    file gives nothing, a line that is not an object is skipped; every
    chunk ends at a newline, however small the chunk asked."""
    from travonel.classe.publication import lire_rangees
    from travonel.flux_enregistreur import blocs_entiers
    from travonel.labo.lecture import compter, morceaux

    for cas, octets, rangees in LIGNES:
        chemin = tmp_path / "essai.jsonl"
        chemin.write_bytes(octets)
        entieres = octets.rfind(b"\n") + 1
        for taille in (7, 64, 1 << 18):
            with open(chemin, "rb") as f:
                blocs = list(blocs_entiers(f, taille))
            assert b"".join(blocs) == octets[:entieres] and all(b.endswith(b"\n") for b in blocs), (cas, taille)
            assert sum(len(m.mesures) for m in morceaux(chemin, taille=taille)) == rangees, (cas, taille)
        entete, nombre, lus, _ = compter(chemin)
        assert (nombre, lus, entete is not None) == (rangees, entieres, bool(octets)), cas
        genre, premiere, lues, reperes = lire_rangees(chemin, 0, 0, 0, 100)
        assert len(lues) == rangees and reperes[-1] == (rangees, entieres), cas
        assert (genre, premiere) == (("mesures", 0) if rangees else (None, None)), cas
    # Up to a bound: only the whole lines before it.
    with open(chemin, "rb") as f:
        assert b"".join(blocs_entiers(f, 7, limite=len(ENTETE) + 3)) == (ENTETE + "\n").encode()
