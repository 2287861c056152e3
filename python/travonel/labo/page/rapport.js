// « Compte rendu »: the page a student hands in, printed by the browser
// (to paper or to PDF). The students' title, names and comments are typed
// here and kept with the run (the exploitation's part "rapport"); the rest
// is what the page shows of the open run: its set-up and summary, the chart
// as drawn, the fits, the calculated quantities and constants, the tools'
// readings and an excerpt of the table. The print style sheet
// (impression.css) prints this report alone.

import { avecPas, avecUnite, decimalesFixes as decimales, entier, estTrou, facteurCommun, rangDuPas, significatifs as chiffres, uniteAvecPrefixe,
  virgule as decimal } from "./nombres.js";
import { reduireDonnees } from "./reduction.js";
import { borne, texteAvertissement, texteBilan } from "./bilan.js";
import { ajouterExtension, essaiOuvert, extensionsGraphique, graphiqueOuvert, lectureSeule, partie,
  poserPartie, surEssai, surGraphique, surPartie } from "./exploitation.js";

const $ = (id) => document.getElementById(id);

// The chart is drawn again at this many device pixels per CSS pixel, and
// this wide: the width of an A4 page's text at 96 CSS pixels an inch.
const RESOLUTION = 2;
const LARGEUR_GRAPHIQUE = 680;
// The table's excerpt: its first rows, then rows evenly spread to the last.
const PREMIERES_LIGNES = 10;
const LIGNES_REPARTIES = 10;

const CHAMPS = { titre: "rapport-titre", noms: "rapport-noms", commentaires: "rapport-commentaires" };

// ------------------------------------------------------------ small helpers

function element(balise, classe, texte) {
  const e = document.createElement(balise);
  if (classe) e.className = classe;
  if (texte !== undefined && texte !== null) e.textContent = texte;
  return e;
}

function section(titre, ...enfants) {
  const s = element("section", "rapport-bloc");
  s.append(element("h2", null, titre), ...enfants.filter(Boolean));
  return s;
}

function tableau(entetes, lignes, classe = "") {
  const t = element("table", classe);
  const tete = t.createTHead().insertRow();
  for (const e of entetes) tete.appendChild(element("th", null, e));
  const corps = t.createTBody();
  for (const ligne of lignes) {
    const tr = corps.insertRow();
    for (const cellule of ligne) tr.appendChild(element("td", null, cellule));
  }
  return t;
}

const nombreFini = (x) => typeof x === "number" && Number.isFinite(x);

function dateFrancaise(texte) {
  const d = texte ? new Date(texte) : new Date();
  return Number.isNaN(d.getTime()) ? String(texte || "") : d.toLocaleString("fr-FR", { dateStyle: "long", timeStyle: "short" });
}

// --------------------------------------------------------- the set-up

// What each input measured: its name, its unit, where it is plugged.
function lignesEntrees(essai) {
  const meta = essai.meta || {};
  const demandees = ((essai.demande && essai.demande.entrees) || []).map((e) => (typeof e === "string" ? { entree: e } : e));
  const colonnes = Array.isArray(meta.colonnes) && meta.colonnes.length ? meta.colonnes : demandees;
  return colonnes.map((c) => {
    const demandee = demandees.find((d) => d.entree === c.entree) || {};
    const echelle = Array.isArray(demandee.echelle) ? ` (${decimal(demandee.echelle[0])} × mesure + ${decimal(demandee.echelle[1])})` : "";
    const branche = [c.connecteur, c.capteur].filter(Boolean).join(", ");
    return [c.entree || "", c.nom || demandee.nom || c.entree || "", (c.unite || demandee.unite || "—") + echelle, branche || "—"];
  });
}

function texteAction(a) {
  if (typeof a === "string") return decimal(a);
  if (a && typeof a === "object" && a.sortie) return `${a.sortie}=${decimal(a.valeur)}`;
  return "";
}

