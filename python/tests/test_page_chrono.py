"""A free fall timed through two photogates on the page, as a class does it:
the simulated card on a model whose ball (4 cm) cuts gate eb0 then eb1,
the run triggered by eb0 with the edges before it kept, then exploited:
the mode, the width and distance typed, g read with its interval; then a
pendulum's period."""

import json
import math
import os
import re
import signal
import time
import urllib.parse

import pytest

from aides import PYTHON, attendre_page, lancer_navigateur
from test_labo_navigateur import capture, erreurs_js, lire_json, ouvrir_page, remplir, serveur_labo

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

G = 9.81
# The ball's top reaches each beam after falling 20 cm (eb0) and 80 cm
# (eb1); its bottom leaves it 4 cm later: eb1 is cut for 10 ms, which a
# watch slowed by the sanitizers on a busy machine still sees. Instants to
# the microsecond.
LARGEUR = 0.04
BORDS = {"eb0": (0.20, 0.20 + LARGEUR), "eb1": (0.80, 0.80 + LARGEUR)}
INSTANTS = {e: tuple(round(math.sqrt(2 * s / G), 6) for s in bords) for e, bords in BORDS.items()}
PLUS_COURT = min(b - a for a, b in INSTANTS.values())
# The widest bound of an edge that leaves g checkable to a few %.
BORNE_MAX = 0.001
APRES = [("eb0", 1), ("eb0", 0), ("eb1", 1), ("eb1", 0)]


def g_du_modele():
    """The acceleration the model's own (rounded) instants give: what the
    page must find, within the edges' bounds."""
    (a1, a2), (b1, b2) = INSTANTS["eb0"], INSTANTS["eb1"]
    va, vb = LARGEUR / (a2 - a1), LARGEUR / (b2 - b1)
    return (vb - va) / ((b1 + b2) / 2 - (a1 + a2) / 2)


def modele_de_chute():
    """The fall again every second, so that the recorder finds one
    however late a busy machine starts it: each gate's window [a, b]
    (mod 1 s) is where cos(2π(t − middle)) is above cos(π(b − a))."""
    lignes = ["# Une bille de 4 cm lâchée à chaque seconde, à travers deux portes."]
    for e, (a, b) in INSTANTS.items():
        lignes.append(f"{e} = cos(2 * pi * (t - {(a + b) / 2!r})) > {math.cos(math.pi * (b - a))!r}")
    return "\n".join(lignes) + "\n"


