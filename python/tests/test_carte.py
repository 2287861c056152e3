"""One-shot calls against the build's simulated travonel and travonel_ident."""

import errno
import locale
import os
import subprocess
import time

import pytest

import travonel
from travonel import carte as module_carte


@pytest.mark.parametrize(
    "appel, attendu",
    [
        (lambda c: c.ead(1), 0.512),
        (lambda c: c.ea(1), 512),
        (lambda c: c.eb(16), -777),
        (lambda c: c.neb(), "entrée logique 11"),  # channel 11, the program's default
        (lambda c: c.ea(2.5), 512),  # rounded by the program, half to even
        (lambda c: c.eb(3), 1),
        (lambda c: c.eb(2), 0),
        (lambda c: c.nea(0), "Connecteur A, voie 0"),
        (lambda c: c.nea(7), ""),
        (lambda c: c.neb(3), "entrée logique 3"),
        (lambda c: c.nead(0), "Connecteur A, voie 0"),
        (lambda c: c.sad(0, 2.5), 2.5),
        (lambda c: c.sa(0, 5), 5),
        (lambda c: c.sa(0), 22),  # value 22, the program's default
        (lambda c: c.sa(valeur=5), -777),  # channel 11 filled in before the value
        (lambda c: c.sb(1, 1), 101),
        (lambda c: c.rsa(0), 0),
        (lambda c: c.rsad(0), 0.0),
        (lambda c: c.nsad(0), "sortie 0 (volts)"),
        (lambda c: c.titre(), "ESAO3 (et ESAO4 ?)"),
    ],
)
def test_resultats(carte, appel, attendu):
    resultat = appel(carte)
    assert resultat == attendu
    assert type(resultat) is type(attendu)


@pytest.mark.parametrize("volts", [2.5, 1.1, 1 / 3, 0.1 + 0.2, 5e-324, -1.5, 7])
def test_nombres_transmis_au_bit_pres(carte, volts):
    # sad on channel 0 answers the volts it read: the same double comes back.
    assert carte.sad(0, volts) == volts


def test_memoire_du_pilote_repart_de_zero(carte):
    assert carte.sb(1, 1) == 101
    assert carte.rsb(1) == 0  # a new run: the driver's memory is fresh


def test_nead_par_capteur(dossier):
    env = {"CARTE_SIMULEE": "314=05"}
    assert travonel.Carte(dossier, capteurs=True, env=env).nead(0) == "5 voie0"
    assert travonel.Carte(dossier, env=env).nead(0) == "Connecteur A, voie 0"


@pytest.mark.parametrize(
    "argument, classe, native, genre, message",
    [
        ("abc", travonel.ErreurConversion, ValueError, "EConvertError",
         "'abc' n'est pas une valeur en virgule flottante correcte"),
        (float("inf"), travonel.ErreurConversion, ValueError, "EConvertError",
         "'inf' n'est pas une valeur en virgule flottante correcte"),
        (" 1 2 é%s", travonel.ErreurConversion, ValueError, "EConvertError",
         "' 1 2 é%s' n'est pas une valeur en virgule flottante correcte"),
        ("2,5", travonel.ErreurConversion, ValueError, "EConvertError",
         "'2,5' n'est pas une valeur en virgule flottante correcte"),
        (1e19, travonel.OperationInvalide, ValueError, "EInvalidOp",
         "Opération en virgule flottante incorrecte"),
        (10**400, travonel.Debordement, OverflowError, "EOverflow", "Débordement en virgule flottante"),
    ],
)
def test_echecs(carte, argument, classe, native, genre, message):
    with pytest.raises(classe) as info:
        carte.ea(argument)
    e = info.value
    assert isinstance(e, native) and isinstance(e, travonel.ErreurTravonel)
    assert (e.genre, e.message, e.module) == (genre, message, "travonel")
    assert str(e) == message + "."
    assert isinstance(e.adresse, int) and 0 <= e.adresse < 2**32
    assert e.texte.startswith(f"Exception {genre} dans le module travonel à {e.adresse:08X}.\n")


def test_ports_refuses(dossier):
    carte = travonel.Carte(dossier, env={"CARTE_SIMULEE": "refus"})
    with pytest.raises(PermissionError) as info:
        carte.ead(1)
    assert isinstance(info.value, travonel.ErreurPrivilege)
    assert (info.value.genre, info.value.message) == ("EPrivilege", "Instruction privilégiée")


