// The charts, drawn by uPlot (loaded by index.html as the global uPlot).
// Live: one time axis shared by every input, the columns kept in typed
// arrays that grow by a quarter, redrawn at most once per frame. After the
// run: each curve carries its own x (overlaid runs, XY mode, a model's
// curve), with zoom, pan and a cursor that reads values.

import { nombre } from "./api.js";

export const COULEURS = ["#1f5fbf", "#c0392b", "#2e8b57", "#8e44ad", "#d35400", "#16a085", "#7f8c8d", "#b7950b"];

function taille(boite) {
  return { width: Math.max(300, boite.clientWidth), height: Math.max(240, Math.round(boite.clientWidth * 0.45)) };
}

// Digital inputs get a scale of their own, ticked at 0 and 1: never mixed
// with the raw readings of ea inputs, which have no unit either.
const LOGIQUE = "état (0 ou 1)";

function genre(c) {
  return c.logique ? LOGIQUE : c.unite || "";
}

// One y scale per unit, so that volts and amperes each get their own axis:
// the first unit on the left, the second on the right (more units share no
// axis but keep their own scale). Returns the scale key of each curve.
function echelles(unites) {
  const liste = [...new Set(unites)];
  return { liste, cle: (u) => `y${liste.indexOf(u)}` };
}

// A y axis names what it shows, as a student labels a graph: the curves on
// it, then their unit ("u_C, u_R (V)"). A fitted model, which has its own
// legend, adds no name.
function titreAxe(unite, courbes) {
  const noms = [...new Set(courbes.filter((c) => genre(c) === unite && !c.etiquette).map((c) => c.nom))];
  const texte = noms.length > 2 ? `${noms.slice(0, 2).join(", ")}…` : noms.join(", ");
  if (!texte) return unite;
  if (unite === LOGIQUE) return `${texte} (0 ou 1)`;
  return unite ? `${texte} (${unite})` : texte;
}

// logiques: the y scales that hold only 0/1 states, ticked at 0 and 1 alone.
function axes(titreX, unitesY, courbes, logiques = new Set()) {
  const valeurs = (u, v) => v.map((x) => nombre(x));
  return [
    { scale: "x", label: titreX, values: valeurs, grid: { stroke: "#e3e6ea" } },
    ...unitesY.slice(0, 2).map((unite, i) => ({
      scale: `y${i}`, side: i === 0 ? 3 : 1, label: titreAxe(unite, courbes), values: valeurs, size: 64,
      grid: { show: i === 0, stroke: "#e3e6ea" },
      ...(logiques.has(`y${i}`) ? { incrs: [1] } : {}),
    })),
  ];
}

// Red bands over what is not to be trusted: [x0, x1] in the x axis's unit
// (a hole between two rows, an edge and its bound), each at least a few
// pixels wide so that one lost row still shows, with a mark on top.
const ROUGE = "#c0392b";