@pytest.fixture(scope="module")
def banc(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("chrono")
    modele = base / "chute.txt"
    modele.write_text(modele_de_chute())
    with serveur_labo(base / "essais", dossier, "--simulee", "--modele", str(modele)) as adresse:
        pilote = lancer_navigateur(base)
        try:
            yield {"adresse": adresse, "base": base, "modele": modele, "pilote": pilote}
        finally:
            pilote.quit()


@pytest.fixture(scope="module")
def chute(banc):
    """The fall recorded through the page: eb0 and eb1 watched, started by
    eb0 rising, the two edges before it kept (the previous fall's at eb1)."""
    pilote = banc["pilote"]
    ouvrir_page(pilote, banc)
    pilote.find_element(By.ID, "chrono").click()
    pilote.find_element(By.ID, "ajouter-entree").click()
    entrees = [Select(s).first_selected_option.text for s in pilote.find_elements(By.CSS_SELECTOR, "#entrees .entree")]
    assert entrees == ["eb0", "eb1"]
    remplir(pilote, "nom-essai", "Chute")
    pilote.find_element(By.CSS_SELECTOR, 'input[name="arret"][value="nombre"]').click()
    remplir(pilote, "nombre", "4")
    for champ in ("actions", "fin"):
        pilote.find_element(By.ID, champ).clear()
    pilote.find_element(By.ID, "declencheur-actif").click()
    Select(pilote.find_element(By.ID, "declencheur-entree")).select_by_value("eb0")
    # Offered in photogate mode, counting edges.
    avant = pilote.find_element(By.ID, "groupe-avant")
    assert avant.is_displayed() and avant.text.startswith("Fronts avant")
    remplir(pilote, "avant", "2")
    # A cut shorter than the watch's largest gap between two passes may be
    # missed, which the run's summary says: such a run is recorded again,
    # and the tests are skipped with the figure if the machine never let
    # the watch see both gates.
    ecarts = []
    for _ in range(3):
        avant_clic = {e["id"] for e in lire_json(banc["adresse"] + "/api/essais")}
        pilote.find_element(By.ID, "demarrer").click()
        attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "Chute"
                      and p.find_element(By.ID, "etat-mesure").text == "terminée"
                      and lire_json(banc["adresse"] + "/api/essais")[0]["id"] not in avant_clic, "the fall was not recorded")
        ident = lire_json(banc["adresse"] + "/api/essais")[0]["id"]
        essai = lire_json(f"{banc['adresse']}/api/essais/{ident}")
        apres = [f for f in essai["fronts"] if f[0] >= 0]
        # An edge seen after a stall is dated within a wide bound, which the
        # page carries into g (honestly, but too wide to check g by): such a
        # fall is recorded again too.
        borne = max((f[0] - f[3] for f in apres if isinstance(f[3], (int, float))), default=0)
        if [(f[1], f[2]) for f in apres] == APRES and borne < BORNE_MAX:
            return ident
        ecart = (essai["resume"] or {}).get("ecart_maximal") or 0
        if ecart < min(PLUS_COURT, BORNE_MAX):
            return ident  # nothing excuses it: the tests say what is wrong
        ecarts.append(ecart)
    pytest.skip("the watch's largest gap between two passes was " + ", ".join(f"{e * 1000:.1f}" for e in ecarts)
                + f" ms in three runs: a cut of a gate ({PLUS_COURT * 1000:.1f} ms at the shortest) may be missed or "
                  f"dated within more than {BORNE_MAX * 1000:.0f} ms")


def test_les_fronts_d_avant_le_declenchement_sont_gardes(banc, chute):
    essai = lire_json(f"{banc['adresse']}/api/essais/{chute}")
    assert essai["meta"]["declencheur"]["avant"] == 2
    fronts = essai["fronts"]
    avant = [f for f in fronts if f[0] < 0]
    apres = [f for f in fronts if f[0] >= 0]
    assert [(f[1], f[2]) for f in apres] == APRES
    # Before time zero, the previous fall's edges at eb1 (as many as the
    # recorder saw before the trigger, two unless it started just then),
    # with negative times a fall's period minus eb0 to eb1 earlier.
    assert [(f[1], f[2]) for f in avant] == [("eb1", 1), ("eb1", 0)][2 - len(avant):]
    ecart = 1 - (INSTANTS["eb1"][0] - INSTANTS["eb0"][0])
    for f in avant[:1] if len(avant) == 2 else []:
        assert abs(-f[0] - ecart) <= (f[0] - f[3]) + (apres[0][0] - apres[0][3]) + 2e-6


def valeur_et_bornes(texte):
    """The value and its interval, as a cell of the page writes them
    (« 201,9260 ms entre 201,9250 et 201,9280 ms »)."""
    return tuple(float(x.replace(",", ".")) for x in re.findall(r"-?\d+,\d+", texte))


def resultat(pilote):
    attendre_page(pilote, lambda p: p.find_element(By.ID, "chrono-modes").get_attribute("data-calcul") in ("fait", "refus"),
                  "no result of the timing mode")
    sortie = pilote.find_element(By.ID, "chrono-resultat")
    return sortie, {k: sortie.get_attribute(f"data-{k}") for k in ("symbole", "valeur", "min", "max")}


def attendre_calcul(pilote, faire):
    pilote.execute_script("document.getElementById('chrono-modes').dataset.calcul = ''")
    faire()
    return resultat(pilote)


