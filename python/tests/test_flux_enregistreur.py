"""The recorder's stream decoded in one place, its stop, and its end actions
made sure of: with stand-in recorders for what a sound one never writes,
and the simulated card for a recorder killed mid-run."""

import asyncio
import json
import os
import pickle
import signal
import subprocess
import warnings

import pytest

import travonel
from travonel import fin_enregistreur
from travonel.bilan import MesuresDouteuses
from travonel.fin_enregistreur import ActionsFinRattrapees
from travonel.flux_enregistreur import (BILAN, ENTETE, FRONT, MESURE, VEILLE, Decodeur, Front, decoder_lignes,
                                        decoder_morceau)

ENTETE_SERIE = {"colonnes": [{"entree": "ead1", "nom": "u", "unite": "V"}], "periode": 0.01, "chrono": None,
                "fin": [{"sortie": "sb0", "valeur": 0}]}
ENTETE_CHRONO = {"colonnes": [], "periode": None, "chrono": ["eb0", "eb1"]}


def bilan(fin="terminee", genre=None, message=None, actions=("sb0",), **autres):
    return {"bilan": {"fin": fin, "genre": genre, "message": message, "mesures": 2, "en_retard": 0,
                      "sautees": 0, "actions_fin": [{"sortie": s, "valeur": 0, "temps": 0.02} for s in actions],
                      **autres}}


def lignes(*objets):
    return b"".join(json.dumps(o, ensure_ascii=False).encode() + b"\n" for o in objets)


def test_un_flux_complet_ligne_a_ligne():
    flux = [{"veille": {"ecoule": 0.1, "entree": "eb0", "valeur": 0}}, ENTETE_CHRONO,
            {"temps": 0.005034, "avant": 0.005020, "entree": "eb0", "etat": 1},
            {"temps": 0.25, "entree": "eb1", "etat": 0},
            bilan(fronts=2, incertitude_maximale=1.4e-5)]
    decodeur, vus = Decodeur(), []
    for ligne in lignes(*flux).splitlines(keepends=True):
        genre, valeur = decodeur.decoder(ligne)
        assert decodeur.decoder(ligne) == (genre, valeur)  # decoding alone changes nothing
        decodeur.adopter(genre, valeur)
        vus.append((genre, valeur))
    assert [g for g, _ in vus] == [VEILLE, ENTETE, FRONT, FRONT, BILAN]
    assert decodeur.veille == {"ecoule": 0.1, "entree": "eb0", "valeur": 0} and decodeur.numero == 5
    borne, sans = vus[2][1], vus[3][1]
    t, e, s = borne  # a triple to whoever unpacks it
    assert (t, e, s) == (0.005034, "eb0", 1) and borne.avant == 0.005020
    assert borne.incertitude == pytest.approx(14e-6) and sans.avant is None and sans.incertitude is None
    assert pickle.loads(pickle.dumps(borne)).avant == 0.005020
    assert decodeur.bilan["fin"] == "terminee" and decodeur.bilan["incertitude_maximale"] == 1.4e-5


@pytest.mark.parametrize("objets, fragment", [
    ([ENTETE_SERIE, {"temps": 0.1, "valeurs": [1, 2]}], "ligne 2 : mesure mal formée"),
    ([ENTETE_SERIE, {"temps": 0.1, "avant": 0.2, "valeurs": [1]}], "ligne 2 : mesure mal formée"),
    ([ENTETE_SERIE, {"temps": 0.1, "avant": 0.09, "valeurs": [1], "douteuse": 1}], "ligne 2 : mesure mal formée"),
    ([ENTETE_CHRONO, {"temps": 0.1, "avant": 0.2, "entree": "eb0", "etat": 1}], "ligne 2 : front mal formé"),
    ([ENTETE_CHRONO, {"temps": 0.1, "avant": "0", "entree": "eb0", "etat": 1}], "ligne 2 : front mal formé"),
    ([{"veille": {"ecoule": "1", "entree": "eb0", "valeur": 0}}], "ligne 1 : lecture de veille mal formée"),
    ([ENTETE_SERIE, {"bilan": {"fin": "finie"}}], "ligne 2 : bilan mal formé"),
    ([ENTETE_SERIE, {"bilan": {"fin": "echec", "genre": 3}}], "ligne 2 : bilan mal formé"),
    ([ENTETE_SERIE, {"bilan": {"fin": "echec", "actions_fin": ["sb0"]}}], "ligne 2 : bilan mal formé"),
    ([ENTETE_SERIE, bilan(), {"temps": 0.1, "valeurs": [1]}], "ligne 3 : une ligne après le bilan"),
    ([[1, 2]], "première ligne qui ne décrit pas les colonnes"),
])
def test_lignes_refusees(objets, fragment):
    decodeur = Decodeur()
    with pytest.raises(ValueError, match=fragment):
        for ligne in lignes(*objets).splitlines():
            decodeur.adopter(*decodeur.decoder(ligne))


