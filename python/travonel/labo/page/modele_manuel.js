// « Modélisation manuelle »: before the automatic fit, the students move a
// model's parameters with sliders and watch its curve over the measured
// points; the fit then starts from what they chose.
//
// The curve is drawn on a canvas of its own over the chart: a slider's
// move redraws a few hundred points, never the measured curves.

import { ajouterExtension, graphiqueOuvert, surEssai, surGraphique } from "./exploitation.js";
import { calqueSur } from "./calque.js";
import { formatPour, lireNombre } from "./nombres.js";

const $ = (id) => document.getElementById(id);
const TRAIT = "#d35400";
const POINTS = 400;
const CRANS = 1000;

// The models of the list, as the server writes them: parameters, value.
const MODELES = {
  lineaire: { noms: ["a"], f: (x, [a]) => a * x },
  affine: { noms: ["a", "b"], f: (x, [a, b]) => a * x + b },
  parabole: { noms: ["a", "b", "c"], f: (x, [a, b, c]) => a * x * x + b * x + c },
  exponentielle: { noms: ["A", "tau", "B"], f: (x, [A, tau, B]) => A * Math.exp(-x / tau) + B },
  charge: { noms: ["A", "tau", "B"], f: (x, [A, tau, B], x0) => A * (1 - Math.exp(-Math.max(x - x0, 0) / tau)) + B },
  puissance: { noms: ["a", "n"], f: (x, [a, n]) => a * Math.pow(x, n) },
  sinus: { noms: ["A", "f", "phi", "B"], f: (x, [A, f, phi, B]) => A * Math.sin(2 * Math.PI * f * x + phi) + B },
  sinus_amorti: {
    noms: ["A", "tau", "f", "phi", "B"],
    f: (x, [A, tau, f, phi, B]) => A * Math.exp(-x / tau) * Math.sin(2 * Math.PI * f * x + phi) + B,
  },
};
const SYMBOLES = { tau: "τ", phi: "φ" };

const etat = {
  actif: false,
  modele: null,       // name in MODELES
  colonne: null,
  x: null,            // the abscissa's column name
  x0: 0,              // where a charge starts (as the fit takes it)
  valeurs: {},        // name -> value
  bornes: {},         // name -> [min, max]
};

// ------------------------------------------------------------ the data

function graphique() {
  const g = graphiqueOuvert();
  return g && g.u && g.u.root && g.u.root.isConnected ? g : null;
}

function courbeMesuree(g, nom) {
  return g ? g.courbes.find((c) => c.nom === nom && !c.etiquette) : null;
}

// The figures the starting values and the sliders' ranges come from.
function apercu(c) {
  let xmin = Infinity, xmax = -Infinity, ymin = Infinity, ymax = -Infinity, somme = 0, n = 0;
  let premier = null, dernier = null;
  for (let i = 0; i < Math.min(c.x.length, c.y.length); i++) {
    const x = c.x[i], y = c.y[i];
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    if (premier === null) premier = [x, y];
    dernier = [x, y];
    if (x < xmin) xmin = x;
    if (x > xmax) xmax = x;
    if (y < ymin) ymin = y;
    if (y > ymax) ymax = y;
    somme += y;
    n++;
  }
  if (n < 2 || !(xmax > xmin)) return null;
  const moyenne = somme / n;
  // Crossings of the mean: the frequency a sine starts from.
  let passages = 0, signe = 0;
  for (let i = 0; i < Math.min(c.x.length, c.y.length); i++) {
    if (!Number.isFinite(c.y[i])) continue;
    const s = Math.sign(c.y[i] - moyenne);
    if (s && signe && s !== signe) passages++;
    if (s) signe = s;
  }
  const dx = xmax - xmin, dy = (ymax - ymin) || Math.abs(moyenne) || 1;
  return { xmin, xmax, dx, dy, ymin, ymax, moyenne, premier, dernier, frequence: Math.max(passages, 1) / (2 * dx) };
}

// Starting values and ranges, from the data's scales: [valeur, min, max].
function departs(modele, a, x0) {
  const [xf, yf] = a.premier, [xl, yl] = a.dernier;
  const pente = (yl - yf) / (xl - xf || a.dx);
  const autour = (v, echelle) => [v, v - 2 * Math.abs(echelle), v + 2 * Math.abs(echelle)];
  // A time constant is read on a log scale: from a hundredth of the run to 3 times its length.
  const tau = (v) => [v, a.dx / 200, 3 * a.dx, true];
  const f0 = a.frequence;
  switch (modele) {
    case "lineaire": return { a: autour(xl ? yl / xl : pente, a.dy / a.dx) };
    case "affine": return { a: autour(pente, a.dy / a.dx), b: autour(yf - pente * xf, a.dy) };
    case "parabole": return { a: autour(0, a.dy / (a.dx * a.dx)), b: autour(pente, a.dy / a.dx), c: autour(yf - pente * xf, a.dy) };
    case "exponentielle": return { A: autour((yf - yl) * Math.exp(xf / (a.dx / 3)), a.dy), tau: tau(a.dx / 3), B: autour(yl, a.dy) };
    case "charge": return { A: autour(yl - yf, a.dy), tau: tau(a.dx / 5), B: autour(yf, a.dy) };
    case "puissance": return { a: autour(xl > 0 ? yl / xl : 1, Math.abs(xl > 0 ? yl / xl : 1) || 1), n: [1, -4, 4] };
    case "sinus": return { A: [a.dy / 2, 0, 1.5 * a.dy], f: [f0, 0, 4 * f0], phi: [0, -Math.PI, Math.PI], B: autour(a.moyenne, a.dy / 2) };
    case "sinus_amorti": return {
      A: [a.dy / 2, 0, 3 * a.dy], tau: tau(a.dx), f: [f0, 0, 4 * f0], phi: [0, -Math.PI, Math.PI], B: autour(a.moyenne, a.dy / 2),
    };
    default: return null;
  }
}

