"""The exploitation chart in a real browser (headless Chromium): one axis
per unit with its prefix, titles clear of their ticks, curves told apart by
dashes, the view kept through a fit and a reopening, the projector's full
screen, and touch on a phone.

The run is written straight into the server's folder (the charge of a
capacitor, u_C and u_R in volts, 1 kHz for 3 s); two quantities are
calculated from it through the server: a current in amperes of a few
microamperes and a power in watts, so that three units share the chart.
"""

import json
import re
import sys
import time
import urllib.error
import urllib.request

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from aides import DEPOT, attendre_page, fixture_navigateur
from test_labo_navigateur import ENTREES, OUVREUR, capture, erreurs_js, lire_json, ouvrir_essai, serveur_labo

sys.path.insert(0, str(DEPOT / "bench"))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402

LIGNES = 3000


def envoyer(serveur, methode, chemin, corps):
    """A request as the page sends it, with the page's token."""
    demande = urllib.request.Request(serveur["adresse"] + chemin, method=methode, data=json.dumps(corps).encode(),
                                     headers={"Content-Type": "application/json", "X-Travonel-Jeton": serveur["jeton"]})
    with OUVREUR.open(demande, timeout=30) as r:
        return json.loads(r.read().decode("utf-8"))


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("graphique")
    essais = base / "essais"
    ident = ecrire_grand_essai(essais, LIGNES)
    with open(base / "serveur.log", "w") as journal, serveur_labo(essais, dossier, "--simulee", journal=journal) as adresse:
        page = OUVREUR.open(ENTREES[adresse], timeout=30).read().decode()
        jeton = re.search(r'name="travonel-jeton" content="([^"]*)"', page).group(1)
        infos = {"adresse": adresse, "base": base, "essais": essais, "id": ident, "jeton": jeton}
        envoyer(infos, "POST", f"/api/essais/{ident}/calculer", {"nom": "i", "unite": "A", "formule": "u_R / 1000000"})
        envoyer(infos, "POST", f"/api/essais/{ident}/calculer", {"nom": "p", "unite": "W", "formule": "u_R * u_R / 1000"})
        yield infos


navigateur = fixture_navigateur((1280, 800))


def axes(pilote):
    """The chart's axes as drawn: side, title, tick labels, and the extent
    (CSS pixels, across the axis) of the title and of the tick labels."""
    return pilote.execute_script("return window.travonelAxes ? window.travonelAxes() : null;")


def ouvrir(pilote, serveur):
    ouvrir_essai(pilote, serveur, serveur["id"])
    attendre_page(pilote, lambda p: axes(p), "the chart does not tell its axes")
    # The view is saved a moment after the chart is drawn; a refusal's
    # message would then push the chart down under a gesture in progress.
    time.sleep(0.6)


def test_trois_unites_trois_axes_aux_titres_degages(serveur, navigateur):
    """Volts, amperes and watts each get an axis, on alternate sides; the
    current reads in µA; no title runs over its tick labels; each curve
    has its own dashes, in the legend too."""
    pilote = navigateur
    ouvrir(pilote, serveur)
    tous = axes(pilote)
    y = [a for a in tous if a["cle"] != "x"]
    assert [a["cote"] for a in y] == ["gauche", "droite", "gauche"], y
    titres = [a["titre"] for a in y]
    assert titres[0] == "u_C, u_R (V)" and titres[1] == "i (µA)" and re.fullmatch(r"p \((m|µ)?W\)", titres[2]), titres
    # u_R goes up to 5 V: i up to 5 µA, ticks like 1 2 3 4 5, not 0,000005.
    graduations = [float(v.replace(",", ".").replace("\u202f", "").replace("\u2212", "-")) for v in y[1]["graduations"]]
    assert max(abs(v) for v in graduations) >= 1 and all(abs(v) < 1000 for v in graduations), y[1]
    for a in tous:
        # Title and tick labels side by side, never one over the other.
        (t0, t1), (g0, g1) = a["titre_etendue"], a["graduations_etendue"]
        assert t1 <= g0 + 0.5 or g1 <= t0 + 0.5, a
    tirets = [e.get_attribute("data-tirets") for e in pilote.find_elements(By.CSS_SELECTOR, "#graphique .u-legend .u-marker")
              if e.get_attribute("data-tirets") is not None]
    assert len(tirets) == 4 and len(set(tirets)) == 4, tirets
    capture(pilote, "trois_axes.png", serveur)
    assert erreurs_js(pilote) == []