def test_g_de_la_chute_a_travers_deux_portes(banc, chute):
    pilote = banc["pilote"]
    pilote.set_window_size(1280, 800)
    attendre_page(pilote, lambda p: p.find_element(By.ID, "chrono-modes").is_displayed(), "no timing panel")
    # Two gates watched: the mode between two gates comes first.
    assert Select(pilote.find_element(By.ID, "chrono-mode")).first_selected_option.get_attribute("value") == "deux_portes"
    assert "coupure de la porte A" in pilote.find_element(By.ID, "chrono-aide").text
    remplir(pilote, "chrono-distance", "60 cm")
    sortie, lu = attendre_calcul(pilote, lambda: remplir(pilote, "chrono-largeur", "4 cm"))
    assert lu["symbole"] == "a", sortie.text
    g, bas, haut = float(lu["valeur"]), float(lu["min"]), float(lu["max"])
    # The interval holds the model's acceleration: an edge dated late on a
    # busy machine moves the value, within its bound, never out of it.
    assert bas <= g_du_modele() <= haut and bas <= g <= haut
    assert abs(g - G) <= (haut - bas) + 0.01
    assert re.match(r"a = -?\d+(,\d+)? m/s² \(entre -?\d+(,\d+)? et -?\d+(,\d+)? m/s²\) — entre eb0 et eb1 : "
                    r"en chute libre, c'est g$",
                    sortie.text), sortie.text
    cellules = [c.text for c in pilote.find_elements(By.CSS_SELECTOR, "#chrono-table tbody tr td")]
    # Δt from eb0's cut to eb1's, and 60 cm over it.
    duree = INSTANTS["eb1"][0] - INSTANTS["eb0"][0]
    assert " ms\nentre " in cellules[2] and " m/s\nentre " in cellules[3]
    valeur, bas, haut = valeur_et_bornes(cellules[2])
    assert bas <= duree * 1000 <= haut and bas <= valeur <= haut, cellules[2]
    valeur, bas, haut = valeur_et_bornes(cellules[3])
    assert bas <= 0.6 / duree <= haut and bas <= valeur <= haut, cellules[3]
    # No columns: the calculation and the fit are set aside, and say why;
    # the spreadsheet export is not offered.
    for formulaire in ("formulaire-calcul", "formulaire-modele", "export-ods"):
        assert not pilote.find_element(By.ID, formulaire).is_displayed()
    assert "pas de colonnes" in pilote.find_element(By.ID, "analyse-sans-colonnes").text
    assert pilote.find_element(By.ID, "export-csv").is_displayed()
    pilote.execute_script("document.getElementById('chronometrage').scrollIntoView()")
    chemin = capture(pilote, "chrono_chute.png", banc)
    assert chemin.stat().st_size > 0
    assert erreurs_js(pilote) == []


def test_la_chute_suivante_garde_la_largeur_et_dit_calcul_en_cours(banc, chute):
    """A second fall: the width and distance typed for the first come back
    (kept with the new run too); until the new g is computed the panel says
    « calcul en cours… », never the previous fall's g as if it were this
    one's; no zero is written with a sign."""
    pilote = banc["pilote"]
    assert pilote.find_element(By.ID, "chrono-largeur").get_attribute("value") == "4 cm"
    pilote.execute_script("""
      window.resultats = [];
      const sortie = document.getElementById('chrono-resultat');
      const noter = () => window.resultats.push([sortie.textContent, sortie.className, sortie.dataset.essai || '', sortie.hidden]);
      new MutationObserver(noter).observe(sortie, {childList: true, subtree: true, characterData: true, attributes: true});""")
    avant_clic = {e["id"] for e in lire_json(banc["adresse"] + "/api/essais")}
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: lire_json(banc["adresse"] + "/api/essais")[0]["id"] not in avant_clic
                  and lire_json(banc["adresse"] + "/api/essais")[0]["etat"] not in (None, "en_cours"), "no second fall recorded")
    nouveau = lire_json(banc["adresse"] + "/api/essais")[0]["id"]
    attendre_page(pilote, lambda p: p.find_element(By.ID, "chrono-resultat").get_attribute("data-essai") == nouveau
                  and p.find_element(By.ID, "chrono-modes").get_attribute("data-calcul") in ("fait", "refus"),
                  "the second fall's result never came")
    assert pilote.find_element(By.ID, "chrono-largeur").get_attribute("value") == "4 cm"
    assert pilote.find_element(By.ID, "chrono-distance").get_attribute("value") == "60 cm"
    attendre_page(pilote, lambda p: ((lire_json(f"{banc['adresse']}/api/essais/{nouveau}").get("exploitation") or {})
                                     .get("chrono") or {}).get("largeur") == "4 cm", "the width was not kept with the new fall")
    vus = [v for v in pilote.execute_script("return window.resultats;") if v[2] == nouveau]
    assert vus, "the panel never showed the new fall"
    # Before the new fall's own result, only « calcul en cours… », greyed.
    premier = next(i for i, v in enumerate(vus) if "en-cours" not in v[1])
    assert premier > 0 and all(v[0] == "calcul en cours…" for v in vus[:premier]), vus[:premier + 1]
    final = pilote.find_element(By.ID, "chrono-resultat").text
    assert final.startswith("a = ") and "calcul en cours" not in final, final
    textes = " ".join(c.text for c in pilote.find_elements(By.CSS_SELECTOR, "#chrono-resultat, #chrono-table td"))
    assert not re.search(r"(?<![\d,])[-−]0(?:,0*)?(?![\d,]*[1-9])", textes), textes
    pilote.execute_script("document.getElementById('chronometrage').scrollIntoView()")
    capture(pilote, "chrono_deuxieme_chute.png", banc)
    assert erreurs_js(pilote) == []