function reglages(essai) {
  const meta = essai.meta || {};
  const demande = essai.demande || {};
  const lignes = [];
  const periode = nombreFini(meta.periode) ? meta.periode : demande.periode;
  if (meta.chrono || demande.chrono) lignes.push(["Mode", "chronométrage (fronts des entrées logiques)"]);
  else if (nombreFini(periode)) lignes.push(["Période", avecUnite(periode, "s")]);
  if (nombreFini(demande.duree)) lignes.push(["Durée demandée", avecUnite(demande.duree, "s")]);
  if (nombreFini(demande.nombre)) lignes.push(["Nombre demandé", `${demande.nombre} ${meta.chrono || demande.chrono ? "fronts" : "mesures"}`]);
  const n = essai.temps ? essai.temps.length : 0;
  if (n) lignes.push(["Enregistré", `${entier(n)} mesures sur ${avecUnite(essai.temps[n - 1] - essai.temps[0], "s")}`]);
  const declencheur = demande.declencheur || meta.declencheur;
  if (declencheur && declencheur.entree) {
    const seuil = nombreFini(declencheur.seuil) ? ` à travers ${avecUnite(declencheur.seuil, "V")}` : "";
    const avant = demande.avant || declencheur.avant;
    lignes.push(["Déclenchement", `${declencheur.entree}, front ${declencheur.sens || "montant"}${seuil}`
      + (avant ? `, ${avant} points avant` : "")]);
  } else {
    lignes.push(["Déclenchement", "aucun : départ immédiat"]);
  }
  const debut = (meta.actions && meta.actions.length ? meta.actions : demande.actions || []).map(texteAction).filter(Boolean);
  const fin = (meta.fin && meta.fin.length ? meta.fin : demande.fin || []).map(texteAction).filter(Boolean);
  if (debut.length) lignes.push(["Actions au début", debut.join(" ")]);
  if (fin.length) lignes.push(["Actions à la fin", fin.join(" ")]);
  const carte = meta.carte || essai.carte;
  if (carte === "simulee") {
    const modele = essai.modele ? String(essai.modele).split("/").pop() : null;
    lignes.push(["Carte", `simulée${modele ? ` (modèle ${modele})` : ""}`]);
  }
  return lignes;
}

function montage(essai) {
  const entrees = lignesEntrees(essai);
  const bloc = section("Montage et réglages");
  if (entrees.length) bloc.appendChild(tableau(["Entrée", "Nom", "Unité", "Branchement"], entrees, "rapport-entrees"));
  bloc.appendChild(tableau(["Réglage", "Valeur"], reglages(essai), "rapport-reglages"));
  // The summary, and what went wrong said where the numbers are.
  const periode = essai.meta && essai.meta.periode;
  const bilan = texteBilan(essai.resume);
  if (bilan) bloc.appendChild(element("p", "rapport-bilan", bilan));
  else if (essai.bilan) bloc.appendChild(element("p", "rapport-bilan", essai.bilan));
  if (!essai.resume && essai.etat && essai.etat !== "termine") {
    bloc.appendChild(element("p", "rapport-avertissement", `Mesure ${essai.etat === "erreur" ? "en échec" : essai.etat === "arrete" ? "arrêtée" : "interrompue"}`
      + (essai.message ? ` : ${essai.message}` : "") + "."));
  }
  const alerte = texteAvertissement(essai.resume, periode);
  if (alerte) bloc.appendChild(element("p", "rapport-avertissement", alerte));
  return bloc;
}

// --------------------------------------------------------- the chart

// A frame of the page's own origin whose window says RESOLUTION device
// pixels per CSS pixel: uPlot reads that ratio when it loads, so the
// chart drawn there has every line and label at print resolution. Made
// once and kept: a second report draws at once.
let cadre = null;

