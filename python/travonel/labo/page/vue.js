// The view of an open run (the chosen x and y columns, the zoom) kept in
// its exploitation: it comes back when the run is reopened, and a chart
// drawn anew for the same x (a fit, a calculated column) keeps the zoom
// the student chose. A read-only device follows the view of the bench.

import { surEssai, surGraphique, surPartie, partie, poserPartie, lectureSeule, graphiqueOuvert } from "./exploitation.js";

const $ = (id) => document.getElementById(id);
let essaiVu = null;

function abscisse() {
  return $("axe-x") ? $("axe-x").value || "temps" : "temps";
}

function ordonnees() {
  return [...document.querySelectorAll("#choix-y input:checked")].map((c) => c.value);
}

// The saved zoom on this chart's scales: a y scale is known by its unit,
// for its key changes when a column of another unit is shown or hidden.
function zoomPour(graphique, vue) {
  if (!vue || !vue.zoom || vue.x !== abscisse()) return null;
  const zoom = { x: vue.zoom.x };
  const unites = Array.isArray(vue.unites) ? vue.unites : [];
  graphique.liste.forEach((unite, i) => {
    const avant = unites.indexOf(unite);
    if (avant >= 0 && vue.zoom[`y${avant}`]) zoom[`y${i}`] = vue.zoom[`y${avant}`];
  });
  return zoom;
}

// Saved when it changes only: opening a run writes nothing, nor does a
// view still as the page first shows it.
function noter(graphique) {
  const vue = { x: abscisse(), y: ordonnees(), zoom: graphique.zoom(), unites: graphique.liste };
  const avant = partie("vue");
  if (avant ? JSON.stringify(avant) === JSON.stringify(vue) : vue.x === "temps" && !vue.zoom
      && ![...document.querySelectorAll("#choix-y input")].some((c) => !c.checked)) return;
  poserPartie("vue", vue);
}

// A run opened anew: its columns chosen as they were left.
surEssai((essai) => {
  if (!essai || essai.id === essaiVu) return;
  essaiVu = essai.id;
  appliquerChoix(partie("vue"));
});

function appliquerChoix(vue) {
  if (!vue) return;
  const x = $("axe-x");
  if (x && vue.x && [...x.options].some((o) => o.value === vue.x)) x.value = vue.x;
  if (Array.isArray(vue.y)) {
    const cases = [...document.querySelectorAll("#choix-y input")];
    if (cases.some((c) => vue.y.includes(c.value))) for (const c of cases) c.checked = vue.y.includes(c.value);
  }
}

surGraphique((graphique) => {
  const zoom = zoomPour(graphique, partie("vue"));
  if (zoom) graphique.poserZoom(zoom);
  noter(graphique);
  graphique.surVue(() => {
    if (graphiqueOuvert() === graphique) noter(graphique);
  });
});

// The bench's view, pushed to the class's devices.
surPartie((nom, valeur, distante) => {
  if (nom !== "vue" || !distante || !lectureSeule() || !valeur) return;
  const graphique = graphiqueOuvert();
  if (!graphique || !graphique.u) return;
  if (valeur.x !== abscisse() || JSON.stringify(valeur.y) !== JSON.stringify(ordonnees())) {
    appliquerChoix(valeur);
    $("axe-x").dispatchEvent(new Event("change"));
    return;
  }
  const zoom = zoomPour(graphique, valeur);
  if (zoom) graphique.poserZoom(zoom);
  else graphique.toutVoir();
});
