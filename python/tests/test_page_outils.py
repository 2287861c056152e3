"""The chart's measuring tools in a real browser: a tangent and where it
meets an asymptote (τ of the RC charge), two cursors read at one x on every
curve, notes placed at a point, and all of them kept with the run.

The run is the RC charge recorded through the page, as the page's own
browser tests record it (ead2 named u_C, every 10 ms for 3 s, τ = 0.5 s).
Screenshots at 1280×800 are kept in the test's folder: look at them.
"""

import json
import re
from pathlib import Path

import pytest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from aides import attendre_page
from test_labo_navigateur import (capture, erreurs_js, essai, navigateur, ouvrir_essai, remplir,  # noqa: F401  (fixtures used by name)
                                  serveur)

# Runs in the page with the page's own modules: ex (exploitation.js) and
# ou (outils.js); args: the Python arguments. Returns what the body returns.
PAGE = """
const fin = arguments[arguments.length - 1];
const args = Array.from(arguments).slice(0, -1);
Promise.all([import('/page/exploitation.js'), import('/page/outils.js')]).then(async ([ex, ou]) => {
  try { fin({valeur: await (async () => { CORPS })()}); } catch (e) { fin({erreur: String(e.stack || e)}); }
});
"""


def page(pilote, corps, *args):
    r = pilote.execute_async_script(PAGE.replace("CORPS", corps), *args)
    assert "erreur" not in r, r.get("erreur")
    return r["valeur"]


# Until the server keeps the exploitation, its PUT answers 404: the page's
# store still holds the parts. The browser notes what was sent and whether
# the route was there.
SUIVRE_ENREGISTREMENTS = """
window.envois = [];
window.sansRoute = false;
const avant = window.fetch;
window.fetch = async (adresse, options) => {
  const reponse = await avant(adresse, options);
  if (options && options.method === 'PUT' && String(adresse).endsWith('/exploitation')) {
    window.envois.push(JSON.parse(options.body));
    if (reponse.status === 404) { window.sansRoute = true; return new Response('{}', {status: 200}); }
  }
  return reponse;
};
"""


def ecran(pilote, x, y, courbe=None):
    """Where the chart's value (x, y on the scale of curve courbe) is in the
    window, in CSS pixels."""
    return page(pilote, """
      const g = ex.graphiqueOuvert(), u = g.u;
      const r0 = u.over.getBoundingClientRect();
      if (r0.top < 0 || r0.bottom > innerHeight) u.over.scrollIntoView({block: 'center'});
      const r = u.over.getBoundingClientRect();
      const [x, y, nom] = args;
      const i = nom === null ? 0 : g.courbes.findIndex((c) => c.nom === nom);
      const s = u.series[i + 1], cle = s.facets ? s.facets[1].scale : s.scale;
      return [r.left + u.valToPos(x, 'x'), r.top + (y === null ? u.over.clientHeight / 2 : u.valToPos(y, cle))];
    """, x, y, courbe)


def glisser(pilote, depart, arrivee):
    actions = ActionChains(pilote)
    souris = actions.w3c_actions.pointer_action
    souris.move_to_location(int(round(depart[0])), int(round(depart[1])))
    souris.pointer_down()
    for k in range(1, 4):
        souris.move_to_location(int(round(depart[0] + (arrivee[0] - depart[0]) * k / 3)),
                                int(round(depart[1] + (arrivee[1] - depart[1]) * k / 3)))
    souris.pointer_up()
    actions.perform()


def cliquer(pilote, point):
    glisser(pilote, point, point)


def photo(pilote, nom, serveur):
    """The chart and the tools' panel in view, then a screenshot."""
    pilote.execute_script("document.getElementById('graphique').scrollIntoView({block: 'start'}); window.scrollBy(0, -30);")
    return capture(pilote, nom, serveur)


def mode(pilote, valeur):
    pilote.find_element(By.CSS_SELECTOR, f'#outils-mesure input[name="outil"][value="{valeur}"]').click()