def test_locale_virgule_de_l_appelant_ne_change_rien(dossier, locale_virgule, monkeypatch):
    env = {**os.environ, **locale_virgule, "CARTE_SIMULEE": "30D=02,30C=00"}
    direct = subprocess.run([str(dossier / "travonel"), "sad", "0", "2,5"], env=env, capture_output=True)
    assert direct.stdout == b"2,5\r\n", "the locale must give a comma, or this test proves nothing"
    for nom, valeur in locale_virgule.items():
        monkeypatch.setenv(nom, valeur)
    avant = locale.setlocale(locale.LC_NUMERIC)
    locale.setlocale(locale.LC_NUMERIC, "fr_FR.UTF-8")
    try:
        carte = travonel.Carte(dossier, env={"CARTE_SIMULEE": "30D=02,30C=00"})
        assert carte.sad(0, 2.5) == 2.5
        assert carte.ead(1) == 0.512
        with pytest.raises(travonel.ErreurConversion):
            carte.sad(0, "2,5")
    finally:
        locale.setlocale(locale.LC_NUMERIC, avant)


@pytest.mark.parametrize(
    "argument, exception",
    [
        ("", ValueError),  # the program would skip it and shift the next one
        ("1" * 4097, ValueError),  # the program would cut it in two
        ("€̃", ValueError),  # not a Windows-1252 text
        (b"1", TypeError),
        ([1], TypeError),
        (1j, TypeError),
        pytest.param(10**5000, OverflowError, id="10**5000"),  # more digits than an argument holds
    ],
)
def test_arguments_refuses_avant_execution(dossier, faux, argument, exception):
    # A program that would answer: the refusal must come before any run.
    carte = travonel.Carte(faux("travonel", b"0\r\n"))
    with pytest.raises(exception):
        carte.sa(argument, 1)


FAIL = "Exception {} dans le module travonel \xe0 0000ABCD.\n{}\r\n"


@pytest.mark.parametrize(
    "sortie, statut, erreurs, attendu",
    [
        (b"", 0, b"", "aucun résultat"),
        (b"512\n", 0, b"", "pas une ligne de résultat"),
        (b"512\r\n512\r\n", 0, b"", "pas une ligne de résultat"),
        (b"5x12\r\n", 0, b"", "pas un entier"),
        (b" 512\r\n", 0, b"", "pas un entier"),
        (b"512\r\n", 0, b"ASan: leak\n", "réponse inattendue"),
        (b"", 2, "carte simulée : CARTE_SIMULEE : élément mal formé\n".encode(), "statut 2"),
        (b"", 3, b"", "statut 3"),
        (b"", -9, b"", "tué par le signal 9"),
        (b"Exception EConvertError\r\n", 1, b"", "réponse inattendue"),
        (b"512\r\n", 1, b"", "statut 1"),
    ],
)
def test_reponses_d_une_autre_forme(faux, sortie, statut, erreurs, attendu):
    carte = travonel.Carte(faux("travonel", sortie, statut, erreurs))
    with pytest.raises(travonel.ErreurProgramme) as info:
        carte.ea(1)
    assert attendu in str(info.value)
    assert info.value.statut == statut
    if erreurs:
        assert erreurs.decode().strip() in str(info.value)


@pytest.mark.parametrize(
    "genre, message, classe, native",
    [
        ("EInOutError", "Erreur E/S 28", travonel.ErreurEntreeSortie, OSError),
        ("EInOutError", "Disque plein", travonel.ErreurEntreeSortie, OSError),
        ("EOutOfMemory", "M\xe9moire insuffisante", travonel.MemoireInsuffisante, MemoryError),
        ("EZeroDivide", "Division par z\xe9ro", travonel.ErreurTravonel, Exception),
    ],
)
def test_genres_que_le_simulateur_ne_donne_pas(faux, genre, message, classe, native):
    carte = travonel.Carte(faux("travonel", FAIL.format(genre, message + ".").encode("cp1252"), 1))
    with pytest.raises(classe) as info:
        carte.ead(1)
    e = info.value
    assert type(e) is classe and isinstance(e, native)
    assert (e.genre, e.message, e.adresse) == (genre, message, 0xABCD)
    if genre == "EInOutError":
        assert e.errno == {"Erreur E/S 28": errno.ENOSPC, "Disque plein": 101}[message]


def test_texte_coupe_sans_point_final(faux):
    # A failure text cut at its maximal length has no added full stop.
    message = "'" + "x" * 900 + "' n'est pas une valeur en virgule flottante corr"
    carte = travonel.Carte(faux("travonel", FAIL.format("EConvertError", message).encode("cp1252"), 1))
    with pytest.raises(travonel.ErreurConversion) as info:
        carte.ea(1)
    assert info.value.message == message


