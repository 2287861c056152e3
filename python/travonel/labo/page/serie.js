// « Série de mesures »: a measurement repeated over several runs, one value
// drawn from each (a fit's parameter, a photogate result, a reading or a
// tangent's slope at a time), with n, the mean, the standard deviation,
// the type-A uncertainty u = s/√n, a histogram and the result written as a
// class writes it. The server draws each run's value and computes the
// figures (travonel.serie_mesures), keeps the series beside the runs and
// pushes every change; a run that ends adds its value there. The page
// shows it, offers what the open run's tools already hold as the value to
// draw, and puts the series in the printed report.

import { demander } from "./api.js";
import { decimalesFixes as format, lireNombre, significatifs, virgule } from "./nombres.js";
import { essaiOuvert, lectureSeule, partie, surEssai, surPartie } from "./exploitation.js";

const $ = (id) => document.getElementById(id);

const GENRES = {
  modele: "paramètre du modèle ajusté",
  chrono: "résultat du chronométrage (g, période, durée)",
  lecture: "valeur d'une grandeur à un instant (curseur, grandeur calculée)",
  pente: "pente de la tangente à un instant",
};
const MODELES = ["lineaire", "affine", "parabole", "exponentielle", "charge", "puissance", "sinus", "sinus_amorti"];
const GRANDEURS_CHRONO = {
  acceleration: ["a", "m/s²", "accélération a (g en chute libre)"],
  periode: ["T", "s", "période T du pendule"],
  duree: ["Δt", "s", "durée Δt entre deux portes"],
  vitesse_moyenne: ["v", "m/s", "vitesse moyenne entre deux portes"],
};

// The open run's parts, and the value each tool offers.
const OUTILS = { modeles: "modele", chrono: "chrono", tangentes: "pente", curseurs: "lecture" };

const etat = { serie: null, essais: [], demande: 0 };

function element(balise, attributs = {}, ...enfants) {
  const e = document.createElement(balise);
  for (const [cle, valeur] of Object.entries(attributs)) {
    if (cle === "texte") e.textContent = valeur;
    else e.setAttribute(cle, valeur);
  }
  e.append(...enfants);
  return e;
}

// ------------------------------------------------------------ numbers

const moins = (texte) => texte.replace("-", "\u2212");

// The decimals of u's second significant figure, as the written result
// rounds: each run's value is shown to them.
function decimalesDe(u) {
  if (!Number.isFinite(u) || u <= 0) return null;
  let rang = Math.floor(Math.log10(u)) - 1;
  if (Math.round(u / 10 ** rang) >= 100) rang += 1;
  return Math.max(0, -rang);
}

function avecUnite(texte, unite) {
  return unite ? `${texte} ${unite}` : texte;
}

// ------------------------------------------------------------ the form

