// A cursor placed by what a class reads off a curve rather than by the
// mouse: at a typed abscissa, where a curve first reaches a typed value, or
// where it first reaches a share of its change (63 % of the way to its
// final value: τ of an RC charge).

import { graphiqueOuvert, surGraphique } from "./exploitation.js";
import { extremites, premierPassage } from "./aire.js";
import { poserCurseur } from "./outils.js";
import { avecUnite, lireNombre as lireTape } from "./nombres.js";

const $ = (id) => document.getElementById(id);

// A share may be typed with its sign: « 63 % ».
function lireNombre(texte) {
  return lireTape(String(texte ?? "").trim().replace(/\s*%$/, ""));
}

function uniteX(g) {
  const m = /\(([^()]*)\)\s*$/.exec(g.boite.dataset.abscisse || "");
  return m ? m[1] : "";
}

function dire(texte, refus = false) {
  const sortie = $("repere-message");
  sortie.textContent = texte;
  sortie.classList.toggle("refus", refus);
}

function construire() {
  const zone = document.createElement("div");
  zone.id = "repere";
  zone.className = "repere";
  zone.innerHTML = `
    <label>Placer le curseur <select id="repere-curseur"><option value="x1">1</option><option value="x2" selected>2</option></select></label>
    <label>à <select id="repere-critere">
      <option value="x">l'abscisse x =</option>
      <option value="y">la valeur y =</option>
      <option value="part">la part de la valeur finale (%)</option>
    </select></label>
    <input id="repere-valeur" type="text" inputmode="decimal" size="7" aria-label="Valeur du repère" placeholder="ex. 63 %">
    <label id="repere-groupe-courbe">sur <select id="repere-courbe"></select></label>
    <button type="button" id="repere-placer">Placer</button>
    <p id="repere-message" class="aide" aria-live="polite"></p>`;
  // After the readings, which stay just under the chart (on a phone too).
  $("curseurs-lectures").after(zone);
  const suivre = () => {
    const critere = $("repere-critere").value;
    $("repere-groupe-courbe").hidden = critere === "x";
    $("repere-valeur").placeholder = critere === "part" ? "ex. 63 %" : critere === "y" ? "ex. 3,16" : "ex. 0,5";
  };
  $("repere-critere").addEventListener("change", suivre);
  suivre();
  $("repere-placer").addEventListener("click", placer);
  $("repere-valeur").addEventListener("keydown", (e) => { if (e.key === "Enter") { e.preventDefault(); placer(); } });
}

function placer() {
  const g = graphiqueOuvert();
  if (!g || !g.u) return;
  const critere = $("repere-critere").value, cle = $("repere-curseur").value;
  const v = lireNombre($("repere-valeur").value);
  if (!Number.isFinite(v)) {
    dire(critere === "part" ? "Tapez une part en %, par exemple 63." : "Tapez un nombre, par exemple 0,5.", true);
    return;
  }
  const ux = uniteX(g);
  if (critere === "x") {
    poserCurseur(cle, v);
    dire(`Curseur ${cle.slice(1)} en x = ${avecUnite(v, ux)}.`);
    return;
  }
  const courbe = g.courbes.find((c) => c.nom === $("repere-courbe").value && !c.etiquette);
  if (!courbe) {
    dire("Choisissez une courbe.", true);
    return;
  }
  const uy = courbe.unite || "";
  let niveau = v, quoi = `${courbe.nom} = ${avecUnite(v, uy)}`;
  if (critere === "part") {
    const e = extremites(courbe.y);
    if (!e) {
      dire(`${courbe.nom} n'a aucune valeur.`, true);
      return;
    }
    niveau = e.premiere + (v / 100) * (e.finale - e.premiere);
    quoi = `${String(v).replace(".", ",")} % du chemin de ${avecUnite(e.premiere, uy)} à la valeur finale ${avecUnite(e.finale, uy)}, `
      + `soit ${courbe.nom} = ${avecUnite(niveau, uy)}`;
  }
  const x = premierPassage(courbe.x, courbe.y, niveau);
  if (x === null) {
    dire(`${courbe.nom} n'atteint jamais ${avecUnite(niveau, uy)} : aucun curseur placé.`, true);
    return;
  }
  const debut = courbe.x.find((t) => Number.isFinite(t));
  poserCurseur(cle, x, debut);
  dire(`Curseur ${cle.slice(1)} : ${quoi}, atteint pour la première fois en x = ${avecUnite(x, ux)}.`);
}

surGraphique((g) => {
  if (!$("repere")) construire();
  const choix = $("repere-courbe"), avant = choix.value;
  choix.replaceChildren(...g.courbes.filter((c) => !c.etiquette).map((c) => new Option(c.nom, c.nom)));
  if ([...choix.options].some((o) => o.value === avant)) choix.value = avant;
});
