"""The tools a class expects beside the tangent, in a real browser, on the
RC charge recorded through the page (u_C every 10 ms for 3 s, τ = 0.5 s):
the area under a curve between the two cursors, a cursor placed at a typed
abscissa, value or share of the final value (63 %: τ), the manual model
whose sliders move its curve and give the fit its start, and one tangent
per press of « Nouvelle tangente ».
Screenshots at 1280×900 are kept in the test's folder: look at them."""

import math

import pytest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from aides import attendre_page
from test_labo_navigateur import (capture, erreurs_js, essai, navigateur, ouvrir_essai, remplir,  # noqa: F401  (fixtures used by name)
                                  serveur)
from test_page_outils import SUIVRE_ENREGISTREMENTS, page, tangentes


def champ_par_libelle(pilote, texte, balise="select"):
    """The field inside the shown label that begins with texte, as a person finds it."""
    for libelle in pilote.find_elements(By.TAG_NAME, "label"):
        if libelle.text.startswith(texte) and libelle.is_displayed():
            champs = libelle.find_elements(By.TAG_NAME, balise)
            if champs:
                return champs[0]
    raise AssertionError(f"no {balise} labelled « {texte} »")


def bouton(pilote, texte):
    for b in pilote.find_elements(By.TAG_NAME, "button"):
        if b.text.strip() == texte and b.is_displayed():
            return b
    raise AssertionError(f"no button « {texte} »")


@pytest.fixture(scope="module")
def ouvert(essai, serveur, navigateur):
    pilote = navigateur
    pilote.set_window_size(1280, 900)
    ouvrir_essai(pilote, serveur, essai["id"])
    pilote.execute_script(SUIVRE_ENREGISTREMENTS)
    attendre_page(pilote, lambda p: p.find_element(By.ID, "outils-mesure").is_displayed(), "the tools are not offered")
    yield {"temps": essai["donnees"]["temps"], "u_C": essai["donnees"]["colonnes"][0]["valeurs"]}
    pilote.set_window_size(1400, 1000)


def curseurs(pilote):
    return page(pilote, "return window.travonelOutils.etat.curseurs;")


def placer(pilote, curseur, critere, valeur, courbe=None):
    Select(champ_par_libelle(pilote, "Placer le curseur")).select_by_visible_text(curseur)
    Select(champ_par_libelle(pilote, "à")).select_by_visible_text(critere)
    remplir(pilote, "repere-valeur", valeur)
    if courbe:
        Select(champ_par_libelle(pilote, "sur")).select_by_visible_text(courbe)
    avant = pilote.find_element(By.ID, "repere-message").text
    pilote.execute_script("document.getElementById('repere-message').textContent = ''")
    bouton(pilote, "Placer").click()
    attendre_page(pilote, lambda p: p.find_element(By.ID, "repere-message").text, f"nothing said (before: {avant!r})")
    return pilote.find_element(By.ID, "repere-message").text


def trapezes(temps, ys, a, b):
    """The area from a to b: the rows' trapezoids, the ends read on the line
    between their two rows."""
    def lire(x):
        k = next(i for i in range(len(temps) - 1) if temps[i] <= x <= temps[i + 1])
        return ys[k] + (ys[k + 1] - ys[k]) * (x - temps[k]) / (temps[k + 1] - temps[k])
    points = [(a, lire(a))] + [(t, y) for t, y in zip(temps, ys) if a < t < b] + [(b, lire(b))]
    return sum((y0 + y1) / 2 * (x1 - x0) for (x0, y0), (x1, y1) in zip(points, points[1:]))


