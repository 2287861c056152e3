"""« Compte rendu »: the report a student hands in, printed by Chromium to
PDF as the browser's print does, read back with poppler's tools
(pdftotext, pdfinfo, pdfimages; pdftoppm draws its pages, to look at).

The run is the RC charge recorded through the page (test_labo_navigateur's
fixture), fitted and given a calculated quantity here. The tangent,
cursors, annotations and constants are set through the page's
exploitation store, as their tools do: the report reads them from there.
"""

import base64
import json
import re
import subprocess
import sys
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from aides import attendre_page
from test_labo_navigateur import (CHRONO, erreurs_js, essai, etat_mesure, lire_json, navigateur, ouvrir_essai,  # noqa: F401
                                  ouvrir_page, remplir, serveur, serveur_sur)

DEPOT = Path(__file__).resolve().parent.parent.parent

# What the tools of the page keep, in their parts' shapes.
PARTIES = {
    "tangentes": [{"courbe": "u_C", "x": 0.0, "points": 7, "pente": 1.98, "ordonnee": 0.0021, "unite_pente": "V/s",
                   "asymptote": {"y": 0.99, "source": "modele:A"}, "intersection": 0.4987}],
    "curseurs": {"x1": 0.5, "x2": 1.5, "lectures": [{"courbe": "u_C", "y1": 0.632, "y2": 0.95, "dx": 1.0,
                                                     "dy": 0.318, "pente": 0.318, "unite_pente": "V/s"}]},
    "annotations": [{"courbe": "u_C", "x": 0.5, "y": 0.632, "texte": "63 % de la charge"}],
    "constantes": [{"nom": "R", "texte": "10 kΩ", "valeur": 10000, "unite": "Ω"}],
}

TEXTES = {"rapport-titre": "Charge d'un condensateur",
          "rapport-noms": "Léa Martin et Hugo Petit",
          "rapport-commentaires": "La tangente à l'origine coupe l'asymptote vers 0,5 s.\nOn retrouve τ = RC."}


def poser_parties(pilote, parties):
    """Sets parts as the tools do, through the page's own store."""
    pilote.set_script_timeout(30)
    erreur = pilote.execute_async_script("""
        const [parties, fini] = arguments;
        import("/page/exploitation.js").then((m) => {
          for (const [nom, valeur] of Object.entries(parties)) m.poserPartie(nom, valeur);
          fini(null);
        }, (e) => fini(String(e)));""", parties)
    assert erreur is None, erreur


def pousser_parties(pilote, parties):
    """Parts as the server's stream pushes them to the open run's page."""
    pilote.set_script_timeout(30)
    erreur = pilote.execute_async_script("""
        const [parties, fini] = arguments;
        import("/page/exploitation.js").then((m) => {
          const id = m.essaiOuvert().id;
          m.recevoirExploitation({type: "exploitation", id, parties: {...(m.essaiOuvert().exploitation || {}), ...parties}});
          fini(null);
        }, (e) => fini(String(e)));""", parties)
    assert erreur is None, erreur


def poser_constantes(pilote, ident, constantes):
    """The constants as the page's panel sets them: read by the server, which
    keeps them and pushes them back to the page."""
    pilote.set_script_timeout(30)
    erreur = pilote.execute_async_script("""
        const [id, liste, fini] = arguments;
        import("/page/api.js").then((m) => m.demander("POST", `/api/essais/${id}/constantes`, {constantes: liste}))
          .then(() => fini(null), (e) => fini(String(e)));""", ident, constantes)
    assert erreur is None, erreur
    attendre_page(pilote, lambda p: partie(p, "constantes"), "the constants did not come back from the server")


def partie(pilote, nom):
    pilote.set_script_timeout(30)
    return pilote.execute_async_script("""
        const [nom, fini] = arguments;
        import("/page/exploitation.js").then((m) => fini(m.partie(nom)), (e) => fini(String(e)));""", nom)


def imprimer(pilote, dossier, nom):
    """Clicks « Compte rendu », waits for the report, prints the page to PDF
    as the browser's print does; the PDF's path."""
    # Headless Chromium has no print dialog: the button's call to it is
    # noted, and the print made as the dialog's « Enregistrer au format PDF ».
    pilote.execute_script("window.impressions = 0; window.print = () => { window.impressions++; };")
    pilote.find_element(By.ID, "rapport-imprimer").click()
    attendre_page(pilote, lambda p: p.execute_script("return window.impressions") == 1, "the report was not printed")
    pdf = pilote.execute_cdp_cmd("Page.printToPDF", {"printBackground": True, "preferCSSPageSize": True})
    chemin = dossier / f"{nom}.pdf"
    chemin.write_bytes(base64.b64decode(pdf["data"]))
    return chemin