def test_non_json_refuse_en_francais():
    with pytest.raises(ValueError) as info:
        Decodeur().decoder(b"{\"colonnes\": [\n")
    assert str(info.value) == "ligne 1 : JSON illisible à la colonne 1"


def test_lecture_indulgente_d_un_fichier_d_essai():
    contenu = (b"\n" + lignes({"veille": {"ecoule": 0.1, "entree": "ead1", "valeur": 0.2}}, ENTETE_SERIE)
               + b"pas du json\n" + lignes([1], {"temps": 0.0, "valeurs": [0.5]}, {"temps": 0.01, "valeurs": [None]},
                                           bilan(mesures=2)))
    morceau = decoder_morceau(contenu.splitlines())
    assert morceau.entete == ENTETE_SERIE and morceau.mesures == [[0.0, 0.5], [0.01, None]]
    assert [v["valeur"] for v in morceau.veilles] == [0.2] and morceau.bilan["mesures"] == 2
    chrono = lignes(ENTETE_CHRONO, {"temps": 0.2, "avant": 0.19, "entree": "eb0", "etat": 1},
                    {"temps": 0.3, "entree": "eb1", "etat": 0}).splitlines()
    assert decoder_morceau(chrono).fronts == [[0.2, "eb0", 1, 0.19], [0.3, "eb1", 0, None]]
    # The server's older form: three fields per edge, whatever follows them.
    assert decoder_lignes(chrono) == (ENTETE_CHRONO, [], [[0.2, "eb0", 1], [0.3, "eb1", 0]])


@pytest.fixture
def journal(faux):
    """A stand-in one-shot ``travonel`` that writes its arguments to a
    journal and answers as the program does."""
    dossier = faux("travonel", script='echo "$@" >> "$0.journal"; printf "0\\r\\n"')
    chemin = dossier / "travonel.journal"
    return dossier, lambda: chemin.read_text().splitlines() if chemin.exists() else []


def test_bilan_et_veille_sans_etre_des_mesures(faux, journal):
    dossier, appels = journal
    sortie = lignes({"veille": {"ecoule": 0.1, "entree": "ead1", "valeur": 0.2}}, ENTETE_SERIE,
                    {"temps": 0.0, "valeurs": [0.5]}, {"temps": 0.01, "valeurs": [0.6]}, bilan())
    faux("travonel_acquisition", sortie, 0)
    carte = travonel.Carte(dossier)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # every end action confirmed: nothing to say
        serie = carte.acquerir("ead1", 0.01, nombre=2, fin={"sb0": 0})
        with carte.flux("ead1", 0.01, nombre=2, fin={"sb0": 0}) as flux:
            assert flux.veille["valeur"] == 0.2 and flux.bilan_programme is None
            assert list(flux) == [(0.0, (0.5,)), (0.01, (0.6,))]
    assert list(serie["ead1"]) == [0.5, 0.6] and serie.meta["bilan_programme"] == bilan()["bilan"]
    assert flux.bilan_programme == bilan()["bilan"] and flux.actions_fin_rattrapees == []
    assert "actions_fin_rattrapees" not in serie.meta and appels() == []
    # A file the recorder wrote itself (-o) reads back with its summary.
    chemin = dossier / "serie.jsonl"
    chemin.write_bytes(sortie)
    assert travonel.Serie.depuis_json(chemin).meta["bilan_programme"]["fin"] == "terminee"