def test_curseur_a_63_pour_cent_lit_tau_et_l_aire_entre_les_curseurs(ouvert, serveur, navigateur):
    pilote = navigateur
    temps, u = ouvert["temps"], ouvert["u_C"]
    bouton(pilote, "Placer deux curseurs")  # offered
    if curseurs(pilote):
        bouton(pilote, "Retirer les curseurs").click()
        attendre_page(pilote, lambda p: not curseurs(p), "the cursors stayed")
    # 63 % of the way to the final value on u_C: the first crossing, t ≈ τ
    # (the charge starts from 0 V at t ≈ 0 and ends at 6 τ). Cursor 1 goes
    # to the curve's start, so Δx reads τ too.
    dit = placer(pilote, "2", "la part de la valeur finale (%)", "63", "u_C")
    c = curseurs(pilote)
    attendu = 0.5 * -math.log(1 - 0.63 * (1 - math.exp(-6)))
    assert c["x2"] == pytest.approx(attendu, rel=0.03), dit
    assert c["x1"] == temps[0]
    assert "63 %" in dit and "première fois" in dit and "u_C" in dit
    # The level read there is 63 % of the way from the first value to the final one.
    u_x2 = float(pilote.find_element(By.CSS_SELECTOR, '#curseurs-lectures tr[data-courbe="u_C"]').get_attribute("data-y2"))
    assert u_x2 == pytest.approx(u[0] + 0.63 * (sorted(u[-6:])[3] - u[0]), abs=0.02)
    # A value the curve never reaches is said, and moves nothing.
    dit = placer(pilote, "2", "la valeur y =", "7,5", "u_C")
    assert "n'atteint jamais" in dit and curseurs(pilote)["x2"] == c["x2"]
    # A typed abscissa: cursor 1 at 0,5 s, cursor 2 at 2 s.
    placer(pilote, "1", "l'abscisse x =", "0,5")
    placer(pilote, "2", "l'abscisse x =", "2")
    c = curseurs(pilote)
    assert (c["x1"], c["x2"]) == (0.5, 2.0)
    # The area under u_C from 0,5 s to 2 s: the rows' trapezoids, in V·s.
    ligne = pilote.find_element(By.CSS_SELECTOR, '#curseurs-lectures tr[data-courbe="u_C"]')
    attendu = trapezes(temps, u, 0.5, 2.0)
    assert float(ligne.get_attribute("data-aire")) == pytest.approx(attendu, rel=1e-9)
    texte = ligne.find_elements(By.TAG_NAME, "td")[5].text
    assert texte.endswith(" V·s") and texte.replace(" V·s", "").replace(",", ".") == f"{attendu:.4g}", texte
    assert "aire entre x₁ et x₂" in pilote.find_element(By.ID, "curseurs-lectures").text
    pilote.execute_script("document.getElementById('outil-curseurs').scrollIntoView({block: 'center'})")
    capture(pilote, "aire_curseurs.png", serveur)
    assert erreurs_js(pilote) == []


def test_aire_enjambe_les_trous_et_premier_passage(ouvert, navigateur):
    """The area's pure pieces on small curves: a row without a value and a
    gap in time are bridged, counted and bounded; a bound outside the rows
    gives no area; the first crossing is read between two rows."""
    r = page(navigateur, """
      const aire = await import('/page/aire.js');
      const F = (v) => Float64Array.from(v, (x) => x ?? NaN);
      return {
        plein: aire.aireEntre(F([0, 1, 2, 3, 4]), F([0, 1, 2, 3, 4]), 0.5, 3.5),
        vide: aire.aireEntre(F([0, 1, 2, 3, 4]), F([0, 1, null, 3, 4]), 4, 0),
        temps: aire.aireEntre(F([0, 1, 2, 5, 6]), F([1, 1, 1, 4, 4]), 0, 6, 1),
        dehors: aire.aireEntre(F([0, 1, 2]), F([0, 1, 2]), -1, 1),
        passage: aire.premierPassage(F([0, 1, 2, 3]), F([0, 2, 4, 2]), 3),
        jamais: aire.premierPassage(F([0, 1, 2]), F([0, 1, 2]), 5),
      };""")
    assert r["plein"]["aire"] == pytest.approx((3.5 ** 2 - 0.5 ** 2) / 2) and r["plein"]["trous"] == 0
    # 0,5 + (1 + 3)/2 × 2 + 3,5, the bridged step bounded by |3 − 1| × 2 / 2.
    assert (r["vide"]["aire"], r["vide"]["borne"], r["vide"]["trous"]) == (8, 2, 1)
    # A gap of 3 periods: 2 + (1 + 4)/2 × 3 + 4, bounded by 3 × 3 / 2.
    assert (r["temps"]["aire"], r["temps"]["borne"], r["temps"]["trous"]) == (13.5, 4.5, 1)
    assert r["dehors"] is None
    assert r["passage"] == 1.5 and r["jamais"] is None