def tangentes(pilote):
    return [{"x": float(li.get_attribute("data-x")), "pente": float(li.get_attribute("data-pente")),
             "intersection": float(li.get_attribute("data-intersection") or "nan"), "texte": li.text}
            for li in pilote.find_elements(By.CSS_SELECTOR, "#tangentes li")]


@pytest.fixture(scope="module")
def ouvert(essai, serveur, navigateur):
    """The run open at 1280×800, fitted with the charge model (its τ)."""
    pilote = navigateur
    pilote.set_window_size(1280, 800)
    ouvrir_essai(pilote, serveur, essai["id"])
    pilote.execute_script(SUIVRE_ENREGISTREMENTS)
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("u_C")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-modele button[type=submit]").click()
    ligne = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]'),
                          "no tau in the fit's parameters")[0]
    attendre_page(pilote, lambda p: p.find_element(By.ID, "outils-mesure").is_displayed(), "the tools are not offered")
    yield {"tau": float(ligne.get_attribute("data-valeur")), "temps": essai["donnees"]["temps"],
           "u_C": essai["donnees"]["colonnes"][0]["valeurs"]}
    pilote.set_window_size(1400, 1000)


def debut_regulier(temps, n=9, periode=0.01):
    """The first row from which n rows kept their period (within 0.5 ms).
    On a machine too busy for the simulated card, the first rows' values
    may not match their times, and no local fit can mend that."""
    for k in range(len(temps) - n):
        if all(abs(temps[i + 1] - temps[i] - periode) < 0.0005 for i in range(k, k + n - 1)):
            return k
    return None