def test_zero_jamais_ecrit_avec_un_signe(banc, chute):
    """« a = -0 m/s² » was once shown: a value rounded to zero from below is 0."""
    r = banc["pilote"].execute_async_script("""
      const fin = arguments[arguments.length - 1];
      import('/page/chrono.js').then((c) => fin([
        c.ecrire({valeur: -0, bornee: false}, 'm/s²').valeur,
        c.ecrire({valeur: -0.00004, min: -0.04, max: 0.03, bornee: true}, 'm/s²').valeur,
        c.ecrire({valeur: -0, min: -1, max: 1, bornee: true}, 'm/s²').valeur,
        c.ecrire({valeur: -1.25, min: -1.3, max: -1.2, bornee: true}, 'm/s²').valeur]));""")
    # Without a bound, three digits after « ≈ »; with one, to its width.
    assert r[:3] == ["≈ 0 m/s²", "0,000 m/s²", "0,0 m/s²"], r
    assert r[3].startswith(("-1,25", "−1,25")), r


def test_une_porte_apres_l_autre_et_les_refus(banc, chute):
    pilote = banc["pilote"]
    # Time in each gate: both gates ticked, the same g from the two speeds.
    sortie, lu = attendre_calcul(pilote, lambda: Select(pilote.find_element(By.ID, "chrono-mode")).select_by_value("porte"))
    if not all(c.is_selected() for c in pilote.find_elements(By.CSS_SELECTOR, "#chrono-portes input")):
        sortie, lu = attendre_calcul(pilote, lambda: [c.click() for c in pilote.find_elements(
            By.CSS_SELECTOR, "#chrono-portes input") if not c.is_selected()])
    # The previous fall's passage at eb1, kept before the trigger, comes
    # first when it was seen: the last row's acceleration is this fall's.
    lignes = pilote.find_elements(By.CSS_SELECTOR, "#chrono-table tbody tr")
    assert len(lignes) in (2, 3)
    acceleration = lignes[-1].find_elements(By.TAG_NAME, "td")[5].text
    valeur, bas, haut = valeur_et_bornes(acceleration)
    assert bas <= g_du_modele() <= haut and bas <= valeur <= haut, acceleration
    # A width without its unit is refused, with what to type.
    sortie, _ = attendre_calcul(pilote, lambda: remplir(pilote, "chrono-largeur", "1"))
    assert "sans unité" in sortie.text and "refus" in sortie.get_attribute("class")
    # The route itself refuses a gate the run did not watch.
    requete = urllib.parse.urlencode({"mode": "pendule", "entrees": "eb5"})
    with pytest.raises(Exception) as refus:
        lire_json(f"{banc['adresse']}/api/essais/{chute}/chrono?{requete}")
    assert getattr(refus.value, "code", None) == 400
    assert "pas surveillée" in json.loads(refus.value.read().decode())["erreur"]
    assert erreurs_js(pilote) == []


