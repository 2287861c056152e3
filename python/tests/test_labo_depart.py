"""A run started while the page reads the sensors (a model just chosen has
them read again): the card answers one program at a time, so the start
waits for the reading and the run is made, never refused as if another
run were going on."""

from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from aides import attendre_page
from test_labo_navigateur import erreurs_js, etat_mesure, navigateur, ouvrir_page, serveur, serveur_sur  # noqa: F401

# The sensors' reading (one row with -c) takes 3 s, as on a busy machine;
# everything else is the simulated recorder.
LECTURE_LENTE = r'''#!/usr/bin/python3
import os, sys, time
REEL = PROGRAMME
if "-c" in sys.argv and "-n" in sys.argv and sys.argv[sys.argv.index("-n") + 1] == "1":
    time.sleep(3)
os.execv(REEL, [REEL, *sys.argv[1:]])
'''


def test_un_depart_pendant_la_lecture_des_capteurs_attend_la_fin_de_la_lecture(dossier, navigateur, tmp_path):
    script = LECTURE_LENTE.replace("PROGRAMME", repr(str(Path(dossier) / "travonel_acquisition")))
    with serveur_sur(dossier, tmp_path, script) as adresse:
        pilote = navigateur
        ouvrir_page(pilote, {"adresse": adresse})
        for champ in ("actions", "fin"):
            pilote.find_element(By.ID, champ).clear()
        pilote.find_element(By.ID, "duree").clear()
        pilote.find_element(By.ID, "duree").send_keys("0,2")
        modeles = Select(pilote.find_element(By.ID, "modele"))
        autre = next(o.get_attribute("value") for o in modeles.options
                     if o.get_attribute("value") and not o.is_selected())
        modeles.select_by_value(autre)
        pilote.find_element(By.ID, "demarrer").click()
        attendre_page(pilote, lambda p: etat_mesure(p) == "terminée", "the run was not made")
        assert not pilote.find_element(By.ID, "erreur").is_displayed(), pilote.find_element(By.ID, "erreur-texte").text
        assert erreurs_js(pilote) == []


def test_le_depart_montre_le_graphique_en_direct(serveur, navigateur):
    """« Démarrer la mesure » sits far down the form: once pressed, the live
    chart comes into view, and its heading says the run ended as a
    sentence does (« Mesure terminée »)."""
    pilote = navigateur
    pilote.set_window_size(1000, 700)
    try:
        ouvrir_page(pilote, serveur)
        for champ in ("actions", "fin"):
            pilote.find_element(By.ID, champ).clear()
        pilote.find_element(By.ID, "duree").clear()
        pilote.find_element(By.ID, "duree").send_keys("0,3")
        bouton = pilote.find_element(By.ID, "demarrer")
        pilote.execute_script("arguments[0].scrollIntoView({block: 'end'})", bouton)
        en_vue = """const r = document.getElementById('graphique').getBoundingClientRect();
                    return r.height > 100 && r.top >= 0 && r.bottom <= innerHeight;"""
        # (the live panel under the form, at this width: out of sight)
        assert not pilote.execute_script(en_vue)
        bouton.click()
        attendre_page(pilote, lambda p: p.execute_script(en_vue), "the live chart was not brought into view")
        attendre_page(pilote, lambda p: etat_mesure(p) == "terminée", "the run did not end")
        titre = pilote.find_element(By.CSS_SELECTOR, "#direct h2").text
        assert titre == "Mesure terminée", titre
        assert erreurs_js(pilote) == []
    finally:
        pilote.set_window_size(1400, 1000)