function cadreImpression() {
  if (cadre) return cadre;
  cadre = new Promise((resolu, refuse) => {
    const f = document.createElement("iframe");
    f.id = "rapport-cadre";
    f.tabIndex = -1;
    f.setAttribute("aria-hidden", "true");
    f.style.cssText = `position:absolute;left:-20000px;top:0;width:${LARGEUR_GRAPHIQUE + 40}px;height:900px;border:0;visibility:hidden`;
    document.body.appendChild(f);
    const w = f.contentWindow;
    Object.defineProperty(w, "devicePixelRatio", { value: RESOLUTION, configurable: true });
    const d = w.document;
    const feuille = d.createElement("link");
    feuille.rel = "stylesheet";
    feuille.href = "/graphique/uPlot.min.css";
    d.head.appendChild(feuille);
    d.body.style.margin = "0";
    const boite = d.createElement("div");
    boite.style.width = `${LARGEUR_GRAPHIQUE}px`;
    d.body.appendChild(boite);
    w.addEventListener("travonel-graphique-pret", () => resolu({ w, boite }), { once: true });
    const echec = () => {
      cadre = null;
      f.remove();
      refuse(new Error("le graphique du compte rendu n'a pas pu être préparé"));
    };
    const bibliotheque = d.createElement("script");
    bibliotheque.src = "/graphique/uPlot.iife.min.js";
    bibliotheque.onerror = echec;
    bibliotheque.onload = () => {
      const module = d.createElement("script");
      module.type = "module";
      module.src = "/page/impression_graphique.js";
      module.onerror = echec;
      d.head.appendChild(module);
    };
    d.head.appendChild(bibliotheque);
  });
  return cadre;
}

function vivant(graphique) {
  return graphique && graphique.u && graphique.u.root && graphique.u.root.isConnected;
}

// The print's curves are the screen's reduction (reduction.js), at the
// print's resolution.
export { reduireDonnees as reduire };

// Each curve's unit as its axis writes it, prefix included ("µA").
function unitesAffichees(g) {
  return g.courbes.map((c, i) => (typeof g.uniteAffichee === "function" ? g.uniteAffichee(i) : c.unite || ""));
}

// The open chart drawn again in the frame: the same curves, marks, tools
// (tangents, asymptotes, cursors, notes: the copy is marked for print, so
// that the tools draw into its picture) and zoom. {image: its picture as a
// PNG address, unites: each curve's unit as its axes write it}.
async function imageImpression(graphique) {
  const { w, boite } = await cadreImpression();
  const vue = graphique.u.scales.x;
  const colonnes = LARGEUR_GRAPHIQUE * RESOLUTION;
  const courbes = graphique.courbes.map((c) => reduireDonnees(c, vue.min, vue.max, colonnes));
  const pourImpression = (g) => {
    g.pourImpression = true;
    return extensionsGraphique(g);
  };
  const copie = new w.GraphiqueAnalyse(boite, courbes, graphique.boite.dataset.abscisse || "",
    null, graphique.marques || [], pourImpression);
  // The tools drawn over the chart read the whole curves, as on the screen.
  copie.courbes = graphique.courbes;
  try {
    copie.u.batch(() => {
      for (const [cle, echelle] of Object.entries(graphique.u.scales)) {
        if (cle in copie.u.scales && nombreFini(echelle.min) && nombreFini(echelle.max)) {
          copie.u.setScale(cle, { min: echelle.min, max: echelle.max });
        }
      }
    });
    // Drawn once more on the final scales, the tools with the curves.
    copie.u.redraw(false, false);
    return { image: copie.u.ctx.canvas.toDataURL("image/png"), unites: unitesAffichees(copie) };
  } finally {
    copie.detruire();
  }
}

// The chart as on the screen, at the screen's resolution, with the layers
// the tools draw over its plotting area: what a print started by the
// browser's own menu gets at once.
function imageEcran(graphique) {
  const u = graphique.u, source = u.ctx.canvas;
  const toile = document.createElement("canvas");
  toile.width = source.width;
  toile.height = source.height;
  const ctx = toile.getContext("2d");
  ctx.drawImage(source, 0, 0);
  for (const calque of u.over.querySelectorAll("canvas")) {
    if (calque.width && calque.height) ctx.drawImage(calque, u.bbox.left, u.bbox.top, u.bbox.width, u.bbox.height);
  }
  return { image: toile.toDataURL("image/png"), unites: unitesAffichees(graphique) };
}

