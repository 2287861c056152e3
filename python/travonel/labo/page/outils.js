// Measuring on the chart as a physics class does: a tangent at a point of a
// curve (its slope with a unit, where it meets an asymptote: τ of an RC
// charge), two cursors read together, short notes placed at a point.
//
// Everything is drawn on a canvas of its own laid over the plotting area:
// moving a cursor or a tangent's point redraws these few lines, never the
// curves (hundreds of thousands of points). uPlot's own redraws (zoom,
// pan, resize) call this layer's draw hook so that it follows the scales.

import {
  ajouterExtension, essaiOuvert, graphiqueOuvert, partie, poserPartie, surEssai, surGraphique, surPartie,
} from "./exploitation.js";
import { aireEntre, premier } from "./aire.js";
import { calqueSur } from "./calque.js";
import { avecPas, avecUnite, ecrireNombre, facteurPour, formatPour, lireNombre } from "./nombres.js";

// ------------------------------------------------------------ geometry

const croissances = new WeakMap();

// Whether xs never decreases (NaN ignored): then a binary search finds x.
function estCroissante(xs) {
  if (croissances.has(xs)) return croissances.get(xs);
  let avant = -Infinity, oui = true;
  for (let i = 0; i < xs.length; i++) {
    const v = xs[i];
    if (Number.isNaN(v)) continue;
    if (v < avant) { oui = false; break; }
    avant = v;
  }
  croissances.set(xs, oui);
  return oui;
}

// The first index whose x is >= x in a non-decreasing column (NaN skipped
// forwards), xs.length when none.
function premierPasAvant(xs, x) {
  let i = premier(xs, x);
  while (i < xs.length && Number.isNaN(xs[i])) i++;
  return i;
}

// The index of the sample of (xs, ys) nearest to x along x, -1 if none.
export function indiceProche(xs, ys, x) {
  const valable = (i) => Number.isFinite(xs[i]) && Number.isFinite(ys[i]);
  if (estCroissante(xs)) {
    const i = premierPasAvant(xs, x);
    let gauche = Math.min(i, xs.length) - 1, droite = i;
    while (gauche >= 0 && !valable(gauche)) gauche--;
    while (droite < xs.length && !valable(droite)) droite++;
    if (gauche < 0) return droite < xs.length ? droite : -1;
    if (droite >= xs.length) return gauche;
    return x - xs[gauche] <= xs[droite] - x ? gauche : droite;
  }
  let meilleur = -1, ecart = Infinity;
  for (let i = 0; i < xs.length; i++) {
    if (valable(i) && Math.abs(xs[i] - x) < ecart) { ecart = Math.abs(xs[i] - x); meilleur = i; }
  }
  return meilleur;
}

// y of the curve at x, linear between the two samples around it; NaN
// outside the curve or across a missing value. A curve whose x goes back
// (XY mode) is read on its first segment that spans x.
export function interpoler(xs, ys, x) {
  if (!Number.isFinite(x)) return NaN;
  const entre = (i) => {
    const x0 = xs[i], x1 = xs[i + 1], y0 = ys[i], y1 = ys[i + 1];
    if (!(Number.isFinite(x0) && Number.isFinite(x1) && Number.isFinite(y0) && Number.isFinite(y1))) return NaN;
    if (x1 === x0) return x === x0 ? y0 : NaN;
    return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
  };
  if (estCroissante(xs)) {
    const i = premierPasAvant(xs, x);
    if (i >= xs.length) return NaN;
    if (xs[i] === x) return Number.isFinite(ys[i]) ? ys[i] : NaN;
    return i === 0 ? NaN : entre(i - 1);
  }
  for (let i = 0; i + 1 < xs.length; i++) {
    if ((xs[i] - x) * (xs[i + 1] - x) <= 0) {
      const y = entre(i);
      if (Number.isFinite(y)) return y;
    }
  }
  return NaN;
}

// A curve read at x: a state drawn as steps holds its value until the
// next edge; a measured curve is linear between its samples.
export function lireCourbe(c, x) {
  if (!c.escalier) return interpoler(c.x, c.y, x);
  const i = indiceProche(c.x, c.y, x);
  if (i < 0) return NaN;
  const j = c.x[i] > x ? i - 1 : i;
  return j >= 0 && estCroissante(c.x) ? c.y[j] : NaN;
}

// Least squares of y against u = (x - x0)/s, degree 1 or 2: the value and
// the derivative at x0.
function moindresCarres(us, ys, degre) {
  const m = degre + 1;
  const s = new Array(2 * m - 1).fill(0), t = new Array(m).fill(0);
  for (let k = 0; k < us.length; k++) {
    let p = 1;
    for (let j = 0; j < 2 * m - 1; j++) {
      if (j < m) t[j] += p * ys[k];
      s[j] += p;
      p *= us[k];
    }
  }
  // The normal equations, solved by elimination with partial pivoting.
  const a = Array.from({ length: m }, (_, i) => [...Array.from({ length: m }, (_, j) => s[i + j]), t[i]]);
  for (let c = 0; c < m; c++) {
    let pivot = c;
    for (let r = c + 1; r < m; r++) if (Math.abs(a[r][c]) > Math.abs(a[pivot][c])) pivot = r;
    [a[c], a[pivot]] = [a[pivot], a[c]];
    if (Math.abs(a[c][c]) < 1e-12 * Math.max(1, Math.abs(s[0]))) return null;
    for (let r = c + 1; r < m; r++) {
      const f = a[r][c] / a[c][c];
      for (let j = c; j <= m; j++) a[r][j] -= f * a[c][j];
    }
  }
  const c = new Array(m).fill(0);
  for (let i = m - 1; i >= 0; i--) {
    let v = a[i][m];
    for (let j = i + 1; j < m; j++) v -= a[i][j] * c[j];
    c[i] = v / a[i][i];
  }
  return c;
}

