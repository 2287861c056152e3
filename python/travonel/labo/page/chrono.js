// A photogate run exploited as a class does: time in one gate (a speed
// from the object's width), time between two gates (an average speed from
// their distance), a pendulum's period; successive speeds and the
// acceleration (g in free fall), each with the interval its edges' bounds
// allow. The server computes (travonel.portes); the page shows, and keeps
// the choice in the run's exploitation (part "chrono").
//
// A run without columns also has no use for the calculation and modelling
// forms, nor for a spreadsheet export: they are set aside here with the
// reason, and come back for a run with columns.

import { demander } from "./api.js";
import { facteurPour, formatPour } from "./nombres.js";
import { partie, poserPartie, surEssai, surPartie } from "./exploitation.js";

const $ = (id) => document.getElementById(id);

const AIDES = {
  porte: "Temps pendant lequel le faisceau est coupé, à chaque passage. Avec la largeur de l'objet (la bille, "
    + "un barreau de la grille), la vitesse v = largeur / durée, au milieu du passage ; entre deux passages, "
    + "l'accélération a = Δv / Δt. Une grille qui tombe dans une porte, ou une bille à travers plusieurs portes "
    + "(cochez-les) : a est g.",
  deux_portes: "Temps entre la coupure de la porte A et celle de la porte B. Avec leur distance, la vitesse "
    + "moyenne entre les deux ; avec la largeur de l'objet, sa vitesse dans chaque porte et l'accélération "
    + "entre elles (g en chute libre).",
  pendule: "Le pendule coupe le faisceau deux fois par période, à l'aller et au retour : la période T est le "
    + "temps entre une coupure et la deuxième qui suit (une coupure sur deux), même si la porte n'est pas "
    + "tout à fait à la verticale. T moyen : de la première coupure à la dernière d'un nombre entier de périodes.",
};

const etat = { essai: null, demande: 0, minuterie: null };

// The object's width and the gates' distance, kept by this browser from
// one run to the next: a class drops the same ball fall after fall.
const MEMOIRE = "travonel-chrono";

function souvenir() {
  try {
    const m = JSON.parse(localStorage.getItem(MEMOIRE) || "null");
    return m && typeof m === "object" ? m : {};
  } catch (e) {
    return {};
  }
}

function retenir(r) {
  try {
    localStorage.setItem(MEMOIRE, JSON.stringify({ largeur: r.largeur, distance: r.distance ?? souvenir().distance ?? null }));
  } catch (e) {
    // A browser that keeps nothing: the width is typed again.
  }
}

// ------------------------------------------------------------ numbers

// A zero is written 0, never « -0 » (a value rounded to zero from below).
const fixe = (decimales) => formatPour("fr-FR", { minimumFractionDigits: decimales, maximumFractionDigits: decimales,
  useGrouping: false, signDisplay: "negative" });
const quatre = formatPour("fr-FR", { maximumSignificantDigits: 4, useGrouping: false, signDisplay: "negative" });
const trois = formatPour("fr-FR", { maximumSignificantDigits: 3, useGrouping: false, signDisplay: "negative" });

// A measured value and its interval, with as many decimals as the
// interval's width needs to be seen: {valeur, intervalle} texts.
export function ecrire(g, unite) {
  if (!g || g.valeur === null || g.valeur === undefined) return { valeur: "—", intervalle: "" };
  const [f, p] = facteurPour(g.valeur, unite);
  const u = unite ? ` ${p}${unite}` : "";
  if (!g.bornee) {
    // A duration that may be zero (an edge dated very badly), or edges
    // recorded without their bounds.
    // No bound to write it to: three digits, marked as approximate.
    return { valeur: `≈ ${trois.format(g.valeur / f)}${u}`, intervalle: "non borné : un front trop mal daté, ou sans bornes" };
  }
  const largeur = (g.max - g.min) / f;
  const d = largeur > 0 ? Math.max(0, Math.min(9, 1 - Math.floor(Math.log10(largeur)))) : 6;
  const n = fixe(d);
  return { valeur: n.format(g.valeur / f) + u, intervalle: `entre ${n.format(g.min / f)} et ${n.format(g.max / f)}${u}` };
}

function cellule(texte, titre) {
  const td = document.createElement("td");
  td.textContent = texte;
  if (titre) td.title = titre;
  return td;
}

// A value and, under it, its interval.
function celluleMesure(g, unite) {
  const { valeur, intervalle } = ecrire(g, unite);
  const td = document.createElement("td");
  td.className = "mesure";
  td.append(valeur);
  if (intervalle) {
    const petit = document.createElement("small");
    petit.textContent = intervalle;
    td.append(document.createElement("br"), petit);
  }
  return td;
}

// ------------------------------------------------------------ the form