def test_periode_du_pendule(banc, chute):
    """The example pendulum (a period of 2 s, cutting eb0 twice a period)
    started now: T from a cut to the second after it."""
    pilote = banc["pilote"]
    pendule = banc["base"] / "pendule.txt"
    pendule.write_text((PYTHON.parent / "modeles" / "pendule.txt").read_text())
    for bouton in pilote.find_elements(By.CSS_SELECTOR, "#entrees tbody tr .retirer")[1:]:
        bouton.click()
    if pilote.find_element(By.ID, "declencheur-actif").is_selected():
        pilote.find_element(By.ID, "declencheur-actif").click()
    remplir(pilote, "nom-essai", "Pendule")
    remplir(pilote, "nombre", "10")
    Select(pilote.find_element(By.ID, "modele")).select_by_value("")
    remplir(pilote, "modele-fichier", str(pendule))
    os.utime(pendule)
    pilote.find_element(By.ID, "demarrer").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "Pendule"
                  and p.find_element(By.ID, "etat-mesure").text == "terminée", "the pendulum was not recorded")
    sortie, lu = attendre_calcul(pilote, lambda: Select(pilote.find_element(By.ID, "chrono-mode")).select_by_value("pendule"))
    assert lu["symbole"] == "T", sortie.text
    assert float(lu["min"]) <= float(lu["valeur"]) <= float(lu["max"])
    # The swing dies away, so the ball cuts the beam a little earlier each
    # time: in the model's first minute, a cut to the second after it is
    # 1.99956 to 1.99974 s. The interval the page gives must meet that.
    if not (float(lu["min"]) <= 1.9998 and float(lu["max"]) >= 1.9995):
        # The ball cuts the vertical beam for about 30 ms: a stall of the
        # machine as long as that hides a whole cut, which the watch's
        # largest gap between two passes shows.
        ident = lire_json(banc["adresse"] + "/api/essais")[0]["id"]
        ecart = (lire_json(f"{banc['adresse']}/api/essais/{ident}")["resume"] or {}).get("ecart_maximal") or 0
        if ecart >= 0.02:
            pytest.skip(f"the machine stalled {ecart * 1000:.0f} ms between two passes of the watch: "
                        f"a cut may be missed (T read {lu['valeur']} s)")
    assert float(lu["min"]) <= 1.9998 and float(lu["max"]) >= 1.9995, lu
    assert re.match(r"T = \d,\d+ s \(entre \d,\d+ et \d,\d+ s\) — moyenne sur 2 périodes entières$", sortie.text), sortie.text
    assert len(pilote.find_elements(By.CSS_SELECTOR, "#chrono-table tbody tr")) == 3
    assert "une coupure sur deux" in pilote.find_element(By.ID, "chrono-aide").text
    assert erreurs_js(pilote) == []


def test_le_choix_revient_avec_l_essai(banc, chute):
    """The mode, gates and width are the run's part "chrono": a run opened
    with it saved (as the server gives it back) shows them and their result."""
    pilote = banc["pilote"]
    essai = lire_json(f"{banc['adresse']}/api/essais/{chute}")
    essai["exploitation"] = {"chrono": {"mode": "porte", "entrees": ["eb1"], "largeur": "10 mm", "distance": None,
                                        "coupe": 1}}
    pilote.execute_script("document.getElementById('chrono-modes').dataset.calcul = ''")
    pilote.execute_async_script("""
        const [essai, fini] = arguments;
        import('/page/exploitation.js').then((m) => { m.annoncerEssai(essai); fini(); });""", essai)
    sortie, lu = resultat(pilote)
    assert Select(pilote.find_element(By.ID, "chrono-mode")).first_selected_option.get_attribute("value") == "porte"
    assert pilote.find_element(By.ID, "chrono-largeur").get_attribute("value") == "10 mm"
    cases = pilote.find_elements(By.CSS_SELECTOR, "#chrono-portes input")
    assert [(c.get_attribute("value"), c.is_selected()) for c in cases] == [("eb0", False), ("eb1", True)]
    lignes = pilote.find_elements(By.CSS_SELECTOR, "#chrono-table tbody tr")
    assert {l.find_elements(By.TAG_NAME, "td")[1].text for l in lignes} == {"eb1"}
    assert erreurs_js(pilote) == []