// The tangent at sample i0 from a local fit over n samples around it
// (fewer if the curve has fewer). Centred, a least-squares line: its slope
// is the derivative at its middle, i0. At an end of the curve the window
// lies on one side, where a line's slope is the derivative half a window
// away (6 % off for seven points at the start of an RC charge): there a
// second-degree fit gives the slope at i0 itself.
export function tangenteLocale(xs, ys, i0, n) {
  const longueur = Math.min(xs.length, ys.length);
  if (i0 < 0 || i0 >= longueur || !Number.isFinite(xs[i0])) return null;
  n = Math.max(2, Math.min(Math.round(n) || 2, longueur));
  let debut = i0 - Math.floor((n - 1) / 2), fin = debut + n;
  if (debut < 0) { debut = 0; fin = n; }
  if (fin > longueur) { fin = longueur; debut = longueur - n; }
  const x0 = xs[i0];
  let etendue = 0;
  for (let i = debut; i < fin; i++) if (Number.isFinite(xs[i])) etendue = Math.max(etendue, Math.abs(xs[i] - x0));
  if (!(etendue > 0)) return null;
  const us = [], vs = [];
  for (let i = debut; i < fin; i++) {
    if (Number.isFinite(xs[i]) && Number.isFinite(ys[i])) { us.push((xs[i] - x0) / etendue); vs.push(ys[i]); }
  }
  const decale = Math.abs((debut + fin - 1) / 2 - i0) > 0.5;
  const degre = decale && us.length >= 3 ? 2 : 1;
  if (us.length < degre + 1) return null;
  const c = moindresCarres(us, vs, degre);
  if (!c || !c.every(Number.isFinite)) return null;
  const pente = c[1] / etendue, y0 = c[0];
  return { x0, y0, pente, ordonnee: y0 - pente * x0, degre, points: fin - debut, debut, fin };
}

// Where the line y = pente·x + ordonnee meets y = niveau; null if never.
export function intersection(pente, ordonnee, niveau) {
  if (!Number.isFinite(niveau) || !Number.isFinite(pente) || pente === 0) return null;
  const x = (niveau - ordonnee) / pente;
  return Number.isFinite(x) ? x : null;
}

// A slope written with its unit, the prefix on the y unit: "2,01 V/s", "3 mV/s".
export function ecrirePente(pente, uniteY, uniteX) {
  if (!uniteX) return avecUnite(pente, uniteY);
  if (!uniteY) return `${avecUnite(pente, "")} ${uniteX}⁻¹`;
  return `${avecUnite(pente, uniteY)}/${uniteX}`;
}

function unitePente(uniteY, uniteX) {
  if (!uniteX) return uniteY || "";
  return `${uniteY || "1"}/${uniteX}`;
}

// ------------------------------------------------------------ the state

const etat = {
  id: null,             // the run whose parts these are
  tangentes: [],        // as the "tangentes" part holds them
  active: -1,           // the tangent the form edits
  effetChamps: null,    // {t, avant} or {t, creee}: what the form's fields did since it was entered
  curseurs: null,       // {abscisse, x1, x2, lectures}
  annotations: [],
  mode: "zoom",
};

const $ = (id) => document.getElementById(id);

// The chart the tools draw on: the open run's, while it is on the page (a
// superposition of runs replaces it by a chart of its own).
function graphique() {
  const g = graphiqueOuvert();
  return g && g.u && g.u.root && g.u.root.isConnected ? g : null;
}

function abscisse(g) {
  return g ? g.boite.dataset.abscisse || "" : "";
}

function uniteX(g) {
  const m = /\(([^()]*)\)\s*$/.exec(abscisse(g));
  return m ? m[1] : "";
}

function indiceCourbe(g, nom) {
  return g ? g.courbes.findIndex((c) => c.nom === nom) : -1;
}

// The y scale a curve is drawn on.
function echelleY(g, i) {
  const s = g.u.series[i + 1];
  return (s.facets && s.facets[1] && s.facets[1].scale) || s.scale;
}

function nomCourbe(c) {
  return c.etiquette ? "modèle" : c.nom;
}

function couleur(g, i) {
  const s = g.u.series[i + 1];
  return typeof s.stroke === "function" ? s.stroke(g.u, i + 1) : s.stroke || "#333";
}

// ---------------------------------------------- parameters of the fit

// The open run's fit: kept with the run ("modeles"), else the one the page
// shows. {modele, parametres, colonne} or null.
function ajustement(colonne) {
  const gardes = partie("modeles", []);
  if (Array.isArray(gardes) && gardes.length) {
    const liste = gardes.filter((m) => m && m.resultat && m.resultat.parametres);
    const choisi = [...liste].reverse().find((m) => m.colonne === colonne) || liste[liste.length - 1];
    if (choisi) {
      const ecrits = {};
      const affichage = choisi.resultat.affichage;
      for (const p of (affichage && Array.isArray(affichage.parametres) ? affichage.parametres : [])) {
        if (p && p.nom) ecrits[p.nom] = { symbole: p.symbole || p.nom, unite: p.unite || "" };
      }
      return { modele: choisi.modele, parametres: choisi.resultat.parametres, colonne: choisi.colonne, ecrits };
    }
  }
  const boite = $("resultat-modele");
  if (!boite || boite.hidden) return null;
  const parametres = {}, ecrits = {};
  for (const ligne of document.querySelectorAll("#modele-parametres tbody tr[data-nom]")) {
    const v = Number(ligne.dataset.valeur);
    if (!Number.isFinite(v)) continue;
    parametres[ligne.dataset.nom] = v;
    // The row shows symbol, value, unit.
    const cellules = ligne.cells;
    ecrits[ligne.dataset.nom] = { symbole: (cellules[0] && cellules[0].textContent) || ligne.dataset.nom,
                                  unite: (cellules[2] && cellules[2].textContent) || "" };
  }
  if (!Object.keys(parametres).length) return null;
  const equation = ($("modele-equation") || {}).textContent || "";
  return { modele: equation.includes("(1 − exp") ? "charge" : equation.includes("exp(") ? "exponentielle" : "", parametres,
           colonne: null, ecrits };
}