// ------------------------------------------------------------ the panel

const chiffres = formatPour("fr-FR", { maximumSignificantDigits: 4, useGrouping: false, signDisplay: "negative" });
function ecrire(v) {
  return Number.isFinite(v) ? chiffres.format(v).replace("-", "−") : "—";
}

// The box that starts it sits in the modelling form, where the model and
// the column are chosen; the sliders sit under the chart, whose curve they
// move, with a button that fits from them.
function construire() {
  const formulaire = $("formulaire-modele");
  const case_ = document.createElement("label");
  case_.className = "case";
  case_.innerHTML = `<input id="manuel-actif" type="checkbox"> Modélisation manuelle (curseurs sous le graphique)`;
  formulaire.insertBefore(case_, $("modeliser"));
  const zone = document.createElement("fieldset");
  zone.id = "manuel";
  zone.className = "manuel";
  zone.hidden = true;
  zone.innerHTML = `
    <legend>Modélisation manuelle <span id="manuel-quoi"></span></legend>
    <p class="aide">Déplacez les curseurs : la courbe orange en tirets suit. L'ajustement part ensuite de ces valeurs.</p>
    <div id="manuel-parametres"></div>
    <p id="manuel-message" class="aide" aria-live="polite"></p>
    <button type="button" id="manuel-ajuster">Modéliser à partir de ces valeurs</button>
    <button type="button" id="manuel-fermer">Fermer</button>`;
  const outils = $("outils-mesure");
  outils.insertBefore(zone, $("outil-tangente"));
  const activer = (oui) => {
    etat.actif = oui;
    $("manuel-actif").checked = oui;
    zone.hidden = !oui;
    preparer();
  };
  $("manuel-actif").addEventListener("change", () => {
    activer($("manuel-actif").checked);
    // The sliders and the curve they move are by the chart.
    if (etat.actif) $("graphique").scrollIntoView({ block: "start", behavior: "instant" });
  });
  $("manuel-fermer").addEventListener("click", () => activer(false));
  $("manuel-ajuster").addEventListener("click", () => formulaire.requestSubmit());
  for (const id of ["modele-nom", "modele-colonne", "modele-zone", "axe-x"]) {
    $(id).addEventListener("change", () => { if (etat.actif) preparer(); });
  }
}

// Sliders for the chosen model on the chosen column, from its data.
function preparer() {
  const zone = $("manuel-parametres");
  if (!etat.actif) {
    dessiner();
    return;
  }
  const g = graphique();
  const modele = $("modele-nom").value, colonne = $("modele-colonne").value;
  const x = $("axe-x").value || "temps";
  const message = (texte) => { $("manuel-message").textContent = texte; };
  zone.replaceChildren();
  $("manuel-quoi").textContent = "";
  etat.modele = null;
  if (!MODELES[modele]) {
    message("Une formule libre se modélise sans curseurs : choisissez un modèle de la liste.");
    dessiner();
    return;
  }
  const c = courbeMesuree(g, colonne);
  const a = c ? apercu(c) : null;
  if (!a) {
    message(`Affichez « ${colonne} » sur le graphique pour régler le modèle sur ses points.`);
    dessiner();
    return;
  }
  // A charge starts where the fit will take it from: the zone's start when
  // only the zone is fitted, else 0.
  let x0 = 0;
  if (modele === "charge" && $("modele-zone").checked && g.intervalle) {
    const [debut] = g.intervalle();
    if (Number.isFinite(debut) && debut > 0) x0 = debut;
  }
  const reprise = etat.colonne === colonne && etat.x === x && etat.precedent === modele;
  Object.assign(etat, { modele, colonne, x, x0, precedent: modele });
  const choix = departs(modele, a, x0);
  if (!reprise) {
    etat.valeurs = Object.fromEntries(Object.entries(choix).map(([n, [v]]) => [n, v]));
    etat.bornes = Object.fromEntries(Object.entries(choix).map(([n, [, min, max, log]]) => [n, [min, max, !!log]]));
  }
  message("");
  $("manuel-quoi").textContent = `: ${$("modele-nom").selectedOptions[0].textContent.split(" :")[0]} sur ${colonne}`;
  zone.replaceChildren(...MODELES[modele].noms.map((nom) => ligne(nom)));
  dessiner();
}