def test_chronometrage_inacheve_rend_ses_fronts_et_dit_pourquoi(faux, journal):
    """A photogate run that stopped awaiting an edge (status 0): its edges,
    and warnings that say why it ended and where the recorder looked away."""
    dossier, _ = journal
    raison = "aucun front en 10,000 s après le dernier : arrêt après 2 fronts sur 4"
    faux("travonel_acquisition", lignes(
        ENTETE_CHRONO, {"temps": 0.0, "avant": -1e-6, "entree": "eb0", "etat": 1},
        {"temps": 0.005, "avant": 0.004999, "entree": "eb0", "etat": 0},
        bilan("inachevee", None, raison, actions=(), fronts=2,
              angles_morts={"seuil": 0.001, "nombre": 1, "cumul": 0.0952,
                            "plus_longs": [{"debut": 0.43, "duree": 0.0952}]})), 0)
    with warnings.catch_warnings(record=True) as dits:
        warnings.simplefilter("always")
        mesure = travonel.Carte(dossier).chrono(["eb0", "eb1"], nombre=4)
    assert [tuple(f) for f in mesure.fronts] == [(0.0, "eb0", 1), (0.005, "eb0", 0)]
    assert mesure.meta["bilan_programme"]["fin"] == "inachevee"
    assert [str(d.message) for d in dits if issubclass(d.category, MesuresDouteuses)] == [
        f"chronométrage inachevé : {raison}",
        "l'enregistreur n'a pas regardé pendant 95,2 ms à 0,43 s : une coupure plus courte a pu échapper"]


@pytest.mark.parametrize("genre, erreurs, classe", [
    ("rien_n_a_declenche", "", travonel.RienNaDeclenche),
    ("ports_refuses", "", travonel.PortsRefuses),
    # The kind is the summary's word, whatever the sentences say.
    ("disque_plein", "travonel_acquisition : rien n'a déclenché en 1 s\n", travonel.ErreurProgramme),
])
def test_genre_de_l_echec_pris_dans_le_bilan(faux, journal, genre, erreurs, classe):
    dossier, _ = journal
    message = "la phrase du programme"
    faux("travonel_acquisition", lignes(bilan("echec", genre, message, actions=())), 1, erreurs.encode())
    with pytest.raises(classe) as info:
        travonel.Carte(dossier).acquerir("ead1", 0.01, nombre=2)
    assert type(info.value) is classe and info.value.genre == genre
    premiere, *suite = str(info.value).splitlines()
    assert premiere == message and info.value.bilan["fin"] == "echec"
    if genre == "ports_refuses":
        assert suite[0].startswith("À faire : ")


# A stand-in recorder that writes its header and a row, then dies by SIGKILL
# (no summary), or ends with a summary confirming only some end actions.
@pytest.mark.parametrize("fin, statut, sortie, attendus", [
    ({"sb0": 0, "sad0": 0}, -9, lignes(ENTETE_SERIE, {"temps": 0.0, "valeurs": [0.5]}),
     ["sb 0 0", "sad 0 0.0"]),
    (["sb0=0", "sb2=0", "sa0=0"], 0, lignes(ENTETE_SERIE, {"temps": 0.0, "valeurs": [0.5]}, bilan(actions=["sb0"])),
     ["sb 2 0", "sa 0 0"]),
    ({"sb1": 0}, 2, lignes(bilan("echec", "options_invalides", "option inconnue", actions=())), []),
])
def test_actions_de_fin_rattrapees(faux, journal, fin, statut, sortie, attendus):
    dossier, appels = journal
    faux("travonel_acquisition", sortie, statut)
    carte = travonel.Carte(dossier)
    with warnings.catch_warnings(record=True) as avis:
        warnings.simplefilter("always")
        try:
            serie = carte.acquerir("ead1", 0.01, nombre=2, fin=fin)
        except travonel.ErreurProgramme:
            serie = None
    assert appels() == attendus
    dits = [str(a.message) for a in avis if issubclass(a.category, ActionsFinRattrapees)]
    if attendus:
        assert len(dits) == 1 and "sans confirmer ses actions de fin" in dits[0]
        for a in attendus:
            assert a.split()[0] in dits[0]
    else:
        assert dits == []
    if serie is not None:
        assert [r["faite"] for r in serie.meta["actions_fin_rattrapees"]] == [True] * len(attendus)