function construire() {
  const racine = $("serie-mesures");
  racine.insertAdjacentHTML("beforeend", `
    <form id="serie-formulaire" class="action" autocomplete="off">
      <label>Valeur tirée de chaque essai <select id="serie-genre"></select></label>
      <span id="serie-champs-modele">
        <label>Grandeur <select id="serie-modele-colonne" class="serie-colonne"></select></label>
        <label>Modèle <select id="serie-modele"></select></label>
        <label>Paramètre <input id="serie-parametre" type="text" size="6" placeholder="tau"></label>
      </span>
      <span id="serie-champs-chrono">
        <label>Résultat <select id="serie-chrono-grandeur"></select></label>
        <label>Largeur de l'objet <input id="serie-largeur" type="text" size="7" placeholder="1 cm"></label>
        <label>Distance A → B <input id="serie-distance" type="text" size="7" placeholder="50 cm"></label>
      </span>
      <span id="serie-champs-instant">
        <label>Grandeur <select id="serie-instant-colonne" class="serie-colonne"></select></label>
        <label>à t = <input id="serie-x" type="text" inputmode="decimal" size="7"> s</label>
        <label id="serie-groupe-points">Points de l'ajustement local <input id="serie-points" type="number" min="2" max="501" value="7"></label>
      </span>
      <br>
      <label>Symbole <input id="serie-nom" type="text" size="6" placeholder="g"></label>
      <label>Unité <input id="serie-unite" type="text" size="6" placeholder="m/s²"></label>
      <fieldset class="serie-essais-choix">
        <legend>Essais de la série</legend>
        <div id="serie-essais" class="serie-essais"></div>
      </fieldset>
      <label class="case"><input id="serie-suivre" type="checkbox" checked> Ajouter chaque nouvel essai à sa fin</label>
      <button type="submit" id="serie-calculer">Calculer la série</button>
      <button type="button" id="serie-vider">Vider la série</button>
      <p id="serie-etat" class="aide" aria-live="polite"></p>
    </form>
    <div id="serie-resultat" hidden>
      <p id="serie-ecrit" class="equation"></p>
      <p id="serie-regle" class="aide"></p>
      <div class="serie-cote">
        <table id="serie-figures" class="serie-figures"><tbody></tbody></table>
        <figure class="serie-figure"><div id="serie-histogramme"></div><figcaption>Histogramme des valeurs (le trait : la moyenne)</figcaption></figure>
      </div>
      <table id="serie-valeurs" class="serie-valeurs"><thead><tr><th>n°</th><th>essai</th><th id="serie-titre-valeur">valeur</th><th></th></tr></thead><tbody></tbody></table>
      <ul id="serie-refus" class="serie-refus"></ul>
      <p class="serie-exports">Exporter la série :
        <a id="serie-export-csv-fr" href="/api/serie-mesures/export?format=csv-fr" download>CSV français (;)</a>
        <a id="serie-export-csv" href="/api/serie-mesures/export?format=csv" download>CSV international (,)</a>
        <a id="serie-export-ods" href="/api/serie-mesures/export?format=ods" download>Tableur ODS</a></p>
    </div>`);
  $("serie-genre").replaceChildren(...Object.entries(GENRES).map(([v, t]) => new Option(t, v)));
  $("serie-modele").replaceChildren(...MODELES.map((m) => new Option(m, m)), new Option("formule libre", "libre"));
  $("serie-chrono-grandeur").replaceChildren(...Object.entries(GRANDEURS_CHRONO).map(([v, [, , t]]) => new Option(t, v)));
  $("serie-genre").addEventListener("change", () => { proposer(); champs(); });
  $("serie-chrono-grandeur").addEventListener("change", () => {
    const [symbole, unite] = GRANDEURS_CHRONO[$("serie-chrono-grandeur").value];
    $("serie-nom").value = symbole;
    $("serie-unite").value = unite;
  });
  for (const id of ["serie-modele-colonne", "serie-parametre", "serie-instant-colonne"]) {
    $(id).addEventListener("change", symboleParDefaut);
  }
  $("serie-formulaire").addEventListener("submit", (e) => { e.preventDefault(); agir(() => definir()); });
  $("serie-vider").addEventListener("click", () => agir(async () => {
    const n = etat.serie ? etat.serie.valeurs.length : 0;
    if (n && !window.confirm(`Vider la série ? Ses ${n} valeur${n > 1 ? "s" : ""} seront retirée${n > 1 ? "s" : ""} (les essais restent).`)) return;
    montrer(await demander("DELETE", "/api/serie-mesures"));
  }));
  $("serie-suivre").addEventListener("change", () => {
    // Following new runs is part of the series: kept with it.
    if (etat.serie && etat.serie.extraction) agir(() => definir(true));
  });
  champs();
}

function champs() {
  const genre = $("serie-genre").value;
  $("serie-champs-modele").hidden = genre !== "modele";
  $("serie-champs-chrono").hidden = genre !== "chrono";
  $("serie-champs-instant").hidden = genre !== "lecture" && genre !== "pente";
  $("serie-groupe-points").hidden = genre !== "pente";
}

function colonnesDe(essai) {
  return essai && Array.isArray(essai.colonnes) ? essai.colonnes.filter((c) => c.nom) : [];
}