function ligne(nom) {
  const div = document.createElement("div");
  div.className = "manuel-ligne";
  div.dataset.nom = nom;
  const libelle = document.createElement("label");
  const curseur = document.createElement("input");
  curseur.type = "range";
  curseur.min = "0";
  curseur.max = String(CRANS);
  curseur.step = "1";
  curseur.setAttribute("aria-label", `Paramètre ${SYMBOLES[nom] || nom}`);
  const champ = document.createElement("input");
  champ.type = "text";
  champ.inputMode = "decimal";
  champ.size = 8;
  champ.setAttribute("aria-label", `Valeur de ${SYMBOLES[nom] || nom}`);
  // The slider's notch for a value, and back (on a log scale for τ).
  const cran = (v) => {
    const [min, max, log] = etat.bornes[nom];
    const r = log && v > 0 ? Math.log(v / min) / Math.log(max / min) : (v - min) / (max - min);
    return Math.round(Math.max(0, Math.min(1, r)) * CRANS);
  };
  const valeur = (k) => {
    const [min, max, log] = etat.bornes[nom];
    return log ? min * Math.pow(max / min, k / CRANS) : min + (max - min) * k / CRANS;
  };
  const placer = () => {
    const v = etat.valeurs[nom];
    curseur.value = String(cran(v));
    champ.value = ecrire(v);
    div.dataset.valeur = String(v);
  };
  curseur.addEventListener("input", () => {
    etat.valeurs[nom] = valeur(Number(curseur.value));
    champ.value = ecrire(etat.valeurs[nom]);
    div.dataset.valeur = String(etat.valeurs[nom]);
    dessiner();
  });
  // A value typed out of the range widens it around the value.
  champ.addEventListener("change", () => {
    const v = lireNombre(champ.value);
    if (!Number.isFinite(v)) { placer(); return; }
    const [min, max, log] = etat.bornes[nom];
    if (v < min || v > max) {
      if (log && v > 0) {
        etat.bornes[nom] = [Math.min(min, v / 10), Math.max(max, v * 10), true];
      } else {
        const demi = Math.max(max - min, Math.abs(v)) / 2 || 1;
        etat.bornes[nom] = [v - demi, v + demi, false];
      }
    }
    etat.valeurs[nom] = v;
    placer();
    dessiner();
  });
  libelle.append(`${SYMBOLES[nom] || nom} `, curseur);
  div.append(libelle, " ", champ);
  placer();
  return div;
}

// The start the automatic fit takes, when the sliders are set for the
// model, column and abscissa asked; null otherwise.
export function departManuel(modele, colonne, x) {
  if (!etat.actif || !etat.modele || etat.modele !== modele || etat.colonne !== colonne || etat.x !== x) return null;
  return { ...etat.valeurs };
}

// ------------------------------------------------------------ drawing

const calques = new WeakMap();

function calque(u) {
  return calqueSur(u, calques, "manuel-calque", { position: "absolute", left: "0", top: "0", pointerEvents: "none" });
}

function dessiner() {
  const g = graphique();
  if (!g) return;
  const u = g.u, toile = calque(u), ctx = toile.getContext("2d");
  const px = devicePixelRatio || 1;
  ctx.setTransform(px, 0, 0, px, 0, 0);
  ctx.clearRect(0, 0, toile.width / px, toile.height / px);
  delete g.boite.dataset.manuel;
  if (!etat.actif || !etat.modele) return;
  const i = g.courbes.findIndex((c) => c.nom === etat.colonne && !c.etiquette);
  if (i < 0 || (($("axe-x").value || "temps") !== etat.x)) return;
  const s = u.series[i + 1];
  const cle = (s.facets && s.facets[1] && s.facets[1].scale) || s.scale;
  const { min, max } = u.scales.x;
  const p = MODELES[etat.modele].noms.map((n) => etat.valeurs[n]);
  ctx.strokeStyle = TRAIT;
  ctx.lineWidth = 2.5;
  ctx.setLineDash([8, 4]);
  ctx.beginPath();
  let dedans = false;
  for (let k = 0; k < POINTS; k++) {
    const x = min + (max - min) * k / (POINTS - 1);
    const y = MODELES[etat.modele].f(x, p, etat.x0);
    if (!Number.isFinite(y)) { dedans = false; continue; }
    const X = u.valToPos(x, "x"), Y = Math.max(-1e5, Math.min(1e5, u.valToPos(y, cle)));
    if (dedans) ctx.lineTo(X, Y);
    else ctx.moveTo(X, Y);
    dedans = true;
  }
  ctx.stroke();
  ctx.setLineDash([]);
  g.boite.dataset.manuel = etat.modele;
}

ajouterExtension(() => ({
  hooks: {
    ready: [(u) => { calque(u); }],
    setSize: [(u) => { calque(u); }],
    draw: [() => dessiner()],
  },
}));

surEssai(() => {
  // Another run: the sliders are set again from its data.
  etat.colonne = null;
  if (etat.actif) preparer();
});

surGraphique(() => {
  if (!$("manuel-actif")) construire();
  if (etat.actif && !etat.modele) preparer();
});

// For the tests: the values the sliders hold.
window.travonelManuel = { etat };
