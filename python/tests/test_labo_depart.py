"""A run started while the page reads the sensors (a model just chosen has
them read again): the card answers one program at a time, so the start
waits for the reading and the run is made, never refused as if another
run were going on."""

from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from test_labo_navigateur import (attendre, erreurs_js, etat_mesure, navigateur, ouvrir_page,  # noqa: F401
                                  serveur, serveur_sur)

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
        attendre(pilote, lambda p: etat_mesure(p) == "terminé", "the run was not made")
        assert not pilote.find_element(By.ID, "erreur").is_displayed(), pilote.find_element(By.ID, "erreur-texte").text
        assert erreurs_js(pilote) == []
