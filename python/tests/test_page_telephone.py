"""The lab page on a student's phone and on wide screens, in a real browser
(headless Chromium, the phone through device emulation with touch).

On a 390x844 phone the chart comes first, as wide as the screen, with its
readings under it and nothing making the page scroll sideways; a pinch
zooms along the fingers' direction only, so that a sideways pinch keeps the
curves' height. At 1400 and 1920 px nothing sticks out of its panel, and
at 1920 px the exploitation sits beside the chart.

The run is written straight into the server's folder (the charge of a
capacitor, u_C and u_R in volts, 1 kHz for 3 s) under a long name without a
space, with a current calculated from it, so that the chart has two axes.
"""

import json
import re
import sys
import urllib.request

import pytest
from selenium.webdriver.common.by import By

from aides import DEPOT, attendre_page, fixture_navigateur
from test_labo_navigateur import ENTREES, OUVREUR, capture, erreurs_js, ouvrir_essai, serveur_labo

sys.path.insert(0, str(DEPOT / "bench"))
from commun.grand_essai import ecrire_grand_essai  # noqa: E402

NOM = "Charge_du_condensateur_C1_R10k_groupe_3"

# What sticks out, read at once in the page: the page's width against the
# screen's; each element drawn outside its panel (unless an element between
# them scrolls or clips it: that one scrolls inside itself); each panel
# whose content is wider than the panel.
DEBORDS = """
const vus = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden";
const debords = [], larges = [];
for (const panneau of document.querySelectorAll("main .panneau")) {
  if (!vus(panneau)) continue;
  const p = panneau.getBoundingClientRect();
  if (panneau.scrollWidth > panneau.clientWidth) larges.push(`${panneau.id} ${panneau.scrollWidth} > ${panneau.clientWidth}`);
  for (const e of panneau.querySelectorAll("*")) {
    const r = e.getBoundingClientRect();
    if (!r.width || !vus(e) || (r.left >= p.left - 0.5 && r.right <= p.right + 0.5)) continue;
    let cache = false;
    for (let a = e.parentElement; a && a !== panneau; a = a.parentElement) {
      if (getComputedStyle(a).overflowX !== "visible") { cache = true; break; }
    }
    if (!cache) {
      debords.push(`${panneau.id}: ${e.tagName.toLowerCase()}#${e.id}.${e.className} `
        + `${Math.round(r.left)}–${Math.round(r.right)} hors de ${Math.round(p.left)}–${Math.round(p.right)}`);
    }
  }
}
const d = document.documentElement;
return {page: [d.scrollWidth, d.clientWidth, document.body.scrollWidth], debords: debords.slice(0, 20), larges};
"""


def envoyer(serveur, methode, chemin, corps):
    """A request as the page sends it, with the page's token."""
    page = OUVREUR.open(ENTREES[serveur["adresse"]], timeout=30).read().decode()
    jeton = re.search(r'name="travonel-jeton" content="([^"]*)"', page).group(1)
    demande = urllib.request.Request(serveur["adresse"] + chemin, method=methode, data=json.dumps(corps).encode(),
                                     headers={"Content-Type": "application/json", "X-Travonel-Jeton": jeton})
    with OUVREUR.open(demande, timeout=30) as r:
        return json.loads(r.read().decode("utf-8"))


@pytest.fixture(scope="module")
def serveur(dossier, tmp_path_factory):
    base = tmp_path_factory.mktemp("telephone")
    essais = base / "essais"
    ident = ecrire_grand_essai(essais, 3000, nom=NOM)
    # The simulated card: the settings offer its models in a drop-down.
    with open(base / "serveur.log", "w") as journal, serveur_labo(essais, dossier, "--simulee", journal=journal) as adresse:
        infos = {"adresse": adresse, "base": base, "essais": essais, "id": ident}
        envoyer(infos, "POST", f"/api/essais/{ident}/calculer", {"nom": "i", "unite": "A", "formule": "u_R / 1000"})
        yield infos


navigateur = fixture_navigateur()


def ecran(pilote, largeur, hauteur, mobile):
    pilote.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": largeur, "height": hauteur, "deviceScaleFactor": 1, "mobile": mobile})
    pilote.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": mobile, "maxTouchPoints": 5})