function construire() {
  const racine = $("chrono-modes");
  racine.innerHTML = `
    <h3>Exploitation du chronométrage</h3>
    <form id="chrono-formulaire" autocomplete="off">
      <label>Mode <select id="chrono-mode">
        <option value="porte">Temps dans une porte (vitesse)</option>
        <option value="deux_portes">Temps entre deux portes</option>
        <option value="pendule">Période d'un pendule</option>
      </select></label>
      <span id="chrono-portes"></span>
      <label id="chrono-groupe-largeur">Largeur de l'objet <input id="chrono-largeur" type="text" size="7" placeholder="1 cm"></label>
      <label id="chrono-groupe-distance">Distance A → B <input id="chrono-distance" type="text" size="7" placeholder="50 cm"></label>
      <label title="L'état que donne la porte quand le faisceau est coupé">Faisceau coupé : entrée à
        <select id="chrono-coupe"><option value="1">1</option><option value="0">0</option></select></label>
    </form>
    <p id="chrono-aide" class="aide"></p>
    <p id="chrono-resultat" class="chrono-resultat" hidden></p>
    <ul id="chrono-remarques" class="chrono-remarques"></ul>
    <div class="chrono-defile"><table id="chrono-table"><thead></thead><tbody></tbody></table></div>`;
  $("chrono-formulaire").addEventListener("submit", (e) => e.preventDefault());
  $("chrono-mode").addEventListener("change", () => { portes(reglages()); changer(); });
  for (const id of ["chrono-largeur", "chrono-distance"]) $(id).addEventListener("input", changer);
  $("chrono-coupe").addEventListener("change", changer);
}

// The gates to choose, as the mode wants them: several (one gate), A and
// B (two gates), one (pendulum).
function portes(r) {
  const surveillees = etat.essai.meta.chrono || [];
  const zone = $("chrono-portes");
  const choisies = r.entrees && r.entrees.length ? r.entrees : surveillees.slice(0, r.mode === "deux_portes" ? 2 : 1);
  const choix = (id, libelle, valeur) => {
    const l = document.createElement("label");
    const s = document.createElement("select");
    s.id = id;
    s.replaceChildren(...surveillees.map((e) => new Option(e, e, false, e === valeur)));
    s.addEventListener("change", changer);
    l.append(libelle + " ", s);
    return l;
  };
  if (r.mode === "deux_portes") {
    const echange = document.createElement("button");
    echange.type = "button";
    echange.textContent = "⇄";
    echange.title = "Échanger A et B";
    echange.addEventListener("click", () => {
      const [a, b] = [$("chrono-a").value, $("chrono-b").value];
      $("chrono-a").value = b;
      $("chrono-b").value = a;
      changer();
    });
    zone.replaceChildren(choix("chrono-a", "Porte A", choisies[0]), echange,
      choix("chrono-b", "Porte B", choisies[1] || surveillees.find((e) => e !== choisies[0])));
  } else if (r.mode === "pendule") {
    zone.replaceChildren(choix("chrono-pendule", "Porte", choisies[0]));
  } else {
    zone.replaceChildren(...surveillees.map((e) => {
      const l = document.createElement("label");
      l.className = "case-en-ligne";
      const c = document.createElement("input");
      c.type = "checkbox";
      c.value = e;
      c.checked = choisies.includes(e);
      c.addEventListener("change", changer);
      l.append(c, " " + e);
      return l;
    }));
  }
}

function reglages() {
  const mode = $("chrono-mode").value;
  let entrees;
  if (mode === "deux_portes") entrees = $("chrono-a") ? [$("chrono-a").value, $("chrono-b").value] : [];
  else if (mode === "pendule") entrees = $("chrono-pendule") ? [$("chrono-pendule").value] : [];
  else entrees = [...$("chrono-portes").querySelectorAll("input:checked")].map((c) => c.value);
  const texte = (id) => $(id).value.trim() || null;
  return { mode, entrees, largeur: texte("chrono-largeur"), distance: mode === "deux_portes" ? texte("chrono-distance") : null,
    coupe: Number($("chrono-coupe").value) };
}

function montrerReglages(r) {
  $("chrono-mode").value = r.mode || "porte";
  $("chrono-largeur").value = r.largeur || "";
  $("chrono-distance").value = r.distance || "";
  $("chrono-coupe").value = String(r.coupe ?? 1);
  portes(r);
  $("chrono-groupe-distance").hidden = $("chrono-mode").value !== "deux_portes";
}

function changer() {
  const r = reglages();
  poserPartie("chrono", r);
  // A result asked before this change is stale: never shown.
  etat.demande++;
  $("chrono-modes").dataset.calcul = "attente";
  clearTimeout(etat.minuterie);
  etat.minuterie = setTimeout(() => calculer(r), 300);
}

// ------------------------------------------------------------ results