function legende(graphique, unites) {
  const liste = element("ul", "rapport-legende");
  graphique.courbes.forEach((c, i) => {
    const ligne = element("li");
    const trait = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    trait.setAttribute("width", "28");
    trait.setAttribute("height", "10");
    const segment = document.createElementNS("http://www.w3.org/2000/svg", "line");
    for (const [k, v] of [["x1", 1], ["y1", 5], ["x2", 27], ["y2", 5], ["stroke", c.couleur || "#1f5fbf"],
      ["stroke-width", c.tirets ? 2.5 : 2]]) segment.setAttribute(k, v);
    if (c.tirets) segment.setAttribute("stroke-dasharray", "6 3");
    trait.appendChild(segment);
    const unite = unites ? unites[i] : c.unite;
    ligne.append(trait, " ", c.etiquette || (unite ? `${c.nom} (${unite})` : c.nom));
    liste.appendChild(ligne);
  });
  return liste;
}

// image: {image, unites}, as imageImpression or imageEcran give it.
function figure(essai, graphique, image) {
  const fig = element("figure", "rapport-figure");
  const img = element("img", "rapport-image");
  img.alt = `Graphique de l'essai ${essai.nom}`;
  img.src = image.image;
  fig.append(img, legende(graphique, image.unites));
  const axe = graphique.boite && graphique.boite.dataset.abscisse;
  fig.appendChild(element("figcaption", null, `${essai.nom}${axe ? ` — en abscisse : ${axe}` : ""}.`));
  return section("Graphique", fig);
}

// --------------------------------------------------------- the fits

// One fit as the server wrote it for a reader: [{symbole, valeur, unite}].
function blocModele(titre, equation, lignes, r2, intervalle) {
  const bloc = element("div", "rapport-modele");
  if (titre) bloc.appendChild(element("h3", null, titre));
  if (equation) bloc.appendChild(element("p", "rapport-equation", equation));
  bloc.appendChild(tableau(["Paramètre", "Valeur ± incertitude-type", "Unité"], lignes, "rapport-parametres"));
  const bas = [r2 ? `R² = ${r2}` : "", intervalle].filter(Boolean).join(" ; ");
  if (bas) bloc.appendChild(element("p", null, bas));
  return bloc;
}

function intervalleTexte(debut, fin, unite) {
  return nombreFini(debut) && nombreFini(fin)
    ? `ajusté de ${avecUnite(debut, unite)} à ${avecUnite(fin, unite)}` : "ajusté sur tout l'essai";
}

function uniteX(essai, nom) {
  if (!nom || nom === "temps" || nom === "t") return "s";
  const c = essai.colonnes.find((k) => k.nom === nom);
  return c ? c.unite || "" : "";
}

// The fits kept with the run, or else the one the page shows.
function modeles(essai) {
  const gardes = partie("modeles", []);
  const blocs = [];
  if (Array.isArray(gardes) && gardes.length) {
    for (const m of gardes) {
      const r = m && m.resultat;
      if (!r) continue;
      const affichees = (r.affichage && r.affichage.parametres) || [];
      const lignes = affichees.length ? affichees.map((p) => [p.symbole || p.nom, p.valeur, p.unite || ""])
        : Object.entries(r.parametres || {}).map(([nom, v]) => [nom, avecUnite(v, ""), ""]);
      const quoi = [m.colonne, m.x && m.x !== "temps" ? `en fonction de ${m.x}` : ""].filter(Boolean).join(" ");
      blocs.push(blocModele(quoi ? `Modèle de ${quoi}` : "Modèle", r.equation, lignes,
        r.affichage ? r.affichage.r2 : nombreFini(r.r2) ? decimal(r.r2) : "",
        intervalleTexte(m.debut, m.fin, uniteX(essai, m.x))));
    }
  } else if ($("resultat-modele") && !$("resultat-modele").hidden) {
    const lignes = [...$("modele-parametres").tBodies[0].rows].map((tr) => [...tr.cells].map((td) => td.textContent));
    const donnees = $("resultat-modele").dataset;
    const debut = donnees.debut === "" || donnees.debut === undefined ? NaN : Number(donnees.debut);
    const fin = donnees.fin === "" || donnees.fin === undefined ? NaN : Number(donnees.fin);
    blocs.push(blocModele(null, $("modele-equation").textContent, lignes,
      $("modele-r2").textContent.replace(/^R² = /, ""), intervalleTexte(debut, fin, uniteX(essai, $("axe-x") && $("axe-x").value))));
  }
  return blocs.length ? section(blocs.length > 1 ? "Modèles" : "Modèle", ...blocs) : null;
}