function remplirColonnes(essai) {
  for (const select of document.querySelectorAll(".serie-colonne")) {
    const avant = select.value;
    select.replaceChildren(...colonnesDe(essai).map((c) => new Option(c.unite ? `${c.nom} (${c.unite})` : c.nom, c.nom)));
    if ([...select.options].some((o) => o.value === avant)) select.value = avant;
  }
}

function choisir(select, valeur) {
  if (valeur !== undefined && valeur !== null && [...select.options].some((o) => o.value === valeur)) select.value = valeur;
}

function ecrireNombre(x) {
  return Number.isFinite(x) ? virgule(x) : "";
}

// The value to draw as the open run's own tools hold it: its last fit,
// its timing mode, its first tangent, its first cursor.
function proposer() {
  const essai = essaiOuvert();
  const genre = $("serie-genre").value;
  const colonne = (nom) => colonnesDe(essai).find((c) => c.nom === nom);
  if (genre === "modele") {
    const modeles = partie("modeles", []) || [];
    const m = modeles[modeles.length - 1];
    if (m) {
      choisir($("serie-modele-colonne"), m.colonne);
      choisir($("serie-modele"), MODELES.includes(m.modele) ? m.modele : "libre");
      const noms = Object.keys((m.resultat && m.resultat.parametres) || {});
      if (noms.length && !noms.includes($("serie-parametre").value)) {
        $("serie-parametre").value = noms.includes("tau") ? "tau" : noms[0];
      }
      symboleParDefaut();
    }
  } else if (genre === "chrono") {
    const c = partie("chrono", null);
    if (c) {
      $("serie-largeur").value = c.largeur || "";
      $("serie-distance").value = c.distance || "";
      choisir($("serie-chrono-grandeur"), c.mode === "pendule" ? "periode" : "acceleration");
    }
    const [symbole, unite] = GRANDEURS_CHRONO[$("serie-chrono-grandeur").value];
    $("serie-nom").value = symbole;
    $("serie-unite").value = unite;
  } else {
    const tangentes = partie("tangentes", []) || [];
    const curseurs = partie("curseurs", null);
    const t = tangentes.find((x) => colonne(x.courbe));
    if (genre === "pente" && t) {
      choisir($("serie-instant-colonne"), t.courbe);
      $("serie-x").value = ecrireNombre(t.x);
      $("serie-points").value = String(t.points || 7);
    } else if (genre === "lecture" && curseurs && Number.isFinite(curseurs.x1)) {
      $("serie-x").value = ecrireNombre(curseurs.x1);
    }
    symboleParDefaut();
  }
}

function symboleParDefaut() {
  const genre = $("serie-genre").value;
  const essai = essaiOuvert();
  if (genre === "modele") {
    // The parameter as the fit's result writes it: its symbol and unit.
    const p = $("serie-parametre").value.trim();
    const modeles = partie("modeles", []) || [];
    const m = modeles[modeles.length - 1];
    const lignes = (m && m.resultat && m.resultat.affichage && m.resultat.affichage.parametres) || [];
    const ligne = lignes.find((l) => l.nom === p);
    $("serie-nom").value = ligne && ligne.symbole ? ligne.symbole : p;
    $("serie-unite").value = ligne && ligne.unite ? ligne.unite : "";
    return;
  }
  if (genre !== "lecture" && genre !== "pente") return;
  const nom = $("serie-instant-colonne").value;
  const c = colonnesDe(essai).find((x) => x.nom === nom);
  $("serie-nom").value = genre === "pente" ? `d${nom}/dt` : nom;
  $("serie-unite").value = c ? (genre === "pente" ? (c.unite ? `${c.unite}/s` : "1/s") : c.unite || "") : "";
}