def texte_pdf(chemin):
    return subprocess.run(["pdftotext", "-layout", str(chemin), "-"], check=True, capture_output=True,
                          text=True).stdout


def pages_pdf(chemin):
    infos = subprocess.run(["pdfinfo", str(chemin)], check=True, capture_output=True, text=True).stdout
    return int(re.search(r"^Pages:\s+(\d+)", infos, re.M).group(1))


def images_pdf(chemin):
    """(width, height) in pixels of each picture in the PDF."""
    liste = subprocess.run(["pdfimages", "-list", str(chemin)], check=True, capture_output=True, text=True).stdout
    return [(int(l.split()[3]), int(l.split()[4])) for l in liste.splitlines()[2:] if l.split()[2] == "image"]


def dessiner_pdf(chemin):
    """Each page drawn at 60 dpi, to look at."""
    subprocess.run(["pdftoppm", "-png", "-r", "60", str(chemin), str(chemin.with_suffix(""))], check=True)
    return sorted(chemin.parent.glob(chemin.stem + "-*.png"))


def sans_blancs(texte):
    return re.sub(r"\s+", " ", texte)


def serre(texte):
    """The text without any space: pdftotext spaces a table's cells as it
    can (« x=0s », « 3s »)."""
    return re.sub(r"\s+", "", texte)


@pytest.fixture(scope="module")
def exploite(essai, serveur, navigateur):  # noqa: F811 (fixtures)
    """The RC run open, fitted with the charge model, i = (1 - u_C) / 10000
    calculated, the tools' parts set; the fit's table as the page shows it."""
    pilote = navigateur
    pilote.set_window_size(1280, 800)
    ouvrir_essai(pilote, serveur, essai["id"])
    remplir(pilote, "calcul-nom", "i")
    remplir(pilote, "calcul-unite", "A")
    remplir(pilote, "calcul-formule", "(1 - u_C) / 10000")
    pilote.find_element(By.CSS_SELECTOR, "#formulaire-calcul button[type=submit]").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#choix-y input[value="i"]'), "i was not calculated")
    Select(pilote.find_element(By.ID, "modele-colonne")).select_by_value("u_C")
    Select(pilote.find_element(By.ID, "modele-nom")).select_by_value("charge")
    pilote.find_element(By.ID, "modeliser").click()
    attendre_page(pilote, lambda p: p.find_elements(By.CSS_SELECTOR, '#modele-parametres tr[data-nom="tau"]'),
                  "the fit did not come")
    parametres = [[td.text for td in tr.find_elements(By.TAG_NAME, "td")]
                  for tr in pilote.find_elements(By.CSS_SELECTOR, "#modele-parametres tbody tr")]
    poser_parties(pilote, {k: v for k, v in PARTIES.items() if k != "constantes"})
    poser_constantes(pilote, essai["id"], [{"nom": c["nom"], "texte": c["texte"]} for c in PARTIES["constantes"]])
    for champ, texte in TEXTES.items():
        remplir(pilote, champ, texte)
    yield {"parametres": parametres, "r2": pilote.find_element(By.ID, "modele-r2").text}
    pilote.set_window_size(1400, 1000)


