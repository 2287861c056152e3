"""The run's data table on the lab page, in headless Chromium against the
real server: columns with units and prefixes, a long run scrolled with only
the rows in sight in the page, rows selected here circled on the chart and
points boxed on the chart selected here, holes and late rows marked, and
the selection copied for a spreadsheet in the reader's locale.

The runs are written straight into the server's folder, as the recorder
and the server store them: a long charge (100,000 rows at 1 kHz) and a
short run recorded on a busy machine.
"""

import json
import sys

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from aides import DEPOT, attendre_page, lancer_navigateur
from test_labo_navigateur import ENTREES, capture, erreurs_js, ouvrir_essai, remplir, serveur_labo

sys.path.insert(0, str(DEPOT / "bench"))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402

LONG = "20261213-120000-000001"
TROUBLE = "20261213-130000-000002"
N = 100_000


def ecrire_essai_trouble(dossier):
    """101 slots of 10 ms: six skipped after 0.30 s (the row at 0.37 s came
    1.2 ms late on its slot), and the row at 0.50 s 2 ms late, no slot
    skipped. u in mV-sized volts, read to the mV."""
    ecrire_essai = ecrire_grand_essai(dossier, 95, nom="Essai troublé", periode=0.01, ident=TROUBLE)
    chemin = dossier / f"{ecrire_essai}.jsonl"
    lignes = chemin.read_text(encoding="utf-8").splitlines()
    entete, bilan = json.loads(lignes[0]), json.loads(lignes[-1])
    rangs = []
    for k in range(101):
        if 31 <= k <= 36:
            continue
        t = k * 0.01 + {37: 0.0012, 50: 0.002}.get(k, 0.000003)
        rangs.append(json.dumps({"temps": round(t, 6), "valeurs": [round(0.002 * k, 3), -0.005]}))
    bilan["bilan"].update(en_retard=2, sautees=6, retard_maximal=0.0612, duree=1.0)
    chemin.write_text("\n".join([json.dumps(entete), *rangs, json.dumps(bilan)]) + "\n", encoding="utf-8")
    fiche = json.loads((dossier / f"{TROUBLE}.json").read_text(encoding="utf-8"))
    fiche["resume"] = bilan["bilan"]
    (dossier / f"{TROUBLE}.json").write_text(json.dumps(fiche), encoding="utf-8")
    return [json.loads(r) for r in rangs]


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("tableau")
    essais = base / "essais"
    ecrire_grand_essai(essais, N, ident=LONG)
    rangs = ecrire_essai_trouble(essais)
    with open(base / "serveur.log", "w") as journal, serveur_labo(essais, dossier, "--simulee", journal=journal) as adresse:
        yield {"adresse": adresse, "essais": essais, "base": base, "trouble": rangs}


def parler(pilote, langue):
    """The browser's language from the next page on (navigator.language)."""
    return pilote.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": "Object.defineProperty("
                                  f"navigator, 'language', {{get: () => '{langue}', configurable: true}});"})