// What a fit offers as a horizontal line: each parameter, and for a charge
// or a decay the limit it tends to. [[source, texte, valeur, unite]], each
// parameter by the symbol and unit the fit's table shows (τ in s).
function asymptotesModele(colonne) {
  const m = ajustement(colonne);
  if (!m) return [];
  const p = m.parametres, choix = [];
  const ecrit = (nom) => (m.ecrits && m.ecrits[nom]) || { symbole: nom, unite: "" };
  if (m.modele === "charge" && "A" in p && "B" in p) {
    choix.push(["modele:A+B", "limite du modèle (A + B)", p.A + p.B, ecrit("A").unite || ecrit("B").unite]);
  }
  if (m.modele === "exponentielle" && "B" in p) choix.push(["modele:B", "limite du modèle (B)", p.B, ecrit("B").unite]);
  for (const [nom, v] of Object.entries(p)) {
    if (!choix.some(([s]) => s === `modele:${nom}`)) choix.push([`modele:${nom}`, `modèle : ${ecrit(nom).symbole}`, v, ecrit(nom).unite]);
  }
  return choix;
}

// A source as a reader writes it: "modele:A+B" -> "A + B", "modele:tau" -> "τ".
function texteSource(source, colonne) {
  const m = ajustement(colonne);
  return source.slice(7).split("+").map((nom) => (m && m.ecrits && m.ecrits[nom] ? m.ecrits[nom].symbole : nom)).join(" + ");
}

function valeurSource(source, colonne) {
  if (!source || !source.startsWith("modele:")) return null;
  const m = ajustement(colonne);
  if (!m) return null;
  let somme = 0;
  for (const nom of source.slice(7).split("+")) {
    if (!(nom in m.parametres)) return null;
    somme += m.parametres[nom];
  }
  return somme;
}

// ------------------------------------------------------------ tangents

// Recomputes tangent t from the chart's data (its point, its fit, where it
// meets its asymptote). False when its curve is not on this chart.
// A curve's points without the rows the recorder marked doubtful (their
// sampling instant may be off by a stall): what tangents are fitted on.
// Kept with the curve: made once per chart.
export function pointsSurs(c) {
  if (!c.douteuses) return { x: c.x, y: c.y, ecartes: [] };
  if (c.surs) return c.surs;
  const n = Math.min(c.x.length, c.y.length), ecartes = [];
  for (let i = 0; i < n; i++) if (c.douteuses[i]) ecartes.push(c.x[i]);
  const x = new Float64Array(n - ecartes.length), y = new Float64Array(n - ecartes.length);
  for (let i = 0, k = 0; i < n; i++) {
    if (c.douteuses[i]) continue;
    x[k] = c.x[i];
    y[k++] = c.y[i];
  }
  c.surs = { x, y, ecartes };
  return c.surs;
}

function calculerTangente(t, g) {
  const i = indiceCourbe(g, t.courbe);
  if (i < 0 || t.abscisse !== abscisse(g)) return false;
  const c = g.courbes[i];
  const s = pointsSurs(c);
  const i0 = indiceProche(s.x, s.y, t.x);
  const r = i0 >= 0 ? tangenteLocale(s.x, s.y, i0, t.points) : null;
  if (!r) return false;
  // The doubtful rows among the points the fit spans, left out of it.
  const [de, a] = [s.x[r.debut], s.x[r.fin - 1]].sort((u, v) => u - v);
  const ecartees = s.ecartes.filter((x) => x >= de && x <= a).length;
  Object.assign(t, { x: r.x0, y: r.y0, pente: r.pente, ordonnee: r.ordonnee, degre: r.degre,
                     unite_pente: unitePente(c.unite, uniteX(g)), douteuses: ecartees });
  t.intersection = t.asymptote ? intersection(t.pente, t.ordonnee, t.asymptote.y) : null;
  return true;
}

function nouvelleTangente(g, courbe, x) {
  const n = Number($("tangente-points").value);
  const t = { courbe, x, points: Number.isFinite(n) && n >= 2 ? Math.round(n) : 7, abscisse: abscisse(g),
              asymptote: null, intersection: null };
  const y = lireNombre($("asymptote-y").value);
  const source = $("asymptote-modele").value;
  if (source) {
    const v = valeurSource(source, courbe);
    if (v !== null) t.asymptote = { y: v, source };
  } else if (Number.isFinite(y)) {
    t.asymptote = { y, source: "main" };
  }
  if (!calculerTangente(t, g)) return null;
  etat.tangentes.push(t);
  etat.active = etat.tangentes.length - 1;
  return t;
}

function texteTangente(t, g) {
  const c = g && g.courbes[indiceCourbe(g, t.courbe)];
  const [uy, ux] = [c ? c.unite : (t.unite_pente || "").split("/")[0], uniteX(g)];
  const ecartees = t.douteuses || 0;
  const douteuses = ecartees ? `, ${ecartees} mesure${ecartees > 1 ? "s" : ""} douteuse${ecartees > 1 ? "s" : ""} laissée${ecartees > 1 ? "s" : ""} de côté` : "";
  let texte = `${t.courbe} en x = ${avecUnite(t.x, ux)} : pente ${ecrirePente(t.pente, uy, ux)} (${t.points} points${douteuses})`;
  if (t.asymptote) {
    const origine = t.asymptote.source === "main" ? "placée" : `du modèle, ${texteSource(t.asymptote.source, t.courbe)}`;
    texte += ` ; asymptote y = ${avecUnite(t.asymptote.y, uy)} (${origine})`;
    texte += t.intersection === null ? " : ne la croise pas"
      : ` : la croise en x = ${avecUnite(t.intersection, ux)}, soit ${avecUnite(t.intersection - t.x, ux)} après le point`;
  }
  if (t.abscisse !== abscisse(g)) texte += ` — sur le graphique en fonction de ${t.abscisse}`;
  return texte;
}

// The ✕ that removes one item of a list.
function boutonRetirer(titre, action) {
  const bouton = document.createElement("button");
  bouton.type = "button";
  bouton.className = "retirer";
  bouton.title = titre;
  bouton.textContent = "✕";
  bouton.addEventListener("click", action);
  return bouton;
}

function montrerTangentes() {
  const g = graphique();
  const liste = $("tangentes");
  liste.replaceChildren(...etat.tangentes.map((t, i) => {
    const li = document.createElement("li");
    li.className = i === etat.active ? "active" : "";
    li.dataset.pente = String(t.pente);
    li.dataset.intersection = t.intersection === null ? "" : String(t.intersection);
    li.dataset.x = String(t.x);
    const texte = document.createElement("span");
    texte.textContent = texteTangente(t, g);
    texte.addEventListener("click", () => { etat.active = i; remplirFormulaire(); montrerTangentes(); dessiner(); });
    const retirer = boutonRetirer("Retirer cette tangente", () => {
      etat.tangentes.splice(i, 1);
      etat.active = Math.min(etat.active, etat.tangentes.length - 1);
      garderTangentes();
    });
    li.append(texte, " ", retirer);
    return li;
  }));
}