def test_une_superposition_nomme_les_essais_dans_la_legende(serveur, navigateur):
    """Overlaid runs: the legend says which run each curve is, the axes keep
    short titles clear of their ticks."""
    pilote = navigateur
    ouvrir(pilote, serveur)
    case = pilote.find_element(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{serveur["id"]}"] .superposer')
    if not case.is_selected():
        case.click()
    pilote.find_element(By.ID, "superposer").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-mode") == "superposition",
                  "the overlay was not drawn")
    legendes = [e.text for e in pilote.find_elements(By.CSS_SELECTOR, "#graphique .u-legend .u-label")]
    assert "Charge longue — u_C (V)" in legendes and "Charge longue — i (A)" in legendes, legendes
    tous = axes(pilote)
    assert [a["titre"] for a in tous if a["cle"] != "x"][:2] == ["u_C, u_R (V)", "i (µA)"], tous
    for a in tous:
        (t0, t1), (g0, g1) = a["titre_etendue"], a["graduations_etendue"]
        assert t1 <= g0 + 0.5 or g1 <= t0 + 0.5, a
    case.click()
    assert erreurs_js(pilote) == []


def echelle_x(pilote):
    return pilote.execute_script("const g = window.travonelGraphique(); return [g.u.scales.x.min, g.u.scales.x.max];")


def glisser(pilote, de, a):
    """A mouse drag across the plot, from and to fractions of its size."""
    survol = pilote.find_element(By.CSS_SELECTOR, "#graphique .u-over")
    l, h = survol.size["width"], survol.size["height"]
    decalage = lambda f: (int(l * (f[0] - 0.5)), int(h * (f[1] - 0.5)))  # noqa: E731
    (ActionChains(pilote).move_to_element_with_offset(survol, *decalage(de)).click_and_hold()
     .move_to_element_with_offset(survol, *decalage(a)).release().perform())


def legende(pilote):
    # Read at once in the page: the chart may be drawn anew meanwhile.
    return pilote.execute_script(
        "return [...document.querySelectorAll('#graphique .u-legend .u-label')].map((e) => e.textContent);")


def test_le_zoom_tient_apres_un_ajustement_de_la_zone(serveur, navigateur):
    """A fit over the zoomed part draws the model and leaves the zoom as it was."""
    pilote = navigateur
    ouvrir(pilote, serveur)
    glisser(pilote, (0.1, 0.02), (0.5, 0.98))
    attendre_page(pilote, lambda p: echelle_x(p)[1] < 2, "the drag did not zoom")
    avant = echelle_x(pilote)
    pilote.find_element(By.ID, "modele-zone").click()
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("u_C")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-modele button[type=submit]").click()
    attendre_page(pilote, lambda p: any("modèle" in t for t in legende(p)), "the model was not drawn")
    assert echelle_x(pilote) == pytest.approx(avant, rel=1e-9)
    assert float(pilote.find_element(By.ID, "resultat-modele").get_attribute("data-fin")) == pytest.approx(avant[1])
    pilote.find_element(By.ID, "modele-zone").click()
    assert erreurs_js(pilote) == []