@pytest.fixture(scope="module")
def navigateur(serveur):
    pilote = lancer_navigateur(serveur["base"])
    pilote.set_window_size(1280, 800)
    # A French class's browser (the language test below says another).
    parler(pilote, "fr-FR")
    # The copied text is read back from the clipboard, as a spreadsheet would.
    pilote.execute_cdp_cmd("Browser.grantPermissions", {
        "origin": serveur["adresse"], "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
    yield pilote
    pilote.quit()


def entetes(pilote):
    # Read in one go: the header is made anew when a column comes.
    return pilote.execute_script("""return [...document.querySelectorAll('#tableau-entete > div')].map((c) =>
        c.innerText.replace(/\\s+/g, ' ').trim());""")


def lignes(pilote):
    """The rows in the page, in order: [(index, [texts])]."""
    return pilote.execute_script("""
        return [...document.querySelectorAll('#tableau-lignes .ligne')].map((l) =>
          [Number(l.dataset.ligne), [...l.children].map((c) => c.textContent), l.className]);""")


def ligne_visible(pilote, i):
    """The element of row i, if it is in the page."""
    trouvees = pilote.find_elements(By.CSS_SELECTOR, f'#tableau-lignes .ligne[data-ligne="{i}"]')
    return trouvees[0] if trouvees else None


def lire_presse_papiers(pilote):
    return pilote.execute_async_script("""
        const fini = arguments[arguments.length - 1];
        navigator.clipboard.readText().then(fini, (e) => fini('ERREUR ' + e));""")


def montrer_tableau(pilote):
    pilote.execute_script("document.getElementById('tableau-donnees').scrollIntoView()")


@pytest.fixture(scope="module")
def long(serveur, navigateur):
    """The long run open, with a calculated current i = u_R / 10 kΩ."""
    pilote = navigateur
    ouvrir_essai(pilote, serveur, LONG)
    attendre_page(pilote, lambda p: p.find_element(By.ID, "tableau-donnees").get_attribute("data-lignes") == str(N),
                  "the table did not take the run")
    remplir(pilote, "calcul-nom", "i")
    remplir(pilote, "calcul-unite", "A")
    remplir(pilote, "calcul-formule", "u_R / 10000")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-calcul button[type=submit]").click()
    attendre_page(pilote, lambda p: len(entetes(p)) == 5, "the calculated column did not come into the table")


def test_colonnes_unites_et_prefixes(long, navigateur, serveur):
    pilote = navigateur
    # Time first, the measured columns, then the calculated one, marked as
    # such, in µA: one prefix for the column.
    assert entetes(pilote) == ["n°", "temps (s)", "u_C (V)", "u_R (V)", "i (µA) calculée"]
    calculee = pilote.find_element(By.CSS_SELECTOR, '#tableau-entete [data-nom="i"]')
    assert "calculee" in calculee.get_attribute("class") and "u_R / 10000" in calculee.get_attribute("title")
    # Times on whole ms to the ms (the digits they carry); volts read on an
    # analog input to its 1 mV step, the current (volts over 10 kΩ) to that
    # step carried through the formula, 0.1 µA; a decimal comma.
    premiere = [json.loads(l) for l in (serveur["essais"] / f"{LONG}.jsonl").read_text().splitlines()[1:4]]
    attendues = [[str(k + 1), f"{r['temps']:.3f}".replace(".", ","), f"{r['valeurs'][0]:.3f}".replace(".", ","),
                  f"{r['valeurs'][1]:.3f}".replace(".", ","), f"{r['valeurs'][1] * 100:.1f}".replace(".", ",")]
                 for k, r in enumerate(premiere)]
    assert [l[1] for l in lignes(pilote)[:3]] == attendues
    montrer_tableau(pilote)
    assert "100 000 lignes" in pilote.find_element(By.ID, "tableau-resume").text.replace("\u202f", " ")
    chemin = capture(pilote, "tableau.png", serveur)
    assert chemin.stat().st_size > 0
    assert erreurs_js(pilote) == []


def test_defiler_jusqu_au_bout_garde_peu_de_lignes(long, navigateur, serveur):
    pilote = navigateur
    defilement = pilote.find_element(By.ID, "tableau-defilement")
    hauteur = pilote.execute_script("return arguments[0].scrollHeight", defilement)
    for fraction, attendue in ((0.5, N // 2), (1.0, N - 1), (1.0, N - 1)):
        pilote.execute_script("const d = arguments[0]; d.scrollTop = (d.scrollHeight - d.clientHeight) * arguments[1];",
                              defilement, fraction)
        attendre_page(pilote, lambda p: ligne_visible(p, attendue) is not None, "the table did not follow the scroll")
        vues = lignes(pilote)
        # Only the rows in sight and a margin, in order, each with its own number.
        assert 10 <= len(vues) <= 60, len(vues)
        assert [i for i, _, _ in vues] == list(range(vues[0][0], vues[0][0] + len(vues)))
        assert all(textes[0] == str(i + 1) for i, textes, _ in vues)
        # The rows kept beyond the view never lengthen the scroll.
        assert pilote.execute_script("return arguments[0].scrollHeight", defilement) == hauteur
    # At the end: the last row, its time 99.999 s, drawn inside the view.
    derniere = ligne_visible(pilote, N - 1)
    assert derniere is not None and derniere.text.split()[:2] == [str(N), "99,999"]
    boite = defilement.rect
    assert boite["y"] < derniere.rect["y"] and derniere.rect["y"] + derniere.rect["height"] <= boite["y"] + boite["height"] + 1
    montrer_tableau(pilote)
    capture(pilote, "tableau-fin.png", serveur)
    assert erreurs_js(pilote) == []


def cliquer_ligne(pilote, i, *touches):
    element = ligne_visible(pilote, i)
    assert element is not None, f"row {i} not in sight"
    actions = ActionChains(pilote)
    for t in touches:
        actions.key_down(t)
    actions.click(element)
    for t in touches:
        actions.key_up(t)
    actions.perform()


def test_choisir_des_lignes_les_entoure_sur_le_graphique_et_les_copie(long, navigateur, serveur):
    pilote = navigateur
    pilote.execute_script("document.getElementById('tableau-defilement').scrollTop = 0")
    attendre_page(pilote, lambda p: ligne_visible(p, 0) is not None, "the table did not go back to its top")
    graphique = pilote.find_element(By.ID, "graphique")
    # A click, then shift-click: rows 5 to 12 (indices 4 to 11).
    cliquer_ligne(pilote, 4)
    attendre_page(pilote, lambda p: graphique.get_attribute("data-choisis") == "4-4", "one row not circled")
    cliquer_ligne(pilote, 11, Keys.SHIFT)
    attendre_page(pilote, lambda p: graphique.get_attribute("data-choisis") == "4-11", "the range not circled")
    assert [i for i, _, classe in lignes(pilote) if "choisie" in classe] == list(range(4, 12))
    # A drag from row 2 to row 7 replaces it.
    ActionChains(pilote).click_and_hold(ligne_visible(pilote, 1)).move_to_element(ligne_visible(pilote, 6)) \
        .release().perform()
    attendre_page(pilote, lambda p: graphique.get_attribute("data-choisis") == "1-6", "the dragged rows not circled")
    montrer_tableau(pilote)
    capture(pilote, "selection.png", serveur)
    # Ctrl+C in the table: the header line, then the six rows, tab-separated,
    # French numbers (decimal comma), the prefixed unit in the header.
    ligne_visible(pilote, 3).click()
    cliquer_ligne(pilote, 1)
    cliquer_ligne(pilote, 6, Keys.SHIFT)
    ActionChains(pilote).key_down(Keys.CONTROL).send_keys("c").key_up(Keys.CONTROL).perform()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "tableau-donnees").get_attribute("data-copie") == "6",
                  "Ctrl+C did not copy the rows")
    texte = lire_presse_papiers(pilote)
    rangs = texte.split("\r\n")
    assert rangs[0] == "temps (s)\tu_C (V)\tu_R (V)\ti (µA)" and rangs[-1] == ""
    vues = {i: textes[1:] for i, textes, _ in lignes(pilote)}
    assert [r.split("\t") for r in rangs[1:-1]] == [vues[i] for i in range(1, 7)]
    assert all("," in case for r in rangs[1:-1] for case in r.split("\t"))
    assert erreurs_js(pilote) == []


def test_encadrer_des_points_sur_le_graphique_choisit_leurs_lignes(long, navigateur, serveur):
    pilote = navigateur
    pilote.execute_script("document.getElementById('graphique').scrollIntoView()")
    zone = pilote.find_element(By.CSS_SELECTOR, "#graphique .u-over")
    largeur, hauteur = zone.size["width"], zone.size["height"]
    # Shift-drag over the middle fifth of the time axis, top to bottom.
    depart, fin = (-largeur // 10, -hauteur // 2 + 2), (largeur // 10, hauteur // 2 - 2)
    ActionChains(pilote).move_to_element_with_offset(zone, *depart).key_down(Keys.SHIFT).click_and_hold() \
        .move_to_element_with_offset(zone, *fin).release().key_up(Keys.SHIFT).perform()
    section = pilote.find_element(By.ID, "tableau-donnees")
    attendre_page(pilote, lambda p: int(section.get_attribute("data-choisies") or 0) > 1000, "the boxed points not selected")
    # Rows by index, as many as the time span boxed holds, a single range
    # (every curve is plotted against time); the chart was not zoomed.
    choisis = pilote.find_element(By.ID, "graphique").get_attribute("data-choisis")
    a, b = map(int, choisis.split("-"))
    assert b - a + 1 == int(section.get_attribute("data-choisies"))
    assert 0.15 * N < b - a < 0.25 * N and 0.35 * N < a < 0.45 * N, choisis
    # The table shows the first row selected.
    assert ligne_visible(pilote, a) is not None and "choisie" in ligne_visible(pilote, a).get_attribute("class")
    capture(pilote, "encadre.png", serveur)
    # In XY mode (u_R and i against u_C) the same rows are circled, by index.
    Select(pilote.find_element(By.ID, "axe-x")).select_by_value("u_C")
    graphique = pilote.find_element(By.ID, "graphique")
    attendre_page(pilote, lambda p: graphique.get_attribute("data-mode") == "xy"
                  and graphique.get_attribute("data-choisis") == choisis, "the selection not circled in XY mode")
    capture(pilote, "encadre-xy.png", serveur)
    Select(pilote.find_element(By.ID, "axe-x")).select_by_value("temps")
    attendre_page(pilote, lambda p: graphique.get_attribute("data-mode") == "temps", "not back against time")
    # Unzoomed, the points in view are every row; then none.
    pilote.find_element(By.ID, "tableau-zone").click()
    attendre_page(pilote, lambda p: section.get_attribute("data-choisies") == str(N), "the view's points not all chosen")
    assert graphique.get_attribute("data-choisis") == f"0-{N - 1}"
    pilote.find_element(By.ID, "tableau-aucune").click()
    attendre_page(pilote, lambda p: section.get_attribute("data-choisies") == "0" and not graphique.get_attribute("data-choisis"),
                  "the selection not cleared")
    assert erreurs_js(pilote) == []


def test_trous_et_retards_marques(serveur, navigateur):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, TROUBLE)
    section = pilote.find_element(By.ID, "tableau-donnees")
    attendre_page(pilote, lambda p: section.get_attribute("data-lignes") == "95", "the troubled run not in the table")
    assert (section.get_attribute("data-trous"), section.get_attribute("data-retards")) == ("1", "2")
    # Rows 26 on at the top of the view (22 px a row).
    pilote.execute_script("document.getElementById('tableau-defilement').scrollTop = 25 * 22")
    attendre_page(pilote, lambda p: ligne_visible(p, 44) is not None, "the table did not scroll")
    vues = lignes(pilote)
    marques = {i: classe.replace("ligne", "").split() for i, _, classe in vues if classe != "ligne"}
    # Rows 31 (0.30 s) and 32 (0.37 s, late too) around the hole; 0.50 s late.
    temps = [r["temps"] for r in serveur["trouble"]]
    i_trou, i_retard = temps.index(0.3712), temps.index(0.502)
    assert marques == {i_trou - 1: ["trou"], i_trou: ["trou", "retard"], i_retard: ["retard"]}
    assert "1 trou" in section.find_element(By.ID, "tableau-resume").text
    pilote.execute_script("arguments[0].scrollIntoView()", section)
    capture(pilote, "trous.png", serveur)
    assert erreurs_js(pilote) == []


@pytest.mark.parametrize("langue, attendu", [("fr-FR", ["0,100003", "20", "-5"]),
                                             ("en-GB", ["0.100003", "20", "-5"])])
def test_la_copie_suit_la_langue_du_navigateur(serveur, navigateur, langue, attendu):
    pilote = navigateur
    script = parler(pilote, langue)
    try:
        ouvrir_essai(pilote, serveur, TROUBLE)
        attendre_page(pilote, lambda p: ligne_visible(p, 10) is not None, "the troubled run not in the table")
        cliquer_ligne(pilote, 10)
        pilote.find_element(By.ID, "tableau-copier").click()
        attendre_page(pilote, lambda p: p.find_element(By.ID, "tableau-donnees").get_attribute("data-copie") == "1",
                      "the button did not copy")
        rangs = lire_presse_papiers(pilote).split("\r\n")
        # Volts this small are in mV, in the header as in the table.
        assert rangs[0] == "temps (s)\tu_C (mV)\tu_R (mV)"
        assert rangs[1].split("\t") == attendu
    finally:
        pilote.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})