function dessinerMarques(u, marques) {
  if (!marques || !marques.length) return;
  const { ctx } = u;
  const { left, top, width, height } = u.bbox;
  const px = devicePixelRatio || 1;
  ctx.save();
  ctx.beginPath();
  ctx.rect(left, top, width, height);
  ctx.clip();
  for (const [a, b] of marques) {
    let x0 = u.valToPos(a, "x", true), x1 = u.valToPos(b, "x", true);
    if (!Number.isFinite(x0) || !Number.isFinite(x1)) continue;
    if (x1 - x0 < 4 * px) {
      const milieu = (x0 + x1) / 2;
      [x0, x1] = [milieu - 2 * px, milieu + 2 * px];
    }
    ctx.fillStyle = "rgba(192, 57, 43, 0.22)";
    ctx.fillRect(x0, top, x1 - x0, height);
    const milieu = (x0 + x1) / 2;
    ctx.fillStyle = ROUGE;
    ctx.beginPath();
    ctx.moveTo(milieu - 6 * px, top);
    ctx.lineTo(milieu + 6 * px, top);
    ctx.lineTo(milieu, top + 9 * px);
    ctx.closePath();
    ctx.fill();
  }
  ctx.restore();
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
    this.marques = [];
    boite.dataset.marques = "0";
    this.quandDessine = quandDessine;
    this.demande = false;
    boite.replaceChildren();
    boite.dataset.points = "0";
    const { liste, cle } = echelles(series.map(genre));
    // Each y scale and the columns it shows (column 0 is time).
    this.groupes = liste.map((g) => [cle(g), series.flatMap((s, i) => (genre(s) === g ? [i + 1] : []))]);
    this.u = new uPlot({
      ...taille(boite),
      scales: { x: { time: false }, ...Object.fromEntries(liste.map((u) => [cle(u), { auto: false }])) },
      legend: { live: false },
      cursor: { drag: { x: false, y: false } },
      axes: axes("temps (s)", liste, series, new Set([cle(LOGIQUE)])),
      series: [{ label: "temps (s)" }, ...series.map((s, i) => ({
        label: s.unite ? `${s.nom} (${s.unite})` : s.nom, scale: cle(genre(s)),
        stroke: COULEURS[i % COULEURS.length], width: 1.5, points: { show: false },
      }))],
      hooks: { draw: [(u) => dessinerMarques(u, this.marques)] },
    }, this.donnees.vues(), boite);
  }

  ajouter(lignes) {
    if (this.periode > 0) {
      let avant = this.donnees.derniere(0);
      for (const ligne of lignes) {
        if (Number.isFinite(avant) && ligne[0] - avant > 1.5 * this.periode) this.marques.push([avant, ligne[0]]);
        avant = ligne[0];
      }
      this.boite.dataset.marques = String(this.marques.length);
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
    this.u.destroy();
  }
}