function extraction() {
  const genre = $("serie-genre").value;
  const essai = essaiOuvert();
  if (genre === "modele") {
    const parametre = $("serie-parametre").value.trim();
    if (!parametre) throw new Error("donnez le paramètre du modèle à garder (ex. tau)");
    const modele = $("serie-modele").value;
    let formule = null;
    if (modele === "libre") {
      const modeles = partie("modeles", []) || [];
      const m = modeles[modeles.length - 1];
      formule = m && !MODELES.includes(m.modele) ? m.modele : null;
      if (!formule) throw new Error("formule libre : faites d'abord la modélisation sur l'essai ouvert");
    }
    return { type: "modele", colonne: $("serie-modele-colonne").value, modele: formule || modele, parametre };
  }
  if (genre === "chrono") {
    const c = partie("chrono", null) || {};
    const grandeur = $("serie-chrono-grandeur").value;
    // g as the open run's mode takes it; without one, the server's choice
    // (two gates watched: between them, else in one).
    const mode = grandeur === "periode" ? "pendule" : grandeur !== "acceleration" ? "deux_portes"
      : ["porte", "deux_portes"].includes(c.mode) ? c.mode : null;
    const e = { type: "chrono", grandeur, coupe: Number(c.coupe ?? 1) };
    if (mode) e.mode = mode;
    if (mode && c.mode === mode && Array.isArray(c.entrees) && c.entrees.length) e.entrees = c.entrees;
    if ($("serie-largeur").value.trim()) e.largeur = $("serie-largeur").value.trim();
    if ($("serie-distance").value.trim()) e.distance = $("serie-distance").value.trim();
    return e;
  }
  const x = lireNombre($("serie-x").value);
  if (!Number.isFinite(x)) throw new Error("donnez l'instant t où lire la grandeur (ex. 0,5)");
  const nom = $("serie-instant-colonne").value;
  if (!nom) throw new Error("ouvrez d'abord un essai qui a des colonnes de mesures");
  const e = { type: genre, colonne: nom, x };
  const c = colonnesDe(essai).find((k) => k.nom === nom);
  // A calculated quantity is calculated on the runs that do not have it yet.
  if (c && c.calculee && c.formule) e.calcul = { formule: c.formule, unite: c.unite || "" };
  if (genre === "pente") {
    const n = Number($("serie-points").value);
    e.points = Number.isInteger(n) && n >= 2 ? n : 7;
  }
  return e;
}

// The series defined by the form, each chosen run's value drawn again;
// garder: the series as it is, only its following of new runs changed.
async function definir(garder = false) {
  if (lectureSeule()) return;
  const s = etat.serie;
  const essais = garder ? [...s.valeurs, ...s.refus].map((v) => v.essai)
    : [...$("serie-essais").querySelectorAll("input:checked")].map((c) => c.value);
  const corps = garder
    ? { nom: s.nom, unite: s.unite, extraction: s.extraction, suivre: $("serie-suivre").checked, essais }
    : { nom: $("serie-nom").value.trim(), unite: $("serie-unite").value.trim(), extraction: extraction(),
      suivre: $("serie-suivre").checked, essais };
  const numero = ++etat.demande;
  $("serie-mesures").dataset.calcul = "en_cours";
  $("serie-etat").textContent = `Calcul de la valeur de ${essais.length} essai${essais.length > 1 ? "s" : ""}…`;
  try {
    const serie = await demander("PUT", "/api/serie-mesures", corps);
    if (numero === etat.demande) montrer(serie);
  } finally {
    if (numero === etat.demande) $("serie-etat").textContent = "";
  }
}

async function agir(fn) {
  try {
    await fn();
  } catch (e) {
    $("serie-mesures").dataset.calcul = "refus";
    document.dispatchEvent(new CustomEvent("travonel-erreur", { detail: e }));
  }
}

// ------------------------------------------------------------ the runs

async function lireEssais() {
  try {
    etat.essais = await demander("GET", "/api/essais");
  } catch (e) {
    return;
  }
  montrerEssais();
}