async function calculer(r) {
  const essai = etat.essai;
  if (!essai) return;
  $("chrono-groupe-distance").hidden = r.mode !== "deux_portes";
  $("chrono-aide").textContent = AIDES[r.mode];
  const numero = ++etat.demande;
  const q = new URLSearchParams({ mode: r.mode, entrees: r.entrees.join(","), coupe: String(r.coupe ?? 1) });
  if (r.largeur) q.set("largeur", r.largeur);
  if (r.distance) q.set("distance", r.distance);
  $("chrono-modes").dataset.calcul = "en_cours";
  enCours(essai.id);
  let resultat;
  try {
    resultat = await demander("GET", `/api/essais/${encodeURIComponent(essai.id)}/chrono?${q}`);
  } catch (e) {
    if (numero !== etat.demande) return;
    montrerRefus(e.message);
    return;
  }
  if (numero !== etat.demande || !etat.essai || etat.essai.id !== essai.id) return;
  montrer(resultat);
  // What gave a result is what the next fall starts from (a width the
  // server refused is not kept).
  retenir(r);
}

// While a result is computed, the one shown is not passed off as current:
// another run's (the previous fall's) gives way to « calcul en cours… »,
// this run's is greyed until the new one comes.
function enCours(id) {
  const sortie = $("chrono-resultat");
  sortie.classList.add("en-cours");
  if (sortie.dataset.essai !== id || sortie.hidden || sortie.classList.contains("refus")) {
    sortie.className = "chrono-resultat en-cours";
    sortie.textContent = "calcul en cours…";
    for (const cle of ["symbole", "valeur", "min", "max"]) delete sortie.dataset[cle];
    sortie.hidden = false;
  }
  sortie.dataset.essai = id;
}

function montrerRefus(message) {
  $("chrono-resultat").hidden = false;
  $("chrono-resultat").className = "chrono-resultat refus";
  $("chrono-resultat").textContent = message;
  for (const cle of ["symbole", "valeur", "min", "max"]) delete $("chrono-resultat").dataset[cle];
  $("chrono-remarques").replaceChildren();
  $("chrono-table").tHead.replaceChildren();
  $("chrono-table").tBodies[0].replaceChildren();
  $("chrono-modes").dataset.calcul = "refus";
}

function entetes(noms) {
  const tr = document.createElement("tr");
  tr.append(...noms.map((n) => { const th = document.createElement("th"); th.textContent = n; return th; }));
  return tr;
}

const SANS_LARGEUR = "Tapez la largeur de l'objet (ex. 1 cm) pour avoir les vitesses.";

function montrer(r) {
  const table = $("chrono-table");
  let lignes = [];
  let principal = null;   // [symbol, Grandeur, unit, what it is]
  const remarques = [...r.remarques];
  if (r.mode === "porte") {
    table.tHead.replaceChildren(entetes(["n°", "porte", "milieu du passage (s)", "durée d'occultation", "vitesse v", "accélération depuis le passage précédent"]));
    lignes = r.passages.map((p, i) => {
      const tr = document.createElement("tr");
      tr.append(cellule(String(i + 1)), cellule(p.entree), cellule(fixe(6).format(p.instant.valeur)),
        celluleMesure(p.duree, "s"), celluleMesure(p.vitesse, "m/s"),
        i ? celluleMesure(r.accelerations[i - 1] ? r.accelerations[i - 1].acceleration : null, "m/s²") : cellule(""));
      return tr;
    });
    if (r.acceleration) principal = ["a", r.acceleration, "m/s²", `du premier au dernier passage (${r.passages.length}) : en chute libre, c'est g`];
    if (r.largeur === null && r.passages.length) remarques.unshift(SANS_LARGEUR);
  } else if (r.mode === "deux_portes") {
    const [a, b] = r.entrees;
    table.tHead.replaceChildren(entetes(["n°", `coupure de ${a} (s)`, `durée ${a} → ${b}`, "vitesse moyenne", `vitesse en ${a}`, `vitesse en ${b}`, "accélération"]));
    lignes = r.trajets.map((t, i) => {
      const tr = document.createElement("tr");
      tr.append(cellule(String(i + 1)), cellule(fixe(6).format(t.depart.valeur)), celluleMesure(t.duree, "s"),
        celluleMesure(t.vitesse_moyenne, "m/s"), celluleMesure(t.vitesse_a, "m/s"), celluleMesure(t.vitesse_b, "m/s"),
        celluleMesure(t.acceleration, "m/s²"));
      return tr;
    });
    if (r.acceleration) principal = ["a", r.acceleration, "m/s²", `entre ${a} et ${b} : en chute libre, c'est g`];
    else if (r.trajets.length === 1 && r.trajets[0].vitesse_moyenne) principal = ["v", r.trajets[0].vitesse_moyenne, "m/s", `vitesse moyenne de ${a} à ${b}`];
    else if (r.trajets.length === 1) principal = ["Δt", r.trajets[0].duree, "s", `de ${a} à ${b}`];
    if (r.largeur === null && r.distance === null && r.trajets.length) remarques.unshift("Tapez la distance entre les portes pour la vitesse moyenne, la largeur de l'objet pour les vitesses dans les portes et l'accélération.");
  } else {
    table.tHead.replaceChildren(entetes(["n°", "de la coupure à (s)", "jusqu'à (s)", "période T"]));
    lignes = r.periodes.map((p) => {
      const tr = document.createElement("tr");
      tr.append(cellule(String(p.numero)), cellule(fixe(6).format(p.debut.valeur)), cellule(fixe(6).format(p.fin.valeur)),
        celluleMesure(p.periode, "s"));
      return tr;
    });
    if (r.periode) principal = ["T", r.periode, "s", `moyenne sur ${r.periodes_entieres} période${r.periodes_entieres > 1 ? "s" : ""} entière${r.periodes_entieres > 1 ? "s" : ""}`];
  }
  table.tBodies[0].replaceChildren(...lignes);
  const sortie = $("chrono-resultat");
  sortie.className = "chrono-resultat";
  if (principal) {
    const [symbole, g, unite, quoi] = principal;
    const { valeur, intervalle } = ecrire(g, unite);
    sortie.textContent = `${symbole} = ${valeur}`;
    const detail = document.createElement("span");
    detail.textContent = ` (${intervalle}) — ${quoi}`;
    sortie.append(detail);
    sortie.dataset.symbole = symbole;
    sortie.dataset.valeur = String(g.valeur);
    sortie.dataset.min = String(g.min);
    sortie.dataset.max = String(g.max);
    sortie.hidden = false;
  } else {
    sortie.hidden = true;
    for (const cle of ["symbole", "valeur", "min", "max"]) delete sortie.dataset[cle];
  }
  $("chrono-remarques").replaceChildren(...remarques.map((m) => {
    const li = document.createElement("li");
    li.textContent = m;
    return li;
  }));
  $("chrono-modes").dataset.calcul = "fait";
}