// The form shows the active tangent.
function remplirFormulaire() {
  const t = etat.tangentes[etat.active];
  if (!t) return;
  if ([...$("tangente-courbe").options].some((o) => o.value === t.courbe)) $("tangente-courbe").value = t.courbe;
  $("tangente-x").value = ecrireNombre(t.x);
  $("tangente-points").value = String(t.points);
  const source = t.asymptote && t.asymptote.source !== "main" ? t.asymptote.source : "";
  if ([...$("asymptote-modele").options].some((o) => o.value === source)) $("asymptote-modele").value = source;
  $("asymptote-y").value = t.asymptote ? ecrireNombre(t.asymptote.y) : "";
}

function garderTangentes() {
  const sortie = etat.tangentes.map(({ degre, y, douteuses, ...t }) => t);
  poserPartie("tangentes", sortie.length ? sortie : null);
  montrerTangentes();
  dessiner();
}

// A field of the form changed: the active tangent follows it.
function modifierActive() {
  const g = graphique();
  if (!g) return;
  const t = etat.tangentes[etat.active];
  if (!t) {
    // No tangent yet: the point typed draws the first one.
    const x = lireNombre($("tangente-x").value);
    const nouvelle = Number.isFinite(x) ? nouvelleTangente(g, $("tangente-courbe").value, x) : null;
    if (nouvelle) {
      if (!etat.effetChamps) etat.effetChamps = { t: nouvelle, creee: true };
      garderTangentes();
    }
    return;
  }
  // What the tangent was before this visit of the form changed it.
  if (!etat.effetChamps) etat.effetChamps = { t, avant: { ...t, asymptote: t.asymptote ? { ...t.asymptote } : null } };
  const x = lireNombre($("tangente-x").value), n = Number($("tangente-points").value);
  if (Number.isFinite(x)) t.x = x;
  if (Number.isFinite(n) && n >= 2) t.points = Math.round(n);
  t.courbe = $("tangente-courbe").value || t.courbe;
  const source = $("asymptote-modele").value, y = lireNombre($("asymptote-y").value);
  if (source) {
    const v = valeurSource(source, t.courbe);
    t.asymptote = v === null ? null : { y: v, source };
    if (v !== null) $("asymptote-y").value = ecrireNombre(v);
  } else {
    t.asymptote = Number.isFinite(y) ? { y, source: "main" } : null;
  }
  calculerTangente(t, g);
  garderTangentes();
}

// A new fit: the asymptotes taken from the model follow it.
function suivreModele() {
  remplirAsymptotes();
  const g = graphique();
  let change = false;
  for (const t of etat.tangentes) {
    if (!t.asymptote || t.asymptote.source === "main") continue;
    const v = valeurSource(t.asymptote.source, t.courbe);
    if (v === null || v === t.asymptote.y) continue;
    t.asymptote.y = v;
    t.intersection = intersection(t.pente, t.ordonnee, v);
    change = true;
  }
  if (change) garderTangentes();
  else if (g) montrerTangentes();
}

function remplirAsymptotes() {
  const choix = $("asymptote-modele"), avant = choix.value;
  const options = asymptotesModele($("tangente-courbe").value);
  choix.replaceChildren(new Option("placée à la main", ""), ...options.map(([s, texte, v, unite]) =>
    new Option(`${texte} = ${ecrireNombre(v)}${unite ? ` ${unite}` : ""}`, s)));
  choix.value = options.some(([s]) => s === avant) ? avant : "";
}

// ------------------------------------------------------------ cursors

function lireCurseurs(g) {
  const c = etat.curseurs;
  if (!c || !g || c.abscisse !== abscisse(g)) return;
  const ux = uniteX(g);
  // A gap in time longer than the run's period is a hole the area bridges.
  const essai = essaiOuvert();
  const periode = abscisse(g) === "temps (s)" && essai && essai.meta ? essai.meta.periode : null;
  c.lectures = g.courbes.map((courbe) => {
    const y1 = lireCourbe(courbe, c.x1), y2 = lireCourbe(courbe, c.x2);
    const dx = c.x2 - c.x1, dy = y2 - y1;
    const fini = (v) => (Number.isFinite(v) ? v : null);
    // A state drawn as steps has no area worth reading.
    const aire = courbe.escalier || !estCroissante(courbe.x) ? null : aireEntre(courbe.x, courbe.y, c.x1, c.x2, periode);
    return { courbe: nomCourbe(courbe), y1: fini(y1), y2: fini(y2), dx: fini(dx), dy: fini(dy),
             pente: dx !== 0 ? fini(dy / dx) : null, unite_pente: unitePente(courbe.unite, ux),
             aire: aire ? aire.aire : null, aire_borne: aire ? aire.borne : null, aire_trous: aire ? aire.trous : 0,
             unite_aire: uniteAire(courbe.unite, ux) };
  });
}

function uniteAire(uy, ux) {
  return [uy, ux].filter(Boolean).join("·");
}

// The prefix an axis shows (its largest value's; time stays in seconds
// above the second), so that an area reads in the axes' own units.
function prefixeEchelle(g, cle, unite) {
  const s = g.u.scales[cle];
  if (!s || !unite) return [1, ""];
  const [f, p] = facteurPour(Math.max(Math.abs(s.min), Math.abs(s.max)), unite);
  return unite === "s" && f > 1 ? [1, ""] : [f, p];
}

const quatreChiffres = formatPour("fr-FR", { maximumSignificantDigits: 4, signDisplay: "negative" });