def calculer_colonne(pilote, nom, unite, formule):
    avant = len(entetes(pilote))
    remplir(pilote, "calcul-nom", nom)
    remplir(pilote, "calcul-unite", unite)
    remplir(pilote, "calcul-formule", formule)
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-calcul button[type=submit]").click()
    # The column and its uncertainty come together.
    attendre_page(pilote, lambda p: len(entetes(p)) == avant + 2, f"{nom} and u({nom}) did not come into the table")


def test_derivee_et_integrale_suivies_de_leur_incertitude(serveur, navigateur):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, TROUBLE)
    section = pilote.find_element(By.ID, "tableau-donnees")
    attendre_page(pilote, lambda p: section.get_attribute("data-lignes") == "95", "the troubled run not in the table")
    calculer_colonne(pilote, "d", "V/s", "derivee(u_C)")
    calculer_colonne(pilote, "q", "V.s", "integrale(u_C)")

    def verifier():
        titres = entetes(pilote)
        assert titres[4:] == ["d (V/s) calculée", "u(d) (V/s) incertitude",
                              "q (V.s) calculée, 1 trou enjambé", "u(q) (V.s) incertitude"], titres
        q = pilote.find_element(By.CSS_SELECTOR, '#tableau-entete [data-nom="q"]')
        assert "enjambe 1 trou" in q.get_attribute("title")
        rangs = {i: textes for i, textes, _ in lignes(pilote)}
        # u_C climbs 2 mV a slot: 0.2 V/s, known to the fit's scatter (none);
        # its integral has no uncertainty before the hole.
        assert nombre(rangs[10][4]) == pytest.approx(0.2, abs=1e-4) and nombre(rangs[10][5]) == 0
        assert nombre(rangs[10][7]) == 0

    def nombre(texte):
        return float(texte.replace(",", "."))

    verifier()
    montrer_tableau(pilote)
    pilote.execute_script("const d = document.getElementById('tableau-defilement'); d.scrollLeft = d.scrollWidth")
    capture(pilote, "derivee.png", serveur)
    # Opened again: the same, read from the run's binary copy.
    ouvrir_essai(pilote, serveur, TROUBLE)
    attendre_page(pilote, lambda p: len(entetes(p)) == 8, "the calculated columns did not come back")
    verifier()
    pilote.execute_script("document.getElementById('tableau-defilement').scrollTop = 25 * 22")
    attendre_page(pilote, lambda p: ligne_visible(p, 44) is not None, "the table did not scroll")
    rangs = {i: textes for i, textes, _ in lignes(pilote)}
    temps = [r["temps"] for r in serveur["trouble"]]
    i_trou, i_retard = temps.index(0.3712), temps.index(0.502)
    # The integral's uncertainty from the hole on: the hole's share.
    assert nombre(rangs[i_trou - 1][7]) == 0 and nombre(rangs[i_trou][7]) > 0
    # The row that came 2 ms late on its slot widens its neighbours' fits.
    assert nombre(rangs[i_retard][5]) > 0
    assert erreurs_js(pilote) == []


