// The charts, drawn by uPlot (loaded by index.html as the global uPlot).
// Live: one time axis shared by every input, the columns kept in typed
// arrays that grow by a quarter, redrawn at most once per frame. After the
// run: each curve carries its own x (overlaid runs, XY mode, a model's
// curve), with zoom, pan and a cursor that reads values.

import { avecIncertitude, avecPas, incertitudeSensible, decimalesFixes, estTrou, facteurCommun, nombre } from "./nombres.js";
import { activerTactile } from "./tactile.js";
import { BlocsCroissants, croissant, POINTS_PAR_COLONNE, premierPasSous, premierPasSousDepuis, reduire, tamponReduit }
  from "./reduction.js";

export const COULEURS = ["#1f5fbf", "#c0392b", "#2e8b57", "#8e44ad", "#d35400", "#16a085", "#7f8c8d", "#b7950b"];

function taille(boite) {
  // Full screen: the chart takes what the screen leaves below the tools.
  if (boite.dataset.plein === "1") {
    // Room kept below for the legend and the reading.
    const haut = boite.getBoundingClientRect().top + window.scrollY, dessous = 96;
    return { width: Math.max(300, boite.clientWidth), height: Math.max(240, window.innerHeight - haut - dessous) };
  }
  // Its height for its width is the page's style's (taller on a phone held
  // upright), never more than the screen shows at once.
  const largeur = Math.max(300, boite.clientWidth);
  const proportion = parseFloat(getComputedStyle(boite).getPropertyValue("--proportion")) || 0.45;
  return { width: largeur, height: Math.max(240, Math.min(Math.round(largeur * proportion), Math.round(window.innerHeight * 0.75))) };
}

// Digital inputs get a scale of their own, ticked at 0 and 1: never mixed
// with the raw readings of ea inputs, which have no unit either.
const LOGIQUE = "état (0 ou 1)";

function genre(c) {
  return c.logique ? LOGIQUE : c.unite || "";
}

// One y scale per unit, so that volts and amperes each get their own axis.
// Returns the scale key of each curve.
function echelles(unites) {
  const liste = [...new Set(unites)];
  return { liste, cle: (u) => `y${liste.indexOf(u)}` };
}

// Curves told apart by their stroke as well as their colour (a projector
// washes colours out; a print may lose them): one dash pattern per curve,
// in units of the line's width.
const TIRETS = [[], [6, 3], [1.5, 2.5], [7, 2.5, 1.5, 2.5], [3, 3], [10, 3, 1.5, 3, 1.5, 3]];

// How the chart looks: the page's usual one, or the projector's (large
// type, thick curves), light or dark.
export const STYLES = {
  normal: { police: 12, titre: 13, trait: 1.5, texte: "#1d2329", grille: "#e3e6ea" },
  grand: { police: 22, titre: 24, trait: 3.5, texte: "#1d2329", grille: "#d5dbe1" },
};
const SOMBRE = { texte: "#e8ecef", grille: "#3a434c" };

// The look new charts take: the projector's view sets it, so that a chart
// made meanwhile (a run's end, another axis) keeps the big type.
let PRESENTATION = { grand: false, sombre: false };
// The charts on the page, drawn anew when the look changes.
const vivants = new Set();
export function poserPresentation(presentation) {
  PRESENTATION = { ...PRESENTATION, ...presentation };
  for (const g of [...vivants]) {
    if (!g.boite.isConnected) vivants.delete(g);
    else g.presenter(PRESENTATION);
  }
}
function styleCourant(presentation = PRESENTATION) {
  return { ...(presentation.grand ? STYLES.grand : STYLES.normal), ...(presentation.sombre ? SOMBRE : {}) };
}
// The same curves on a dark background: each colour lightened.
const CLAIRES = {
  "#1f5fbf": "#78aaff", "#c0392b": "#ff7f70", "#2e8b57": "#62d891", "#8e44ad": "#cc8ef0",
  "#d35400": "#ffa05a", "#16a085": "#4fdcc3", "#7f8c8d": "#c4cbcf", "#b7950b": "#f2d35b", "#111111": "#f0f0f0",
};

function couleur(c, i, sombre) {
  const base = c.couleur || COULEURS[i % COULEURS.length];
  return sombre ? CLAIRES[base] || base : base;
}

// A dash pattern scaled to a line width, as a canvas wants it.
function tirets(c, i, trait) {
  if (c.tirets) return [8 * trait / 1.5, 5 * trait / 1.5];
  return TIRETS[i % TIRETS.length].map((v) => v * trait);
}