def test_la_tangente_a_l_origine_et_l_asymptote_donnent_tau(ouvert, serveur, navigateur):
    pilote = navigateur
    tau, temps, u_c = ouvert["tau"], ouvert["temps"], ouvert["u_C"]
    # A retry starts from no tangent, as the first try did.
    for bouton in reversed(pilote.find_elements(By.CSS_SELECTOR, "#tangentes li .retirer")):
        bouton.click()
    attendre_page(pilote, lambda p: not tangentes(p), "the earlier tangents were not removed")
    # The recorder's times are when each row was read: the first is near 0.
    assert temps[0] < 0.001
    k = debut_regulier(temps)
    if k is None or temps[k] > 0.5:
        pytest.skip(f"the first rows did not keep their 10 ms period (times {temps[:12]}): machine too busy")
    # Past the start, the window of seven is centred on its point: inside the nine regular rows.
    k = 0 if k == 0 else k + 4
    x0 = temps[k]
    # Typed: the point t = 0 (or the first row of a regular stretch), seven
    # points, the asymptote from the fit (A + B).
    Select(pilote.find_element(By.ID, "tangente-courbe")).select_by_value("u_C")
    remplir(pilote, "tangente-x", str(x0).replace(".", ","))
    remplir(pilote, "tangente-points", "7")
    Select(pilote.find_element(By.ID, "asymptote-modele")).select_by_value("modele:A+B")
    pilote.find_element(By.ID, "tangente-ajouter").click()
    t = attendre_page(pilote, lambda p: tangentes(p), "no tangent listed")[0]
    # An exponential's tangent anywhere meets its limit τ later; at t = 0, at τ.
    assert t["x"] == x0
    assert t["intersection"] - t["x"] == pytest.approx(tau, rel=0.03), f"tangent at row {k}, t = {x0}"
    if k == 0:
        assert t["intersection"] == pytest.approx(tau, rel=0.03)
    assert "V/s" in t["texte"] and "asymptote" in t["texte"], t["texte"]
    # The slope there is the distance to the limit over τ (about 2 V/s at the start).
    assert t["pente"] == pytest.approx(1 / tau * (1 - u_c[k]), rel=0.05)

    # Placed by hand at the final value a student reads (1 V), on a tangent
    # drawn by a click on the curve in tangent mode, 0,1 s further on (a
    # click on the first tangent's point would take that one). The form
    # edits the tangent just drawn: the first keeps the model's line.
    mode(pilote, "tangente")
    k1 = min(range(len(temps)), key=lambda i: abs(temps[i] - (x0 + 0.1)))
    cliquer(pilote, ecran(pilote, temps[k1], u_c[k1], "u_C"))
    liste = attendre_page(pilote, lambda p: len(tangentes(p)) == 2 and tangentes(p), "the click drew no tangent")
    assert liste[1]["x"] == pytest.approx(temps[k1], abs=0.0051)
    Select(pilote.find_element(By.ID, "asymptote-modele")).select_by_value("")
    remplir(pilote, "asymptote-y", "1\t")
    attendre_page(pilote, lambda p: tangentes(p)[1]["intersection"] == tangentes(p)[1]["intersection"],
                  "the placed asymptote gave no intersection")
    t = tangentes(pilote)[1]
    assert t["intersection"] - t["x"] == pytest.approx(tau, rel=0.03)
    chemin = photo(pilote, "tangente.png", serveur)

    # Dragging the point moves the tangent along the curve: later, flatter.
    vue = page(pilote, "const s = ex.graphiqueOuvert().u.scales.x; return [s.min, s.max];")
    point = page(pilote, "const t = window.travonelOutils.etat.tangentes[1]; return [t.x, t.pente * t.x + t.ordonnee];")
    glisser(pilote, ecran(pilote, *point, "u_C"), ecran(pilote, 1.0, None, "u_C"))
    deplacee = attendre_page(pilote, lambda p: tangentes(p)[1]["x"] > 0.5 and tangentes(p)[1], "the point did not move")
    assert deplacee["pente"] < t["pente"] / 2
    # The chart did not zoom for that drag.
    assert page(pilote, "const s = ex.graphiqueOuvert().u.scales.x; return [s.min, s.max];") == vue
    # In tangent mode the horizontal line is dragged too: its value and the
    # crossing follow.
    glisser(pilote, ecran(pilote, 2.6, 1.0, "u_C"), ecran(pilote, 2.6, 0.9, "u_C"))
    attendre_page(pilote, lambda p: abs(float(p.find_element(By.ID, "asymptote-y").get_attribute("value")
                                              .replace(",", ".")) - 0.9) < 0.02, "the line did not follow the drag")
    t = tangentes(pilote)[1]
    y = page(pilote, "return window.travonelOutils.etat.tangentes[1].asymptote.y;")
    a = page(pilote, "const t = window.travonelOutils.etat.tangentes[1]; return [t.pente, t.ordonnee];")
    assert t["intersection"] == pytest.approx((y - a[1]) / a[0], rel=1e-9)
    assert chemin.stat().st_size > 10_000
    assert erreurs_js(pilote) == []