// After the run: curves [{nom, unite, logique, x, y, couleur, tirets, points,
// etiquette, escalier}]
// over titled axes.
export class GraphiqueAnalyse {
  // marques: [[x0, x1]] drawn in red (see dessinerMarques); extensions:
  // (graphique) => [uPlot plugins], the page's tools drawn over the chart.
  constructor(boite, courbes, titreX, lecture, marques = [], extensions = null) {
    this.boite = boite;
    this.courbes = courbes;
    this.marques = marques;
    boite.dataset.marques = String(marques.length);
    this.lecture = lecture;
    boite.replaceChildren();
    // What is drawn, readable beside the canvas: the longest curve's points
    // and the x axis's title.
    boite.dataset.points = String(courbes.reduce((plus, c) => Math.max(plus, c.x.length), 0));
    boite.dataset.abscisse = titreX;
    const { liste, cle } = echelles(courbes.map(genre));
    this.cle = cle;
    this.clesY = liste.map(cle);
    const etendues = this.etendues();
    this.u = new uPlot({
      ...taille(boite),
      mode: 2,
      scales: {
        x: { time: false, auto: false, range: () => etendues.x },
        ...Object.fromEntries(this.clesY.map((k) => [k, { auto: false, range: () => etendues[k] }])),
      },
      legend: { show: true, live: false },
      cursor: { drag: { x: true, y: true, uni: 20 }, points: { show: false } },
      axes: axes(titreX, liste, courbes, new Set(this.clesY.filter((k) =>
        courbes.every((c) => cle(genre(c)) !== k || c.escalier || c.logique)))),
      series: [{}, ...courbes.map((c, i) => ({
        label: c.etiquette || (c.unite ? `${c.nom} (${c.unite})` : c.nom),
        stroke: c.couleur || COULEURS[i % COULEURS.length],
        width: c.tirets ? 2 : 1.5,
        dash: c.tirets ? [8, 5] : undefined,
        paths: c.escalier ? uPlot.paths.stepped({ align: 1 }) : uPlot.paths.linear(),
        points: { show: c.points || false, size: 4, fill: c.couleur || COULEURS[i % COULEURS.length] },
        facets: [{ scale: "x", auto: true }, { scale: cle(genre(c)), auto: true }],
      }))],
      hooks: {
        setCursor: [(u) => this.lire(u)],
        draw: [(u) => dessinerMarques(u, this.marques)],
      },
      plugins: extensions ? extensions(this) : [],
    }, [null, ...courbes.map((c) => [c.x, c.y])], boite);
    this.initiales = etendues;
    // Zoom with the wheel around the cursor; double click shows everything again.
    this.u.over.addEventListener("wheel", (e) => {
      e.preventDefault();
      const facteur = e.deltaY < 0 ? 0.8 : 1.25;
      const x = this.u.posToVal(e.offsetX, "x"), sx = this.u.scales.x;
      this.u.batch(() => {
        this.u.setScale("x", { min: x - (x - sx.min) * facteur, max: x + (sx.max - x) * facteur });
        for (const k of this.clesY) {
          const y = this.u.posToVal(e.offsetY, k), sy = this.u.scales[k];
          this.u.setScale(k, { min: y - (y - sy.min) * facteur, max: y + (sy.max - y) * facteur });
        }
      });
    }, { passive: false });
    this.u.over.addEventListener("dblclick", () => this.toutVoir());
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

  // Moves the view by a fraction of its width (negative: to the left).
  deplacer(fraction) {
    const s = this.u.scales.x, d = (s.max - s.min) * fraction;
    this.u.setScale("x", { min: s.min + d, max: s.max + d });
  }

  // The zoomed interval of x, for a fit over what the student sees.
  intervalle() {
    return [this.u.scales.x.min, this.u.scales.x.max];
  }

  // The point of each curve nearest to the cursor, on screen.
  lire(u) {
    const { left, top } = u.cursor;
    if (left === undefined || left < 0 || !this.lecture) return;
    const morceaux = [];
    this.courbes.forEach((c) => {
      let meilleur = -1, distance = Infinity;
      for (let i = 0; i < c.x.length; i++) {
        const dx = u.valToPos(c.x[i], "x") - left, dy = u.valToPos(c.y[i], this.cle(genre(c))) - top;
        const d = dx * dx + dy * dy;
        if (d < distance) { distance = d; meilleur = i; }
      }
      if (meilleur >= 0) {
        morceaux.push(`${c.nom} : x = ${nombre(c.x[meilleur])} ; y = ${nombre(c.y[meilleur])}${c.unite ? " " + c.unite : ""}`);
      }
    });
    this.lecture.textContent = morceaux.join("   |   ");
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
    ctx.fillStyle = "#ffffff";
    ctx.fillRect(0, 0, toile.width, toile.height);
    ctx.fillStyle = "#222";
    ctx.font = "bold 20px sans-serif";
    ctx.fillText(titre, 16, 28);
    ctx.drawImage(source, 0, haut);
    ctx.font = "15px sans-serif";
    this.courbes.forEach((c, i) => {
      const x = 16 + (i % 3) * Math.floor(toile.width / 3), y = haut + source.height + 20 + 20 * Math.floor(i / 3);
      ctx.fillStyle = c.couleur || COULEURS[i % COULEURS.length];
      ctx.fillRect(x, y - 10, 18, 4);
      ctx.fillStyle = "#222";
      ctx.fillText(c.etiquette || (c.unite ? `${c.nom} (${c.unite})` : c.nom), x + 24, y - 4);
    });
    return toile.toDataURL("image/png");
  }

  detruire() {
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
      axes: axes("attente (s)", [unite], [serie], new Set(entree.logique ? ["y0"] : [])),
      series: [{ label: "attente (s)" }, {
        label: entree.unite ? `${entree.nom} (${entree.unite})` : entree.nom, scale: "y0",
        stroke: COULEURS[0], width: 1.5, points: { show: false },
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
