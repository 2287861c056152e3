// The projector's view: the chart and the big digits take the whole
// screen, in large type and thick curves, light or dark; and the keys a
// teacher at the bench uses without a mouse:
//   F full screen (Escape leaves), Space or S start/stop the run,
//   ← → move along x, + − zoom, 0 or Home everything in view.
// Keys typed in a field are the field's.

import { poserPresentation } from "./graphique.js";
import { annoncerGraphique, graphiqueOuvert } from "./exploitation.js";

const $ = (id) => document.getElementById(id);
const etat = { plein: false, sombre: false };

function bouton(id, texte, titre, action) {
  const b = document.createElement("button");
  b.type = "button";
  b.id = id;
  b.textContent = texte;
  b.title = titre;
  b.addEventListener("click", action);
  return b;
}

// The chart's tools row exists only after a run; the buttons go there, and
// stay in the full screen's own bar while a run is live.
const boutonPlein = bouton("plein-ecran", "Plein écran", "Plein écran pour le vidéoprojecteur (touche F)", () => basculer());
const boutonTheme = bouton("theme-sombre", "◐ Sombre", "Fond sombre ou clair", () => theme(!etat.sombre));
const barre = document.createElement("div");
barre.id = "barre-plein-ecran";
barre.className = "outils-graphique";

function placer() {
  const outils = $("outils-analyse");
  if (!outils || outils.hidden) {
    // Live or waiting: the tools row is hidden, the full screen keeps its own.
    barre.append(boutonPlein, boutonTheme);
    // Nothing to show before a first run.
    barre.hidden = !$("graphique").dataset.mode && !etat.plein;
    if (!barre.isConnected) $("graphique").before(barre);
  } else {
    outils.append(boutonPlein, boutonTheme);
    barre.hidden = true;
  }
  boutonTheme.hidden = !etat.plein;
  boutonPlein.textContent = etat.plein ? "✕ Quitter le plein écran" : "Plein écran";
}

function redessiner() {
  poserPresentation({ grand: etat.plein, sombre: etat.plein && etat.sombre });
  // The open run's chart is a new uPlot now: the tools hook onto it again.
  graphique((g) => annoncerGraphique(g));
  // Sizes follow the new layout (labo.js resizes the chart on "resize").
  requestAnimationFrame(() => window.dispatchEvent(new Event("resize")));
}

export function basculer(oui = !etat.plein) {
  if (oui === etat.plein) return;
  etat.plein = oui;
  document.body.classList.toggle("plein-ecran", oui);
  document.body.classList.toggle("sombre", oui && etat.sombre);
  $("graphique").dataset.plein = oui ? "1" : "";
  placer();
  // The screen's own full screen when the browser grants it; the view
  // works without it (a window already maximised, a headless browser).
  if (oui && document.fullscreenEnabled && !document.fullscreenElement) {
    document.documentElement.requestFullscreen().catch(() => {});
  } else if (!oui && document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  }
  redessiner();
}

function theme(sombre) {
  etat.sombre = sombre;
  document.body.classList.toggle("sombre", etat.plein && sombre);
  boutonTheme.textContent = sombre ? "◑ Clair" : "◐ Sombre";
  redessiner();
}

// Escape in the browser's full screen leaves it without a key event.
document.addEventListener("fullscreenchange", () => {
  if (!document.fullscreenElement && etat.plein) basculer(false);
});

function saisie(cible) {
  return cible && (cible.isContentEditable || /^(INPUT|SELECT|TEXTAREA)$/.test(cible.tagName));
}

function visible(el) {
  return el && !el.hidden && el.offsetParent !== null && !el.disabled;
}

const TOUCHES = {
  f: () => basculer(),
  Escape: () => basculer(false),
  " ": () => demarrerOuArreter(),
  s: () => demarrerOuArreter(),
  ArrowLeft: () => graphique((g) => g.deplacer(-0.1)),
  ArrowRight: () => graphique((g) => g.deplacer(0.1)),
  "+": () => graphique((g) => g.zoomer(0.8)),
  "-": () => graphique((g) => g.zoomer(1.25)),
  0: () => graphique((g) => g.toutVoir()),
  Home: () => graphique((g) => g.toutVoir()),
};

function graphique(fn) {
  const g = graphiqueOuvert();
  if (g && g.u && g.boite.isConnected && g.u.root.isConnected) fn(g);
}

// The run's own buttons, so that a read-only device (which has none shown)
// starts nothing.
function demarrerOuArreter() {
  if (visible($("arreter"))) $("arreter").click();
  else if (visible($("demarrer"))) $("formulaire-reglages").requestSubmit($("demarrer"));
}

document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey || saisie(e.target)) return;
  const touche = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const action = TOUCHES[touche] || TOUCHES[e.key];
  if (!action) return;
  // Space on a focused button is that button's.
  if (e.key === " " && e.target && e.target.tagName === "BUTTON") return;
  if (e.key === "Escape" && !etat.plein) return;
  e.preventDefault();
  action();
});

// The tools row is shown again at each run's end: the buttons follow it.
new MutationObserver(placer).observe($("outils-analyse"), { attributes: true, attributeFilter: ["hidden"] });
new MutationObserver(placer).observe($("graphique"), { attributes: true, attributeFilter: ["data-mode"] });
placer();