// "1,234 mA·s", with "± 0,02 mA·s (2 trous enjambés)" when holes were bridged.
export function ecrireAire(l, g, i) {
  if (l.aire === null || l.aire === undefined) return "—";
  const uy = g.courbes[i].unite || "", ux = uniteX(g);
  const [fy, py] = prefixeEchelle(g, echelleY(g, i), uy);
  const [fx, px] = prefixeEchelle(g, "x", ux);
  const unite = uniteAire(uy && `${py}${uy}`, ux && `${px}${ux}`);
  const ecrire = (v) => `${quatreChiffres.format(v / (fy * fx)).replace("-", "−")}${unite ? ` ${unite}` : ""}`;
  let texte = ecrire(l.aire);
  if (l.aire_trous) {
    texte += ` ± ${ecrire(l.aire_borne)} (${l.aire_trous} trou${l.aire_trous > 1 ? "s" : ""} enjambé${l.aire_trous > 1 ? "s" : ""})`;
  }
  return texte;
}

function montrerCurseurs() {
  const g = graphique(), c = etat.curseurs, table = $("curseurs-lectures");
  $("curseurs-retirer").hidden = !c;
  if (!c || !g || c.abscisse !== abscisse(g)) {
    table.replaceChildren();
    table.hidden = true;
    return;
  }
  table.hidden = false;
  const ux = uniteX(g);
  const tete = document.createElement("tr");
  for (const texte of ["", `x₁ = ${avecUnite(c.x1, ux)}`, `x₂ = ${avecUnite(c.x2, ux)}`, `Δy (Δx = ${avecUnite(c.x2 - c.x1, ux)})`, "Δy/Δx",
    "aire entre x₁ et x₂"]) {
    const th = document.createElement("th");
    th.textContent = texte;
    tete.appendChild(th);
  }
  const lignes = c.lectures.map((l, i) => {
    const uy = g.courbes[i].unite;
    // Each reading to its curve's step; a difference of two, to twice that.
    const pas = g.courbes[i].pas;
    const tr = document.createElement("tr");
    tr.dataset.courbe = l.courbe;
    Object.assign(tr.dataset, { y1: String(l.y1), y2: String(l.y2), dx: String(l.dx), dy: String(l.dy), pente: String(l.pente),
      aire: String(l.aire), aireBorne: String(l.aire_borne) });
    for (const texte of [l.courbe, avecPas(l.y1, uy, pas), avecPas(l.y2, uy, pas), avecPas(l.dy, uy, pas && 2 * pas),
      l.pente === null ? "—" : ecrirePente(l.pente, uy, ux), ecrireAire(l, g, i)]) {
      const td = document.createElement("td");
      td.textContent = texte;
      tr.appendChild(td);
    }
    return tr;
  });
  table.replaceChildren(tete, ...lignes);
}

function garderCurseurs() {
  poserPartie("curseurs", etat.curseurs ? { ...etat.curseurs } : null);
}

// Places cursor cle ("x1" or "x2") at x; without cursors yet, the other
// one goes to the start of the curve (or the end, for cursor 1), so that
// Δx reads the time from the start. False without a chart.
export function poserCurseur(cle, x, debut, fin) {
  const g = graphique();
  if (!g || !Number.isFinite(x)) return false;
  const c = etat.curseurs;
  if (!c || c.abscisse !== abscisse(g)) {
    const autre = cle === "x1" ? (Number.isFinite(fin) ? fin : g.u.scales.x.max) : (Number.isFinite(debut) ? debut : g.u.scales.x.min);
    etat.curseurs = { abscisse: abscisse(g), x1: autre, x2: autre, lectures: [] };
  }
  etat.curseurs[cle] = x;
  lireCurseurs(g);
  montrerCurseurs();
  garderCurseurs();
  dessiner();
  return true;
}

// ----------------------------------------------------------- annotations

function montrerAnnotations() {
  $("notes").replaceChildren(...etat.annotations.map((a, i) => {
    const li = document.createElement("li");
    const texte = document.createElement("span");
    const g = graphique();
    const c = g && g.courbes[indiceCourbe(g, a.courbe)];
    texte.textContent = `« ${a.texte} » en x = ${avecUnite(a.x, uniteX(g))}${a.courbe ? ` sur ${a.courbe}` : ""}`
      + (c ? ` (y = ${avecUnite(a.y, c.unite)})` : "");
    const retirer = boutonRetirer("Retirer cette note", () => {
      etat.annotations.splice(i, 1);
      garderAnnotations();
    });
    li.append(texte, " ", retirer);
    return li;
  }));
}

function garderAnnotations() {
  poserPartie("annotations", etat.annotations.length ? etat.annotations.map((a) => ({ ...a })) : null);
  montrerAnnotations();
  dessiner();
}

// ------------------------------------------------------------ drawing

const calques = new WeakMap(); // uPlot -> its overlay canvas

function preparerCalque(u) {
  return calqueSur(u, calques, "outils-calque");
}