def test_la_vue_revient_quand_on_rouvre_l_essai(serveur, navigateur):
    """Columns and zoom chosen are saved with the run and come back after a reload."""
    try:
        # An unknown part: refused (400) by a server that keeps exploitations.
        envoyer(serveur, "PUT", f"/api/essais/{serveur['id']}/exploitation", {"inconnue": 1})
    except urllib.error.HTTPError as e:
        if e.code == 404:
            pytest.skip("this server does not keep a run's exploitation yet")
    pilote = navigateur
    ouvrir(pilote, serveur)
    for nom, voulue in (("u_C", True), ("u_R", True), ("i", True), ("p", False)):
        case = pilote.find_element(By.CSS_SELECTOR, f'#choix-y input[value="{nom}"]')
        if case.is_selected() != voulue:
            case.click()
    pilote.find_element(By.ID, "tout-voir").click()
    glisser(pilote, (0.2, 0.02), (0.6, 0.98))
    attendre_page(pilote, lambda p: echelle_x(p)[1] < 2.5, "the drag did not zoom")
    zoom = echelle_x(pilote)

    def enregistree(p):
        fiche = lire_json(f"{serveur['adresse']}/api/essais/{serveur['id']}")
        vue = (fiche.get("exploitation") or {}).get("vue")
        return vue if vue and vue.get("zoom") and vue["zoom"]["x"] == pytest.approx(zoom) else None

    vue = attendre_page(pilote, enregistree, "the view was not saved with the run")
    assert vue["x"] == "temps" and vue["y"] == ["u_C", "u_R", "i"]
    ouvrir(pilote, serveur)
    attendre_page(pilote, lambda p: echelle_x(p) == pytest.approx(zoom), "the zoom did not come back")
    cochees = [c.get_attribute("value") for c in pilote.find_elements(By.CSS_SELECTOR, "#choix-y input:checked")]
    assert cochees == ["u_C", "u_R", "i"]
    assert erreurs_js(pilote) == []


def test_la_vue_gardee_avec_l_essai_est_remise(serveur, navigateur):
    """The view saved with the run (x, y, zoom by unit), kept by the server,
    is put back on opening: columns, zoom of x and of each unit's axis."""
    pilote = navigateur
    ouvrir(pilote, serveur)
    vue = {"x": "temps", "y": ["u_C", "i"], "unites": ["V", "A"],
           "zoom": {"x": [0.5, 1.25], "y0": [1.0, 4.0], "y1": [1e-6, 3e-6]}}
    # Saved as another device saves it; then another run shown, so that
    # this one is opened anew and its view read from the server.
    pilote.set_script_timeout(30)
    erreur = pilote.execute_async_script("""
        const [id, vue, fini] = arguments;
        Promise.all([import("/page/api.js"), import("/page/exploitation.js")]).then(async ([api, m]) => {
          const parties = {...(m.essaiOuvert().exploitation || {}), vue};
          delete parties.modeles;
          delete parties.constantes;
          await api.demander("PUT", `/api/essais/${id}/exploitation`, parties);
          m.annoncerEssai({id: "autre", colonnes: [], temps: new Float64Array(0), fronts: [], exploitation: {}});
        }).then(() => fini(null), (e) => fini(String(e)));""", serveur["id"], vue)
    assert erreur is None, erreur
    pilote.find_element(By.CSS_SELECTOR, f'#liste-essais tr[data-id="{serveur["id"]}"] .ouvrir').click()
    attendre_page(pilote, lambda p: echelle_x(p) == pytest.approx([0.5, 1.25]), "the saved zoom did not come back")
    cochees = [c.get_attribute("value") for c in pilote.find_elements(By.CSS_SELECTOR, "#choix-y input:checked")]
    assert cochees == ["u_C", "i"]
    echelles = pilote.execute_script(
        "const u = window.travonelGraphique().u; return [[u.scales.y0.min, u.scales.y0.max], [u.scales.y1.min, u.scales.y1.max]];")
    assert echelles[0] == pytest.approx([1.0, 4.0]) and echelles[1] == pytest.approx([1e-6, 3e-6])
    titres = [a["titre"] for a in axes(pilote) if a["cle"] != "x"]
    assert titres == ["u_C (V)", "i (µA)"]
    assert erreurs_js(pilote) == []


def style_calcule(pilote):
    return pilote.execute_script("""
        const g = window.travonelGraphique();
        return {axes: window.travonelAxes(), traits: g.u.series.slice(1).map((s) => s.width),
                hauteur: g.u.root.getBoundingClientRect().height, largeur: g.u.root.getBoundingClientRect().width,
                legende: parseFloat(getComputedStyle(g.u.root.querySelector(".u-legend")).fontSize),
                fond: getComputedStyle(document.getElementById("direct")).backgroundColor,
                afficheurs: document.getElementById("afficheurs").getBoundingClientRect().height};""")