def test_le_compte_rendu_imprime_dit_tout_sur_peu_de_pages(exploite, essai, serveur, navigateur, tmp_path):
    pilote = navigateur
    chemin = imprimer(pilote, tmp_path, "compte_rendu")
    texte = texte_pdf(chemin)
    plat = sans_blancs(texte)
    # The students' texts, the comments' line break kept.
    assert "Charge d'un condensateur" in plat and "Léa Martin et Hugo Petit" in plat
    assert re.search(r"asymptote vers 0,5 s\.\s*\n\s*On retrouve τ = RC\.", texte), texte
    # The set-up: input, unit, period, duration asked, the action at the start; the summary.
    serres = serre(texte)
    for attendu in ("ead2u_CV", "Période10ms", "Duréedemandée3s", "Actionsaudébutsb0=1", "Mesureterminée:"):
        assert attendu in serres, attendu
    # A run that went wrong (a busy machine skips slots) says so in the report as on the page.
    visible, alerte = pilote.execute_script(
        "const a = document.getElementById('avertissement'); return [!a.hidden, a.textContent];")
    assert ("Attention" in plat) == visible
    if visible:
        assert sans_blancs(alerte) in plat
    # The fit as the page shows it: each parameter, its rounded value and unit, and R².
    for symbole, valeur, unite in exploite["parametres"]:
        assert serre(symbole + valeur + unite) in serres, (symbole, valeur)
    assert "τ" in [p[0] for p in exploite["parametres"]]
    assert exploite["r2"] in plat and "exp" in plat
    # The calculated quantity's formula, the constant, the tools' readings.
    assert "i = (1 - u_C) / 10000" in plat
    assert "R10kΩ" in serres
    assert "u_Cx=0s71,98V/s2,1mVy=990mV(modèle,A)x=498,7ms" in serres
    assert "x₁=500ms;x₂=1,5s;Δx=1s" in serres and "u_C632mV950mV318mV318mV/s" in serres
    assert "63 % de la charge" in plat
    # The table's excerpt: every column with its unit and prefix (i in µA),
    # French decimals, and said to be an excerpt of how many rows.
    temps = essai["donnees"]["temps"]
    n = len(temps)
    assert re.search(r"lignetemps\(s\)u_C\(m?V\)i\(µA\)", serres), texte
    assert f"20 lignes sur {n}" in plat
    # The first and the last rows, times to the millisecond at a 10 ms period.
    assert re.search(r"^\s*1\s+0,000\s+\d+(,\d+)?\s+\d+(,\d+)?\s*$", texte, re.M), texte
    # (a row that came late, on a busy machine, is marked « ! »)
    assert re.search(rf"^\s*{n}\s*!?\s+{temps[-1]:.3f}\s+".replace(".", ","), texte, re.M), texte
    # Nothing of the page's forms.
    for controle in ("Démarrer la mesure", "Relire les capteurs", "Superposer", "Calculer", "Modéliser", "Exporter",
                     "Image PNG"):
        assert controle not in plat, controle
    # Few pages, numbered (a run the machine disturbed says so, which may
    # take a third); the chart at twice the screen's resolution at least.
    nombre = pages_pdf(chemin)
    assert 2 <= nombre <= 3
    assert all(f"page {i} sur {nombre}" in plat for i in range(1, nombre + 1))
    images = images_pdf(chemin)
    assert len(images) == 1 and images[0][0] >= 2 * 680, images
    pages = dessiner_pdf(chemin)
    # Two pages; a run the machine disturbed says so, which may take a third.
    assert 2 <= len(pages) <= 3 and all(p.stat().st_size > 5_000 for p in pages)
    assert erreurs_js(pilote) == []


def test_les_textes_sont_gardes_dans_l_exploitation(exploite, essai, serveur, navigateur):
    pilote = navigateur
    assert partie(pilote, "rapport") == {"titre": TEXTES["rapport-titre"], "noms": TEXTES["rapport-noms"],
                                         "commentaires": TEXTES["rapport-commentaires"]}
    # Another device's change comes through the server's stream: the fields follow.
    pilote.execute_async_script("""
        const [id, parties, fini] = arguments;
        import("/page/exploitation.js").then((m) => {
          m.recevoirExploitation({type: "exploitation", id, parties: {...parties,
            rapport: {titre: "Titre venu d'ailleurs", noms: "Zoé", commentaires: ""}}});
          fini(null);
        });""", essai["id"], PARTIES)
    assert pilote.find_element(By.ID, "rapport-titre").get_attribute("value") == "Titre venu d'ailleurs"
    assert pilote.find_element(By.ID, "rapport-noms").get_attribute("value") == "Zoé"
    for champ, texte in TEXTES.items():
        remplir(pilote, champ, texte)


def test_les_textes_reviennent_a_la_reouverture(exploite, essai, serveur, navigateur):
    """Saved with the run by the server, they come back in a new page."""
    pilote = navigateur
    # The store saves 400 ms after the last change.
    attendre_page(pilote, lambda p: _garde(serveur, essai["id"]) is not None, "the report's texts were not saved")
    ouvrir_essai(pilote, serveur, essai["id"])
    for champ, texte in TEXTES.items():
        assert pilote.find_element(By.ID, champ).get_attribute("value") == texte, champ