function montrerEssais() {
  const zone = $("serie-essais");
  if (!zone) return;
  const dans = new Set(((etat.serie && etat.serie.valeurs) || []).map((v) => v.essai)
    .concat(((etat.serie && etat.serie.refus) || []).map((r) => r.essai)));
  // A series made: its runs are the ticked ones. Before: as chosen here.
  const definie = !!(etat.serie && etat.serie.extraction);
  const coches = definie ? dans : new Set([...zone.querySelectorAll("input:checked")].map((c) => c.value));
  const avant = definie ? new Set(etat.essais.map((e) => e.id)) : new Set([...zone.querySelectorAll("input")].map((c) => c.value));
  const selection = new Set([...document.querySelectorAll("#liste-essais input[type=checkbox]:checked")]
    .map((c) => c.closest("tr") && c.closest("tr").dataset.id).filter(Boolean));
  const finis = etat.essais.filter((e) => e.etat !== "en_cours").reverse();
  const etait = (c) => (avant.has(c.value) ? coches.has(c.value)
    : dans.has(c.value) || selection.has(c.value) || (!dans.size && !selection.size));
  const presentes = [...zone.querySelectorAll("input")];
  if (presentes.length === finis.length && presentes.every((c, i) => c.value === finis[i].id
      && c.parentNode.dataset.nom === (finis[i].nom || finis[i].id))) {
    // The same runs: only their ticks change (a box being used stays).
    for (const c of presentes) c.checked = etait(c);
    return;
  }
  zone.replaceChildren(...finis.map((e) => {
    const c = element("input", { type: "checkbox", value: e.id });
    // Kept as chosen; a run new here is chosen when the series holds it,
    // when the runs' list has it ticked, or when nothing is chosen yet.
    c.checked = etait(c);
    // Once the series is made, a run ticked adds its value, untick: left out.
    c.addEventListener("change", () => {
      if (!etat.serie || !etat.serie.extraction || lectureSeule()) return;
      agir(async () => {
        $("serie-mesures").dataset.calcul = "en_cours";
        montrer(c.checked ? await demander("POST", "/api/serie-mesures/essais", { essai: e.id })
          : await demander("DELETE", `/api/serie-mesures/essais/${encodeURIComponent(e.id)}`));
      });
    });
    return element("label", { class: "case-en-ligne", "data-nom": e.nom || e.id }, c, ` ${e.nom || e.id}`);
  }));
}

// ------------------------------------------------------------ the series

function ligneFigure(libelle, valeur, cle) {
  const tr = element("tr", { "data-cle": cle });
  tr.append(element("th", { texte: libelle }), element("td", { texte: valeur }));
  return tr;
}

// The figures as the page shows and prints them, written by the server as
// the result is (the mean to its decimal place, s and u to two significant
// figures): [label, text, key].
function lignesFigures(serie) {
  const f = serie.figures;
  const t = f.textes || {};
  const seule = f.n === 1 ? " (une seule mesure)" : "";
  return [
    ["nombre de mesures n", String(f.n), "n"],
    ["moyenne", t.moyenne || "—", "moyenne"],
    ["écart-type s (n − 1)", (t.ecart_type || "—") + (f.ecart_type === null ? seule : ""), "ecart_type"],
    ["incertitude-type u = s/√n (type A)", (t.incertitude || "—") + (f.incertitude === null ? seule : ""), "incertitude"],
  ];
}

const SVG = "http://www.w3.org/2000/svg";

