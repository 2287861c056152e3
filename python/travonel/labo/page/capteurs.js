// The sensors panel: what is plugged into each connector (« Connecteur A :
// thermomètre (θ en °C, étalonnage du 3/12) »), the inputs to record,
// proposed with their names and units (with the simulated card, those the
// model drives), and the calibration of a sensor against references.

import { demander } from "./api.js";
import { avecIncertitude, formatPour, incertitudeSensible, lireNombre, nombre, virgule } from "./nombres.js";
import { ajouterEntree, ErreurReglage } from "./reglages.js";

const $ = (id) => document.getElementById(id);

const capteurs = {
  lu: null,        // the server's last answer
  points: [],      // the points taken: {lecture, ecart, nombre}
  ajuste: null,    // the last fit shown
  touchees: false, // the inputs' table edited since the page proposed them
};

function modeleChoisi() {
  if ($("groupe-modele").hidden) return "";
  return $("modele").value || $("modele-fichier").value.trim();
}

function connecteurDe(entree) {
  const voie = Number(entree.slice(3));
  if (!capteurs.lu || !entree.startsWith("ead") || voie > 3) return null;
  return capteurs.lu.connecteurs[voie < 2 ? 0 : 1];
}

// "2026-12-03T10:15:00+01:00" → "3/12"
function dateCourte(texte) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(texte || "");
  return m ? `${Number(m[3])}/${Number(m[2])}` : texte;
}

export function texteConnecteur(c) {
  const debut = `Connecteur ${c.connecteur} : `;
  if (!c.capteur) return `${debut}aucun capteur reconnu (code ${c.code})`;
  if (!c.symbole) return `${debut}${c.capteur} (lu en volts : la table ne dit pas ce qu'il mesure)`;
  const grandeur = `${c.symbole}${c.unite && c.unite !== "-" ? ` en ${c.unite}` : ""}`;
  if (c.etalonnage) return `${debut}${c.capteur} (${grandeur}, étalonnage du ${dateCourte(c.etalonnage.date)})`;
  if (c.conversion) return `${debut}${c.capteur} (${grandeur}, conversion de la table)`;
  return `${debut}${c.capteur} (${grandeur} : non étalonné, lu en volts)`;
}

function afficher(lu) {
  $("connecteurs").replaceChildren(...lu.connecteurs.map((c) => {
    const li = document.createElement("li");
    li.textContent = texteConnecteur(c);
    li.dataset.connecteur = c.connecteur;
    if (c.etalonnage) li.title = `${c.etalonnage.chemin} (${c.etalonnage.etiquette}, ${c.etalonnage.auteur})`;
    return li;
  }));
  const modele = lu.modele;
  $("capteurs-modele").hidden = !modele;
  if (modele) {
    $("capteurs-modele").textContent = modele.entrees.length
      ? `Le modèle mène : ${modele.entrees.map((e) => e.entree + (e.commentaire ? ` (${e.commentaire})` : "")).join(" ; ")}`
      : "Le modèle ne mène aucune entrée.";
  }
  $("capteurs-avis").hidden = !lu.avis.length;
  $("capteurs-avis").textContent = lu.avis.join(" ; ");
  const select = $("etal-entree");
  const avant = select.value;
  select.replaceChildren(...ENTREES_CAPTEURS.map((e) => {
    const c = connecteurDe(e);
    return new Option(`${e}${c && c.capteur ? ` : ${c.capteur}` : ""}`, e);
  }));
  const choisie = entreeAEtalonner(avant);
  if (choisie !== avant) {
    capteurs.points = [];
    montrerPoints();
    invalider();
  }
  select.value = choisie;
  montrerGrandeurs();
}

const ENTREES_CAPTEURS = ["ead0", "ead1", "ead2", "ead3"];