@pytest.fixture
def telephone(navigateur):
    """A 390x844 phone with a touch screen, the run open."""
    ecran(navigateur, 390, 844, True)
    yield navigateur
    navigateur.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": False})
    navigateur.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def ouvrir(pilote, serveur):
    ouvrir_essai(pilote, serveur, serveur["id"])
    attendre_page(pilote, lambda p: p.execute_script("return !!(window.travonelGraphique && window.travonelGraphique())"),
                  "the chart is not drawn")
    pilote.execute_script("window.scrollTo(0, 0);")


def rectangle(pilote, selecteur):
    """left, top (from the top of the page), width, height: CSS pixels."""
    return pilote.execute_script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [r.left, r.top + window.scrollY, r.width, r.height];", selecteur)


def panneaux(pilote):
    """The visible panels and their tops on the page."""
    return pilote.execute_script("""
        return [...document.querySelectorAll("main .panneau")].filter((p) => p.getClientRects().length)
          .map((p) => [p.id, p.getBoundingClientRect().top + window.scrollY]);""")


def test_sur_un_telephone_le_graphique_d_abord_et_rien_ne_deborde(serveur, telephone):
    """At 390x844: the page never wider than the screen, even with a run of
    a long name and the two cursors' readings shown; the live panel first,
    its chart across the screen and in its first screenful, taller than
    a third of its width, the tap's and the cursors' readings with it in
    one screenful."""
    pilote = telephone
    ouvrir(pilote, serveur)
    pilote.find_element(By.ID, "curseurs-placer").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, "#curseurs-lectures tr[data-courbe]"),
                  "the two cursors read nothing")
    pilote.execute_script("window.scrollTo(0, 0);")

    debords = pilote.execute_script(DEBORDS)
    largeur, ecran_, corps = debords["page"]
    assert ecran_ == 390 and largeur <= ecran_ and corps <= ecran_, debords
    assert debords["debords"] == [] and debords["larges"] == [], debords
    # The runs' table fits its panel: the long name wraps.
    tableau, essais = rectangle(pilote, "#liste-essais"), rectangle(pilote, "#essais")
    assert tableau[0] + tableau[2] <= essais[0] + essais[2], (tableau, essais)

    ordre = sorted(panneaux(pilote), key=lambda p: p[1])
    assert ordre[0][0] == "direct" and all(haut > ordre[0][1] for _, haut in ordre[1:]), ordre
    g = rectangle(pilote, "#graphique")
    trace = rectangle(pilote, "#graphique .u-over")
    assert g[2] >= 0.95 * 390 and g[0] >= 0 and g[0] + g[2] <= 390, g
    assert g[1] + g[3] <= 844, g
    assert trace[3] >= 0.6 * trace[2] and trace[3] >= 200, trace
    for lecture in ("#lecture", "#curseurs-lectures"):
        r = rectangle(pilote, lecture)
        assert r[3] > 0 and r[1] + r[3] - g[1] <= 844, (lecture, r, g)
    capture(pilote, "telephone_page.png", serveur)
    assert erreurs_js(pilote) == []


def toucher(pilote, genre, points):
    pilote.execute_cdp_cmd("Input.dispatchTouchEvent", {
        "type": genre, "touchPoints": [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]})


def pincer(pilote, departs, arrivees, pas=8):
    """Two fingers put down at departs, moved to arrivees, lifted (CSS pixels)."""
    toucher(pilote, "touchStart", departs)
    for k in range(1, pas + 1):
        toucher(pilote, "touchMove", [(a[0] + (b[0] - a[0]) * k / pas, a[1] + (b[1] - a[1]) * k / pas)
                                      for a, b in zip(departs, arrivees)])
    toucher(pilote, "touchEnd", [])


# The scales in view, and for each curve whether any of its points is drawn
# inside them (in x and in its own y scale).
VUE = """
const g = window.travonelGraphique(), u = g.u;
const echelles = Object.fromEntries(["x", ...g.clesY].map((k) => [k, [u.scales[k].min, u.scales[k].max]]));
const dedans = g.courbes.map((c, j) => {
  const [ymin, ymax] = echelles[u.series[j + 1].facets[1].scale];
  for (let i = 0; i < c.x.length; i++) {
    if (c.x[i] >= echelles.x[0] && c.x[i] <= echelles.x[1] && c.y[i] >= ymin && c.y[i] <= ymax) return true;
  }
  return false;
});
return {echelles, dedans, noms: g.courbes.map((c) => c.nom)};
"""