// --------------------------------------------- calculations and constants

function calculs(essai) {
  const calculees = essai.colonnes.filter((c) => c.calculee && c.formule);
  const constantes = partie("constantes", []);
  const morceaux = [];
  if (Array.isArray(constantes) && constantes.length) {
    morceaux.push(element("h3", null, "Constantes"),
      tableau(["Nom", "Valeur"], constantes.map((k) => [k.nom, k.texte || avecUnite(k.valeur, k.unite || "")]), "rapport-constantes"));
  }
  if (calculees.length) {
    morceaux.push(element("h3", null, "Grandeurs calculées"),
      tableau(["Grandeur", "Formule", "Unité"], calculees.map((c) => [c.nom, `${c.nom} = ${c.formule}`, c.unite || "—"]),
        "rapport-calculs"));
  }
  return morceaux.length ? section("Grandeurs calculées et constantes", ...morceaux) : null;
}

// ----------------------------------------------- the tools' readings

// A curve's unit: its column's, or for the fitted model's curve (read by
// the cursors as « modèle ») the one the chart gives it, its column's.
function uniteCourbe(essai, nom) {
  const c = essai.colonnes.find((k) => k.nom === nom);
  if (c) return c.unite || "";
  const g = graphiqueOuvert();
  const courbe = g && g.courbes && g.courbes.find((k) => (k.etiquette ? "modèle" : k.nom) === nom);
  if (courbe) return courbe.unite || "";
  if (nom === "modèle") {
    const gardes = partie("modeles", []);
    const m = Array.isArray(gardes) && gardes.length ? gardes[gardes.length - 1] : null;
    const colonne = m && essai.colonnes.find((k) => k.nom === m.colonne);
    if (colonne) return colonne.unite || "";
  }
  return "";
}

// The symbols the fits write their parameters with (tau -> τ): those kept
// with the run, else the page's table.
function symbolesModele() {
  const symboles = {};
  const gardes = partie("modeles", []);
  for (const m of Array.isArray(gardes) ? gardes : []) {
    const affichage = m && m.resultat && m.resultat.affichage;
    for (const p of (affichage && Array.isArray(affichage.parametres) ? affichage.parametres : [])) {
      if (p && p.nom && p.symbole) symboles[p.nom] = p.symbole;
    }
  }
  for (const tr of document.querySelectorAll("#modele-parametres tbody tr[data-nom]")) {
    if (!(tr.dataset.nom in symboles) && tr.cells[0] && tr.cells[0].textContent) symboles[tr.dataset.nom] = tr.cells[0].textContent;
  }
  return symboles;
}

// A slope with its unit as the panel writes it, the prefix on the
// numerator's unit (−11 µA/s, 318 mV/s), not −0,000011 A/s.
function texteParUnite(valeur, unite) {
  if (!nombreFini(valeur)) return "—";
  const m = /^([^/]+)\/([^/]+)$/.exec(unite || "");
  if (m) return `${avecUnite(valeur, m[1])}/${m[2]}`;
  return `${avecUnite(valeur, "")} ${unite || ""}`.trim();
}

function pasCourbe(essai, nom) {
  const c = essai.colonnes.find((k) => k.nom === nom);
  return c ? c.pas : null;
}