// Draws the tools on ctx, in CSS pixels of the plotting area.
function dessinerOutils(g, ctx, l, h) {
  const u = g.u, ab = abscisse(g);
  const X = (x) => u.valToPos(x, "x"), ecart = 1e5;
  const borne = (v) => Math.max(-ecart, Math.min(ecart, v));
  ctx.font = "13px sans-serif";
  ctx.lineWidth = 2;
  etat.tangentes.forEach((t, k) => {
    const i = indiceCourbe(g, t.courbe);
    if (i < 0 || t.abscisse !== ab || !Number.isFinite(t.pente)) return;
    const cle = echelleY(g, i), Y = (y) => u.valToPos(y, cle);
    const [xa, xb] = [u.scales.x.min, u.scales.x.max];
    const trait = couleur(g, i);
    ctx.strokeStyle = trait;
    ctx.lineWidth = k === etat.active ? 2.5 : 1.8;
    ctx.setLineDash([]);
    ctx.beginPath();
    ctx.moveTo(X(xa), borne(Y(t.pente * xa + t.ordonnee)));
    ctx.lineTo(X(xb), borne(Y(t.pente * xb + t.ordonnee)));
    ctx.stroke();
    const y0 = t.pente * t.x + t.ordonnee;
    ctx.fillStyle = trait;
    ctx.beginPath();
    ctx.arc(X(t.x), Y(y0), 5, 0, 2 * Math.PI);
    ctx.fill();
    if (t.asymptote) {
      const ya = Y(t.asymptote.y);
      ctx.strokeStyle = "#555";
      ctx.lineWidth = 1.5;
      ctx.setLineDash([7, 5]);
      ctx.beginPath();
      ctx.moveTo(0, ya);
      ctx.lineTo(l, ya);
      ctx.stroke();
      ctx.setLineDash([]);
      if (t.intersection !== null) {
        const xi = X(t.intersection);
        ctx.strokeStyle = "#555";
        ctx.setLineDash([2, 4]);
        ctx.beginPath();
        ctx.moveTo(xi, ya);
        ctx.lineTo(xi, h);
        ctx.stroke();
        ctx.setLineDash([]);
        ctx.fillStyle = "#111";
        ctx.textAlign = xi > l - 120 ? "right" : "left";
        ctx.fillText(`x = ${avecUnite(t.intersection, uniteX(g))}`, xi + (xi > l - 120 ? -6 : 6), Math.min(h - 6, ya + 16));
      }
    }
  });
  const c = etat.curseurs;
  if (c && c.abscisse === ab) {
    ctx.lineWidth = 1.5;
    ctx.setLineDash([]);
    [[c.x1, "1"], [c.x2, "2"]].forEach(([x, nom]) => {
      if (!Number.isFinite(x)) return;
      const px = X(x);
      ctx.strokeStyle = "#7a1fa2";
      ctx.beginPath();
      ctx.moveTo(px, 0);
      ctx.lineTo(px, h);
      ctx.stroke();
      ctx.fillStyle = "#7a1fa2";
      ctx.textAlign = "center";
      ctx.fillRect(px - 9, 0, 18, 16);
      ctx.fillStyle = "#fff";
      ctx.fillText(nom, px, 12);
      g.courbes.forEach((courbe, i) => {
        const y = lireCourbe(courbe, x);
        if (!Number.isFinite(y)) return;
        ctx.fillStyle = couleur(g, i);
        ctx.beginPath();
        ctx.arc(px, u.valToPos(y, echelleY(g, i)), 4, 0, 2 * Math.PI);
        ctx.fill();
      });
    });
  }
  ctx.textAlign = "left";
  for (const a of etat.annotations) {
    if (a.abscisse !== undefined && a.abscisse !== ab) continue;
    const i = indiceCourbe(g, a.courbe);
    const cle = i >= 0 ? echelleY(g, i) : g.clesY[0];
    const px = X(a.x), py = u.valToPos(a.y, cle);
    if (!Number.isFinite(px) || !Number.isFinite(py)) continue;
    ctx.fillStyle = i >= 0 ? couleur(g, i) : "#333";
    ctx.beginPath();
    ctx.arc(px, py, 4, 0, 2 * Math.PI);
    ctx.fill();
    const largeur = ctx.measureText(a.texte).width;
    const droite = px + 10 + largeur < l;
    const tx = droite ? px + 9 : px - 9 - largeur, ty = py - 9 < 14 ? py + 20 : py - 9;
    ctx.fillStyle = "rgba(255, 255, 255, 0.85)";
    ctx.fillRect(tx - 3, ty - 13, largeur + 6, 17);
    ctx.fillStyle = "#111";
    ctx.fillText(a.texte, tx, ty);
  }
}

// Redraws the layer of the open chart (or of u), now.
function dessiner(u) {
  const g = graphique();
  if (!g || (u && g.u !== u)) return;
  const toile = preparerCalque(g.u);
  const ctx = toile.getContext("2d");
  const px = devicePixelRatio || 1;
  ctx.setTransform(px, 0, 0, px, 0, 0);
  const l = toile.width / px, h = toile.height / px;
  ctx.clearRect(0, 0, l, h);
  dessinerOutils(g, ctx, l, h);
}

// ------------------------------------------------------- on the chart

const PRISE = 8; // px within which a line or a point is taken by the mouse

function position(u, e, r = u.over.getBoundingClientRect()) {
  return [e.clientX - r.left, e.clientY - r.top];
}

// What lies under the pointer and can be dragged: a cursor, a tangent's
// point, its asymptote.
function prise(g, px, py) {
  const u = g.u, ab = abscisse(g), c = etat.curseurs;
  if (c && c.abscisse === ab) {
    for (const cle of ["x1", "x2"]) if (Math.abs(u.valToPos(c[cle], "x") - px) <= PRISE) return { genre: "curseur", cle };
  }
  for (let k = etat.tangentes.length - 1; k >= 0; k--) {
    const t = etat.tangentes[k], i = indiceCourbe(g, t.courbe);
    if (i < 0 || t.abscisse !== ab) continue;
    const cle = echelleY(g, i);
    const dx = u.valToPos(t.x, "x") - px, dy = u.valToPos(t.pente * t.x + t.ordonnee, cle) - py;
    if (dx * dx + dy * dy <= PRISE * PRISE) return { genre: "tangente", k };
    if (etat.mode === "tangente" && k === etat.active && t.asymptote
        && Math.abs(u.valToPos(t.asymptote.y, cle) - py) <= PRISE / 2) return { genre: "asymptote", k };
  }
  return null;
}

// The curve nearest to a point of the chart, in pixels, read at its x; a
// measured curve rather than the model drawn over it.
function courbeProche(g, px, py) {
  const u = g.u, x = u.posToVal(px, "x");
  let meilleure = null;
  g.courbes.forEach((c, i) => {
    const y = lireCourbe(c, x);
    if (!Number.isFinite(y)) return;
    const d = Math.abs(u.valToPos(y, echelleY(g, i)) - py) + (c.etiquette ? 6 : 0);
    if (!meilleure || d < meilleure.d) meilleure = { i, d, y };
  });
  return meilleure;
}

// Moves what is dragged to the pointer: cheap (no curve redrawn).
function glisser(g, quoi, px, py) {
  const u = g.u, x = u.posToVal(px, "x");
  if (quoi.genre === "curseur") {
    etat.curseurs[quoi.cle] = x;
    lireCurseurs(g);
    montrerCurseurs();
  } else if (quoi.genre === "tangente") {
    const t = etat.tangentes[quoi.k];
    t.x = x;
    calculerTangente(t, g);
    montrerTangentes();
  } else if (quoi.genre === "asymptote") {
    const t = etat.tangentes[quoi.k];
    const y = u.posToVal(py, echelleY(g, indiceCourbe(g, t.courbe)));
    t.asymptote = { y, source: "main" };
    t.intersection = intersection(t.pente, t.ordonnee, y);
    $("asymptote-modele").value = "";
    $("asymptote-y").value = ecrireNombre(y);
    montrerTangentes();
  }
  dessiner();
}