def test_la_modelisation_manuelle_donne_son_depart_a_l_ajustement(ouvert, serveur, navigateur):
    pilote = navigateur
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("u_C")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    case = champ_par_libelle(pilote, "Modélisation manuelle", "input")
    if not case.is_selected():
        case.click()
    lignes = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, "#manuel-parametres .manuel-ligne"), "no sliders")
    assert [l.get_attribute("data-nom") for l in lignes] == ["A", "tau", "B"]
    assert pilote.find_element(By.ID, "graphique").get_attribute("data-manuel") == "charge"

    def pixel_du_modele(x):
        """Whether the manual canvas is drawn where the model is at x."""
        return page(pilote, """
          const [x] = args, g = ex.graphiqueOuvert(), u = g.u, m = window.travonelManuel.etat;
          const v = m.valeurs, y = v.A * (1 - Math.exp(-Math.max(x - m.x0, 0) / v.tau)) + v.B;
          const i = g.courbes.findIndex((c) => c.nom === 'u_C'), s = u.series[i + 1];
          const cle = (s.facets && s.facets[1] && s.facets[1].scale) || s.scale;
          const toile = u.over.querySelector('canvas.manuel-calque'), px = devicePixelRatio || 1;
          // Laid over the plotting area, or the curve is drawn somewhere else.
          const [a, b] = [toile.getBoundingClientRect(), u.over.getBoundingClientRect()];
          if (Math.abs(a.top - b.top) > 1 || Math.abs(a.left - b.left) > 1 || Math.abs(a.height - b.height) > 1) return {plus: -1, y: NaN};
          const X = Math.round(u.valToPos(x, 'x') * px), Y = Math.round(u.valToPos(y, cle) * px);
          const d = toile.getContext('2d').getImageData(X - 3, Y - 3, 7, 7).data;
          let plus = 0;
          for (let k = 3; k < d.length; k += 4) plus = Math.max(plus, d[k]);
          return {plus, y};""", x)

    avant = {l.get_attribute("data-nom"): float(l.get_attribute("data-valeur")) for l in lignes}
    avant_y = pixel_du_modele(1.0)
    assert avant_y["plus"] > 0
    # The τ slider moved by the keyboard, as a person does: the curve follows.
    curseur = pilote.find_element(By.CSS_SELECTOR, '#manuel-parametres [data-nom="tau"] input[type="range"]')
    curseur.send_keys(Keys.ARROW_RIGHT * 40)
    attendre_page(pilote, lambda p: float(p.find_element(By.CSS_SELECTOR, '#manuel-parametres [data-nom="tau"]')
                                          .get_attribute("data-valeur")) > avant["tau"], "the slider did not move τ")
    apres = pixel_du_modele(1.0)
    assert apres["plus"] > 0 and apres["y"] < avant_y["y"]
    # The chart and its sliders in view together.
    pilote.execute_script("document.getElementById('graphique').scrollIntoView({block: 'start'})")
    capture(pilote, "modele_manuel.png", serveur)
    # τ typed beside its slider (a comma), then the fit: it starts from the sliders.
    champ = pilote.find_element(By.CSS_SELECTOR, '#manuel-parametres [data-nom="tau"] input[type="text"]')
    champ.send_keys(Keys.CONTROL, "a")
    champ.send_keys("0,4\t")
    attendre_page(pilote, lambda p: page(p, "return window.travonelManuel.etat.valeurs.tau;") == 0.4, "the typed τ was not taken")
    depart = page(pilote, "return {...window.travonelManuel.etat.valeurs};")
    pilote.execute_script("""
      window.demandesModele = [];
      const avant = window.fetch;
      window.fetch = (adresse, options) => {
        if (String(adresse).endsWith('/modeliser')) window.demandesModele.push(JSON.parse(options.body));
        return avant(adresse, options);
      };""")
    bouton(pilote, "Modéliser à partir de ces valeurs").click()
    tau = attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]'),
                        "no fit")[0]
    assert float(tau.get_attribute("data-valeur")) == pytest.approx(0.5, rel=0.05)
    demandes = pilote.execute_script("return window.demandesModele;")
    assert demandes and demandes[-1]["depart"] == depart
    garde = attendre_page(pilote, lambda p: page(p, "return ex.partie('modeles');"), "the fit was not kept")[-1]
    assert garde["depart"] == depart
    assert erreurs_js(pilote) == []


def test_une_tangente_par_appui(ouvert, navigateur):
    """An abscissa typed then « Nouvelle tangente » pressed: one tangent,
    at that abscissa, by the mouse and by the keyboard, with or without a
    tangent already drawn (which stays where it was)."""
    pilote = navigateur
    for b in reversed(pilote.find_elements(By.CSS_SELECTOR, "#tangentes li .retirer")):
        b.click()
    attendre_page(pilote, lambda p: not tangentes(p), "the tangents were not removed")
    Select(pilote.find_element(By.ID, "tangente-courbe")).select_by_value("u_C")
    for n, (x, clavier) in enumerate([("0,5", False), ("1", False), ("1,5", True)], start=1):
        remplir(pilote, "tangente-x", x)
        if clavier:
            # Through the points' field to the button, then Space.
            pilote.find_element(By.ID, "tangente-x").send_keys(Keys.TAB, Keys.TAB)
            attendre_page(pilote, lambda p: p.switch_to.active_element.get_attribute("id") == "tangente-ajouter",
                          "Tab did not reach the button")
            pilote.switch_to.active_element.send_keys(Keys.SPACE)
        else:
            bouton(pilote, "Nouvelle tangente").click()
        attendre_page(pilote, lambda p: len(tangentes(p)) >= n, "no tangent drawn")
        # Both the field's change and the press had their turn by now.
        page(pilote, "await new Promise((r) => setTimeout(r, 0)); return null;")
        liste = tangentes(pilote)
        assert len(liste) == n, [t["x"] for t in liste]
        assert [t["x"] for t in liste] == pytest.approx([0.5, 1.0, 1.5][:n], abs=0.006)
    assert len(page(pilote, "return ex.partie('tangentes');")) == 3
    assert erreurs_js(pilote) == []