function lectures(essai) {
  const vue = partie("vue", null);
  const ux = uniteX(essai, vue && vue.x);
  const morceaux = [];
  const tangentes = partie("tangentes", []);
  const symboles = symbolesModele();
  if (Array.isArray(tangentes) && tangentes.length) {
    morceaux.push(element("h3", null, "Tangentes"), tableau(["Courbe", "Au point", "Points", "Pente", "Ordonnée à l'origine", "Asymptote", "Intersection"],
      tangentes.map((t) => {
        const uy = uniteCourbe(essai, t.courbe);
        const asymptote = t.asymptote && nombreFini(t.asymptote.y)
          ? `y = ${avecUnite(t.asymptote.y, uy)}${t.asymptote.source && t.asymptote.source.startsWith("modele:")
            ? ` (modèle, ${t.asymptote.source.slice(7).split("+").map((n) => symboles[n] || n).join(" + ")})` : ""}` : "—";
        return [t.courbe || "", `x = ${avecUnite(t.x, ux)}`, nombreFini(t.points) ? String(t.points) : "—",
          texteParUnite(t.pente, t.unite_pente),
          avecUnite(t.ordonnee, uy), asymptote, nombreFini(t.intersection) ? `x = ${avecUnite(t.intersection, ux)}` : "—"];
      }), "rapport-tangentes"));
  }
  const curseurs = partie("curseurs", null);
  if (curseurs && typeof curseurs === "object" && (nombreFini(curseurs.x1) || nombreFini(curseurs.x2))) {
    morceaux.push(element("h3", null, "Curseurs"),
      element("p", null, `x₁ = ${avecUnite(curseurs.x1, ux)} ; x₂ = ${avecUnite(curseurs.x2, ux)} ; Δx = ${avecUnite(curseurs.x2 - curseurs.x1, ux)}`));
    const liste = Array.isArray(curseurs.lectures) ? curseurs.lectures : [];
    if (liste.length) {
      morceaux.push(tableau(["Courbe", "y₁", "y₂", "Δy", "Pente Δy/Δx"], liste.map((l) => {
        const uy = uniteCourbe(essai, l.courbe), pas = pasCourbe(essai, l.courbe);
        // As the screen writes them: each reading to its curve's step.
        return [l.courbe || "", avecPas(l.y1, uy, pas), avecPas(l.y2, uy, pas), avecPas(l.dy, uy, pas && 2 * pas),
          texteParUnite(l.pente, l.unite_pente)];
      }), "rapport-curseurs"));
    }
  }
  const annotations = partie("annotations", []);
  if (Array.isArray(annotations) && annotations.length) {
    morceaux.push(element("h3", null, "Annotations"), tableau(["Texte", "Courbe", "Position"],
      annotations.map((a) => [a.texte || "", a.courbe || "—",
        `x = ${avecUnite(a.x, ux)} ; y = ${avecUnite(a.y, a.courbe ? uniteCourbe(essai, a.courbe) : "")}`]), "rapport-annotations"));
  }
  return morceaux.length ? section("Lectures sur le graphique", ...morceaux) : null;
}

// ------------------------------------------------------ the table's excerpt

// The rows shown: the first ones, then rows evenly spread up to the last.
export function lignesExtrait(n, premieres = PREMIERES_LIGNES, reparties = LIGNES_REPARTIES) {
  if (n <= premieres + reparties) return Array.from({ length: n }, (_, i) => i);
  const rangs = Array.from({ length: premieres }, (_, i) => i);
  const pas = (n - 1 - (premieres - 1)) / reparties;
  for (let k = 1; k <= reparties; k++) rangs.push(Math.round(premieres - 1 + k * pas));
  return [...new Set(rangs)];
}