# (fingers' start, end) as fractions of the plot; the axes whose range must
# narrow, the others keeping theirs.
PINCES = {
    "côte à côte": (((0.4, 0.5), (0.6, 0.5)), ((0.15, 0.5), (0.85, 0.5)), "x"),
    "presque côte à côte": (((0.4, 0.47), (0.6, 0.53)), ((0.15, 0.42), (0.85, 0.58)), "x"),
    "l'un au-dessus de l'autre": (((0.5, 0.4), (0.5, 0.6)), ((0.5, 0.15), (0.5, 0.85)), "y"),
}


@pytest.mark.parametrize("genre", PINCES)
def test_une_pince_zoome_dans_son_sens_seulement(serveur, telephone, genre):
    """Two fingers spreading side by side narrow time alone: each y axis
    keeps its range and every curve still has points in view; one above the
    other, the values alone. The time under the fingers stays under them."""
    pilote = telephone
    ouvrir(pilote, serveur)
    pilote.find_element(By.ID, "tout-voir").click()
    g, h, l, ht = pilote.execute_script("""
        const over = document.querySelector("#graphique .u-over");
        over.scrollIntoView({block: "center"});
        const r = over.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height];""")
    au = lambda f: (g + l * f[0], h + ht * f[1])  # noqa: E731
    avant = pilote.execute_script(VUE)
    assert len(avant["echelles"]) == 3 and all(avant["dedans"]), avant
    departs, arrivees, sens = PINCES[genre]
    pincer(pilote, [au(f) for f in departs], [au(f) for f in arrivees])

    def etendue(vue, k):
        return vue["echelles"][k][1] - vue["echelles"][k][0]

    apres = attendre_page(pilote, lambda p: (lambda v: v if v["echelles"] != avant["echelles"] else None)(p.execute_script(VUE)),
                          f"a pinch ({genre}) changed no scale")
    for k in avant["echelles"]:
        if (k == "x") == (sens == "x"):
            # Spread 3.5 times: the range 3.5 times narrower, about the middle.
            assert etendue(apres, k) == pytest.approx(etendue(avant, k) / 3.5, rel=0.1), (k, avant, apres)
            milieu = sum(avant["echelles"][k]) / 2
            assert apres["echelles"][k][0] < milieu < apres["echelles"][k][1], (k, avant, apres)
        else:
            assert apres["echelles"][k] == pytest.approx(avant["echelles"][k], rel=1e-9), (k, avant, apres)
    if sens == "x":
        assert all(apres["dedans"]), apres
    assert int(pilote.find_element(By.ID, "graphique").get_attribute("data-traces") or 0) > 0
    capture(pilote, f"pince_{sens}.png", serveur)
    assert erreurs_js(pilote) == []


@pytest.mark.parametrize("largeur, hauteur", [(1400, 900), (1920, 1080)])
def test_sur_un_grand_ecran_rien_ne_deborde(serveur, navigateur, largeur, hauteur):
    """At 1400 and 1920 px: the page no wider than the screen, nothing
    outside its panel (the fit's model list inside the exploitation's). At
    1920 the exploitation beside the chart, both in the first screenful,
    the bench's column as long as need be."""
    pilote = navigateur
    ecran(pilote, largeur, hauteur, False)
    try:
        ouvrir(pilote, serveur)
        debords = pilote.execute_script(DEBORDS)
        page, ecran_, corps = debords["page"]
        assert page <= ecran_ and corps <= ecran_, debords
        assert debords["debords"] == [] and debords["larges"] == [], debords
        modele, analyse = rectangle(pilote, "#modele-nom"), rectangle(pilote, "#analyse")
        assert analyse[0] <= modele[0] and modele[0] + modele[2] <= analyse[0] + analyse[2], (modele, analyse)
        direct, graphique = rectangle(pilote, "#direct"), rectangle(pilote, "#graphique")
        if largeur >= 1800:
            assert analyse[0] >= direct[0] + direct[2] and analyse[1] < hauteur, (direct, analyse)
            forme = rectangle(pilote, "#formulaire-modele")
            assert forme[1] + forme[3] <= hauteur and graphique[1] + graphique[3] <= hauteur, (forme, graphique)
        else:
            # The exploitation under the chart's column.
            tableau = rectangle(pilote, "#tableau-donnees")
            assert analyse[0] == pytest.approx(direct[0]) and analyse[1] > tableau[1] + tableau[3], (tableau, analyse)
        capture(pilote, f"ecran_{largeur}.png", serveur)
        assert erreurs_js(pilote) == []
    finally:
        pilote.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