def test_une_mesure_qui_commence_cache_le_tableau_de_l_essai_d_avant(serveur, navigateur):
    pilote = navigateur
    ouvrir_essai(pilote, serveur, TROUBLE)
    section = pilote.find_element(By.ID, "tableau-donnees")
    attendre_page(pilote, lambda p: section.get_attribute("data-lignes") == "95", "the troubled run not in the table")
    pilote.execute_script("""
        window.tableauVu = [];
        const s = document.getElementById('tableau-donnees'), e = document.getElementById('etat-mesure');
        new MutationObserver(() => window.tableauVu.push([e.textContent, s.hidden, s.dataset.lignes]))
          .observe(document.getElementById('graphique'), {attributes: true, attributeFilter: ['data-points']});""")
    remplir(pilote, "duree", "1")
    for champ in ("actions", "fin"):
        pilote.find_element(By.ID, champ).clear()
    pilote.find_element(By.ID, "demarrer").click()
    try:
        attendre_page(pilote, lambda p: p.find_element(By.ID, "etat-mesure").text == "terminée"
                      and section.get_attribute("data-lignes") not in (None, "95") and section.is_displayed(),
                      "the new run did not come into the table")
    except AssertionError as e:
        # What the page shows and what the server said: the cause, when it happens.
        vu = (pilote.find_element(By.ID, "etat-mesure").text, section.is_displayed(), section.get_attribute("data-lignes"),
              pilote.find_element(By.ID, "analyse-nom").text)
        journal = (serveur["base"] / "serveur.log").read_text(errors="replace")[-2000:]
        raise AssertionError(f"{e}; state, table shown, rows, run open: {vu}; server: {journal!r}") from None
    # While it was recorded, no table of the run before.
    pendant = [v for v in pilote.execute_script("return window.tableauVu") if v[0] == "en cours"]
    assert pendant and all(cache for _, cache, _ in pendant), pendant
    assert erreurs_js(pilote) == []