function extrait(essai) {
  const fronts = !essai.colonnes.length && Array.isArray(essai.fronts) ? essai.fronts : null;
  const n = fronts ? fronts.length : essai.temps.length;
  if (!n) return null;
  const rangs = lignesExtrait(n);
  const periode = essai.meta && essai.meta.periode;
  let colonnes;
  if (fronts) {
    colonnes = [
      { titre: "temps (s)", texte: (i) => chiffres(9).format(fronts[i][0]) },
      { titre: "entrée", texte: (i) => String(fronts[i][1]) },
      { titre: "état", texte: (i) => String(fronts[i][2]) },
      { titre: "à … près (s)", texte: (i) => (borne(fronts[i]) === null ? "—" : chiffres(3).format(borne(fronts[i]))) },
    ];
  } else {
    // Each column with the prefix that suits the values shown (75 µA).
    colonnes = [{ nom: "temps", unite: "s", valeurs: essai.temps }, ...essai.colonnes].map((c) => {
      const [facteur, prefixe] = facteurCommun(rangs.map((i) => c.valeurs[i]), c.unite || "");
      const unite = uniteAvecPrefixe(prefixe, c.unite || "");
      // Times to the period's last digit and one more: 0,010 at 10 ms,
      // not the microseconds a slot was late by.
      // A column measured or calculated to a step, to that step's digit.
      const rang = rangDuPas(c.pas);
      const format = c.valeurs === essai.temps && nombreFini(periode) && periode > 0
        ? decimales(Math.min(6, Math.max(0, Math.ceil(-Math.log10(periode / facteur)) + 1)))
        : rang !== null ? decimales(Math.min(9, Math.max(0, Math.round(Math.log10(facteur)) - rang))) : chiffres(4);
      return {
        titre: unite ? `${c.nom} (${unite})` : c.nom,
        texte: (i) => (nombreFini(c.valeurs[i]) ? format.format(c.valeurs[i] / facteur) : "—"),
      };
    });
  }
  const t = element("table", "rapport-extrait");
  const tete = t.createTHead().insertRow();
  tete.appendChild(element("th", null, "ligne"));
  for (const c of colonnes) tete.appendChild(element("th", null, c.titre));
  const corps = t.createTBody();
  // A row that came more than half a period late, after skipped slots
  // or a stall, as the chart marks it.
  const tardive = (i) => !fronts && i > 0 && estTrou(essai.temps[i - 1], essai.temps[i], periode);
  let avant = -1, tardives = 0;
  for (const i of rangs) {
    const tr = corps.insertRow();
    // Rows left out between two shown ones are said so.
    if (i !== avant + 1) tr.classList.add("saut");
    if (tardive(i)) {
      tr.classList.add("tardive");
      tardives++;
    }
    tr.appendChild(element("td", null, tardive(i) ? `${i + 1} !` : String(i + 1)));
    for (const c of colonnes) tr.appendChild(element("td", null, c.texte(i)));
    avant = i;
  }
  const quoi = fronts ? "fronts" : "lignes";
  const dit = rangs.length < n
    ? `Extrait du tableau : ${rangs.length} ${quoi} sur ${entier(n)} (les ${Math.min(PREMIERES_LIGNES, n)} premières, puis des ${quoi} réparties jusqu'à la dernière ; un trait marque les ${quoi} sautées).`
    : `Tableau complet : ${entier(n)} ${quoi}.`;
  const note = tardives
    ? " En rouge et marquée « ! » : une ligne venue plus d'une demi-période en retard, après des créneaux sautés ou une pause de la machine." : "";
  return section("Extrait du tableau", element("p", "rapport-note", dit + note), t);
}

// ----------------------------------------------------------- the whole

function texteRapport() {
  return partie("rapport", null) || {};
}

// The report of the open run, put in the page (printed alone); image: the
// chart's picture, or null for none.
function assembler(essai, graphique, image) {
  const r = texteRapport();
  const article = element("article");
  article.id = "rapport";
  const tete = element("div", "rapport-tete");
  tete.appendChild(element("h1", null, (r.titre || "").trim() || `Compte rendu : ${essai.nom}`));
  if ((r.noms || "").trim()) tete.appendChild(element("p", "rapport-noms", r.noms.trim()));
  tete.appendChild(element("p", "rapport-date",
    `Essai « ${essai.nom} » du ${dateFrancaise(essai.date)} ; compte rendu imprimé le ${dateFrancaise(null)}.`));
  article.appendChild(tete);
  article.appendChild(montage(essai));
  if (graphique && image) article.appendChild(figure(essai, graphique, image));
  for (const bloc of [modeles(essai), calculs(essai), lectures(essai)]) if (bloc) article.appendChild(bloc);
  if ((r.commentaires || "").trim()) {
    article.appendChild(section("Commentaires", element("p", "rapport-commentaires", r.commentaires.trim())));
  }
  const tableauExtrait = extrait(essai);
  if (tableauExtrait) article.appendChild(tableauExtrait);
  const ancien = $("rapport");
  if (ancien) ancien.replaceWith(article);
  else document.body.appendChild(article);
  document.body.classList.add("avec-rapport");
  return article;
}