def test_deux_curseurs_lisent_une_droite_et_entre_les_points(ouvert, serveur, navigateur):
    pilote = navigateur
    # A straight line beside the charge: 2,5 V/s from -0,5 V.
    remplir(pilote, "calcul-nom", "droite")
    remplir(pilote, "calcul-unite", "V")
    remplir(pilote, "calcul-formule", "2.5*t - 0.5")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-calcul button[type=submit]").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#choix-y input[value="droite"]'),
                  "the line is not offered")
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#graphique .u-legend .u-label')
                  and any("droite" in e.text for e in p.find_elements(By.CSS_SELECTOR, '#graphique .u-legend .u-label')),
                  "the line is not drawn")
    pilote.find_element(By.ID, "curseurs-placer").click()
    lignes = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, "#curseurs-lectures tr[data-courbe]"),
                           "no cursor reading")
    # Cursor 1 dragged to a place that falls between two samples.
    x1 = page(pilote, "return window.travonelOutils.etat.curseurs.x1;")
    glisser(pilote, ecran(pilote, x1, None), ecran(pilote, 0.7537, None))
    attendre_page(pilote, lambda p: abs(page(p, "return window.travonelOutils.etat.curseurs.x1;") - x1) > 0.1,
                  "the cursor did not move")
    c = page(pilote, "return window.travonelOutils.etat.curseurs;")
    lectures = {tr.get_attribute("data-courbe"): tr for tr in
                pilote.find_elements(By.CSS_SELECTOR, "#curseurs-lectures tr[data-courbe]")}
    droite = lectures["droite"]
    dx = c["x2"] - c["x1"]
    assert float(droite.get_attribute("data-dx")) == pytest.approx(dx, rel=1e-12)
    assert float(droite.get_attribute("data-dy")) == pytest.approx(2.5 * dx, rel=1e-9)
    assert float(droite.get_attribute("data-pente")) == pytest.approx(2.5, rel=1e-9)
    assert float(droite.get_attribute("data-y1")) == pytest.approx(2.5 * c["x1"] - 0.5, rel=1e-9)
    assert droite.find_elements(By.TAG_NAME, "td")[4].text == "2,5 V/s"
    entete = pilote.find_element(By.CSS_SELECTOR, "#curseurs-lectures tr").text
    assert re.search(r"Δx = [0-9]+(,[0-9]+)? m?s\)", entete), entete

    # The charge read at the same x, between its two samples: interpolated.
    temps, u = ouvert["temps"], ouvert["u_C"]
    k = next(i for i in range(len(temps) - 1) if temps[i] <= c["x1"] < temps[i + 1])
    assert temps[k] < c["x1"] < temps[k + 1], "the cursor fell on a sample: choose another place"
    attendu = u[k] + (u[k + 1] - u[k]) * (c["x1"] - temps[k]) / (temps[k + 1] - temps[k])
    lu = float(lectures["u_C"].get_attribute("data-y1"))
    assert lu == pytest.approx(attendu, rel=1e-9)
    assert u[k] != u[k + 1] and lu not in (u[k], u[k + 1])
    photo(pilote, "curseurs.png", serveur)
    assert erreurs_js(pilote) == []


def test_une_note_se_pose_et_se_retire(ouvert, serveur, navigateur):
    pilote = navigateur
    mode(pilote, "note")
    # Without a text, the page asks for one and places nothing.
    remplir(pilote, "note-texte", "")
    cliquer(pilote, ecran(pilote, 2.0, None))
    assert not pilote.find_elements(By.CSS_SELECTOR, "#notes li")
    assert "texte" in pilote.find_element(By.ID, "note-aide").text
    for texte, t in (("fin de charge", 2.0), ("à retirer", 2.5)):
        remplir(pilote, "note-texte", texte)
        i = min(range(len(ouvert["temps"])), key=lambda j: abs(ouvert["temps"][j] - t))
        cliquer(pilote, ecran(pilote, t, ouvert["u_C"][i], "u_C"))
    notes = attendre_page(pilote, lambda p: len(p.find_elements(By.CSS_SELECTOR, "#notes li")) == 2
                          and p.find_elements(By.CSS_SELECTOR, "#notes li"), "the notes are not listed")
    assert "« fin de charge »" in notes[0].text and "u_C" in notes[0].text
    notes[1].find_element(By.CSS_SELECTOR, "button.retirer").click()
    attendre_page(pilote, lambda p: len(p.find_elements(By.CSS_SELECTOR, "#notes li")) == 1, "the note stayed")
    gardees = page(pilote, "return ex.partie('annotations');")
    assert [(a["texte"], a["courbe"]) for a in gardees] == [("fin de charge", "u_C")]
    assert gardees[0]["x"] == pytest.approx(2.0, abs=0.02)
    mode(pilote, "zoom")
    photo(pilote, "note.png", serveur)
    assert erreurs_js(pilote) == []