def test_programmes_du_path(dossier, monkeypatch, tmp_path):
    monkeypatch.setenv("PATH", f"{dossier}{os.pathsep}{os.environ.get('PATH', '')}")
    assert travonel.Carte(env={"CARTE_SIMULEE": "30D=02,30C=00"}).ead(1) == 0.512
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(FileNotFoundError, match="PATH"):
        travonel.Carte()
    with pytest.raises(FileNotFoundError, match="introuvable"):
        travonel.Carte(tmp_path / "nulle_part")


def test_programme_manquant_au_moment_de_servir(faux):
    carte = travonel.Carte(faux("travonel", b"0\r\n"), capteurs=True)  # travonel alone
    assert carte.ea(1) == 0
    with pytest.raises(FileNotFoundError, match="travonel_ident"):
        carte.nead(0)


ECHO = 'printf "%s|%s\\r\\n" "$CARTE_SIMULEE" "$LC_ALL"'


def test_modele_par_nom_ou_chemin(faux, monkeypatch, tmp_path):
    dossier = faux("travonel", script=ECHO)
    modeles = tmp_path / "modeles"
    modeles.mkdir()
    (modeles / "charge_rc.txt").write_text("ead1 = charge(5, 2)\n")
    monkeypatch.setattr(module_carte, "DOSSIERS_MODELES", [tmp_path / "absent", modeles])
    monkeypatch.setattr(module_carte, "DOSSIER_SIMULE", dossier)
    attendu = f"modele:{modeles / 'charge_rc.txt'}|C"
    for nom in ("charge_rc.txt", "charge_rc", modeles / "charge_rc.txt"):
        assert travonel.Carte(modele=nom).titre() == attendu
    monkeypatch.chdir(modeles)
    assert travonel.Carte(modele="charge_rc.txt", dossier=dossier).titre() == attendu
    with pytest.raises(FileNotFoundError, match="sinus"):
        travonel.Carte(modele="sinus.txt")
    with pytest.raises(ValueError):
        travonel.Carte(modele="charge_rc", env={"CARTE_SIMULEE": "30D=02"})


def test_recommencer(faux, monkeypatch, tmp_path):
    dossier = faux("travonel", script=ECHO)
    installes = tmp_path / "installes"
    installes.mkdir()
    (installes / "charge_rc.txt").write_text("ead2 = charge(1.0, 0.5)\n")
    os.utime(installes / "charge_rc.txt", (0, 0))
    monkeypatch.setattr(module_carte, "DOSSIERS_MODELES", [installes])
    # An installed example is never modified: the card works on a fresh copy.
    carte = travonel.Carte(dossier, modele="charge_rc")
    carte.recommencer()
    copie = carte.modele
    assert copie != installes / "charge_rc.txt" and copie.read_text() == "ead2 = charge(1.0, 0.5)\n"
    assert carte.titre() == f"modele:{copie}|C"
    assert os.stat(installes / "charge_rc.txt").st_mtime == 0
    assert time.time() - copie.stat().st_mtime < 60
    os.utime(copie, (0, 0))
    carte.recommencer()  # the copy is the card's own: touched
    assert carte.modele == copie and time.time() - copie.stat().st_mtime < 60
    # A model given by its path is touched.
    propre = tmp_path / "mien.txt"
    propre.write_text("ead1 = 0.5\n")
    os.utime(propre, (0, 0))
    travonel.Carte(dossier, modele=propre).recommencer()
    assert time.time() - propre.stat().st_mtime < 60
    with pytest.raises(ValueError):
        travonel.Carte(dossier).recommencer()


def test_env_ajoute_mais_lc_all_reste_c(faux):
    carte = travonel.Carte(faux("travonel", script=ECHO), env={"CARTE_SIMULEE": "30C=01", "LC_ALL": "fr_FR.UTF-8"})
    assert carte.titre() == "30C=01|C"


def test_avis_de_la_carte_simulee_en_avertissements(dossier, tmp_path):
    # A constant beyond the converter's reach is said on standard error while
    # the run still gives its result: a warning, not a failure.
    modele = tmp_path / "trop_haut.txt"
    modele.write_text("ead0 = 2\nead1 = 0.5\n")
    carte = travonel.Carte(dossier, modele=modele)
    with pytest.warns(travonel.carte.AvertissementCarteSimulee, match="ead0 vaut 2 V"):
        assert carte.ead(0) == 1.023
    with pytest.warns(travonel.carte.AvertissementCarteSimulee):
        assert carte.ead(1) == 0.5


def test_avis_mele_a_autre_chose_reste_une_erreur(faux):
    carte = travonel.Carte(faux("travonel", b"512\r\n", 0, b"carte simul\xc3\xa9e : avis\nautre chose\n"))
    with pytest.raises(travonel.ErreurProgramme, match="autre chose"):
        carte.ea(1)