// The input the calibration reads: one with a sensor behind it and, with
// the simulated card, one the model drives (an input it leaves alone
// reads 0 V). The one chosen before stays while it is still such an input.
function entreeAEtalonner(avant) {
  const avecCapteur = ENTREES_CAPTEURS.filter((e) => connecteurDe(e) && connecteurDe(e).capteur);
  const menees = capteurs.lu && capteurs.lu.modele ? capteurs.lu.modele.entrees.map((e) => e.entree) : null;
  const bonnes = menees ? avecCapteur.filter((e) => menees.includes(e)) : avecCapteur;
  if (bonnes.includes(avant)) return avant;
  if (bonnes.length) return bonnes[0];
  if (avecCapteur.includes(avant)) return avant;
  return avecCapteur[0] || avant || "ead0";
}

// The quantity, symbol and unit asked for where the sensors' table names
// none for the chosen input's sensor.
function montrerGrandeurs() {
  const c = connecteurDe($("etal-entree").value);
  $("etal-grandeurs").hidden = !c || !!c.symbole;
}

// The reading under way: the card answers one program at a time, so a
// run started meanwhile waits for it rather than being refused.
let lecture = Promise.resolve();
export function lectureFinie() {
  return lecture;
}

export async function lireCapteurs() {
  const modele = modeleChoisi();
  const requete = demander("GET", `/api/capteurs${modele ? `?modele=${encodeURIComponent(modele)}` : ""}`);
  lecture = requete.then(() => {}, () => {});
  const lu = await requete;
  capteurs.lu = lu;
  afficher(lu);
  return lu;
}

// The inputs to record: those the model drives, else channel 0 of each
// connector with a sensor; a sensor's input named and in its unit as the
// recorder will write it.
export function proposerEntrees() {
  const lu = capteurs.lu;
  if (!lu) return false;
  let liste = lu.modele ? lu.modele.entrees : [];
  if (!liste.length) {
    liste = lu.connecteurs.filter((c) => c.capteur).map((c) => ({ entree: c.colonne.entree, commentaire: "" }));
  }
  if (!liste.length) return false;
  $("chrono").checked = false;
  $("chrono").dispatchEvent(new Event("change"));
  $("entrees").tBodies[0].replaceChildren();
  // A sensor read in its own quantity (a voltmeter in volts) is named by
  // its symbol, as a class labels a column (U, not « voltmètre voie0 »),
  // with its connector where two would share it (U_A, U_B).
  const parSymbole = (c) => c && c.capteur && c.symbole && c.colonne.unite === c.unite && c.colonne.entree;
  const symboles = liste.map((e) => connecteurDe(e.entree))
    .filter((c, i) => parSymbole(c) && c.colonne.entree === liste[i].entree).map((c) => c.symbole);
  for (const e of liste) {
    const c = connecteurDe(e.entree);
    const capteur = c && c.capteur;
    let nom = "", unite = null;
    if (capteur) {
      // Channel 0 as the recorder names it; the other channel by its input.
      nom = e.entree === c.colonne.entree ? c.colonne.nom : "";
      if (nom && parSymbole(c)) {
        nom = symboles.filter((s) => s === c.symbole).length > 1 ? `${c.symbole}_${c.connecteur}` : c.symbole;
      }
      unite = c.colonne.unite;
    }
    ajouterEntree(e.entree, nom, unite);
    const ligne = [...$("entrees").tBodies[0].rows].pop();
    if (e.commentaire) ligne.title = e.commentaire;
    if (capteur) marquerCapteur(ligne);
  }
  capteurs.touchees = false;
  return true;
}

// A row recorded through its sensor's conversion, until the student chooses
// another input or types a unit of their own (then a scale of theirs).
function marquerCapteur(ligne) {
  ligne.dataset.capteur = "1";
  const oublier = () => { delete ligne.dataset.capteur; };
  ligne.querySelector(".entree").addEventListener("change", oublier);
  ligne.querySelector(".unite").addEventListener("input", oublier);
}

// The set-up remembered from the last run comes back with its sensors'
// rows: without the mark, their unit would become a scale of 1 and the
// volts would be written as °C.
function marquerMemoire() {
  let memoire = null;
  try {
    memoire = JSON.parse(localStorage.getItem("travonel-reglages") || "null");
  } catch (e) {
    return;
  }
  if (!memoire || !Array.isArray(memoire.entrees)) return;
  const lignes = [...$("entrees").tBodies[0].rows];
  memoire.entrees.forEach((e, i) => {
    if (e && e.capteur && lignes[i] && lignes[i].querySelector(".entree").value === e.entree) marquerCapteur(lignes[i]);
  });
}