// A legend's marker drawn as the curve is: its colour and its dashes.
function marqueur(trait, couleurTrait, motif) {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="36" height="12"><line x1="0" y1="6" x2="36" y2="6" `
    + `stroke="${couleurTrait}" stroke-width="${Math.max(2, trait)}"${motif.length ? ` stroke-dasharray="${motif.join(" ")}"` : ""}/></svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

// "temps (s)" -> ["temps", "s"]: an axis title is a name and a unit.
function nomEtUnite(titre) {
  const m = /^(.*?)\s*\(([^()]*)\)$/.exec(titre || "");
  return m ? [m[1], m[2]] : [titre || "", ""];
}

// The prefix for an axis: the one that suits its largest tick. Time stays
// in seconds above the second (a class reads 600 s, not 0,6 ks).
function prefixeAxe(valeurs, unite) {
  if (!unite || unite === LOGIQUE) return [1, ""];
  const [f, p] = facteurCommun(valeurs, unite);
  return unite === "s" && f > 1 ? [1, ""] : [f, p];
}

const formatDecimales = (n) => decimalesFixes(n, { groupes: true });

// Ticks divided by the axis's prefix, written to the step's decimals, so
// that 0,02 0,04 0,06 line up and no 0,060000001 slips in.
function ecrireGraduations(valeurs, facteur, pas) {
  const p = Math.abs(pas / facteur);
  let n = 0;
  // As many decimals as the step needs (0,25 needs two).
  while (Number.isFinite(p) && p > 0 && n < 12 && Math.abs(Math.round(p * 10 ** n) - p * 10 ** n) > 1e-6 * p * 10 ** n) n++;
  return valeurs.map((v) => (v === null ? null : formatDecimales(n).format(v / facteur).replace(/^-/, "−")));
}

// An axis's width from its tick labels as drawn: a long label pushes the
// title out instead of running under it.
function largeurGraduations(u, valeurs, police) {
  if (!valeurs || !valeurs.length) return 0;
  const ctx = u.ctx;
  ctx.save();
  ctx.font = `${Math.round(police * (devicePixelRatio || 1))}px ${POLICE}`;
  let plus = 0;
  for (const v of valeurs) if (v) plus = Math.max(plus, ctx.measureText(v).width);
  ctx.restore();
  return plus / (devicePixelRatio || 1);
}

const POLICE = '"DejaVu Sans", "Noto Sans", sans-serif';
const TAILLE_TRAIT = 8, ECART = 5;

// The axes of a chart: x, then one y axis per unit, on alternate sides
// (left, right, left...). Each axis names what it shows, as a student labels
// a graph: the curves on it, then their unit with the prefix its ticks use
// ("i (mA)"). A fitted model, which has its own legend, adds no name.
// logiques: the y scales that hold only 0/1 states, ticked at 0 and 1 alone.
// prefixes: filled with each axis's prefix as drawn (axis index -> "µ").
function axes(titreX, unitesY, courbes, logiques = new Set(), style = STYLES.normal, prefixes = {}) {
  const [nomX, uniteX] = nomEtUnite(titreX);
  const graduations = (unite) => (u, valeurs, i, espace, pas) => {
    const [f, p] = prefixeAxe(valeurs, unite);
    prefixes[i] = p;
    return unite === LOGIQUE ? valeurs.map((v) => formatDecimales(0).format(v)) : ecrireGraduations(valeurs, f, pas);
  };
  const titreY = (unite) => (u, i) => {
    const noms = [...new Set(courbes.filter((c) => genre(c) === unite && !c.etiquette).map((c) => c.nom))];
    const texte = noms.length > 2 ? `${noms.slice(0, 2).join(", ")}…` : noms.join(", ");
    if (unite === LOGIQUE) return texte ? `${texte} (0 ou 1)` : unite;
    const complete = unite ? `${prefixes[i] || ""}${unite}` : "";
    if (!texte) return complete;
    return complete ? `${texte} (${complete})` : texte;
  };
  const police = `${style.police}px ${POLICE}`, gras = `bold ${style.titre}px ${POLICE}`;
  const hauteurTitre = Math.ceil(style.titre * 1.6);
  const commun = {
    font: police, labelFont: gras, labelSize: hauteurTitre, labelGap: 0, gap: ECART, stroke: style.texte,
    ticks: { size: TAILLE_TRAIT, stroke: style.grille }, grid: { show: false, stroke: style.grille },
  };
  return [
    {
      ...commun, scale: "x", values: graduations(uniteX), grid: { stroke: style.grille },
      label: (u, i) => (uniteX ? `${nomX} (${prefixes[i] || ""}${uniteX})` : nomX),
      size: Math.ceil(style.police * 1.4) + TAILLE_TRAIT + ECART,
    },
    ...unitesY.map((unite, i) => ({
      ...commun, scale: `y${i}`, side: i % 2 === 0 ? 3 : 1, label: titreY(unite), values: graduations(unite),
      size: (u, valeurs) => Math.ceil(largeurGraduations(u, valeurs, style.police) + TAILLE_TRAIT + ECART + 4),
      grid: { show: i === 0, stroke: style.grille },
      ...(logiques.has(`y${i}`) ? { incrs: [1] } : {}),
    })),
  ];
}

// What is not to be trusted, [x0, x1] in the x axis's unit (a hole between
// two rows, an edge and its bound), shown as a thin red strip along the
// bottom of the plot, drawn before the curves so that it never hides one.
// Its cost is the chart's width, not the number of marks: a busy machine
// leaves thousands of holes in a long run, and each redraw (a live frame,
// a pan) marks pixel columns, never marks one by one.
const ROUGE = "#c0392b";
// The strip's height and the least width of one mark, in CSS pixels: one
// lost row still shows.
const HAUTEUR_BANDE = 5, DEMI_LARGEUR_MARQUE = 3;
// A hole at least this wide on the screen (CSS pixels) is also shaded,
// behind the curves, over the plot's height: zoomed in, where rows lack.
const LARGEUR_OMBRE = 6;

// The marks sorted and merged where they overlap, in arrays that grow as a
// live run's holes come (each after the one before).
export class Marques {
  constructor(liste = []) {
    this.n = 0;
    // Marks given, before merging: what the page counts and says.
    this.nombre = 0;
    this.debuts = new Float64Array(64);
    this.fins = new Float64Array(64);
    this.finsVues = null;
    const triees = [...liste].filter((m) => Number.isFinite(m[0]) && Number.isFinite(m[1]))
      .map(([a, b]) => (a <= b ? [a, b] : [b, a])).sort((p, q) => p[0] - q[0]);
    for (const [a, b] of triees) this.ajouter(a, b);
  }

  ajouter(a, b) {
    if (!Number.isFinite(a) || !Number.isFinite(b)) return;
    if (b < a) [a, b] = [b, a];
    const k = this.n - 1;
    if (k >= 0 && a < this.debuts[k]) {
      // Out of order: sorted again, a rare case (never a live run's holes).
      const toutes = this.liste();
      toutes.push([a, b]);
      const nombre = this.nombre;
      Object.assign(this, new Marques(toutes));
      this.nombre = nombre + 1;
      return;
    }
    this.nombre++;
    this.finsVues = null;
    if (k >= 0 && a <= this.fins[k]) {
      if (b > this.fins[k]) this.fins[k] = b;
      return;
    }
    if (this.n === this.debuts.length) {
      const plus = (t) => {
        const u = new Float64Array(2 * t.length);
        u.set(t);
        return u;
      };
      this.debuts = plus(this.debuts);
      this.fins = plus(this.fins);
    }
    this.debuts[this.n] = a;
    this.fins[this.n++] = b;
  }

  liste() {
    return Array.from({ length: this.n }, (_, i) => [this.debuts[i], this.fins[i]]);
  }

  // The strip over the view sx ({min, max}) drawn in [left, left + width)
  // (canvas pixels), each mark widened to 2·demi pixels at least: runs
  // [c0, c1) of whole pixel columns, apart and in order, so at most one
  // per column; and the marks wide enough to shade, [x0, x1] in pixels.
  // After a mark, the search leaps to the first one that ends beyond the
  // columns already marked (doubling steps, then halving): a view where
  // every column holds marks costs a few reads per column.
  bande(sx, left, width, demi, large = Infinity) {
    const bandes = [], ombres = [];
    const k = width / (sx.max - sx.min);
    if (!this.n || !Number.isFinite(k) || k <= 0) return { bandes, ombres };
    if (!this.finsVues) this.finsVues = this.fins.subarray(0, this.n);
    const fins = this.finsVues, droite = left + width;
    let i = premierPasSous(fins, sx.min - demi / k);
    while (i < this.n) {
      const x0 = left + (this.debuts[i] - sx.min) * k, x1 = left + (fins[i] - sx.min) * k;
      const c0 = Math.max(left, Math.floor(x0 - demi));
      if (c0 >= droite) break;
      const c1 = Math.min(droite, Math.ceil(x1 + demi));
      if (x1 - x0 >= large && x1 > left) ombres.push([Math.max(left, x0), Math.min(droite, x1)]);
      const avant = bandes[bandes.length - 1];
      if (avant && c0 <= avant[1]) avant[1] = Math.max(avant[1], c1);
      else bandes.push([c0, c1]);
      i = premierPasSousDepuis(fins, sx.min + (c1 - left - demi) / k, i + 1);
    }
    return { bandes, ombres };
  }
}

// Drawn before the curves (the hook drawAxes): shades behind wide holes,
// then the strip. What was drawn is kept for whoever checks the picture
// (tests): the runs and shades in marques.dessinee (canvas pixels), their
// number and the columns they cover on the chart's box (data-bandes,
// data-bande-colonnes).
function dessinerMarques(u, marques, boite) {
  if (!marques || !marques.n) {
    delete boite.dataset.bandes;
    return;
  }
  const { ctx } = u;
  const { left, top, width, height } = u.bbox;
  const px = devicePixelRatio || 1;
  const { bandes, ombres } = marques.bande(u.scales.x, left, width, DEMI_LARGEUR_MARQUE * px, LARGEUR_OMBRE * px);
  ctx.save();
  ctx.fillStyle = "rgba(192, 57, 43, 0.12)";
  for (const [x0, x1] of ombres) ctx.fillRect(x0, top, x1 - x0, height);
  const h = Math.round(HAUTEUR_BANDE * px);
  ctx.fillStyle = ROUGE;
  let colonnes = 0;
  for (const [c0, c1] of bandes) {
    ctx.fillRect(c0, top + height - h, c1 - c0, h);
    colonnes += c1 - c0;
  }
  ctx.restore();
  marques.dessinee = { bandes, ombres, haut: top + height - h };
  boite.dataset.bandes = String(bandes.length);
  boite.dataset.bandeColonnes = String(colonnes);
}

// Columns of doubles that grow as rows arrive, without copying on every row.
export class Colonnes {
  constructor(nombreColonnes, capacite) {
    this.n = 0;
    this.capacite = Math.max(256, capacite || 0);
    this.colonnes = Array.from({ length: nombreColonnes }, () => new Float64Array(this.capacite));
    // Each column's extent, kept as rows come: no pass over the whole run
    // at each redraw, and a missing value (NaN) never spoils it.
    this.min = new Array(nombreColonnes).fill(Infinity);
    this.max = new Array(nombreColonnes).fill(-Infinity);
  }

  ajouter(lignes) {
    const besoin = this.n + lignes.length;
    if (besoin > this.capacite) {
      // A quarter more each time: copies stay rare, memory stays close to the data.
      let capacite = this.capacite;
      while (capacite < besoin) capacite = Math.ceil(capacite * 1.25);
      this.colonnes = this.colonnes.map((c) => {
        const plus = new Float64Array(capacite);
        plus.set(c.subarray(0, this.n));
        return plus;
      });
      this.capacite = capacite;
    }
    for (const ligne of lignes) {
      for (let j = 0; j < this.colonnes.length; j++) {
        const v = ligne[j];
        // A missing value (null) is a gap, never a zero.
        if (v === null || v === undefined || !Number.isFinite(v)) {
          this.colonnes[j][this.n] = NaN;
          continue;
        }
        this.colonnes[j][this.n] = v;
        if (v < this.min[j]) this.min[j] = v;
        if (v > this.max[j]) this.max[j] = v;
      }
      this.n++;
    }
  }

  vues() {
    return this.colonnes.map((c) => c.subarray(0, this.n));
  }

  derniere(j) {
    return this.n ? this.colonnes[j][this.n - 1] : NaN;
  }
}

// The live chart: time against every input, axes that follow the data.
// series: [{nom, unite, logique}].
export class GraphiqueDirect {
  // capacite: the rows expected; periode: the run's, to mark the holes.
  constructor(boite, series, capacite, quandDessine, periode = null) {
    this.boite = boite;
    this.donnees = new Colonnes(series.length + 1, capacite);
    this.periode = periode;
    this.marques = new Marques();
    boite.dataset.marques = "0";
    this.quandDessine = quandDessine;
    this.demande = false;
    boite.dataset.points = "0";
    this.series = series;
    this.construire();
    vivants.add(this);
    GraphiqueDirect.dernier = this;
  }

  construire() {
    const { boite, series } = this;
    boite.replaceChildren();
    const { liste, cle } = echelles(series.map(genre));
    const style = styleCourant();
    boite.dataset.theme = PRESENTATION.sombre ? "sombre" : "clair";
    boite.dataset.police = String(style.police);
    // Each y scale and the columns it shows (column 0 is time).
    this.groupes = liste.map((g) => [cle(g), series.flatMap((s, i) => (genre(s) === g ? [i + 1] : []))]);
    // Each curve drawn as the finished chart draws it, reduced to its
    // pixel columns: a frame costs the chart's width and the blocks' sums,
    // not the run's rows.
    this.blocs = series.map(() => new BlocsCroissants());
    this.reduits = series.map(() => null);
    this.u = new uPlot({
      ...taille(boite),
      scales: { x: { time: false }, ...Object.fromEntries(liste.map((u) => [cle(u), { auto: false }])) },
      legend: { live: false },
      cursor: { drag: { x: false, y: false } },
      axes: axes("temps (s)", liste, series, new Set([cle(LOGIQUE)]), style),
      series: [{ label: "temps (s)" }, ...series.map((s, i) => ({
        label: s.unite ? `${s.nom} (${s.unite})` : s.nom, scale: cle(genre(s)),
        stroke: couleur(s, i, PRESENTATION.sombre), width: style.trait, points: { show: false },
        dash: i % TIRETS.length ? TIRETS[i % TIRETS.length].map((v) => v * style.trait) : undefined,
        paths: (u, si) => this.chemin(u, si, cle(genre(s))),
      }))],
      hooks: { drawAxes: [(u) => dessinerMarques(u, this.marques, this.boite)] },
    }, this.donnees.vues(), boite);
  }

  // Series si's rows so far (time is column 0), reduced to the pixels.
  chemin(u, si, echelle) {
    const x = u.data[0], y = u.data[si];
    const c = { x, y, blocs: this.blocs[si - 1].jusqua(y) };
    const capacite = POINTS_PAR_COLONNE * Math.ceil(u.bbox.width + 2) + 8;
    if (!this.reduits[si - 1] || this.reduits[si - 1].px.length < capacite) this.reduits[si - 1] = tamponReduit(capacite);
    return cheminReduit(reduire(c, true, u.scales.x, u.scales[echelle], u.bbox, this.reduits[si - 1]));
  }

  // The projector's look (see poserPresentation), on the rows so far.
  presenter() {
    this.u.destroy();
    this.construire();
    this.dessiner();
  }

  ajouter(lignes) {
    if (this.periode > 0) {
      let avant = this.donnees.derniere(0);
      for (const ligne of lignes) {
        if (estTrou(avant, ligne[0], this.periode)) this.marques.ajouter(avant, ligne[0]);
        avant = ligne[0];
      }
      this.boite.dataset.marques = String(this.marques.nombre);
    }
    this.donnees.ajouter(lignes);
    if (!this.demande) {
      this.demande = true;
      requestAnimationFrame(() => {
        if (this.demande) this.dessiner();
      });
    }
  }

  // The extent of some columns, with a margin; [0, 1] before any value.
  etendue(colonnes) {
    let min = Infinity, max = -Infinity;
    for (const j of colonnes) {
      min = Math.min(min, this.donnees.min[j]);
      max = Math.max(max, this.donnees.max[j]);
    }
    if (!Number.isFinite(min)) return [0, 1];
    const marge = (max - min) * 0.05 || Math.abs(min) * 0.1 || 0.5;
    return [min - marge, max + marge];
  }

  dessiner() {
    this.demande = false;
    this.u.batch(() => {
      this.u.setData(this.donnees.vues());
      for (const [cle, colonnes] of this.groupes) {
        const [min, max] = this.etendue(colonnes);
        this.u.setScale(cle, { min, max });
      }
    });
    const n = this.donnees.n;
    // The rows on the chart, for whoever watches it grow (tests, benchmark).
    this.boite.dataset.points = String(n);
    if (this.quandDessine) queueMicrotask(() => this.quandDessine(n));
  }

  redimensionner() {
    this.u.setSize(taille(this.boite));
  }

  detruire() {
    this.demande = false;
    vivants.delete(this);
    this.u.destroy();
  }
}

// A curve's name in the legend: an overlaid run's curve says which run.
function libelle(c) {
  const nom = c.essai ? `${c.essai} — ${c.nom}` : c.nom;
  return c.unite ? `${nom} (${c.unite})` : nom;
}

// A reduced curve as a uPlot path: a NaN point breaks the line.
function cheminReduit(r) {
  const trace = new Path2D();
  let dedans = false;
  for (let k = 0; k < r.n; k++) {
    const X = r.px[k], Y = r.py[k];
    if (!Number.isFinite(X) || !Number.isFinite(Y)) {
      dedans = false;
    } else if (dedans) {
      trace.lineTo(X, Y);
    } else {
      trace.moveTo(X, Y);
      dedans = true;
    }
  }
  return { stroke: trace, fill: null, clip: null, band: null, gaps: null, flags: 0 };
}

// After the run: curves [{nom, unite, logique, x, y, couleur, tirets, points,
// etiquette, escalier, essai (an overlaid run's name)}] over titled axes, one y axis per unit.
// A curve's value under the cursor, to what is known of it: with its
// row's uncertainty when it carries one (a derivative), else to its step.
function lireY(c, i) {
  const unite = c.logique ? "" : c.unite;
  const u = c.incertitudes ? c.incertitudes[i] : NaN;
  return incertitudeSensible(u, c.y[i]) ? avecIncertitude(c.y[i], u, unite) : avecPas(c.y[i], unite, c.pas);
}

export class GraphiqueAnalyse {
  // marques: [[x0, x1]] drawn in red (see Marques); extensions:
  // (graphique) => [uPlot plugins], the page's tools drawn over the chart;
  // presentation: {grand, sombre} (the projector's view).
  constructor(boite, courbes, titreX, lecture, marques = [], extensions = null, presentation = PRESENTATION) {
    this.boite = boite;
    this.courbes = courbes;
    this.titreX = titreX;
    this.uniteX = nomEtUnite(titreX)[1];
    // Kept as given (the report's copy of the chart takes them again).
    this.marques = marques;
    this.bande = new Marques(marques);
    this.extensions = extensions;
    boite.dataset.marques = String(marques.length);
    this.lecture = lecture;
    // What is drawn, readable beside the canvas: the longest curve's points
    // and the x axis's title.
    boite.dataset.points = String(courbes.reduce((plus, c) => Math.max(plus, c.x.length), 0));
    boite.dataset.abscisse = titreX;
    const { liste, cle } = echelles(courbes.map(genre));
    this.liste = liste;
    this.cle = cle;
    this.clesY = liste.map(cle);
    this.tries = courbes.map((c) => croissant(c.x));
    this.reduits = courbes.map(() => null);
    this.observateurs = new Set();
    // Each axis's prefix as last drawn: what a legend elsewhere (the
    // report's) writes beside a curve's unit.
    this.prefixes = {};
    this.initiales = this.etendues();
    this.presentation = { grand: false, sombre: false };
    this.construire(presentation, null);
    vivants.add(this);
    GraphiqueAnalyse.dernier = this;
  }

  // Makes the uPlot chart, in the given look, on the given scales (null:
  // everything in view).
  construire(presentation, vue) {
    const { boite, courbes, cle, liste } = this;
    this.presentation = { grand: !!presentation.grand, sombre: !!presentation.sombre };
    const style = styleCourant(this.presentation);
    this.style = style;
    boite.replaceChildren();
    boite.dataset.police = String(style.police);
    boite.dataset.theme = this.presentation.sombre ? "sombre" : "clair";
    boite.dataset.trait = String(style.trait);
    const etendues = this.initiales;
    const depart = (k) => (vue && vue[k] ? vue[k] : etendues[k]);
    const motifs = courbes.map((c, i) => tirets(c, i, style.trait));
    this.u = new uPlot({
      ...taille(boite),
      mode: 2,
      scales: {
        x: { time: false, auto: false, range: () => depart("x") },
        ...Object.fromEntries(this.clesY.map((k) => [k, { auto: false, range: () => depart(k) }])),
      },
      legend: {
        show: true, live: false,
        markers: { width: 0, fill: (u, i) => (i > 0 ? "transparent" : "") },
      },
      cursor: {
        drag: { x: true, y: true, uni: 20 }, points: { show: false },
        // The reading is the page's own (see lire), not the library's
        // scan of every point.
        dataIdx: () => null,
      },
      axes: axes(this.titreX, liste, courbes, new Set(this.clesY.filter((k) =>
        courbes.every((c) => cle(genre(c)) !== k || c.escalier || c.logique))), style, this.prefixes),
      series: [{}, ...courbes.map((c, i) => ({
        label: c.etiquette || libelle(c),
        stroke: couleur(c, i, this.presentation.sombre),
        width: c.tirets ? style.trait + 0.5 : style.trait,
        dash: motifs[i].length ? motifs[i] : undefined,
        paths: c.escalier ? uPlot.paths.stepped({ align: 1 }) : (u, si) => this.chemin(u, si),
        points: { show: c.points || false, size: style.trait * 2.7, fill: couleur(c, i, this.presentation.sombre) },
        facets: [{ scale: "x", auto: true }, { scale: cle(genre(c)), auto: true }],
      }))],
      hooks: {
        setCursor: [(u) => this.lire(u)],
        drawAxes: [(u) => dessinerMarques(u, this.bande, this.boite)],
        setScale: [() => this.prevenirVue()],
      },
      plugins: this.extensions ? this.extensions(this) : [],
    }, [null, ...courbes.map((c) => [c.x, c.y])], boite);
    // Each legend entry drawn as its curve: colour and dashes.
    const lignes = [...boite.querySelectorAll(".u-legend .u-series")];
    // The x series has no entry of its own when each curve has its x.
    const decalage = lignes.length - courbes.length;
    lignes.forEach((ligne, k) => {
      const repere = ligne.querySelector(".u-marker");
      if (k < decalage || !repere) return;
      k -= decalage - 1;
      const c = courbes[k - 1];
      repere.style.border = "none";
      repere.style.width = "36px";
      repere.style.height = "12px";
      repere.style.background = `${marqueur(style.trait, couleur(c, k - 1, this.presentation.sombre), motifs[k - 1])} center / 36px 12px no-repeat`;
      repere.dataset.tirets = motifs[k - 1].join(" ");
    });
    // Zoom with the wheel around the cursor; double click shows everything again.
    this.u.over.addEventListener("wheel", (e) => {
      e.preventDefault();
      this.zoomer(e.deltaY < 0 ? 0.8 : 1.25, e.offsetX, e.offsetY);
    }, { passive: false });
    this.u.over.addEventListener("dblclick", () => this.toutVoir());
    activerTactile(this);
  }

  // The projector's look, or the page's, on the same scales.
  presenter(presentation) {
    const vue = this.zoom();
    this.u.destroy();
    this.reduits = this.courbes.map(() => null);
    this.construire({ ...this.presentation, ...presentation }, vue);
  }

  // A curve reduced to its pixels (see reduire), as a uPlot path.
  chemin(u, si) {
    const j = si - 1, c = this.courbes[j];
    const bbox = u.bbox;
    if (!this.reduits[j]) {
      this.reduits[j] = tamponReduit(Math.min(c.x.length, POINTS_PAR_COLONNE * Math.ceil(bbox.width + 2) + 8) || 16);
    }
    const r = reduire(c, this.tries[j], u.scales.x, u.scales[this.cle(genre(c))], bbox, this.reduits[j]);
    this.boite.dataset.traces = String(r.n);
    return cheminReduit(r);
  }

  // The data's extent on x and on each y scale, with a margin above and below.
  etendues() {
    const e = { x: [Infinity, -Infinity] };
    for (const k of this.clesY) e[k] = [Infinity, -Infinity];
    for (const c of this.courbes) {
      const ey = e[this.cle(genre(c))];
      for (let i = 0; i < c.x.length; i++) {
        const x = c.x[i], y = c.y[i];
        if (Number.isFinite(x) && Number.isFinite(y)) {
          if (x < e.x[0]) e.x[0] = x;
          if (x > e.x[1]) e.x[1] = x;
          if (y < ey[0]) ey[0] = y;
          if (y > ey[1]) ey[1] = y;
        }
      }
    }
    for (const k of Object.keys(e)) {
      if (!Number.isFinite(e[k][0])) e[k] = [0, 1];
      const marge = (e[k][1] - e[k][0]) * 0.04 || Math.abs(e[k][0]) * 0.1 || 1;
      e[k] = k === "x" && e[k][1] > e[k][0] ? e[k] : [e[k][0] - marge, e[k][1] + marge];
    }
    return e;
  }

  toutVoir() {
    this.u.batch(() => {
      for (const k of ["x", ...this.clesY]) this.u.setScale(k, { min: this.initiales[k][0], max: this.initiales[k][1] });
    });
  }

  // Zooms by a factor around a point of the plot (CSS pixels; the middle
  // when not given): below 1 closer, above 1 farther.
  zoomer(facteur, gauche = this.u.bbox.width / (2 * (devicePixelRatio || 1)), haut = this.u.bbox.height / (2 * (devicePixelRatio || 1)), seulementX = false) {
    const x = this.u.posToVal(gauche, "x"), sx = this.u.scales.x;
    this.u.batch(() => {
      this.u.setScale("x", { min: x - (x - sx.min) * facteur, max: x + (sx.max - x) * facteur });
      if (seulementX) return;
      for (const k of this.clesY) {
        const y = this.u.posToVal(haut, k), sy = this.u.scales[k];
        this.u.setScale(k, { min: y - (y - sy.min) * facteur, max: y + (sy.max - y) * facteur });
      }
    });
  }

  // Moves the view by a fraction of its width (negative: to the left).
  deplacer(fraction) {
    const s = this.u.scales.x, d = (s.max - s.min) * fraction;
    this.u.setScale("x", { min: s.min + d, max: s.max + d });
  }

  // The zoomed interval of x, for a fit over what the student sees.
  intervalle() {
    return [this.u.scales.x.min, this.u.scales.x.max];
  }

  // The scales in view, {x: [min, max], y0: [min, max], ...}, or null when
  // everything is in view.
  zoom() {
    const vue = {};
    let tout = true;
    for (const k of ["x", ...this.clesY]) {
      const s = this.u.scales[k];
      if (!Number.isFinite(s.min) || !Number.isFinite(s.max)) return null;
      vue[k] = [s.min, s.max];
      const [a, b] = this.initiales[k], marge = (b - a) * 1e-9;
      if (Math.abs(s.min - a) > marge || Math.abs(s.max - b) > marge) tout = false;
    }
    return tout ? null : vue;
  }

  // Shows the given scales (as zoom() gives them; keys it lacks are left).
  poserZoom(vue) {
    if (!vue) return;
    this.u.batch(() => {
      for (const k of ["x", ...this.clesY]) {
        const v = vue[k];
        if (Array.isArray(v) && Number.isFinite(v[0]) && Number.isFinite(v[1]) && v[1] > v[0]) {
          this.u.setScale(k, { min: v[0], max: v[1] });
        }
      }
    });
  }

  // fn(zoom) whenever the view changes (zoom, pan, everything again).
  surVue(fn) {
    this.observateurs.add(fn);
  }

  prevenirVue() {
    if (!this.observateurs.size || !this.u) return;
    const vue = this.zoom();
    for (const fn of this.observateurs) fn(vue);
  }

  // The point of each curve under the cursor: the nearest in x of a curve
  // against time (binary search), the nearest on screen of an XY curve
  // among the points drawn.
  lire(u) {
    const { left, top } = u.cursor;
    if (left === undefined || left < 0 || !this.lecture) return;
    const px = devicePixelRatio || 1;
    const xv = u.posToVal(left, "x");
    const morceaux = [];
    this.courbes.forEach((c, j) => {
      const i = this.tries[j] ? this.plusProcheEnX(c, xv) : this.plusProcheALEcran(j, left * px + u.bbox.left, top * px + u.bbox.top);
      if (i >= 0) {
        morceaux.push(`${c.essai ? `${c.essai} — ` : ""}${c.nom} : x = ${avecPas(c.x[i], this.uniteX, c.pasX)} ; y = ${lireY(c, i)}`);
      }
    });
    this.lecture.textContent = morceaux.join("   |   ");
  }

  plusProcheEnX(c, v) {
    const n = c.x.length;
    if (!n || !Number.isFinite(v)) return -1;
    const k = premierPasSous(c.x, v);
    // A step holds its value until the next edge: the edge at or before x.
    if (c.escalier) return k < n && c.x[k] === v ? k : Math.max(0, k - 1);
    let i = k >= n ? n - 1 : k > 0 && v - c.x[k - 1] < c.x[k] - v ? k - 1 : k;
    // A gap under the cursor reads the nearest value on either side.
    for (let d = 0; d < 50 && !Number.isFinite(c.y[i]); d++) {
      if (i + d < n && Number.isFinite(c.y[i + d])) return i + d;
      if (i - d >= 0 && Number.isFinite(c.y[i - d])) return i - d;
    }
    return Number.isFinite(c.y[i]) ? i : -1;
  }

  plusProcheALEcran(j, X, Y) {
    const r = this.reduits[j];
    if (!r) return -1;
    let meilleur = -1, distance = Infinity;
    for (let k = 0; k < r.n; k++) {
      const dx = r.px[k] - X, dy = r.py[k] - Y, d = dx * dx + dy * dy;
      if (d < distance) { distance = d; meilleur = r.idx[k]; }
    }
    return meilleur;
  }

  // The axes as drawn, for whoever checks the picture (the tests): each
  // one's side, title and tick labels, and how far the title and the tick
  // labels reach across the axis (CSS pixels from the canvas's edge),
  // measured in the fonts they are drawn with.
  axesDessines() {
    const u = this.u, ctx = u.ctx, r = devicePixelRatio || 1;
    const cotes = { 1: "droite", 2: "bas", 3: "gauche", 0: "haut" };
    return u.axes.filter((a) => a._show).map((a) => {
      const i = u.axes.indexOf(a);
      const titre = typeof a.label === "function" ? a.label(u, i) : a.label;
      const valeurs = (a._values || []).filter((v) => v !== null).map(String);
      ctx.save();
      ctx.font = a.labelFont[0];
      const m = ctx.measureText(titre);
      const epaisseurTitre = (m.actualBoundingBoxAscent + m.actualBoundingBoxDescent) / r;
      ctx.font = a.font[0];
      const large = Math.max(0, ...valeurs.map((v) => ctx.measureText(v).width)) / r;
      const hautes = Math.max(0, ...valeurs.map((v) => {
        const mv = ctx.measureText(v);
        return mv.actualBoundingBoxAscent + mv.actualBoundingBoxDescent;
      })) / r;
      ctx.restore();
      const decale = a.ticks.size + a.gap;
      let titreEtendue, graduationsEtendue;
      if (a.side === 3) {
        titreEtendue = [a._lpos - epaisseurTitre, a._lpos];
        graduationsEtendue = [a._pos - decale - large, a._pos - decale];
      } else if (a.side === 1) {
        titreEtendue = [a._lpos, a._lpos + epaisseurTitre];
        graduationsEtendue = [a._pos + decale, a._pos + decale + large];
      } else {
        titreEtendue = [a._lpos, a._lpos + epaisseurTitre];
        graduationsEtendue = [a._pos + decale, a._pos + decale + hautes];
      }
      return { cle: a.scale, cote: cotes[a.side], titre, graduations: valeurs, titre_etendue: titreEtendue,
        graduations_etendue: graduationsEtendue, police: a.font[2], police_titre: a.labelFont[2] };
    });
  }

  redimensionner() {
    this.u.setSize(taille(this.boite));
  }

  // The chart as a PNG image: a white background, the title, the curves
  // and the legend's names, as the student sees them.
  image(titre) {
    const source = this.u.ctx.canvas;
    const haut = 40, bas = 24 + 20 * Math.ceil(this.courbes.length / 3);
    const toile = document.createElement("canvas");
    toile.width = source.width;
    toile.height = source.height + haut + bas;
    const ctx = toile.getContext("2d");
    ctx.fillStyle = this.presentation.sombre ? "#15191d" : "#ffffff";
    ctx.fillRect(0, 0, toile.width, toile.height);
    ctx.fillStyle = this.style.texte;
    ctx.font = "bold 20px sans-serif";
    ctx.fillText(titre, 16, 28);
    ctx.drawImage(source, 0, haut);
    ctx.font = "15px sans-serif";
    this.courbes.forEach((c, i) => {
      const x = 16 + (i % 3) * Math.floor(toile.width / 3), y = haut + source.height + 20 + 20 * Math.floor(i / 3);
      ctx.strokeStyle = couleur(c, i, this.presentation.sombre);
      ctx.lineWidth = 3;
      ctx.setLineDash(tirets(c, i, 2));
      ctx.beginPath();
      ctx.moveTo(x, y - 8);
      ctx.lineTo(x + 30, y - 8);
      ctx.stroke();
      ctx.setLineDash([]);
      ctx.fillStyle = this.style.texte;
      ctx.fillText(c.etiquette || libelle(c), x + 36, y - 4);
    });
    return toile.toDataURL("image/png");
  }

  // Curve i's unit with the prefix its axis shows ("µA" on an axis in µA).
  uniteAffichee(i) {
    const c = this.courbes[i];
    if (!c || !c.unite || c.logique) return c && c.unite ? c.unite : "";
    const k = Number(this.cle(genre(c)).slice(1));
    return `${this.prefixes[k + 1] || ""}${c.unite}`;
  }

  detruire() {
    this.observateurs.clear();
    vivants.delete(this);
    this.u.destroy();
  }
}

// While a run waits for its trigger: the trigger's input as the program
// reads it (about ten readings a second), the last minute of it, with the
// threshold drawn across, so that a teacher sees where to set it.
// entree: {nom, unite, logique, seuil (null for a digital input)}.
export class GraphiqueVeille {
  static GARDEES = 600;

  constructor(boite, entree) {
    this.boite = boite;
    this.seuil = Number.isFinite(entree.seuil) ? entree.seuil : null;
    this.unite = entree.logique ? "" : entree.unite || "";
    this.x = [];
    this.y = [];
    boite.replaceChildren();
    boite.dataset.points = "0";
    boite.dataset.marques = "0";
    boite.dataset.seuil = this.seuil === null ? "" : String(this.seuil);
    const unite = entree.logique ? LOGIQUE : entree.unite || "";
    const serie = { nom: entree.nom, unite: entree.unite || "", logique: entree.logique };
    this.u = new uPlot({
      ...taille(boite),
      scales: {
        x: { time: false },
        y0: { auto: false },
      },
      legend: { live: false },
      cursor: { drag: { x: false, y: false } },
      axes: axes("attente (s)", [unite], [serie], new Set(entree.logique ? ["y0"] : []), styleCourant()),
      series: [{ label: "attente (s)" }, {
        label: entree.unite ? `${entree.nom} (${entree.unite})` : entree.nom, scale: "y0",
        stroke: couleur({}, 0, PRESENTATION.sombre), width: styleCourant().trait, points: { show: false },
      }],
      hooks: { draw: [(u) => this.dessinerSeuil(u)] },
    }, [[], []], boite);
    this.echelle();
  }

  dessinerSeuil(u) {
    if (this.seuil === null) return;
    const { ctx } = u;
    const { left, width } = u.bbox;
    const px = devicePixelRatio || 1;
    const y = u.valToPos(this.seuil, "y0", true);
    ctx.save();
    ctx.strokeStyle = ROUGE;
    ctx.lineWidth = 2 * px;
    ctx.setLineDash([10 * px, 6 * px]);
    ctx.beginPath();
    ctx.moveTo(left, y);
    ctx.lineTo(left + width, y);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.fillStyle = ROUGE;
    ctx.font = `${13 * px}px sans-serif`;
    ctx.textAlign = "right";
    ctx.fillText(`seuil ${nombre(this.seuil)}${this.unite ? " " + this.unite : ""}`, left + width - 6 * px, y - 5 * px);
    ctx.restore();
  }

  // The readings and the threshold in view, with a margin.
  echelle() {
    let min = Infinity, max = -Infinity;
    for (const v of this.y) {
      if (Number.isFinite(v)) {
        min = Math.min(min, v);
        max = Math.max(max, v);
      }
    }
    if (this.seuil !== null) {
      min = Math.min(min, this.seuil);
      max = Math.max(max, this.seuil);
    }
    if (!Number.isFinite(min)) [min, max] = [0, 1];
    const marge = (max - min) * 0.1 || Math.abs(min) * 0.1 || 0.5;
    this.u.setScale("y0", { min: min - marge, max: max + marge });
  }

  // veilles: [{ecoule, valeur}].
  ajouter(veilles) {
    for (const v of veilles) {
      this.x.push(v.ecoule);
      this.y.push(v.valeur === null || v.valeur === undefined ? NaN : v.valeur);
    }
    if (this.x.length > GraphiqueVeille.GARDEES) {
      this.x.splice(0, this.x.length - GraphiqueVeille.GARDEES);
      this.y.splice(0, this.y.length - GraphiqueVeille.GARDEES);
    }
    this.u.batch(() => {
      this.u.setData([this.x, this.y]);
      this.echelle();
    });
    this.boite.dataset.points = String(this.x.length);
  }

  derniere() {
    return this.y.length ? this.y[this.y.length - 1] : NaN;
  }

  redimensionner() {
    this.u.setSize(taille(this.boite));
  }

  detruire() {
    this.u.destroy();
  }
}

// The chart on the page, for tests and benchmarks that look at it.
window.travonelAxes = () => (GraphiqueAnalyse.dernier && GraphiqueAnalyse.dernier.u ? GraphiqueAnalyse.dernier.axesDessines() : null);
window.travonelGraphique = () => GraphiqueAnalyse.dernier || null;
window.travonelDirect = () => GraphiqueDirect.dernier || null;