// The histogram as an SVG, its bars the classes the server counted.
function histogramme(serie, largeur = 320, hauteur = 160) {
  const f = serie.figures;
  const svg = document.createElementNS(SVG, "svg");
  svg.setAttribute("viewBox", `0 0 ${largeur} ${hauteur}`);
  svg.setAttribute("width", String(largeur));
  svg.setAttribute("height", String(hauteur));
  svg.setAttribute("role", "img");
  svg.setAttribute("aria-label", `Histogramme de ${f.n} valeurs de ${serie.nom || "la grandeur"}`);
  const classes = f.classes || [];
  if (!classes.length) return svg;
  const trace = (balise, attributs, texte) => {
    const e = document.createElementNS(SVG, balise);
    for (const [k, v] of Object.entries(attributs)) e.setAttribute(k, String(v));
    if (texte !== undefined) e.textContent = texte;
    svg.appendChild(e);
    return e;
  };
  const gauche = 30, bas = hauteur - 28, haut = 22, droite = largeur - 10;
  const min = classes[0][0], max = classes[classes.length - 1][1];
  const etendue = max - min || Math.abs(min) * 0.01 || 1;
  const x0 = min - (max === min ? etendue / 2 : 0);
  const echelleX = (x) => gauche + ((x - x0) / (max === min ? etendue : etendue)) * (droite - gauche);
  const plusHaut = Math.max(...classes.map((c) => c[2]));
  const echelleY = (k) => bas - (k / plusHaut) * (bas - haut);
  for (const [debut, fin, k] of classes) {
    const xa = max === min ? echelleX(x0 + etendue * 0.3) : echelleX(debut);
    const xb = max === min ? echelleX(x0 + etendue * 0.7) : echelleX(fin);
    trace("rect", { x: xa, y: echelleY(k), width: Math.max(1, xb - xa - 1), height: bas - echelleY(k),
      class: "serie-barre", "data-effectif": k });
    if (k) trace("text", { x: (xa + xb) / 2, y: echelleY(k) - 2, "text-anchor": "middle", class: "serie-effectif" }, String(k));
  }
  trace("line", { x1: gauche, y1: bas, x2: droite, y2: bas, class: "serie-axe" });
  if (f.moyenne !== null) {
    const xm = max === min ? echelleX(x0 + etendue / 2) : echelleX(f.moyenne);
    trace("line", { x1: xm, y1: haut, x2: xm, y2: bas, class: "serie-moyenne" });
  }
  const court = (x) => moins(significatifs(4, { groupes: true }).format(x));
  trace("text", { x: gauche, y: hauteur - 10, "text-anchor": "start", class: "serie-borne" }, court(min));
  trace("text", { x: droite, y: hauteur - 10, "text-anchor": "end", class: "serie-borne" },
    avecUnite(court(max), serie.unite));
  trace("text", { x: 4, y: 11, class: "serie-borne" }, "effectif");
  return svg;
}

// A run's value to the decimal place of the series' result (as many
// digits as the mean is given), else to four significant figures.
function texteValeur(v, serie) {
  const d = serie ? decimalesDe(serie.figures.incertitude) : null;
  if (d !== null && d <= 12) return moins(format(d).format(v));
  return moins(significatifs(4).format(v));
}

function montrer(serie) {
  etat.serie = serie;
  const racine = $("serie-mesures");
  if (!racine || !$("serie-formulaire")) return;
  const f = serie.figures;
  const vide = !serie.extraction;
  // The form shows the series as it is defined (another device's too).
  if (serie.extraction && document.activeElement?.closest?.("#serie-formulaire") == null) {
    const e = serie.extraction;
    $("serie-genre").value = e.type;
    champs();
    if (e.type === "modele") {
      choisir($("serie-modele-colonne"), e.colonne);
      choisir($("serie-modele"), MODELES.includes(e.modele) ? e.modele : "libre");
      $("serie-parametre").value = e.parametre || "";
    } else if (e.type === "chrono") {
      choisir($("serie-chrono-grandeur"), e.grandeur);
      $("serie-largeur").value = e.largeur || "";
      $("serie-distance").value = e.distance || "";
    } else {
      choisir($("serie-instant-colonne"), e.colonne);
      $("serie-x").value = ecrireNombre(e.x);
      if (e.points) $("serie-points").value = String(e.points);
    }
    $("serie-nom").value = serie.nom || "";
    $("serie-unite").value = serie.unite || "";
    $("serie-suivre").checked = !!serie.suivre;
  }
  $("serie-resultat").hidden = vide;
  racine.dataset.n = String(f.n);
  racine.dataset.calcul = "fait";
  $("serie-ecrit").textContent = f.resultat;
  $("serie-regle").textContent = `Règle d'arrondi : ${f.regle}. Écart-type s avec n − 1 ; u = s/√n est l'incertitude-type de la moyenne (type A).`;
  $("serie-figures").tBodies[0].replaceChildren(...lignesFigures(serie).map(([l, v, c]) => ligneFigure(l, v, c)));
  $("serie-histogramme").replaceChildren(histogramme(serie));
  $("serie-titre-valeur").textContent = serie.unite ? `${serie.nom || "valeur"} (${serie.unite})` : serie.nom || "valeur";
  $("serie-valeurs").tBodies[0].replaceChildren(...serie.valeurs.map((v, i) => {
    const tr = element("tr", { "data-essai": v.essai });
    const retirer = element("button", { type: "button", class: "retirer action", title: "Retirer cette valeur de la série" }, "×");
    retirer.addEventListener("click", () => agir(async () => {
      montrer(await demander("DELETE", `/api/serie-mesures/essais/${encodeURIComponent(v.essai)}`));
    }));
    tr.append(element("td", { texte: String(i + 1) }), element("td", { texte: v.nom }),
      element("td", { texte: texteValeur(v.valeur, serie), class: "nombre" }), element("td", {}, retirer));
    return tr;
  }));
  $("serie-refus").replaceChildren(...serie.refus.map((r) =>
    element("li", { texte: `« ${r.nom} » : pas de valeur — ${r.raison}` })));
  montrerEssais();
  document.dispatchEvent(new CustomEvent("travonel-serie-montree", { detail: { n: f.n } }));
}