function relacher(quoi) {
  if (quoi.genre === "curseur") garderCurseurs();
  else garderTangentes();
  if (quoi.genre === "tangente") remplirFormulaire();
}

// A press on the chart: a tool's handle is dragged, or the mode places
// something; otherwise the chart zooms as it always did.
function appuyer(g, e) {
  if (e.button !== undefined && e.button !== 0) return null;
  const [px, py] = position(g.u, e);
  // Placing a note near a cursor places the note.
  let quoi = etat.mode === "note" ? null : prise(g, px, py);
  const x = g.u.posToVal(px, "x");
  if (!quoi && etat.mode === "tangente") {
    const proche = courbeProche(g, px, py);
    const nom = proche ? g.courbes[proche.i].nom : $("tangente-courbe").value;
    if (!nom) return null;
    $("tangente-courbe").value = nom;
    if (!nouvelleTangente(g, nom, x)) return null;
    remplirFormulaire();
    quoi = { genre: "tangente", k: etat.active };
  } else if (!quoi && etat.mode === "curseurs") {
    const c = etat.curseurs;
    if (!c || c.abscisse !== abscisse(g)) {
      etat.curseurs = { abscisse: abscisse(g), x1: x, x2: x, lectures: [] };
      quoi = { genre: "curseur", cle: "x2" };
    } else {
      const cle = Math.abs(c.x1 - x) <= Math.abs(c.x2 - x) ? "x1" : "x2";
      quoi = { genre: "curseur", cle };
    }
  } else if (!quoi && etat.mode === "note") {
    const texte = $("note-texte").value.trim();
    if (!texte) {
      $("note-aide").textContent = "Écrivez d'abord le texte de la note, puis cliquez sur le graphique.";
      $("note-texte").focus();
      return "rien";
    }
    const proche = courbeProche(g, px, py);
    const pres = proche && proche.d <= 24;
    const cle = g.clesY[0];
    etat.annotations.push({ courbe: pres ? g.courbes[proche.i].nom : null, x,
                            y: pres ? proche.y : g.u.posToVal(py, cle), texte, abscisse: abscisse(g) });
    $("note-aide").textContent = "";
    garderAnnotations();
    return "rien";
  }
  if (quoi && quoi.genre === "tangente" && etat.active !== quoi.k) {
    etat.active = quoi.k;
    remplirFormulaire();
  }
  return quoi;
}

let prisJusqua = 0;

function brancher(g, u) {
  // Captured on the chart's root, before uPlot's own handlers on its
  // overlay, which would start a zoom.
  let quoi = null;
  u.root.addEventListener("pointerdown", (e) => {
    if (!u.over.contains(e.target) || graphique() !== g) return;
    quoi = appuyer(g, e);
    if (!quoi) return;
    e.stopPropagation();
    e.preventDefault();
    prisJusqua = performance.now() + 500;
    if (quoi === "rien") { quoi = null; return; }
    // Read once: asking for it at each move would lay the page out again.
    const cadre = u.over.getBoundingClientRect();
    glisser(g, quoi, ...position(u, e, cadre));
    const bouger = (m) => glisser(g, quoi, ...position(u, m, cadre));
    const finir = () => {
      window.removeEventListener("pointermove", bouger);
      window.removeEventListener("pointerup", finir);
      window.removeEventListener("pointercancel", finir);
      const fini = quoi;
      quoi = null;
      prisJusqua = performance.now() + 500;
      if (fini) relacher(fini);
    };
    window.addEventListener("pointermove", bouger);
    window.addEventListener("pointerup", finir);
    window.addEventListener("pointercancel", finir);
  }, true);
  // The mouse events that follow a press taken by a tool are not uPlot's
  // (no zoom, no "show everything" on a second quick click).
  for (const type of ["mousedown", "mouseup", "click", "dblclick"]) {
    u.root.addEventListener(type, (e) => { if (quoi || performance.now() < prisJusqua) e.stopPropagation(); }, true);
  }
  // Nor is the pointer's motion while a tool is dragged: the chart's own
  // reading of the nearest points would run at every move for nothing.
  u.root.addEventListener("mousemove", (e) => { if (quoi) e.stopPropagation(); }, true);
  // A handle under the pointer shows that it can be dragged.
  u.over.addEventListener("pointermove", (e) => {
    if (quoi) return;
    const p = prise(g, ...position(u, e));
    u.over.style.cursor = p ? (p.genre === "asymptote" ? "ns-resize" : p.genre === "curseur" ? "ew-resize" : "move")
      : etat.mode === "zoom" ? "" : "crosshair";
  });
}

// The tools drawn onto the chart's own canvas, clipped to its plotting
// area, at that canvas's resolution (the report's copy draws at the
// print's, not the screen's).
function dessinerSurToile(g) {
  const u = g.u, ctx = u.ctx, px = u.width > 0 ? ctx.canvas.width / u.width : devicePixelRatio || 1;
  ctx.save();
  ctx.translate(u.bbox.left, u.bbox.top);
  ctx.scale(px, px);
  ctx.beginPath();
  ctx.rect(0, 0, u.bbox.width / px, u.bbox.height / px);
  ctx.clip();
  dessinerOutils(g, ctx, u.bbox.width / px, u.bbox.height / px);
  ctx.restore();
}

// The PNG the page exports is made from the chart's canvas: the tools are
// drawn onto it for that moment, then the chart is redrawn clean.
function avecOutilsDansImage(g) {
  if (g.image.avecOutils) return;
  const image = g.image.bind(g);
  g.image = (titre) => {
    dessinerSurToile(g);
    try {
      return image(titre);
    } finally {
      g.u.redraw(false, false);
    }
  };
  g.image.avecOutils = true;
}

// A copy drawn for print (the report's) has the tools in its picture,
// where its canvas is read; it takes no pointer.
ajouterExtension((g) => (g.pourImpression ? { hooks: { draw: [() => dessinerSurToile(g)] } } : {
  hooks: {
    ready: [(u) => { preparerCalque(u); brancher(g, u); }],
    setSize: [(u) => preparerCalque(u)],
    draw: [(u) => dessiner(u)],
  },
}));