// The start request, told which columns are a sensor's: the recorder reads
// them through the sensor's calibration (-c) instead of a typed unit.
export function completerReglages(reglages) {
  const lignes = [...$("entrees").tBodies[0].rows];
  reglages.entrees.forEach((e, i) => {
    if (lignes[i] && lignes[i].dataset.capteur === "1" && !e.echelle) {
      e.capteur = true;
      reglages.capteurs = true;
    }
  });
  return reglages;
}

// ------------------------------------------------------------ calibration

function lignePoint(p, i) {
  const tr = document.createElement("tr");
  tr.innerHTML = `<td class="lecture"></td><td class="ecart"></td>
    <td><input class="reference" type="text" inputmode="decimal" aria-label="Valeur de référence du point ${i + 1}"></td>
    <td class="residu">—</td><td><button type="button" class="retirer" title="Retirer ce point">×</button></td>`;
  tr.querySelector(".lecture").textContent = virgule(p.lecture.toFixed(4));
  tr.querySelector(".ecart").textContent = `${virgule(p.ecart.toFixed(4))} (${p.nombre} lectures)`;
  tr.querySelector(".reference").value = p.reference ?? "";
  tr.querySelector(".reference").addEventListener("input", (ev) => {
    p.reference = ev.target.value;
    invalider();
  });
  tr.querySelector(".retirer").addEventListener("click", () => {
    capteurs.points.splice(capteurs.points.indexOf(p), 1);
    montrerPoints();
    invalider();
  });
  return tr;
}

function montrerPoints() {
  $("etal-points").tBodies[0].replaceChildren(...capteurs.points.map(lignePoint));
}

function invalider() {
  capteurs.ajuste = null;
  $("etal-enregistrer").disabled = true;
  $("etal-resultat").hidden = true;
  for (const td of $("etal-points").querySelectorAll(".residu")) td.textContent = "—";
}

async function relever() {
  const bouton = $("etal-relever");
  bouton.disabled = true;
  bouton.textContent = "Lecture en cours (2 s)…";
  try {
    const p = await demander("POST", "/api/capteurs/point", { entree: $("etal-entree").value, modele: modeleChoisi() || null });
    capteurs.points.push({ lecture: p.lecture, ecart: p.ecart, nombre: p.nombre, reference: "" });
    montrerPoints();
    invalider();
    const champs = $("etal-points").querySelectorAll(".reference");
    champs[champs.length - 1].focus();
  } finally {
    bouton.disabled = false;
    bouton.textContent = "Relever un point (2 s)";
  }
}

function demandeEtalonnage(enregistrer) {
  const c = connecteurDe($("etal-entree").value);
  if (!c || c.code === null || c.code === undefined) throw new ErreurReglage("Relisez d'abord les capteurs.");
  const points = capteurs.points.map((p, i) => {
    const reference = lireNombre(p.reference);
    if (!Number.isFinite(reference)) throw new ErreurReglage(`Point ${i + 1} : tapez la valeur de la référence.`);
    return { lecture: p.lecture, ecart: p.ecart, nombre: p.nombre, reference };
  });
  if (points.length < 2) throw new ErreurReglage("Relevez au moins deux points.");
  const demande = { code: c.code, entree: $("etal-entree").value, points, degre: Number($("etal-degre").value),
                    etiquette: $("etal-etiquette").value.trim(), enregistrer };
  if (!$("etal-grandeurs").hidden) {
    const champs = { grandeur: "etal-grandeur", symbole: "etal-symbole", unite: "etal-unite" };
    for (const [cle, id] of Object.entries(champs)) demande[cle] = $(id).value.trim();
    if (Object.values(champs).some((id) => !$(id).value.trim())) {
      throw new ErreurReglage("Donnez la grandeur, le symbole et l'unité que mesure ce capteur (la table des capteurs ne les dit pas).");
    }
  }
  return demande;
}

