// The open run's constants (R = 10 kΩ, E = 1 V): typed here, read and kept
// by the server, which uses them in the calculated quantities and as fixed
// parameters of a model. After a change the run is read again, so that its
// calculated quantities follow.

import { demander, ErreurServeur } from "./api.js";
import { avecUnite } from "./nombres.js";
import { essaiOuvert, lectureSeule, partie, surEssai, surPartie } from "./exploitation.js";

const $ = (id) => document.getElementById(id);
const racine = $("constantes");

let affichees = null;   // the list shown, as JSON: a push of the same list changes nothing
let essaiId = null;
let enCours = 0;        // changes sent and not yet answered: their answer is the one shown

function adresse(id) {
  return `/api/essais/${encodeURIComponent(id)}/constantes`;
}

function signaler(e) {
  document.dispatchEvent(new CustomEvent("travonel-erreur", { detail: e }));
}

function construire() {
  racine.classList.add("constantes");
  racine.insertAdjacentHTML("beforeend", `
    <h3>Constantes</h3>
    <ul id="constantes-liste" class="constantes-liste"></ul>
    <p id="constantes-vide" class="aide">Aucune constante.</p>
    <form id="constantes-formulaire" class="action" autocomplete="off">
      <label>Nom <input id="constante-nom" type="text" size="5" placeholder="R"></label>
      <span class="egal">=</span>
      <label>Valeur <input id="constante-texte" type="text" size="10" placeholder="10 kΩ"></label>
      <button type="submit" id="constante-ajouter">Ajouter</button>
    </form>
    <p class="aide action">Un nombre, un préfixe et une unité : 10 kΩ, 2,5 mA, 1 cm, 2,2 µF (ou uF).
      Une formule les nomme (u_R / R) ; un paramètre de modèle du même nom est fixé à leur valeur.</p>`);
  $("constantes-formulaire").addEventListener("submit", (e) => {
    e.preventDefault();
    ajouter();
  });
}

function montrer(liste) {
  affichees = JSON.stringify(liste || []);
  const ul = $("constantes-liste");
  ul.replaceChildren(...(liste || []).map((c) => {
    const li = document.createElement("li");
    li.dataset.nom = c.nom;
    li.dataset.valeur = String(c.valeur);
    li.dataset.unite = c.unite || "";
    const texte = document.createElement("span");
    texte.className = "constante-texte";
    texte.textContent = `${c.nom} = ${avecUnite(c.valeur, c.unite || "", 6)}`;
    texte.title = `tapé « ${c.texte} » ; ${c.valeur} ${c.unite || ""}`.trim();
    li.appendChild(texte);
    const retirer = document.createElement("button");
    retirer.type = "button";
    retirer.className = "action retirer";
    retirer.title = `Retirer ${c.nom}`;
    retirer.setAttribute("aria-label", `Retirer ${c.nom}`);
    retirer.textContent = "✕";
    retirer.addEventListener("click", () => envoyer(courantes().filter((d) => d.nom !== c.nom)));
    li.appendChild(retirer);
    return li;
  }));
  $("constantes-vide").hidden = !!(liste && liste.length);
}

function courantes() {
  return JSON.parse(affichees || "[]").map((c) => ({ nom: c.nom, texte: c.texte }));
}

async function ajouter() {
  const nom = $("constante-nom").value.trim();
  const texte = $("constante-texte").value.trim();
  if (!nom || !texte) {
    signaler(new ErreurServeur("Donnez un nom et une valeur à la constante, par exemple R = 10 kΩ."));
    return;
  }
  // Given again, a constant is replaced where it stands.
  const liste = courantes();
  const i = liste.findIndex((c) => c.nom === nom);
  if (i >= 0) liste[i] = { nom, texte };
  else liste.push({ nom, texte });
  if (await envoyer(liste)) {
    $("constante-nom").value = "";
    $("constante-texte").value = "";
  }
}

async function envoyer(liste) {
  const essai = essaiOuvert();
  if (!essai || lectureSeule()) return false;
  let reponse;
  enCours++;
  try {
    reponse = await demander("POST", adresse(essai.id), { constantes: liste });
  } catch (e) {
    signaler(e);
    return false;
  } finally {
    enCours--;
  }
  montrer(reponse.constantes);
  relire();
  // A calculation that named a removed constant is no longer computed: said.
  if (reponse.avis && reponse.avis.length) signaler(new ErreurServeur(reponse.avis.join(" ; ")));
  return true;
}

function relire() {
  document.dispatchEvent(new CustomEvent("travonel-relire"));
}

async function charger(essai) {
  if (!essai) return;
  const id = essai.id;
  // Saved with the run's exploitation when the server gives it, else asked.
  const gardees = essai.exploitation && Array.isArray(essai.exploitation.constantes)
    ? essai.exploitation.constantes : null;
  if (gardees) {
    montrer(gardees);
    return;
  }
  if (id !== essaiId) montrer([]);
  essaiId = id;
  try {
    const reponse = await demander("GET", adresse(id));
    if (essaiOuvert() && essaiOuvert().id === id) montrer(reponse.constantes);
  } catch (e) {
    signaler(e);
  }
}

construire();
surEssai((essai) => { charger(essai); });
surPartie((nom, valeur, distante) => {
  // Our own change comes back by the stream too, often before its answer.
  if (nom !== "constantes" || !distante || enCours) return;
  // Changed on another device: shown, and the run read again.
  if (JSON.stringify(valeur || []) === affichees) return;
  montrer(valeur || []);
  relire();
});
// A run opened before this module ran.
if (essaiOuvert()) charger(essaiOuvert());
else montrer(partie("constantes", []));