def test_action_de_fin_impossible_dite_comme_telle(faux):
    dossier = faux("travonel", script='echo "accès aux ports refusé" >&2; exit 1')
    faux("travonel_acquisition", lignes(ENTETE_SERIE), -9)
    with pytest.warns(ActionsFinRattrapees, match=r"IMPOSSIBLES.*sb0=0 \(accès aux ports refusé\)"):
        with pytest.raises(travonel.ErreurProgramme) as info:
            travonel.Carte(dossier).acquerir("ead1", 0.01, nombre=2, fin={"sb0": 0})
    assert [(r["sortie"], r["faite"]) for r in info.value.actions_fin_rattrapees] == [("sb0", False)]


ENTETE_TEXTE = json.dumps(ENTETE_SERIE)


def _enregistreur_tetu(journal, fin_au_terme):
    """A shell recorder that notes each signal it gets; deaf to SIGINT, and to
    SIGTERM too unless fin_au_terme, when SIGTERM makes it write a summary
    and end."""
    au_terme = (f"""echo '{json.dumps(bilan())}'; exit 0""" if fin_au_terme else ":")
    return (f"""terme() {{ echo TERM >> {journal}; {au_terme}; }}
trap 'echo INT >> {journal}' INT
trap terme TERM
echo '{ENTETE_TEXTE}'
i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done""")


@pytest.mark.parametrize("fin_au_terme, signaux, statut", [
    (True, ["INT", "TERM"], 0),        # SIGTERM hastens: the summary still comes
    (False, ["INT", "TERM"], -9),      # deaf to both: killed, its end actions done for it
])
def test_arret_en_trois_temps(faux, journal, monkeypatch, tmp_path, fin_au_terme, signaux, statut):
    dossier, appels = journal
    notes = tmp_path / "signaux"
    faux("travonel_acquisition", script=_enregistreur_tetu(notes, fin_au_terme))
    monkeypatch.setattr(fin_enregistreur, "PLAN_ARRET",
                        ((signal.SIGINT, 0.3), (signal.SIGTERM, 0.6), (signal.SIGKILL, 2.0)))
    flux = travonel.Carte(dossier).flux("ead1", 0.01, fin={"sb0": 0})
    with warnings.catch_warnings(record=True) as avis:
        warnings.simplefilter("always")
        flux.close()
    assert flux.statut == statut and notes.read_text().split() == signaux
    rattrapees = [a for a in avis if issubclass(a.category, ActionsFinRattrapees)]
    assert (appels(), len(rattrapees)) == (([], 0) if fin_au_terme else (["sb 0 0"], 1))


def test_arret_dans_une_boucle_asyncio(tmp_path):
    notes = tmp_path / "signaux"
    script = f"trap 'echo INT >> {notes}' INT; trap 'echo TERM >> {notes}; exit 3' TERM; " \
             "i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done"

    async def scenario():
        p = await asyncio.create_subprocess_exec("sh", "-c", script)
        await asyncio.sleep(0.2)  # its traps are set
        fini = asyncio.ensure_future(p.wait())
        await fin_enregistreur.arreter_async(p.send_signal, fini,
                                             ((signal.SIGINT, 0.3), (signal.SIGTERM, 1.0), (signal.SIGKILL, 2.0)))
        return await fini

    assert asyncio.run(scenario()) == 3 and notes.read_text().split() == ["INT", "TERM"]
    assert [s for _, s in fin_enregistreur.echeances()] == [signal.SIGINT, signal.SIGTERM, signal.SIGKILL]


def test_enregistreur_tue_en_cours_la_ligne_revient_a_zero(dossier, tmp_path):
    # The simulated card keeps its outputs in a state file beside the model:
    # a recorder killed mid-run leaves line 0 on, unless its caller switches
    # it back with the one-shot program.
    modele = tmp_path / "modele.txt"
    modele.write_text("ead1 = 0.25\n")
    etat = tmp_path / ".modele.txt.etat"
    carte = travonel.Carte(dossier, modele=modele)
    flux = carte.flux("ead1", 0.01, actions={"sb0": 1}, fin={"sb0": 0})
    next(flux)
    assert "lignes 0x01" in etat.read_text()  # the start action switched it on
    os.kill(flux._proc.pid, signal.SIGKILL)
    with pytest.warns(ActionsFinRattrapees, match="sb0=0"):
        flux.close()
    assert flux.statut == -signal.SIGKILL and flux.bilan_programme is None
    assert "lignes 0x00" in etat.read_text()
    assert [r["sortie"] for r in flux.actions_fin_rattrapees] == ["sb0"]