// ------------------------------------------------------------ the run

function estChronometrage(essai) {
  return !!essai && !essai.colonnes.length && Array.isArray(essai.fronts) && essai.fronts.length > 0;
}

// The forms that need columns, and the exports that need them too.
function panneaux(chrono) {
  for (const id of ["formulaire-calcul", "formulaire-modele"]) {
    const f = $(id);
    if (f) f.hidden = chrono;
  }
  let raison = $("analyse-sans-colonnes");
  if (!raison) {
    raison = document.createElement("p");
    raison.id = "analyse-sans-colonnes";
    raison.className = "aide";
    raison.textContent = "Grandeur calculée et modélisation : pas ici, un chronométrage n'a pas de colonnes de mesures "
      + "(seulement des fronts) ; ses grandeurs sont dans « Exploitation du chronométrage » ci-dessus.";
    const colonnes = document.querySelector("#analyse .colonnes-analyse");
    if (colonnes) colonnes.append(raison);
  }
  raison.hidden = !chrono;
  // A spreadsheet file needs columns: the edges go out as CSV or JSON Lines.
  if ($("export-ods")) $("export-ods").hidden = chrono;
}

surEssai((essai) => {
  const chrono = estChronometrage(essai);
  panneaux(chrono);
  if (!chrono) {
    etat.essai = null;
    $("chrono-modes").hidden = true;
    return;
  }
  const autre = !etat.essai || etat.essai.id !== essai.id;
  etat.essai = essai;
  $("chrono-modes").hidden = false;
  if (!$("chrono-formulaire")) construire();
  if (!autre) return;
  const garde = partie("chrono", null);
  const r = garde || { mode: (essai.meta.chrono || []).length >= 2 ? "deux_portes" : "porte", ...souvenir() };
  montrerReglages(r);
  // A new fall takes the width kept, and keeps it with its run.
  if (!garde && (r.largeur || r.distance)) poserPartie("chrono", reglages());
  calculer(reglages());
});

// Another device chose another mode: shown here too.
surPartie((nom, valeur, distante) => {
  if (nom !== "chrono" || !distante || !etat.essai || !valeur) return;
  montrerReglages(valeur);
  calculer(reglages());
});

// The panel belongs to the open run's edges: hidden while another run is
// recorded (the page shows its edges live) and for a run with columns.
new MutationObserver(() => {
  const mode = $("graphique").dataset.mode;
  if (mode !== "fronts") $("chrono-modes").hidden = true;
  else if (etat.essai) $("chrono-modes").hidden = false;
}).observe($("graphique"), { attributes: true, attributeFilter: ["data-mode"] });