def _garde(serveur, ident):
    vue = lire_json(f"{serveur['adresse']}/api/essais/{ident}")
    if "exploitation" not in vue:
        pytest.skip("this server keeps no exploitation with its runs yet")
    return (vue["exploitation"] or {}).get("rapport")


def ecrire_essai_trouble(dossier, ident):
    """A short run as the server keeps one, on a busy machine: slots 11 to 16
    skipped, as its summary says; no fit, no tool's reading."""
    entete = {"colonnes": [{"entree": "ead2", "nom": "u_C", "unite": "V", "connecteur": None, "capteur": None}],
              "periode": 0.01, "date": "2026-12-12T10:00:00+01:00", "declencheur": None, "actions": [],
              "fin": [], "chrono": None, "carte": "simulee", "modele": None, "version": "1.0.0"}
    resume = {"fin": "terminee", "mesures": 20, "en_retard": 1, "sautees": 6, "retard_maximal": 0.0712,
              "duree": 0.25, "avant": 0, "fronts": None, "declencheur": None, "actions_fin": [], "lignes_perdues": 0}
    lignes = [json.dumps(entete)] + [json.dumps({"temps": round(k * 0.01, 6), "valeurs": [round(k * 0.02, 3)]})
                                     for k in range(26) if not 11 <= k <= 16] + [json.dumps({"bilan": resume})]
    (dossier / f"{ident}.jsonl").write_text("\n".join(lignes) + "\n", encoding="utf-8")
    fiche = {"nom": "Essai troublé", "date": "2026-12-12T10:00:00+01:00", "etat": "termine", "calculees": [],
             "carte": "simulee", "modele": None, "demande": {"entrees": [{"entree": "ead2", "nom": "u_C"}],
                                                              "periode": 0.01, "duree": 0.25},
             "message": "", "nombre": 20, "statut": 0, "bilan": "", "resume": resume,
             "actions_fin_rattrapees": [], "colonnes": ["u_C"]}
    (dossier / f"{ident}.json").write_text(json.dumps(fiche), encoding="utf-8")


def test_un_essai_trouble_le_dit_et_rien_d_un_autre_essai_n_y_parait(exploite, serveur, navigateur, tmp_path):
    pilote = navigateur
    ident = "20261212-100000-00000a"
    ecrire_essai_trouble(serveur["essais"], ident)
    ouvrir_essai(pilote, serveur, ident)
    # The texts are this run's: none yet.
    assert all(pilote.find_element(By.ID, champ).get_attribute("value") == "" for champ in TEXTES)
    chemin = imprimer(pilote, tmp_path, "trouble")
    texte = texte_pdf(chemin)
    plat, serres = sans_blancs(texte), serre(texte)
    assert "Compte rendu : Essai troublé" in plat
    assert "Attention : 6 créneaux sautés ; retard maximal 71,200 ms pour une période de 10 ms" in plat
    # The whole table, the row after the hole marked as the chart marks it.
    assert "Tableau complet : 20 lignes" in plat
    # (a quarter of a second: times in ms, to the period's digit)
    assert "11100200" in serres and "12!170340" in serres and "13180360" in serres
    assert "une ligne venue plus d'une demi-période en retard" in plat
    # Nothing of the other run: no fit, no calculation, no readings, no comments.
    for absent in ("Modèle", "Grandeurs calculées", "Tangentes", "Curseurs", "Commentaires", "Léa Martin"):
        assert absent not in plat, absent
    assert pages_pdf(chemin) == 2
    dessiner_pdf(chemin)
    assert erreurs_js(pilote) == []