// ------------------------------------------------------------ the panel

function charger() {
  const tangentes = partie("tangentes", []);
  etat.tangentes = Array.isArray(tangentes) ? tangentes.map((t) => ({ ...t, asymptote: t.asymptote ? { ...t.asymptote } : null })) : [];
  // A tangent kept before the axes were named is on time.
  for (const t of etat.tangentes) if (t.abscisse === undefined) t.abscisse = "temps (s)";
  etat.active = etat.tangentes.length - 1;
  const c = partie("curseurs", null);
  etat.curseurs = c && Number.isFinite(c.x1) && Number.isFinite(c.x2) ? { abscisse: "temps (s)", ...c } : null;
  const a = partie("annotations", []);
  etat.annotations = Array.isArray(a) ? a.filter((n) => n && typeof n.texte === "string").map((n) => ({ ...n })) : [];
}

function montrerTout() {
  const g = graphique();
  $("outils-mesure").hidden = !g || $("outils-analyse").hidden;
  if (!g) return;
  const choix = $("tangente-courbe"), avant = choix.value;
  choix.replaceChildren(...g.courbes.filter((c) => !c.etiquette).map((c) => new Option(c.nom, c.nom)));
  if ([...choix.options].some((o) => o.value === avant)) choix.value = avant;
  remplirAsymptotes();
  lireCurseurs(g);
  montrerTangentes();
  montrerCurseurs();
  montrerAnnotations();
  remplirFormulaire();
  dessiner();
}

surEssai((essai) => {
  const id = essai ? essai.id : null;
  if (id !== etat.id) {
    etat.id = id;
    charger();
    // Nothing of the previous run stays listed, even before a chart is drawn.
    montrerTangentes();
    montrerCurseurs();
    montrerAnnotations();
    dessiner();
  }
});

surGraphique((g) => {
  avecOutilsDansImage(g);
  // A chart drawn anew (other curves, a calculated quantity): the tangents
  // are fitted again on what it shows.
  for (const t of etat.tangentes) calculerTangente(t, g);
  montrerTout();
});

surPartie((nom, valeur, distante) => {
  if (nom === "modeles") { suivreModele(); return; }
  if (!distante || !["tangentes", "curseurs", "annotations"].includes(nom)) return;
  charger();
  montrerTout();
});

function preparer() {
  for (const bouton of document.querySelectorAll('#outils-mesure input[name="outil"]')) {
    bouton.addEventListener("change", () => {
      etat.mode = bouton.value;
      document.getElementById("outils-mesure").dataset.mode = etat.mode;
    });
  }
  // Typing x, then pressing « Nouvelle tangente », means one tangent there.
  // The fields' changes acted first (on leaving a field): a tangent they
  // drew is that one; one they moved goes back where it was and the new
  // one is drawn, unless the new one would be it (same curve, point and
  // points: only its line was changed), which then keeps the changes.
  $("tangente-ajouter").addEventListener("click", () => {
    const g = graphique();
    const e = etat.effetChamps;
    etat.effetChamps = null;
    if (!g) return;
    let x = lireNombre($("tangente-x").value);
    if (!Number.isFinite(x)) x = (g.u.scales.x.min + g.u.scales.x.max) / 2;
    const pareil = (a, b) => a.courbe === b.courbe && a.abscisse === b.abscisse && a.x === b.x && a.points === b.points;
    if (e && etat.tangentes.includes(e.t)) {
      if (e.creee) {
        etat.active = etat.tangentes.indexOf(e.t);
        remplirFormulaire();
        garderTangentes();
        return;
      }
      const change = { ...e.t };
      Object.assign(e.t, e.avant);
      calculerTangente(e.t, g);
      const t = nouvelleTangente(g, $("tangente-courbe").value, x);
      if (!t || pareil(t, e.t)) {
        if (t) etat.tangentes.pop();
        Object.assign(e.t, change);
        etat.active = etat.tangentes.indexOf(e.t);
      }
      remplirFormulaire();
      garderTangentes();
      return;
    }
    const t = nouvelleTangente(g, $("tangente-courbe").value, x);
    if (!t) return;
    // The very same tangent already drawn: it is chosen, not drawn twice.
    const k = etat.tangentes.findIndex((a) => a !== t && pareil(a, t));
    if (k >= 0) {
      etat.tangentes.pop();
      etat.active = k;
    }
    remplirFormulaire();
    garderTangentes();
  });
  for (const id of ["tangente-x", "tangente-points", "asymptote-y", "asymptote-modele"]) {
    $(id).addEventListener("change", modifierActive);
  }
  // Leaving the tangent's form keeps what its fields did.
  $("outil-tangente").addEventListener("focusout", (e) => {
    if (!$("outil-tangente").contains(e.relatedTarget)) etat.effetChamps = null;
  });
  $("tangente-courbe").addEventListener("change", () => { remplirAsymptotes(); modifierActive(); });
  $("curseurs-placer").addEventListener("click", () => {
    const g = graphique();
    if (!g) return;
    const { min, max } = g.u.scales.x;
    etat.curseurs = { abscisse: abscisse(g), x1: min + (max - min) / 3, x2: min + 2 * (max - min) / 3, lectures: [] };
    lireCurseurs(g);
    montrerCurseurs();
    garderCurseurs();
    dessiner();
  });
  $("curseurs-retirer").addEventListener("click", () => {
    etat.curseurs = null;
    montrerCurseurs();
    garderCurseurs();
    dessiner();
  });
  // A fit shown by the page (before fits are kept with the run).
  new MutationObserver(suivreModele).observe($("modele-parametres").tBodies[0], { childList: true });
  // The tools are offered wherever the chart's own tools are.
  const offrir = () => { $("outils-mesure").hidden = !graphique() || $("outils-analyse").hidden; };
  new MutationObserver(offrir).observe($("outils-analyse"), { attributes: true, attributeFilter: ["hidden"] });
  new MutationObserver(offrir).observe($("graphique"), { childList: true });
}

preparer();

// For the benchmark and the tests: the same steps a drag makes.
window.travonelOutils = { glisser: (quoi, px, py) => glisser(graphique(), quoi, px, py), etat };