def test_les_outils_reviennent_avec_l_essai(ouvert, essai, serveur, navigateur):
    """What was placed is saved with the run and comes back when it is
    reopened; what another device saves shows at once."""
    pilote = navigateur
    # Judged on the run's record, which a rerun finds as the first attempt
    # left it (the page's own memory goes with a reload).
    fiche = Path(serveur["essais"]) / f"{essai['id']}.json"

    def gardees(_):
        parties = json.loads(fiche.read_text()).get("exploitation") or {}
        parties = {k: parties.get(k) for k in ("tangentes", "curseurs", "annotations")}
        complet = (len(parties["tangentes"] or []) == 2 and parties["curseurs"]
                   and len(parties["annotations"] or []) == 1)
        return parties if complet else None
    parties = attendre_page(pilote, gardees, "the tools were not saved with the run")
    dernier = json.loads(fiche.read_text())["exploitation"]
    t = parties["tangentes"][0]
    assert t["courbe"] == "u_C" and t["points"] == 7 and t["unite_pente"] == "V/s"
    assert t["asymptote"]["source"] == "modele:A+B"
    assert t["intersection"] - t["x"] == pytest.approx(ouvert["tau"], rel=0.03)
    ouvrir_essai(pilote, serveur, essai["id"])
    attendre_page(pilote, lambda p: p.execute_script("return window.travonelOutils.etat.tangentes.length") == 2,
                  "the tangents did not come back: " + str(pilote.execute_script("return window.travonelOutils.etat")))
    revenues = attendre_page(pilote, lambda p: len(tangentes(p)) == 2 and tangentes(p), "the tangents did not come back")
    assert revenues[0]["intersection"] == pytest.approx(t["intersection"], rel=1e-9)
    assert len(pilote.find_elements(By.CSS_SELECTOR, "#notes li")) == 1
    assert pilote.find_elements(By.CSS_SELECTOR, '#curseurs-lectures tr[data-courbe="droite"]')
    photo(pilote, "rouvert.png", serveur)

    # The PNG the page exports shows the cursors; the chart stays clean beneath.
    pixels = page(pilote, """
      const g = ex.graphiqueOuvert(), u = g.u, c = window.travonelOutils.etat.curseurs;
      const x = Math.round(u.valToPos(c.x1, 'x', true)), y = Math.round(u.bbox.top + u.bbox.height * 0.45);
      const dessous = Array.from(u.ctx.getImageData(x, y, 1, 1).data);
      const img = new Image();
      img.src = g.image('essai');
      await img.decode();
      const toile = document.createElement('canvas');
      [toile.width, toile.height] = [img.width, img.height];
      const ctx = toile.getContext('2d');
      ctx.drawImage(img, 0, 0);
      // The image puts a 40 px title band above the chart.
      return {image: Array.from(ctx.getImageData(x, y + 40, 1, 1).data), dessous,
              apres: Array.from(u.ctx.getImageData(x, y, 1, 1).data)};""")
    def violet(r, v, b, a):  # the cursors' #7a1fa2, blended with what is under a thin line
        return a > 200 and b > 140 and v < 150 and r > v + 30
    assert violet(*pixels["image"]), pixels
    assert pixels["apres"] == pixels["dessous"] and not violet(*pixels["apres"]), pixels

    # Another device removes the notes and moves a cursor: shown at once.
    page(pilote, """
      const parties = {...args[0], annotations: undefined, curseurs: {...args[0].curseurs, x2: 2.75}};
      ex.recevoirExploitation({type: 'exploitation', id: ex.essaiOuvert().id, parties: JSON.parse(JSON.stringify(parties))});
      return true;""", dernier)
    attendre_page(pilote, lambda p: not p.find_elements(By.CSS_SELECTOR, "#notes li"), "the notes removed elsewhere stayed")
    assert page(pilote, "return window.travonelOutils.etat.curseurs.x2;") == 2.75

    # A fit kept with the run ("modeles", as the server will push it): the
    # asymptote taken from the model follows it, and so does the crossing.
    r = page(pilote, """
      const parties = JSON.parse(JSON.stringify(ex.essaiOuvert() && {
        tangentes: ex.partie('tangentes'), curseurs: ex.partie('curseurs')}));
      parties.modeles = [{colonne: 'u_C', modele: 'charge', x: 'temps', debut: null, fin: null,
                          resultat: {parametres: {A: 0.5, tau: 0.5, B: 0.45}, incertitudes: {A: 0, tau: 0, B: 0},
                                     equation: 'u_C = A·(1 − e^(−t/τ)) + B', r2: 1, x: [0, 3], y: [0.45, 0.95],
                                     affichage: {parametres: [], r2: '1'}}}];
      ex.recevoirExploitation({type: 'exploitation', id: ex.essaiOuvert().id, parties});
      const t = window.travonelOutils.etat.tangentes[0];
      return {y: t.asymptote.y, intersection: t.intersection, attendue: (0.95 - t.ordonnee) / t.pente,
              choix: [...document.querySelectorAll('#asymptote-modele option')].map((o) => o.textContent)};""")
    assert r["y"] == pytest.approx(0.95) and r["intersection"] == pytest.approx(r["attendue"], rel=1e-9)
    assert "limite du modèle (A + B) = 0,95" in r["choix"], r["choix"]
    assert erreurs_js(pilote) == []