def test_la_courbe_imprimee_garde_ce_que_les_pixels_montrent(exploite, navigateur):
    """A long curve is drawn for print from the first, lowest, highest and
    last points of each column of pixels: the same line, a gap kept, the
    points beside the view kept so that the line reaches its edges; a
    curve whose x goes back (XY) is drawn whole."""
    pilote = navigateur
    pilote.set_script_timeout(30)
    cas = pilote.execute_async_script("""
        const fini = arguments[0];
        import("/page/rapport.js").then(({ reduire }) => {
          const n = 100000, x = new Float64Array(n), y = new Float64Array(n);
          for (let i = 0; i < n; i++) { x[i] = i / 1000; y[i] = Math.sin(i / 700) + (i === 54321 ? 5 : 0); }
          y[70000] = NaN;
          const r = reduire({ nom: "u", x, y }, 10, 90, 200);
          const vus = Array.from(r.y).filter(Number.isFinite);
          const dans = (a, b) => { let m = -Infinity, k = Infinity;
            for (let i = 0; i < n; i++) if (x[i] >= a && x[i] <= b && Number.isFinite(y[i])) { m = Math.max(m, y[i]); k = Math.min(k, y[i]); }
            return [k, m]; };
          const xy = { x: Float64Array.from([0, 2, 1, 3]), y: Float64Array.from([0, 1, 2, 3]) };
          const longXY = { x: x.map((v, i) => (i % 2 ? -v : v)), y };
          fini({
            longueur: r.x.length, trous: Array.from(r.y).filter((v) => Number.isNaN(v)).length,
            extremes: [Math.min(...vus), Math.max(...vus)], attendus: dans(r.x[0], r.x[r.x.length - 1]),
            bords: [r.x[0], r.x[r.x.length - 1]], ordonne: Array.from(r.x).every((v, i, t) => !i || v >= t[i - 1]),
            court: reduire(xy, 0, 3, 200) === xy, xy: reduire(longXY, 0, 90, 200) === longXY,
          });
        }, (e) => fini({ erreur: String(e) }));""")
    assert "erreur" not in cas, cas
    assert cas["longueur"] <= 4 * 200 + 3 and cas["ordonne"]
    assert cas["trous"] == 1 and cas["extremes"] == cas["attendus"] and cas["attendus"][1] > 5
    # The last point before the view and the first after it.
    assert cas["bords"] == [pytest.approx(9.999), pytest.approx(90.001)]
    assert cas["court"] and cas["xy"]


def ajustement(equation, lignes, r2):
    """A fit as the server answers it, written for a reader."""
    return {"equation": equation, "parametres": {l[0]: 0 for l in lignes}, "r2": 0.99,
            "incertitudes": {l[0]: 0 for l in lignes}, "x": [0.0, 0.1], "y": [0.0, 0.2],
            "affichage": {"r2": r2, "parametres": [{"nom": l[0], "symbole": l[1], "valeur": l[2], "unite": l[3],
                                                    "fixe": False} for l in lignes]}}


def test_les_ajustements_gardes_avec_l_essai_y_sont_tous(exploite, serveur, navigateur, tmp_path):
    """The fits kept with the run (the part "modeles"), each with its
    column, interval, rounded parameters and units, in place of the one
    the page shows."""
    pilote = navigateur
    ecrire_essai_trouble(serveur["essais"], "20261212-100000-00000b")
    ouvrir_essai(pilote, serveur, "20261212-100000-00000b")
    # Fits are the server's to keep: given as its stream pushes them.
    pousser_parties(pilote, {"modeles": [
        {"colonne": "u_C", "modele": "affine", "x": "temps", "debut": 0.0, "fin": 0.1,
         "resultat": ajustement("u_C = 2 × t + 0,001", [["a", "a", "2,000 ± 0,003", "V/s"],
                                                          ["b", "b", "0,001 ± 0,002", "V"]], "0,9999")},
        {"colonne": "u_C", "modele": "lineaire", "x": "temps", "debut": None, "fin": None,
         "resultat": ajustement("u_C = 2,01 × t", [["a", "a", "2,01 ± 0,01", "V/s"]], "0,998")}]})
    chemin = imprimer(pilote, tmp_path, "modeles")
    dessiner_pdf(chemin)
    plat = sans_blancs(texte_pdf(chemin))
    serres = serre(plat)
    assert "Modèles Modèle de u_C u_C = 2 × t + 0,001" in plat and "Modèle de u_C u_C = 2,01 × t" in plat
    assert "a2,000±0,003V/sb0,001±0,002V" in serres and "a2,01±0,01V/s" in serres
    assert "R² = 0,9999 ; ajusté de 0 s à 100 ms" in plat and "R² = 0,998 ; ajusté sur tout l'essai" in plat
    assert erreurs_js(pilote) == []