@pytest.mark.parametrize("sombre", [False, True], ids=["clair", "sombre"])
def test_le_plein_ecran_du_videoprojecteur(serveur, navigateur, sombre):
    """F (or the button) gives the chart the whole 1280x800 screen, ticks and
    titles at 20 px or more, curves 3 px or more, light or dark; Escape leaves;
    the arrows move the view, 0 shows everything."""
    pilote = navigateur
    # A 1280x800 projector: the browser's full screen takes that size.
    pilote.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False, "screenWidth": 1280, "screenHeight": 800})
    ouvrir(pilote, serveur)
    pilote.find_element(By.ID, "tout-voir").click()
    normal = style_calcule(pilote)
    pilote.find_element(By.TAG_NAME, "body").send_keys("f")
    attendre_page(pilote, lambda p: "plein-ecran" in p.find_element(By.TAG_NAME, "body").get_attribute("class"),
                  "F did not go full screen")
    if sombre:
        pilote.find_element(By.ID, "theme-sombre").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "graphique").get_attribute("data-theme") == ("sombre" if sombre else "clair")
                  and style_calcule(p)["axes"][0]["police"] >= 20, "the chart did not take the projector's look")
    attendre_page(pilote, lambda p: style_calcule(p)["hauteur"] > normal["hauteur"] + 100, "the chart did not grow")
    plein = style_calcule(pilote)
    for a in plein["axes"]:
        assert a["police"] >= 20 and a["police_titre"] >= 20, a
        (t0, t1), (g0, g1) = a["titre_etendue"], a["graduations_etendue"]
        assert t1 <= g0 + 0.5 or g1 <= t0 + 0.5, a
    assert min(plein["traits"]) >= 3 and plein["legende"] >= 20, plein
    assert plein["largeur"] > 1200, plein
    assert (plein["fond"] == "rgb(21, 25, 29)") == sombre, plein["fond"]
    capture(pilote, f"plein_ecran_{'sombre' if sombre else 'clair'}.png", serveur)

    corps = pilote.find_element(By.TAG_NAME, "body")
    x0 = echelle_x(pilote)
    corps.send_keys("+")
    corps.send_keys("\ue014")  # →
    x1 = echelle_x(pilote)
    assert x1[1] - x1[0] < x0[1] - x0[0] and x1[0] > x0[0], (x0, x1)
    corps.send_keys("0")
    assert echelle_x(pilote) == pytest.approx(x0)
    # Keys typed in a field are the field's.
    champ = pilote.find_element(By.ID, "calcul-nom")
    pilote.execute_script("arguments[0].focus();", champ)
    pilote.switch_to.active_element.send_keys("f")
    assert "plein-ecran" in corps.get_attribute("class")
    corps.send_keys("\ue00c")  # Escape
    attendre_page(pilote, lambda p: "plein-ecran" not in p.find_element(By.TAG_NAME, "body").get_attribute("class")
                  and style_calcule(p)["axes"][0]["police"] < 20, "Escape did not leave the full screen")
    if sombre:
        pilote.find_element(By.ID, "plein-ecran").click()
        pilote.find_element(By.ID, "theme-sombre").click()
        pilote.find_element(By.ID, "plein-ecran").click()
    pilote.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
    assert erreurs_js(pilote) == []


def toucher(pilote, genre, points):
    pilote.execute_cdp_cmd("Input.dispatchTouchEvent", {
        "type": genre, "touchPoints": [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]})


def geste(pilote, departs, arrivees, pas=6):
    """Fingers put down at departs, moved to arrivees, lifted (CSS pixels)."""
    toucher(pilote, "touchStart", departs)
    for k in range(1, pas + 1):
        toucher(pilote, "touchMove", [(a[0] + (b[0] - a[0]) * k / pas, a[1] + (b[1] - a[1]) * k / pas)
                                      for a, b in zip(departs, arrivees)])
    toucher(pilote, "touchEnd", [])


