// The same live scenario for each chart library: a series already holding
// many points, to which rows arrive in batches as the server sends them
// (every 20 ms), the chart redrawn at most once per frame. Each library
// gets the data in its own native form, so that its memory is its own.
"use strict";

const parametres = new URLSearchParams(location.search);
const nomBibliotheque = parametres.get("bibliotheque");
const LARGEUR = 1000, HAUTEUR = 500;

function signal(t) {
  return 1 - Math.exp(-t / 0.5) + 0.01 * Math.sin(40 * t);
}

// Reading one pixel makes the canvas carry out its pending drawing, so the
// measured time includes the rasterisation, not only the script.
function vider(canvas) {
  canvas.getContext("2d").getImageData(0, 0, 1, 1);
}

const adaptateurs = {
  // uPlot through the lab page's own live chart (page/graphique.js), rows
  // given as the server's stream gives them.
  uplot: {
    fichiers: ["/graphique/uPlot.iife.min.js"],
    css: "/graphique/uPlot.min.css",
    async creer(boite, capacite) {
      const { GraphiqueDirect } = await import("/page/graphique.js");
      this.graphique = new GraphiqueDirect(boite, [{ nom: "u", unite: "V" }], capacite, null);
    },
    ajouter(ts, ys) {
      const lignes = new Array(ts.length);
      for (let i = 0; i < ts.length; i++) lignes[i] = [ts[i], ys[i]];
      this.graphique.donnees.ajouter(lignes);
    },
    async redessiner() {
      this.graphique.dessiner();
      // uPlot commits in a microtask: wait for it.
      await new Promise((r) => queueMicrotask(r));
      vider(this.graphique.u.ctx.canvas);
    },
    points() { return this.graphique.donnees.n; },
  },
  chartjs: {
    fichiers: ["/chartjs/chart.min.js"],
    creer(boite) {
      const canvas = document.createElement("canvas");
      canvas.width = LARGEUR; canvas.height = HAUTEUR;
      boite.appendChild(canvas);
      this.donnees = [];
      this.graphique = new Chart(canvas, {
        type: "line",
        data: { datasets: [{ data: this.donnees, borderColor: "#1f5fbf", borderWidth: 1,
          pointRadius: 0, indexAxis: "x" }] },
        options: {
          responsive: false, animation: false, parsing: false, normalized: true, spanGaps: true,
          scales: { x: { type: "linear" } },
          plugins: { decimation: { enabled: true, algorithm: "min-max" }, legend: { display: false },
            tooltip: { enabled: false } },
        },
      });
      this.canvas = canvas;
    },
    ajouter(ts, ys) {
      for (let i = 0; i < ts.length; i++) this.donnees.push({ x: ts[i], y: ys[i] });
    },
    async redessiner() {
      this.graphique.update("none");
      vider(this.canvas);
    },
    points() { return this.donnees.length; },
  },
  dygraphs: {
    fichiers: ["/dygraphs/dygraph.min.js"],
    css: "/dygraphs/dygraph.min.css",
    creer(boite) {
      this.donnees = [[0, 0]];
      this.premier = true;
      this.graphique = new Dygraph(boite, this.donnees, {
        width: LARGEUR, height: HAUTEUR, labels: ["t", "y"], colors: ["#1f5fbf"],
        strokeWidth: 1, animatedZooms: false,
      });
    },
    ajouter(ts, ys) {
      if (this.premier) { this.donnees.length = 0; this.premier = false; }
      for (let i = 0; i < ts.length; i++) this.donnees.push([ts[i], ys[i]]);
    },
    async redessiner() {
      this.graphique.updateOptions({ file: this.donnees });
      vider(this.graphique.hidden_);
    },
    points() { return this.donnees.length; },
  },
};

function charger(src) {
  return new Promise((ok, ko) => {
    const s = document.createElement("script");
    s.src = src; s.onload = ok; s.onerror = () => ko(new Error("chargement : " + src));
    document.head.appendChild(s);
  });
}

function lot(debut, nombre, frequence) {
  const ts = new Float64Array(nombre), ys = new Float64Array(nombre);
  for (let i = 0; i < nombre; i++) {
    const t = (debut + i) / frequence;
    ts[i] = t; ys[i] = signal(t);
  }
  return [ts, ys];
}

function quantile(valeurs, q) {
  const v = [...valeurs].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor(q * v.length))];
}

const banc = {
  adaptateur: null,
  // capacite: the rows the run is expected to hold, as the page knows it
  // from the set-up (0: unknown, the columns grow as they must).
  async preparer(capacite) {
    const a = adaptateurs[nomBibliotheque];
    if (a.css) {
      const l = document.createElement("link");
      l.rel = "stylesheet"; l.href = a.css; document.head.appendChild(l);
    }
    for (const f of a.fichiers) await charger(f);
    await a.creer(document.getElementById("graphique"), capacite);
    this.adaptateur = a;
    return true;
  },
  // Fills the chart with `total` points in batches of `taille`, drawing
  // every `chaque` batches, as a long run seen live would.
  async remplir(total, taille, chaque) {
    const a = this.adaptateur;
    let k = 0;
    for (let n = a.points(); n < total; n += taille, k++) {
      const [ts, ys] = lot(n, Math.min(taille, total - n), 1000);
      a.ajouter(ts, ys);
      if (k % chaque === 0) await a.redessiner();
    }
    await a.redessiner();
    return a.points();
  },
  // Live: `frequence` points per second arrive in batches every 20 ms for
  // `duree` seconds; one redraw per animation frame when new points came.
  vivre(duree, frequence) {
    const a = this.adaptateur;
    const temps = [];
    let nouveau = false, fini = false;
    const parLot = Math.round(frequence * 0.02);
    const minuterie = setInterval(() => {
      const [ts, ys] = lot(a.points(), parLot, frequence);
      a.ajouter(ts, ys);
      nouveau = true;
    }, 20);
    return new Promise((resoudre) => {
      const image = async () => {
        if (nouveau) {
          nouveau = false;
          const t0 = performance.now();
          await a.redessiner();
          temps.push(performance.now() - t0);
        }
        if (!fini) requestAnimationFrame(image);
      };
      requestAnimationFrame(image);
      setTimeout(() => {
        fini = true;
        clearInterval(minuterie);
        resoudre({
          redessins: temps.length,
          mediane: quantile(temps, 0.5),
          p95: quantile(temps, 0.95),
          maximum: Math.max(...temps),
          points: a.points(),
        });
      }, duree * 1000);
    });
  },
};
window.banc = banc;