def test_l_impression_du_navigateur_donne_le_compte_rendu_a_jour(exploite, essai, serveur, navigateur, tmp_path):
    """Printed from the browser's own menu, without the button: the report
    is made then, with what the page shows now."""
    pilote = navigateur
    ouvrir_essai(pilote, serveur, essai["id"])
    remplir(pilote, "rapport-titre", "Titre tapé juste avant d'imprimer")
    pdf = pilote.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})
    chemin = tmp_path / "menu.pdf"
    chemin.write_bytes(base64.b64decode(pdf["data"]))
    plat = sans_blancs(texte_pdf(chemin))
    assert "Titre tapé juste avant d'imprimer" in plat and "Graphique" in plat and "Extrait du tableau" in plat
    assert "Démarrer la mesure" not in plat
    assert len(images_pdf(chemin)) == 1
    dessiner_pdf(chemin)
    remplir(pilote, "rapport-titre", TEXTES["rapport-titre"])


def test_le_compte_rendu_d_un_chronometrage_donne_ses_fronts(dossier, navigateur, tmp_path):
    """A photogate run has no columns: its report gives its edges, each
    with its bound, and says what it timed."""
    with serveur_sur(dossier, tmp_path, CHRONO) as adresse:
        pilote = navigateur
        ouvrir_page(pilote, {"adresse": adresse})
        pilote.find_element(By.ID, "chrono").click()
        pilote.find_element(By.CSS_SELECTOR, 'input[name="arret"][value="nombre"]').click()
        remplir(pilote, "nombre", "6")
        for champ in ("actions", "fin"):
            pilote.find_element(By.ID, champ).clear()
        pilote.find_element(By.ID, "demarrer").click()
        attendre_page(pilote, lambda p: etat_mesure(p) == "terminée"
                      and p.find_element(By.ID, "graphique").get_attribute("data-mode") == "fronts",
                      "the photogate run was not opened")
        chemin = imprimer(pilote, tmp_path, "chrono")
        texte = texte_pdf(chemin)
        plat, serres = sans_blancs(texte), serre(texte)
        assert "Modechronométrage" in serres and "Nombredemandé6fronts" in serres
        assert "6 fronts en 1,379 s" in plat and "Attention" in plat
        assert "Tableau complet : 6 fronts" in plat
        assert "lignetemps(s)entréeétatà…près(s)" in serres
        # The fourth edge, dated to 3,2 ms only.
        assert "40,879036eb000,0032" in serres
        assert len(images_pdf(chemin)) == 1
        dessiner_pdf(chemin)
        assert erreurs_js(pilote) == []


def image_pdf(chemin):
    """The chart's picture as the PDF holds it (its own pixels), on the
    paper's white where it is transparent: an RGB array."""
    import numpy
    from PIL import Image
    racine = chemin.with_name(chemin.stem + "-image")
    subprocess.run(["pdfimages", "-png", str(chemin), str(racine)], check=True)
    # The picture, then its transparency (the canvas's unpainted pixels).
    images = sorted(chemin.parent.glob(racine.name + "-*.png"))
    assert len(images) == 2, images
    rgb = numpy.asarray(Image.open(images[0]).convert("RGB")).astype(float)
    alpha = numpy.asarray(Image.open(images[1]).convert("L")).astype(float)[..., None] / 255
    return (rgb * alpha + 255 * (1 - alpha)).round().astype(numpy.uint8)


def pixels_de(tableau, rgb, tolerance=40):
    """The (rows, columns) whose colour is within tolerance of rgb."""
    import numpy
    ecart = numpy.abs(tableau.astype(int) - numpy.array(rgb)).max(axis=2)
    return numpy.nonzero(ecart <= tolerance)


def couleurs_courbes(pilote):
    """Each curve of the open chart: [name, [r, g, b]] of its stroke."""
    pilote.set_script_timeout(30)
    return pilote.execute_async_script("""
        const fini = arguments[0];
        import("/page/exploitation.js").then((m) => {
          const g = m.graphiqueOuvert(), ctx = document.createElement("canvas").getContext("2d");
          fini(g.courbes.map((c, i) => {
            const s = g.u.series[i + 1];
            ctx.fillStyle = typeof s.stroke === "function" ? s.stroke(g.u, i + 1) : s.stroke;
            ctx.fillRect(0, 0, 1, 1);
            return [c.etiquette ? "modèle" : c.nom, Array.from(ctx.getImageData(0, 0, 1, 1).data.slice(0, 3))];
          }));
        }, (e) => fini(String(e)));""")