def test_mesures_bornees_et_douteuses():
    # Each scan's bound and mark, from the stream to a Serie; a run recorded
    # before rows carried them reads as before.
    flux = lignes(ENTETE_SERIE, {"temps": 0.000003, "avant": 0.0, "valeurs": [0.5]},
                  {"temps": 0.012, "avant": 0.0102, "valeurs": [0.6], "douteuse": True},
                  {"temps": 0.02, "valeurs": [0.7]}, bilan(mesures=3, douteuses=1, limite_douteuse=0.001))
    decodeur, mesures = Decodeur(), []
    for ligne in flux.splitlines():
        genre, valeur = decodeur.decoder(ligne)
        decodeur.adopter(genre, valeur)
        if genre == MESURE:
            mesures.append(valeur)
    t, v = mesures[1]  # a pair to whoever unpacks it
    assert (t, v) == (0.012, [0.6]) and mesures[1].douteuse and mesures[1].incertitude == pytest.approx(0.0018)
    assert not mesures[0].douteuse and mesures[0].avant == 0.0 and mesures[2].avant is None
    assert pickle.loads(pickle.dumps(mesures[1])).douteuse
    assert decoder_morceau(flux.splitlines()).douteuses == [1]
    serie = travonel.Serie.depuis_json(flux.splitlines())
    assert list(serie.douteuses) == [False, True, False]
    assert list(serie.avant[:2]) == [0.0, 0.0102] and serie.avant[2] != serie.avant[2]
    assert any("1 mesure douteuse, datée à plus de 1 ms près" in a for a in serie.avis())


def test_chronometrage_et_ses_incertitudes():
    fronts = travonel.Chronometrage(
        [Front(0.1, "eb0", 1, 0.0999), (0.2, "eb0", 0), Front(0.3, "eb0", 1, 0.2998), Front(0.5, "eb0", 1, 0.4995)],
        {"chrono": ["eb0"]})
    durees, incertitudes = fronts.intervalles("eb0", etat=1, incertitudes=True)
    assert list(durees) == pytest.approx([0.2, 0.2]) and list(incertitudes) == pytest.approx([3e-4, 7e-4])
    assert list(fronts.intervalles("eb0", etat=1)) == pytest.approx([0.2, 0.2])  # the plain form unchanged
    tous, marges = fronts.intervalles(incertitudes=True)
    assert len(tous) == 3 and all(m != m for m in marges[:2]) and marges[2] == pytest.approx(7e-4)
    instants, bornes = fronts.temps("eb0", etat=1, incertitudes=True)
    assert list(bornes) == pytest.approx([1e-4, 2e-4, 5e-4])
    assert fronts.incertitude_maximale() == pytest.approx(5e-4) and "500 µs" in repr(fronts)


def test_ctrl_c_pendant_l_arret_hate_la_fin_sans_tuer(tmp_path):
    # A second Ctrl-C while the recorder ends moves on to SIGTERM at once
    # (which hastens it), not to SIGKILL; the Ctrl-C comes back afterwards.
    notes = tmp_path / "signaux"
    p = subprocess.Popen(["sh", "-c", f"trap 'echo INT >> {notes}' INT; trap 'echo TERM >> {notes}; exit 0' TERM; "
                                      "echo pret; i=0; while [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done"],
                         stdout=subprocess.PIPE)
    assert p.stdout.readline() == b"pret\n"
    appels = []

    def attendre(delai):
        appels.append(delai)
        if len(appels) == 1:
            raise KeyboardInterrupt
        p.wait(timeout=delai)
        return True

    with pytest.raises(KeyboardInterrupt):
        fin_enregistreur.arreter(p, attendre)
    assert p.returncode == 0 and notes.read_text().split() == ["INT", "TERM"] and len(appels) == 2