@pytest.mark.parametrize("xs, ys, x, attendu", [
    ([0, 1, 2, 4], [0, 10, 20, 0], 3, 10),            # between two samples, not the nearest's value
    ([0, 1, 2], [0, 10, 20], 2, 20),                    # on a sample
    ([0, 1, 2], [0, 10, 20], 2.5, None),                # beyond the curve: nothing read
    ([0, 1, 2, 3], [0, None, 20, 30], 0.5, None),       # across a missing value: nothing invented
    ([0, 1, 2, 3], [0, None, 20, 30], 2.5, 25),
    ([3, 2, 1], [30, 20, 10], 1.5, 15),                 # XY: x going back
])
def test_lecture_entre_les_echantillons(ouvert, navigateur, xs, ys, x, attendu):
    lu = page(navigateur, "const [xs, ys, x] = args;"
              " const v = ou.interpoler(Float64Array.from(xs, (v) => v ?? NaN), Float64Array.from(ys, (v) => v ?? NaN), x);"
              " return Number.isFinite(v) ? v : null;", xs, ys, x)
    assert lu == (None if attendu is None else pytest.approx(attendu, rel=1e-12))


def test_ajustement_local_de_la_tangente(ouvert, navigateur):
    """A line's tangent is the line everywhere; a parabola's, at an end of
    the curve too (where the points lie on one side); a state holds its
    value between edges."""
    r = page(navigateur, """
      const xs = Float64Array.from({length: 50}, (_, i) => 0.1 * i);
      const droite = xs.map((x) => 3 * x - 2), parabole = xs.map((x) => x * x);
      return {
        droite: [0, 25, 49].map((i) => ou.tangenteLocale(xs, droite, i, 7)),
        parabole: [0, 3, 25, 49].map((i) => ou.tangenteLocale(xs, parabole, i, 7)),
        plat: ou.tangenteLocale(Float64Array.from([1, 1, 1]), Float64Array.from([0, 1, 2]), 1, 3),
        escalier: [0.5, 1.5, 2].map((x) => ou.lireCourbe({escalier: true, x: Float64Array.from([0, 1, 2]),
                                                          y: Float64Array.from([0, 1, 0])}, x)),
      };""")
    for t in r["droite"]:
        assert (t["pente"], t["ordonnee"]) == (pytest.approx(3, rel=1e-9), pytest.approx(-2, rel=1e-9))
    for t, i in zip(r["parabole"], [0, 3, 25, 49]):
        x0 = 0.1 * i
        assert t["x0"] == pytest.approx(x0) and t["pente"] == pytest.approx(2 * x0, abs=1e-9)
        assert t["degre"] == (2 if i in (0, 49) else 1)
    assert r["plat"] is None  # no spread in x: no slope
    assert r["escalier"] == [0, 1, 0]