def _enregistreur(modele):
    """The pid of the recorder that follows this model (its environment
    names it: other runs on the machine follow other models), or None."""
    cle = f"CARTE_SIMULEE=modele:{modele}".encode()
    for entree in os.listdir("/proc"):
        if not entree.isdigit():
            continue
        try:
            with open(f"/proc/{entree}/environ", "rb") as f:
                variables = f.read().split(b"\0")
            with open(f"/proc/{entree}/cmdline", "rb") as f:
                programme = f.read().split(b"\0")[0]
        except OSError:
            continue
        if cle in variables and programme.endswith(b"travonel_acquisition"):
            return int(entree)
    return None


def _etat_processus(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def test_une_porte_manquee_pendant_un_arret_est_dite(banc):
    """A fall whose second gate is cut while the recorder is stopped
    (SIGSTOP, as a busy machine holds it): the run ends by itself, and the
    page says where the recorder looked away, that a shorter cut may have
    escaped, never that the gate was not cut."""
    pilote = banc["pilote"]
    modele = banc["base"] / "porte_manquee.txt"
    # eb0 cut through the stop, so that its end is seen however soon the
    # recorder is stopped; eb1 cut for 2 ms during the stop.
    modele.write_text("# La porte eb1 est coupée 2 ms, deux secondes après eb0.\n"
                      "eb0 = (t > 3) * (t < 5.3)\neb1 = (t > 5) * (t < 5.002)\n")
    os.utime(modele, (0, 0))
    ouvrir_page(pilote, banc)
    if not pilote.find_element(By.ID, "chrono").is_selected():
        pilote.find_element(By.ID, "chrono").click()
    for bouton in pilote.find_elements(By.CSS_SELECTOR, "#entrees tbody tr .retirer")[1:]:
        bouton.click()
    pilote.find_element(By.ID, "ajouter-entree").click()
    lignes = pilote.find_elements(By.CSS_SELECTOR, "#entrees .entree")
    Select(lignes[0]).select_by_value("eb0")
    Select(lignes[1]).select_by_value("eb1")
    remplir(pilote, "nom-essai", "Porte manquée")
    pilote.find_element(By.CSS_SELECTOR, 'input[name="arret"][value="nombre"]').click()
    remplir(pilote, "nombre", "4")
    if not pilote.find_element(By.ID, "declencheur-actif").is_selected():
        pilote.find_element(By.ID, "declencheur-actif").click()
    Select(pilote.find_element(By.ID, "declencheur-entree")).select_by_value("eb0")
    remplir(pilote, "avant", "0")
    # A recorder started too late for eb0's cut ends, instead of waiting.
    remplir(pilote, "attente", "30")
    Select(pilote.find_element(By.ID, "modele")).select_by_value("")
    remplir(pilote, "modele-fichier", str(modele))
    avant_clic = {e["id"] for e in lire_json(banc["adresse"] + "/api/essais")}
    pilote.find_element(By.ID, "demarrer").click()
    # The server starts the model's experiment with the run: its time zero
    # is the file's modification time, set then.
    attendre_page(pilote, lambda p: modele.stat().st_mtime > 0, "the model was not started")
    zero = modele.stat().st_mtime
    # The trigger's edge in the run's file (the recorder's lines, appended
    # as they come), then the recorder stopped before eb1's cut.
    ident = None

    def declenche():
        chemin = banc["base"] / "essais" / f"{ident}.jsonl"
        return chemin.exists() and '"entree":"eb0","etat":1}' in chemin.read_text()

    while ident is None or not declenche():
        if time.time() - zero > 4.9:
            pytest.skip("the trigger's edge was not recorded in time to stop the recorder before eb1's cut")
        nouveaux = [e["id"] for e in lire_json(banc["adresse"] + "/api/essais") if e["id"] not in avant_clic]
        ident = nouveaux[0] if nouveaux else None
        time.sleep(0.05)
    pid = _enregistreur(modele)
    assert pid is not None
    os.kill(pid, signal.SIGSTOP)
    try:
        while _etat_processus(pid) not in ("T", "t"):
            time.sleep(0.01)
        arret = time.time() - zero
        # Resumed once eb1's cut is over.
        time.sleep(max(0.0, zero + 5.05 - time.time()))
    finally:
        os.kill(pid, signal.SIGCONT)
    if arret >= 5.0:
        pytest.skip(f"the recorder was stopped only at {arret:.3f} s of the model, after eb1's cut began")
    # It ends by itself, 10 s after its last edge.
    attendre_page(pilote, lambda p: p.find_element(By.ID, "analyse-nom").text == "Porte manquée"
                  and p.find_element(By.ID, "etat-mesure").text == "terminée", "the run did not end by itself")
    essai = lire_json(f"{banc['adresse']}/api/essais/{ident}")
    resume = essai["resume"]
    assert resume["fin"] == "inachevee" and resume["fronts"] == 2, resume
    assert [(f[1], f[2]) for f in essai["fronts"]] == [("eb0", 1), ("eb0", 0)]
    # The summary and its red warning say where the recorder looked away.
    assert pilote.find_element(By.ID, "bilan-texte").text.startswith("Mesure inachevée (aucun front en 10,000 s "
                                                                      "après le dernier : arrêt après 2 fronts sur 4)")
    alerte = pilote.find_element(By.ID, "avertissement")
    assert alerte.is_displayed()
    assert re.search(r"l'enregistreur n'a pas regardé pendant \d+(,\d+)? m?s à \d+,\d\d s : une coupure plus courte "
                     r"a pu échapper", alerte.text), alerte.text
    assert "jamais" not in alerte.text
    conseil = pilote.find_element(By.ID, "bilan-conseil")
    if resume["priorite"]["politique"] == "ordinaire":
        assert conseil.is_displayed() and "une coupure plus courte lui échappe" in conseil.text
        assert "priorité temps réel" in conseil.text and "cap_sys_nice" in conseil.text
    else:
        # The recorder had the real-time priority (run by root): no note;
        # the same summary at the ordinary priority has it.
        assert not conseil.is_displayed()
        texte = pilote.execute_async_script("""
            const [r, fini] = arguments;
            import('/page/bilan.js').then((m) => fini(m.conseilPriorite(r)));""",
                                            {**resume, "priorite": {"politique": "ordinaire", "niveau": 0}})
        assert "une coupure plus courte lui échappe" in texte and "cap_sys_nice" in texte
    # The exploitation: eb1 not seen cut, and why; never « jamais coupée ».
    attendre_page(pilote, lambda p: p.find_element(By.ID, "chrono-modes").is_displayed(), "no timing panel")
    # The mode may already be the one the page kept from the fall before, and
    # its calculation done before this test looked: the change is sent
    # whatever the mode was, so that there is always one result to wait for.
    sortie, _ = attendre_calcul(pilote, lambda: pilote.execute_script(
        "const s = document.getElementById('chrono-mode'); s.value = 'deux_portes';"
        "s.dispatchEvent(new Event('change'));"))
    remarques = pilote.find_element(By.ID, "chrono-remarques").text
    assert "la porte eb1 n'a pas été vue coupée" in remarques, remarques
    assert re.search(r"l'enregistreur n'a pas regardé pendant \d+(,\d+)? m?s à \d+,\d\d s : une coupure plus courte "
                     r"a pu échapper", remarques), remarques
    assert "jamais été coupée" not in remarques and "jamais été coupée" not in pilote.find_element(By.TAG_NAME, "body").text
    pilote.execute_script("document.getElementById('bilan').scrollIntoView()")
    capture(pilote, "chrono_porte_manquee.png", banc)
    assert erreurs_js(pilote) == []
