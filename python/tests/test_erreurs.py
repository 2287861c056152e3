"""Errors put the user's problem first: the model's line, the refused
ports and what to do, the program's own complaint; the details follow."""

import json
import os
import pickle
import subprocess

import pytest

import travonel
from travonel.erreurs import conseil_ports

MODELE = "# a charge\nead1 = sinu(1)\nfoo bar\n"


@pytest.mark.parametrize("prefixe", ["simulated card: ", "carte simulée : "])
@pytest.mark.parametrize("programme", ["travonel", "travonel_acquisition"])
@pytest.mark.parametrize("suite, ligne, message, citee", [
    ("2: signal inconnu « sinu »", 2, "signal inconnu « sinu »", "ead1 = sinu(1)"),
    ("3:5: attendu « = » après foo, trouvé « bar »", 3, "attendu « = » après foo, trouvé « bar »", "foo bar"),
    ("9: fin de fichier inattendue", 9, "fin de fichier inattendue", None),  # beyond the file
    ("2: signal inconnu « sinu » : vouliez-vous dire « sinus » ?", 2,
     "signal inconnu « sinu » : vouliez-vous dire « sinus » ?", "ead1 = sinu(1)"),
])
def test_ligne_du_modele_en_tete(faux, tmp_path, prefixe, programme, suite, ligne, message, citee):
    modele = tmp_path / "charge.txt"
    modele.write_text(MODELE)
    dossier = faux("travonel", statut=2, erreurs=f"{prefixe}{modele}:{suite}\n".encode())
    faux("travonel_acquisition", statut=2, erreurs=f"{prefixe}{modele}:{suite}\n".encode())
    carte = travonel.Carte(dossier)
    with pytest.raises(travonel.ModeleIncorrect) as info:
        carte.ead(1) if programme == "travonel" else carte.acquerir("ead1", 0.01, nombre=2)
    e = info.value
    assert isinstance(e, travonel.ErreurProgramme) and isinstance(e, ValueError)
    lignes = str(e).splitlines()
    assert lignes[0] == f"modèle charge.txt, ligne {ligne} : {message}"
    if citee:
        assert lignes[1] == f"    {citee}"
    assert lignes[-1].startswith("(détails : ") and str(modele) in lignes[-1]  # the full path, further on
    assert (e.fichier, e.ligne, e.message, e.texte_ligne, e.statut) == (str(modele), ligne, message, citee, 2)
    assert str(pickle.loads(pickle.dumps(e))) == str(e)


def test_modele_qui_est_une_fifo(faux, tmp_path):
    # Quoting the line must not open a FIFO and wait for a writer.
    fifo = tmp_path / "tube.txt"
    os.mkfifo(fifo)
    dossier = faux("travonel", statut=2, erreurs=f"carte simulée : {fifo}:1: pas un fichier ordinaire\n".encode())
    with pytest.raises(travonel.ModeleIncorrect) as info:
        travonel.Carte(dossier).ead(1)
    assert str(info.value).splitlines()[0] == "modèle tube.txt, ligne 1 : pas un fichier ordinaire"
    assert info.value.texte_ligne is None


@pytest.mark.parametrize("appel", ["ead", "acquerir"])
def test_modele_fautif_sur_la_carte_simulee(dossier, tmp_path, appel):
    modele = tmp_path / "charge.txt"
    modele.write_text("ead1 = sinu(1)\n")
    carte = travonel.Carte(dossier, modele=modele)
    with pytest.raises(travonel.ModeleIncorrect) as info:
        carte.ead(1) if appel == "ead" else carte.acquerir("ead1", 0.01, nombre=2)
    premiere, citee, *_ = str(info.value).splitlines()
    assert premiere.startswith("modèle charge.txt, ligne 1 : signal inconnu « sinu »")
    assert citee == "    ead1 = sinu(1)"


PORTS = "accès aux ports de la carte refusé (Instruction privilégiée) : il faut être root"