// A residual: to the thousandth of the unit, no "-0" for a rounding's dust.
const millieme = formatPour("fr-FR", { maximumFractionDigits: 3 });
function residu(x) {
  return millieme.format(Math.round(x * 1000) / 1000 || 0);
}

function equation(r) {
  // Each coefficient to its uncertainty from the fit's scatter; four
  // significant digits when the points give none (two for a line).
  const termes = r.coefficients.map((c, k) => {
    const ui = Array.isArray(r.incertitudes) ? r.incertitudes[k] : null;
    const v = incertitudeSensible(ui, c) ? `(${avecIncertitude(Math.abs(c), ui, "")})` : nombre(Math.abs(c), 4);
    const signe = c < 0 ? "−" : "+";
    const u = k === 0 ? "" : k === 1 ? " × U" : ` × U${k === 2 ? "²" : "³"}`;
    return { signe, texte: `${v}${u}` };
  }).reverse();
  const corps = termes.map((t, i) => (i === 0 ? (t.signe === "−" ? "−" : "") : ` ${t.signe} `) + t.texte).join("");
  return `${r.symbole} = ${corps}  (${r.unite}, U en volts)`;
}

async function ajuster(enregistrer) {
  const r = await demander("POST", "/api/capteurs/etalonnage", demandeEtalonnage(enregistrer));
  capteurs.ajuste = r;
  $("etal-resultat").hidden = false;
  $("etal-equation").textContent = equation(r);
  const residus = $("etal-points").querySelectorAll(".residu");
  r.points.forEach((p, i) => { if (residus[i]) residus[i].textContent = `${residu(p.residu)} ${r.unite}`; });
  $("etal-difference").textContent = r.precedent
    ? `Écart à l'étalonnage en service (du ${dateCourte(r.precedent.date)}, ${r.precedent.etiquette}) : ${nombre(r.difference)} ${r.unite} au plus sur ces lectures.`
    : "Pas d'étalonnage précédent pour ce capteur.";
  $("etal-enregistrer").disabled = false;
  if (enregistrer) {
    $("etal-enregistre").hidden = false;
    $("etal-enregistre").textContent = `Enregistré : ${r.chemin}`;
    $("etal-enregistrer").disabled = true;
    await lireCapteurs();
  }
}

export function preparerCapteurs(agir, lireMaintenant, proposerAuDebut) {
  if (!proposerAuDebut) marquerMemoire();
  $("capteurs-lire").addEventListener("click", () => agir(lireCapteurs));
  $("capteurs-proposer").addEventListener("click", () => agir(async () => {
    await lireCapteurs();
    proposerEntrees();
  }));
  // Another model drives other inputs: proposed, unless the student has
  // already set the table up.
  for (const evenement of ["input", "change"]) {
    $("entrees").addEventListener(evenement, () => { capteurs.touchees = true; });
  }
  $("ajouter-entree").addEventListener("click", () => { capteurs.touchees = true; });
  $("modele").addEventListener("change", () => agir(async () => {
    if ($("modele").value === "") return;
    await lireCapteurs();
    if (!capteurs.touchees) proposerEntrees();
  }));
  $("etal-relever").addEventListener("click", () => agir(relever));
  $("etal-ajuster").addEventListener("click", () => agir(() => ajuster(false)));
  $("etal-enregistrer").addEventListener("click", () => agir(() => ajuster(true)));
  $("etal-entree").addEventListener("change", () => {
    capteurs.points = [];
    montrerPoints();
    invalider();
    montrerGrandeurs();
  });
  for (const id of ["etal-grandeur", "etal-symbole", "etal-unite"]) $(id).addEventListener("input", invalider);
  $("etal-degre").addEventListener("change", invalider);
  if (!lireMaintenant) return Promise.resolve();
  return agir(async () => {
    await lireCapteurs();
    if (proposerAuDebut) proposerEntrees();
    else capteurs.touchees = true;
  });
}