// ------------------------------------------------------------ the report

// The report (rapport.js) is made anew for each print: the series is
// added to it as soon as it is in the page, before the browser prints.
function blocRapport(serie) {
  const s = element("section", { class: "rapport-bloc rapport-serie" });
  s.append(element("h2", { texte: `Série de mesures : ${serie.nom || "valeur"}` }));
  s.append(element("p", { class: "rapport-equation", texte: serie.figures.resultat }));
  s.append(element("p", { class: "rapport-note", texte: `Règle d'arrondi : ${serie.figures.regle}.` }));
  const figures = element("table");
  const corps = figures.createTBody();
  for (const [l, v] of lignesFigures(serie)) {
    const tr = corps.insertRow();
    tr.append(element("th", { texte: l }), element("td", { texte: v }));
  }
  const valeurs = element("table");
  const tete = valeurs.createTHead().insertRow();
  for (const t of ["n°", "essai", serie.unite ? `${serie.nom} (${serie.unite})` : serie.nom || "valeur"]) {
    tete.append(element("th", { texte: t }));
  }
  const lignes = valeurs.createTBody();
  serie.valeurs.forEach((v, i) => {
    const tr = lignes.insertRow();
    tr.append(element("td", { texte: String(i + 1) }), element("td", { texte: v.nom }), element("td", { texte: texteValeur(v.valeur, serie) }));
  });
  s.append(figures, histogramme(serie), valeurs);
  for (const r of serie.refus) s.append(element("p", { class: "rapport-note", texte: `« ${r.nom} » : pas de valeur — ${r.raison}` }));
  return s;
}

function completerRapport() {
  const rapport = $("rapport");
  if (!rapport || rapport.querySelector(".rapport-serie")) return;
  const serie = etat.serie;
  if (!serie || !serie.extraction || !serie.valeurs.length) return;
  rapport.append(blocRapport(serie));
}

// ------------------------------------------------------------ start

function demarrer() {
  if (!$("serie-mesures")) return;
  construire();
  surEssai((essai) => {
    remplirColonnes(essai);
    if (!etat.serie || !etat.serie.extraction) proposer();
    lireEssais();
  });
  // Until a series is made, the tool just used on the open run is the
  // one offered: a fit made, a timing mode chosen, a tangent or cursors.
  surPartie((nom, valeur) => {
    const genre = OUTILS[nom];
    if (!genre || !valeur || (etat.serie && etat.serie.extraction)) return;
    if (document.activeElement && document.activeElement.closest("#serie-formulaire")) return;
    $("serie-genre").value = genre;
    champs();
    proposer();
  });
  // The series changed on the server (a run ended, renamed or deleted,
  // another device): shown, with the runs' list as it now is.
  document.addEventListener("travonel-serie", (e) => { montrer(e.detail); lireEssais(); });
  new MutationObserver(completerRapport).observe(document.body, { childList: true });
  if (essaiOuvert()) remplirColonnes(essaiOuvert());
  demander("GET", "/api/serie-mesures").then(montrer).catch(() => {});
  lireEssais();
}

demarrer();