@pytest.mark.parametrize("erreurs, statut, classe, premiere, genre", [
    ("travonel_acquisition : entrée inconnue : « ead9 » (ead0 à ead7)\n"
     "Essayez « travonel_acquisition --help » pour en savoir plus.\n", 2, travonel.ErreurProgramme,
     "entrée inconnue : « ead9 » (ead0 à ead7)", None),
    ("travonel_acquisition : 3 mesures en 0,020 s ; 0 en retard\n"
     "travonel_acquisition : actions de fin : sb0=0 à 0,021 s\n"
     "travonel_acquisition : écriture impossible dans la sortie standard : plus de place sur le disque\n",
     1, travonel.ErreurProgramme, "écriture impossible dans la sortie standard : plus de place sur le disque", None),
    ("simulated card: /m.txt: No such file or directory\n", 2, travonel.ErreurProgramme,
     "carte simulée : /m.txt: No such file or directory", None),
    # The kind comes from the summary's word; the same sentence without it
    # is only a sentence.
    (f"travonel_acquisition : {PORTS}\n", 1, travonel.PortsRefuses, PORTS, "ports_refuses"),
    (f"travonel_acquisition : {PORTS}\n", 1, travonel.ErreurProgramme, PORTS, None),
])
def test_plainte_du_programme_en_tete(faux, erreurs, statut, classe, premiere, genre):
    dossier = faux("travonel")
    sortie = b""
    if genre:
        sortie = json.dumps({"bilan": {"fin": "echec", "genre": genre, "message": premiere,
                                       "actions_fin": []}}).encode() + b"\n"
    faux("travonel_acquisition", sortie, statut=statut, erreurs=erreurs.encode())
    with pytest.raises(classe) as info:
        travonel.Carte(dossier).acquerir("ead1", 0.01, nombre=3)
    assert type(info.value) is classe and info.value.genre == genre
    lignes = str(info.value).splitlines()
    assert lignes[0] == premiere and info.value.probleme.startswith(premiere)
    assert "\n(détails : aucune ligne d'en-tête : " in str(info.value)
    if classe is travonel.PortsRefuses:
        assert isinstance(info.value, PermissionError) and isinstance(info.value, travonel.ErreurProgramme)
        assert lignes[1] == f"À faire : {conseil_ports()}"


def test_sans_plainte_les_details_seuls(faux):
    dossier = faux("travonel")
    faux("travonel_acquisition", b"", 0, b"travonel_acquisition : 0 mesure\n")
    with pytest.raises(travonel.ErreurProgramme) as info:
        travonel.Carte(dossier).acquerir("ead1", 0.01, nombre=3)
    assert info.value.probleme is None and str(info.value).startswith("aucune ligne d'en-tête : ")


def test_ports_refuses_disent_quoi_faire(dossier):
    carte = travonel.Carte(dossier, env={"CARTE_SIMULEE": "refus"})
    with pytest.raises(travonel.ErreurPrivilege) as info:
        carte.ead(1)
    assert str(info.value) == f"accès aux ports de la carte refusé (Instruction privilégiée.) : {conseil_ports()}"
    assert info.value.message == "Instruction privilégiée"  # the program's words, unchanged
    with pytest.raises(travonel.PortsRefuses) as info:
        carte.acquerir("ead1", 0.01, nombre=2)
    assert conseil_ports() in str(info.value).splitlines()[1] and info.value.statut == 1


@pytest.mark.parametrize("appel", ["ead", "acquerir"])
def test_programme_que_le_systeme_refuse_de_lancer(carte, monkeypatch, appel):
    # The real programs are root:travonel 0754: outside the group, exec fails.
    def refus(*a, **k):
        raise PermissionError(13, "Permission denied")

    monkeypatch.setattr(subprocess, "run", refus)
    monkeypatch.setattr(subprocess, "Popen", refus)
    with pytest.raises(PermissionError) as info:
        carte.ead(1) if appel == "ead" else carte.acquerir("ead1", 0.01, nombre=2)
    texte = str(info.value)
    assert texte.startswith("le système refuse de lancer /")
    assert ("pas exécutable" if os.geteuid() == 0 else conseil_ports()) in texte
    assert info.value.errno == 13