@pytest.fixture
def telephone(navigateur):
    """A 390x844 phone with a touch screen."""
    pilote = navigateur
    pilote.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    pilote.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
    yield pilote
    pilote.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
    pilote.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def test_au_doigt_sur_un_telephone(serveur, telephone):
    """At 390x844: a one-finger drag zooms to its box, a tap reads the values
    under it, two fingers spreading apart zoom in."""
    pilote = telephone
    ouvrir(pilote, serveur)
    pilote.find_element(By.ID, "tout-voir").click()
    cadre = pilote.execute_script("""
        const over = document.querySelector("#graphique .u-over");
        over.scrollIntoView({block: "center"});
        const r = over.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""")
    g, h, l, ht = cadre
    assert l < 390
    au = lambda fx, fy: (g + l * fx, h + ht * fy)  # noqa: E731
    tout = echelle_x(pilote)

    geste(pilote, [au(0.2, 0.1)], [au(0.6, 0.9)])
    apres = attendre_page(pilote, lambda p: (lambda e: e if e[1] - e[0] < 0.6 * (tout[1] - tout[0]) else None)(echelle_x(p)),
                          "a drag did not zoom")
    assert apres[0] > tout[0]

    pilote.find_element(By.ID, "tout-voir").click()
    geste(pilote, [au(0.5, 0.5)], [au(0.5, 0.5)], pas=0)
    attendre_page(pilote, lambda p: "x =" in p.find_element(By.ID, "lecture").text, "a tap read nothing")
    assert echelle_x(pilote) == pytest.approx(tout)
    lecture = pilote.find_element(By.ID, "lecture").text
    # The middle of 3 s, read with its unit.
    t = float(re.search(r"u_C : x = ([0-9,]+) s", lecture).group(1).replace(",", "."))
    assert 1.2 < t < 1.8, lecture
    capture(pilote, "telephone.png", serveur)

    geste(pilote, [au(0.45, 0.5), au(0.55, 0.5)], [au(0.2, 0.5), au(0.8, 0.5)])
    pince = echelle_x(pilote)
    assert pince[1] - pince[0] < 0.4 * (tout[1] - tout[0]), (tout, pince)
    assert pince[0] < 1.5 < pince[1]
    assert erreurs_js(pilote) == []


def test_la_classe_voit_l_adresse_le_code_et_le_qr_sur_le_poste_seulement(dossier, serveur, telephone, tmp_path):
    """With --reseau the bench's page shows the class's address, the code and
    a QR code of them; a phone gets a code page it can type in, and once in,
    neither code nor QR."""
    from test_labo_navigateur import serveur_reseau

    with serveur_reseau(dossier, tmp_path / "essais", "--simulee") as reseau:
        ip, port, code, entree = reseau["ip"], reseau["port"], reseau["code"], reseau["entree"]
        pilote = telephone

        # The phone: a page that fits, a field to type the code in.
        pilote.get(f"http://{ip}:{port}/")
        assert pilote.find_element(By.CSS_SELECTOR, 'meta[name="viewport"]').get_attribute("content").startswith("width=device-width")
        champ = pilote.find_element(By.CSS_SELECTOR, "input[name=code]")
        taille = champ.size
        assert taille["width"] > 300 and taille["height"] >= 40, taille
        assert float(champ.value_of_css_property("font-size").rstrip("px")) >= 16
        capture(pilote, "code_telephone.png", {"base": serveur["base"]})
        champ.send_keys(code.lower())
        pilote.find_element(By.CSS_SELECTOR, "form button").click()
        attendre_page(pilote, lambda p: p.find_element(By.TAG_NAME, "body").get_attribute("data-pret") == "1",
                      "the code did not let the phone in")
        assert not pilote.find_element(By.ID, "reseau-classe").is_displayed()
        assert code not in pilote.page_source
        statut = pilote.execute_async_script(
            "fetch('/api/classe').then((r) => arguments[0](r.status), () => arguments[0](0));")
        assert statut == 403

        # The bench: address, code and QR code in the header.
        pilote.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        pilote.get(entree)
        classe = attendre_page(pilote, lambda p: p.find_element(By.ID, "reseau-classe").is_displayed()
                               and p.find_element(By.ID, "reseau-classe"), "the bench's page does not show the class's address")
        assert f"http://{ip}:{port}/" in classe.text and code in classe.text
        qr = classe.find_element(By.CSS_SELECTOR, ".qr svg")
        assert qr.size["width"] >= 90 and qr.find_elements(By.TAG_NAME, "path")
        capture(pilote, "poste_reseau.png", {"base": serveur["base"]})
        assert erreurs_js(pilote) == []