def test_le_graphique_imprime_porte_les_outils_de_l_ecran(exploite, essai, serveur, navigateur, tmp_path):
    """The tools kept with the run are drawn into the printed chart where the
    screen draws them: the two cursors, the tangent up to where it meets its
    horizontal line, that line across the plot; the legend and the readings
    in the units the axes use. Printed with the tools and without them, the
    pictures differ by the tools alone."""
    import numpy
    pilote = navigateur
    # Reopened, as after a restart: the tools come back from the saved run.
    attendre_page(pilote, lambda p: (lire_json(f"{serveur['adresse']}/api/essais/{essai['id']}").get("exploitation")
                                     or {}).get("curseurs"), "the tools were not saved")
    ouvrir_essai(pilote, serveur, essai["id"])
    attendre_page(pilote, lambda p: len(p.find_elements(By.CSS_SELECTOR, "#tangentes li")) == 1
                  and p.find_elements(By.CSS_SELECTOR, "#curseurs-lectures tr"), "the tools did not come back")
    # The cursors placed again by « Placer deux curseurs »: read on every
    # curve, the model's too, as the panel shows.
    pilote.find_element(By.XPATH, "//button[normalize-space()='Placer deux curseurs']").click()
    attendre_page(pilote, lambda p: len((partie(p, "curseurs") or {}).get("lectures") or []) == 3,
                  "the cursors were not read on the three curves")
    etat = pilote.execute_script("return JSON.parse(JSON.stringify(window.travonelOutils.etat));")
    tangente, curseurs = etat["tangentes"][0], etat["curseurs"]
    vue = pilote.execute_script("return document.getElementById('graphique').dataset.abscisse;")
    assert vue == "temps (s)" and tangente["intersection"] is not None
    couleurs = dict(couleurs_courbes(pilote))
    assert "u_C" in couleurs and "modèle" in couleurs, couleurs
    # The model's horizontal line offered with its unit, by its symbols.
    options = [o.text for o in Select(pilote.find_element(By.ID, "asymptote-modele")).options]
    assert any(re.fullmatch(r"limite du modèle \(A \+ B\) = [01](,\d+)? V", o) for o in options), options
    assert any(o.startswith("modèle : τ = 0,") and o.endswith(" s") for o in options), options

    avec = imprimer(pilote, tmp_path, "avec_outils")
    texte = texte_pdf(avec)
    plat, serres = sans_blancs(texte), serre(texte)
    # Every number with its unit: the model's cursor row too; the legend in
    # the axis's units (i in µA, as its axis).
    assert re.search(r"modèle\d+(,\d+)?mV\d+(,\d+)?mV\d+(,\d+)?mV\d+(,\d+)?m?V/s", serres), texte
    assert "i (µA)" in plat and "i (A)" not in plat, plat
    assert "u_C (V)" in plat
    # A number below zero with a true minus sign (i falls between the
    # cursors), on the panel and on paper; no hyphen stands for one.
    ligne_i = pilote.find_element(By.CSS_SELECTOR, '#curseurs-lectures tr[data-courbe="i"]')
    assert ligne_i.find_elements(By.TAG_NAME, "td")[3].text.startswith("−"), ligne_i.text
    assert re.search(r"i\d+(,\d+)?µA\d+(,\d+)?µA−\d+(,\d+)?µA−\d+(,\d+)?[nµm]A/s", serres), texte
    assert not re.search(r"(?<![\w)])-\d", texte), re.findall(r".{20}(?<![\w)])-\d.{10}", texte)
    dessiner_pdf(avec)
    # Printed from the browser's menu (the screen's picture, made at once):
    # the tools are in it too.
    remplir(pilote, "rapport-titre", "Imprimé par le menu")
    menu = tmp_path / "menu.pdf"
    menu.write_bytes(base64.b64decode(pilote.execute_cdp_cmd("Page.printToPDF", {"preferCSSPageSize": True})["data"]))
    assert "Imprimé par le menu" in sans_blancs(texte_pdf(menu))
    assert len(pixels_de(image_pdf(menu), (0x7a, 0x1f, 0xa2), 30)[0]) > 100
    remplir(pilote, "rapport-titre", TEXTES["rapport-titre"])
    # A number typed back with the sign the page writes is read.
    Select(pilote.find_element(By.ID, "asymptote-modele")).select_by_value("")
    remplir(pilote, "asymptote-y", "−0,25\t")
    attendre_page(pilote, lambda p: p.execute_script(
        "const t = window.travonelOutils.etat.tangentes[0]; return t.asymptote && t.asymptote.y;") == -0.25,
        "« −0,25 » was not read as a number")
    assert "asymptote y = −250 mV" in pilote.find_element(By.ID, "tangentes").text

    # The same chart without the tools, removed through the panel.
    for bouton in pilote.find_elements(By.CSS_SELECTOR, "#tangentes .retirer, #notes .retirer"):
        bouton.click()
    pilote.find_element(By.ID, "curseurs-retirer").click()
    attendre_page(pilote, lambda p: not p.find_elements(By.CSS_SELECTOR, "#tangentes li, #notes li"), "tools left")
    sans = imprimer(pilote, tmp_path, "sans_outils")
    assert "Lectures sur le graphique" not in sans_blancs(texte_pdf(sans))

    a, b = image_pdf(avec), image_pdf(sans)
    assert a.shape == b.shape and a.shape[1] >= 2 * 680
    hauteur, largeur = a.shape[:2]
    change = numpy.abs(a.astype(int) - b.astype(int)).max(axis=2) > 60
    # Nothing of the tools in the picture printed without them: no cursor's purple.
    assert len(pixels_de(b, (0x7a, 0x1f, 0xa2), 30)[0]) == 0
    # The cursors: two purple lines down most of the plot.
    lignes, colonnes = pixels_de(a, (0x7a, 0x1f, 0xa2), 30)
    par_colonne = numpy.bincount(colonnes, minlength=largeur)
    hautes = numpy.nonzero(par_colonne > 0.6 * hauteur)[0]
    assert len(hautes), "no cursor line"
    groupes = numpy.split(hautes, numpy.nonzero(numpy.diff(hautes) > 3)[0] + 1)
    assert len(groupes) == 2, groupes
    c1, c2 = (float(g.mean()) for g in groupes)
    par_seconde = (c2 - c1) / (curseurs["x2"] - curseurs["x1"])
    assert par_seconde > 0.1 * largeur / 3

    def colonne(t):
        return c1 + (t - curseurs["x1"]) * par_seconde
    # The horizontal line: dashed grey across the plot, on one row.
    gl, gc = pixels_de(numpy.where(change[..., None], a, 255), (0x55, 0x55, 0x55), 25)
    rangee = int(numpy.bincount(gl, minlength=hauteur).argmax())
    sur_rangee = gc[numpy.abs(gl - rangee) <= 1]
    assert len(sur_rangee) > 0.3 * (c2 - c1) * 2
    assert sur_rangee.min() < colonne(0.1) and sur_rangee.max() > colonne(2.5)
    # The tangent, in u_C's colour where the picture without tools has
    # none: a straight line from the start that meets the horizontal
    # line where the page says (the dots of the cursors and of the note aside).
    tl, tc = pixels_de(numpy.where(change[..., None], a, 255), couleurs["u_C"], 40)
    note = colonne(PARTIES["annotations"][0]["x"])
    loin = (numpy.abs(tc - c1) > 12) & (numpy.abs(tc - c2) > 12) & (numpy.abs(tc - note) > 12) & (tl > rangee + 4)
    tl, tc = tl[loin], tc[loin]
    assert len(tc) > 100, len(tc)
    # The line through them (distances across it, as it is steep): most of
    # them on it, a stroke's width apart.
    points = numpy.column_stack([tc, tl]).astype(float)
    dessus = numpy.ones(len(points), bool)
    for seuil in (12, 4):
        centre = points[dessus].mean(axis=0)
        direction = numpy.linalg.svd(points[dessus] - centre)[2][0]
        distances = numpy.abs((points - centre) @ numpy.array([-direction[1], direction[0]]))
        dessus = distances < seuil
    assert dessus.mean() > 0.85, dessus.mean()
    # Rising from the start of the plot to the horizontal line, met where the page says.
    assert direction[0] * direction[1] < 0 and tc[dessus].min() < colonne(0.05)
    croise = centre[0] + direction[0] * (rangee - centre[1]) / direction[1]
    assert croise == pytest.approx(colonne(tangente["intersection"]), abs=6)

    # On the page as printed (the picture at its place on paper).
    from PIL import Image
    page_avec = numpy.asarray(Image.open(sorted(tmp_path.glob("avec_outils-1.png"))[0]).convert("RGB"))
    assert len(pixels_de(page_avec, (0x7a, 0x1f, 0xa2), 40)[0]) > 50
    assert erreurs_js(pilote) == []