let numero = 0;
// The run whose report is in the page and still shows what the page
// does; null once a part, the chart or the run changed.
let frais = null;

function perime() {
  frais = null;
}

// The report at print resolution, ready to print.
async function preparer() {
  const essai = essaiOuvert();
  if (!essai) throw new Error("ouvrez d'abord un essai");
  const graphique = vivant(graphiqueOuvert()) ? graphiqueOuvert() : null;
  let image = null;
  if (graphique) {
    try {
      image = await imageImpression(graphique);
    } catch (e) {
      // A report with the screen's picture rather than none.
      console.error(e);
      image = imageEcran(graphique);
    }
  }
  if (essaiOuvert() !== essai) return null;
  const article = assembler(essai, graphique, image);
  const img = article.querySelector("img");
  if (img && !img.complete) await new Promise((fin) => { img.onload = fin; img.onerror = fin; });
  frais = essai;
  numero++;
  // Ready to print, for whoever waits on it (the tests, the benchmark).
  document.body.dataset.rapport = String(numero);
  document.dispatchEvent(new CustomEvent("travonel-rapport", { detail: { numero } }));
  return article;
}

async function imprimer() {
  const bouton = $("rapport-imprimer");
  bouton.disabled = true;
  try {
    if (await preparer()) window.print();
  } catch (e) {
    document.dispatchEvent(new CustomEvent("travonel-erreur", { detail: e }));
  } finally {
    bouton.disabled = false;
  }
}

// A print started from the browser's menu: no time to wait for anything,
// so the report is made at once, with the chart as the screen has it,
// unless the one made by the button still holds.
function avantImpression() {
  const essai = essaiOuvert();
  if (!essai || $("analyse").hidden) {
    document.body.classList.remove("avec-rapport");
    return;
  }
  if (frais === essai) return;
  const graphique = vivant(graphiqueOuvert()) ? graphiqueOuvert() : null;
  assembler(essai, graphique, graphique ? imageEcran(graphique) : null);
}

// --------------------------------------------------------- the fields

function lireChamps() {
  return Object.fromEntries(Object.entries(CHAMPS).map(([cle, id]) => [cle, $(id).value]));
}

function remplirChamps(valeur) {
  const r = valeur && typeof valeur === "object" ? valeur : {};
  for (const [cle, id] of Object.entries(CHAMPS)) {
    // The field being typed in is left alone.
    if (document.activeElement !== $(id)) $(id).value = typeof r[cle] === "string" ? r[cle] : "";
  }
}

function demarrer() {
  if (!$("rapport-imprimer")) return;
  let ouvert = null;
  surEssai((essai) => {
    perime();
    // A read-only device prints the class's report but does not change it.
    for (const champ of Object.values(CHAMPS)) $(champ).readOnly = lectureSeule();
    const id = essai ? essai.id : null;
    if (id === ouvert) return;
    ouvert = id;
    remplirChamps(partie("rapport", null));
  });
  surGraphique(perime);
  // A zoom or a pan changes the chart the report shows.
  ajouterExtension(() => ({ hooks: { setScale: [perime] } }));
  surPartie((nom, valeur, distante) => {
    perime();
    if (nom === "rapport" && distante) remplirChamps(valeur);
  });
  for (const id of Object.values(CHAMPS)) {
    $(id).addEventListener("input", () => {
      if (lectureSeule()) return;
      poserPartie("rapport", lireChamps());
    });
  }
  $("rapport-imprimer").addEventListener("click", imprimer);
  window.addEventListener("beforeprint", avantImpression);
  if (essaiOuvert()) {
    ouvert = essaiOuvert().id;
    remplirChamps(partie("rapport", null));
  }
}

demarrer();