@pytest.mark.parametrize("champs, periode, fragments", [
    ({}, 0.01, []),
    ({"sautees": 3, "retard_maximal": 0.0004}, 0.01, ["3 créneaux de mesure sautés"]),
    ({"retard_maximal": 0.0159}, 0.01, ["en retard de 15,9 ms, plus d'une période (10 ms)"]),
    ({"retard_maximal": 0.0159}, None, []),
    ({"fin": "echec", "genre": "disque_plein", "message": "disque plein", "lignes_perdues": 1},
     0.01, ["a échoué : disque plein", "1 ligne non écrite"]),
    ({"valeurs_non_finies": 4}, 0.01, ["4 valeurs hors de ce qu'un réel tient, laissées vides"]),
    ({"valeurs_non_finies": 0}, 0.01, []),
    ({"incertitude_maximale": 0.0021, "resolution": 2e-6, "resolution_demandee": 0.0001}, None,
     ["daté à 2,1 ms près", "résolution demandée (100 µs)"]),
    ({"incertitude_maximale": 0.00019, "resolution": 0.00012, "resolution_demandee": 0.0001}, None, []),
    ({"incertitude_maximale": 0.015885, "resolution": 3e-6}, None, ["15,9 ms", "passages (3 µs)"]),
    ({"incertitude_maximale": 2e-6, "resolution": 6e-7}, None, []),
])
def test_avis_du_bilan(champs, periode, fragments):
    from travonel.bilan import avis
    phrases = " | ".join(avis({**bilan()["bilan"], **champs}, periode))
    assert all(f in phrases for f in fragments) and bool(phrases) == bool(fragments), phrases


def test_serie_douteuse_le_dit_ou_elle_se_montre(faux, journal):
    from travonel.bilan import MesuresDouteuses
    dossier, _ = journal
    faux("travonel_acquisition", lignes(ENTETE_SERIE, {"temps": 0.0, "valeurs": [0.5]}, bilan(sautees=2)))
    with pytest.warns(MesuresDouteuses, match="2 créneaux"):
        serie = travonel.Carte(dossier).acquerir("ead1", 0.01, nombre=2, fin={"sb0": 0})
    assert "attention : 2 créneaux" in repr(serie) and "⚠ 2 créneaux" in serie._repr_html_()
    with pytest.warns(MesuresDouteuses, match="2 créneaux"):
        assert len(list(travonel.Carte(dossier).flux("ead1", 0.01, nombre=2, fin={"sb0": 0}))) == 1


def test_veille_puis_arret_du_vrai_enregistreur(dossier, tmp_path):
    # Waiting for a trigger that never comes: the trigger's input is read
    # meanwhile, never as a row; stopped, the recorder confirms its end
    # action itself, and the summary says the trigger never fired.
    modele = tmp_path / "modele.txt"
    modele.write_text("ead1 = 0.25\n")
    carte = travonel.Carte(dossier, modele=modele)
    minuterie = __import__("threading").Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    minuterie.start()
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error", ActionsFinRattrapees)
            serie = carte.acquerir("ead1", 0.01, declencheur="ead1:montant:0.5", actions={"sb0": 1},
                                   fin={"sb0": 0})
    finally:
        minuterie.cancel()
    bilan = serie.meta["bilan_programme"]
    assert len(serie) == 0 and bilan["fin"] == "arretee" and bilan["declencheur"]["declenche"] is False
    assert [a["sortie"] for a in bilan["actions_fin"]] == ["sb0"] and "actions_fin_rattrapees" not in serie.meta
    with pytest.raises(travonel.RienNaDeclenche) as info:
        carte.flux("ead1", 0.01, declencheur="ead1:montant:0.5", attente=0.4)
    assert info.value.bilan["declencheur"]["declenche"] is False and info.value.statut == 1
    # A rising input: the last reading before the trigger stays to be seen.
    modele.write_text("ead1 = 0.4 * t\n")
    with carte.flux("ead1", 0.01, nombre=2, declencheur="ead1:montant:0.2") as flux:
        assert flux.veille["entree"] == "ead1" and 0 <= flux.veille["valeur"] <= 0.2
        assert len(list(flux)) == 2
