// The set-up form: what the student chooses, turned into the request that
// starts a run. Numbers may be typed with a decimal comma. What each field
// is (its kind, bounds, default and help), and the inputs and outputs there
// are, come from the recorder's own description of its options
// (travonel_acquisition --schema, which the server gives at /api/schema):
// each field names its option with data-option. The recorder stays the
// judge; its refusals come back whole from the server.

import { demander } from "./api.js";
import { lireNombre, virgule as texteNombre } from "./nombres.js";

const $ = (id) => document.getElementById(id);

const SCHEMA = await demander("GET", "/api/schema");
const OPTION = Object.fromEntries(SCHEMA.options.map((o) => [o.cle, o]));

// "ead" from 0 to 7: ead0 … ead7.
function mots(genres) {
  return genres.flatMap((g) => Array.from({ length: g.derniere - g.premiere + 1 }, (_, i) => `${g.genre}${g.premiere + i}`));
}

function plage(g) {
  return g.premiere === g.derniere ? `${g.genre}${g.premiere}` : `${g.genre}${g.premiere} à ${g.genre}${g.derniere}`;
}

const ENTREES_MESURE = mots(SCHEMA.entrees);
const ENTREES_LOGIQUES = mots(SCHEMA.entrees.filter((g) => g.nature === "logique"));

export class ErreurReglage extends Error {}

const MEMOIRE = "travonel-reglages";

function options(select, valeurs, choisie) {
  select.replaceChildren(...valeurs.map((v) => new Option(v, v, false, v === choisie)));
}

function uniteParDefaut(entree) {
  const genre = entree.replace(/[0-9]+$/, "");
  const g = SCHEMA.entrees.find((x) => x.genre === genre);
  return g ? g.unite : "";
}

export function ajouterEntree(entree, nom = "", unite = null, echelle = null) {
  const chrono = $("chrono").checked;
  const liste = chrono ? ENTREES_LOGIQUES : ENTREES_MESURE;
  const choisie = liste.includes(entree) ? entree : liste[0];
  const ligne = document.createElement("tr");
  ligne.innerHTML = `<td><select class="entree" aria-label="Entrée"></select></td>
    <td><input class="nom" type="text" size="8" aria-label="Nom de la colonne" placeholder="ex. u_C"></td>
    <td><input class="unite" type="text" size="4" aria-label="Unité"></td>
    <td><input class="echelle-a" type="text" inputmode="decimal" size="5" placeholder="1" aria-label="Échelle : a"></td>
    <td><input class="echelle-b" type="text" inputmode="decimal" size="5" placeholder="0" aria-label="Échelle : b"></td>
    <td><button type="button" class="retirer" title="Retirer cette entrée">×</button></td>`;
  const select = ligne.querySelector(".entree");
  options(select, liste, choisie);
  ligne.querySelector(".nom").value = nom;
  ligne.querySelector(".unite").value = unite === null ? uniteParDefaut(choisie) : unite;
  if (echelle) {
    ligne.querySelector(".echelle-a").value = texteNombre(echelle[0]);
    ligne.querySelector(".echelle-b").value = texteNombre(echelle[1]);
  }
  select.addEventListener("change", () => {
    ligne.querySelector(".unite").value = uniteParDefaut(select.value);
    majDeclencheur();
  });
  ligne.querySelector(".retirer").addEventListener("click", () => { ligne.remove(); majDeclencheur(); });
  for (const champ of ligne.querySelectorAll(".echelle-a, .echelle-b")) champ.disabled = chrono;
  $("entrees").tBodies[0].appendChild(ligne);
  majDeclencheur();
}

// The trigger may watch any input, not only a recorded one.
function majDeclencheur() {
  const chrono = $("chrono").checked;
  const select = $("declencheur-entree");
  const avant = select.value;
  const choisies = [...document.querySelectorAll("#entrees .entree")].map((s) => s.value);
  const liste = [...new Set(choisies.concat(chrono ? ENTREES_LOGIQUES : ENTREES_MESURE))];
  options(select, liste, avant && liste.includes(avant) ? avant : liste[0]);
  const logique = select.value.startsWith("eb");
  $("groupe-seuil").hidden = logique;
  // The recorder keeps as many edges as asked from before the trigger, as
  // it keeps rows of a series: the same field, counting edges.
  $("groupe-avant").firstChild.textContent = chrono ? "Fronts avant " : "Points avant ";
  $("groupe-avant").title = chrono ? "Les fronts d'avant le déclenchement, gardés avec des temps négatifs" : "";
}

// Help, choices and defaults of the fields, from the schema.
function decrireChamps() {
  for (const champ of document.querySelectorAll("#formulaire-reglages [data-option]")) {
    const o = OPTION[champ.dataset.option];
    champ.title = o.aide;
    if (champ.tagName === "SELECT") options(champ, o.choix, champ.value || o.choix[0]);
    else if (champ.type === "text" && champ.value === "" && typeof o.defaut === "number") champ.value = texteNombre(o.defaut);
  }
  $("sorties-aide").textContent = `Sorties : ${SCHEMA.sorties.map((g) => `${plage(g)}, ${g.aide}`).join(" ; ")}.`;
}

export function preparerReglages(etatServeur) {
  decrireChamps();
  $("ajouter-entree").addEventListener("click", () => {
    // The next input not yet in the table: ead2 after ead1.
    const prises = new Set([...document.querySelectorAll("#entrees .entree")].map((s) => s.value));
    const liste = $("chrono").checked ? ENTREES_LOGIQUES : ENTREES_MESURE;
    const derniere = [...prises].pop();
    const suivantes = liste.slice(derniere ? liste.indexOf(derniere) + 1 : 0).concat(liste);
    ajouterEntree(suivantes.find((e) => !prises.has(e)) || liste[0]);
  });
  $("declencheur-actif").addEventListener("change", () => { $("declencheur").hidden = !$("declencheur-actif").checked; });
  $("declencheur-entree").addEventListener("change", majDeclencheur);
  $("chrono").addEventListener("change", () => {
    const chrono = $("chrono").checked;
    $("entrees").tBodies[0].replaceChildren();
    ajouterEntree(chrono ? "eb0" : "ead0");
    $("groupe-periode").hidden = chrono;
    $("nombre-quoi").textContent = chrono ? "fronts" : "points";
  });
  $("modele").addEventListener("change", () => { $("groupe-modele-fichier").hidden = $("modele").value !== ""; });
  if (etatServeur.carte === "simulee") {
    $("groupe-modele").hidden = false;
    const modeles = etatServeur.modeles || [];
    const select = $("modele");
    select.replaceChildren(...modeles.map((m) => new Option(m, m)), new Option("Autre fichier…", ""));
    // A model is its file: a path is never taken for an example of the same name.
    const actuel = etatServeur.modele ? String(etatServeur.modele) : "";
    if (modeles.includes(actuel)) select.value = actuel;
    else if (actuel) { select.value = ""; $("modele-fichier").value = etatServeur.modele_chemin || actuel; }
    $("groupe-modele-fichier").hidden = select.value !== "";
    $("modele-chemin").textContent = etatServeur.modele_chemin ? `Modèle du lancement : ${etatServeur.modele_chemin}` : "";
    const dossiers = etatServeur.dossiers_modeles || [];
    $("modele-fichier").title = dossiers.length ? `Un fichier de : ${dossiers.join(", ")}` : "Aucun dossier de modèles choisi au lancement (--dossier-modeles)";
  }
  if (!appliquerReglages(lireMemoire())) ajouterEntree("ead0");
}

function lireMemoire() {
  try {
    return JSON.parse(localStorage.getItem(MEMOIRE) || "null");
  } catch (e) {
    return null;
  }
}

// The set-up of the last run started here comes back after a reload: the
// student goes on where the bench was.
export function memoriserReglages(reglages) {
  try {
    localStorage.setItem(MEMOIRE, JSON.stringify(reglages));
  } catch (e) {
    // A browser that keeps nothing: the form simply starts afresh.
  }
}

function appliquerReglages(r) {
  if (!r || !Array.isArray(r.entrees) || !r.entrees.length) return false;
  $("chrono").checked = !!r.chrono;
  $("groupe-periode").hidden = !!r.chrono;
  $("nombre-quoi").textContent = r.chrono ? "fronts" : "points";
  $("entrees").tBodies[0].replaceChildren();
  for (const e of r.entrees) ajouterEntree(e.entree, e.nom || "", e.unite ?? null, e.echelle || null);
  if (r.periode) {
    const enMs = r.periode < 1;
    $("periode").value = texteNombre(enMs ? Math.round(r.periode * 1e6) / 1e3 : r.periode);
    $("periode-unite").value = enMs ? "1000" : "1";
  }
  const parDuree = r.duree !== null && r.duree !== undefined;
  document.querySelector(`input[name="arret"][value="${parDuree ? "duree" : "nombre"}"]`).checked = true;
  if (parDuree) $("duree").value = texteNombre(r.duree);
  else if (r.nombre) $("nombre").value = String(r.nombre);
  $("declencheur-actif").checked = !!r.declencheur;
  $("declencheur").hidden = !r.declencheur;
  if (r.declencheur) {
    majDeclencheur();
    $("declencheur-entree").value = r.declencheur.entree;
    $("declencheur-sens").value = r.declencheur.sens;
    if (r.declencheur.seuil !== null && r.declencheur.seuil !== undefined) $("declencheur-seuil").value = texteNombre(r.declencheur.seuil);
    $("avant").value = String(r.avant || 0);
    $("attente").value = r.attente ? texteNombre(r.attente) : "";
    majDeclencheur();
  }
  $("actions").value = (r.actions || []).map(texteNombre).join(" ");
  $("fin").value = (r.fin || []).map(texteNombre).join(" ");
  if (r.modele && !$("groupe-modele").hidden) {
    const connu = [...$("modele").options].some((o) => o.value === r.modele);
    $("modele").value = connu ? r.modele : "";
    if (!connu) $("modele-fichier").value = r.modele;
    $("groupe-modele-fichier").hidden = connu;
  }
  return true;
}

// A number typed in a field, judged by its option's kind and bounds.
function nombreLu(id, quoi, { vide = false } = {}) {
  const o = OPTION[$(id).dataset.option];
  const texte = $(id).value;
  if (vide && texte.trim() === "") return null;
  const x = lireNombre(texte);
  const entier = o.genre === "entier";
  const bas = o.minimum ?? -Infinity, haut = o.maximum ?? Infinity;
  if (!Number.isFinite(x) || (entier && !Number.isInteger(x)) || (o.minimum_exclu ? x <= bas : x < bas) || x > haut) {
    const positif = (bas === 0 && o.minimum_exclu) || (bas === 1 && entier);
    const borne = positif ? " positif" : bas > 0 ? ` d'au moins ${texteNombre(bas)}` : "";
    const plafond = haut < Infinity ? ` (au plus ${texteNombre(haut)})` : "";
    throw new ErreurReglage(`${quoi} : « ${texte} » n'est pas ${entier ? "un nombre entier" : "un nombre"}${borne}${plafond}.`);
  }
  return x;
}

// "sb0=1 sad0=2,5" → ["sb0=1", "sad0=2.5"]
function actions(id, quoi) {
  return $(id).value.split(/[\s;]+/).filter(Boolean).map((a) => {
    const m = /^([a-z]+\d+)=(.+)$/i.exec(a);
    if (!m) throw new ErreurReglage(`${quoi} : « ${a} » ne s'écrit pas ${OPTION[$(id).dataset.option].argument} (ex. sb0=1).`);
    return `${m[1].toLowerCase()}=${m[2].replace(",", ".")}`;
  });
}

// The request that starts a run, or an ErreurReglage that says what to mend.
export function lireReglages() {
  const chrono = $("chrono").checked;
  const entrees = [...$("entrees").tBodies[0].rows].map((ligne) => {
    const entree = ligne.querySelector(".entree").value;
    const nom = ligne.querySelector(".nom").value.trim();
    const unite = ligne.querySelector(".unite").value.trim();
    const a = ligne.querySelector(".echelle-a").value.trim(), b = ligne.querySelector(".echelle-b").value.trim();
    let echelle = null;
    if (!chrono && (a || b)) {
      const va = a ? lireNombre(a) : 1, vb = b ? lireNombre(b) : 0;
      if (!Number.isFinite(va) || !Number.isFinite(vb)) {
        throw new ErreurReglage(`Échelle de ${entree} : a et b doivent être des nombres.`);
      }
      echelle = [va, vb];
    }
    return { entree, nom: nom || null, unite: unite || null, echelle };
  });
  if (!entrees.length) throw new ErreurReglage("Ajoutez au moins une entrée à mesurer.");
  const parDuree = document.querySelector('input[name="arret"]:checked').value === "duree";
  const reglages = {
    nom: $("nom-essai").value.trim() || "Essai",
    entrees,
    // Divided, not multiplied by 0.001: 9 ms is 0.009 s, not 0.009000000000000001.
    periode: chrono ? null : nombreLu("periode", "Période") / Number($("periode-unite").value),
    duree: parDuree ? nombreLu("duree", "Durée") : null,
    nombre: parDuree ? null : nombreLu("nombre", "Nombre"),
    declencheur: null,
    avant: 0,
    attente: null,
    actions: actions("actions", "Actions au début"),
    fin: actions("fin", "Actions à la fin"),
    chrono,
    modele: null,
  };
  if ($("declencheur-actif").checked) {
    const entree = $("declencheur-entree").value;
    reglages.declencheur = {
      entree,
      sens: $("declencheur-sens").value,
      seuil: entree.startsWith("eb") ? null : lireNombre($("declencheur-seuil").value),
    };
    if (reglages.declencheur.seuil !== null && !Number.isFinite(reglages.declencheur.seuil)) {
      throw new ErreurReglage("Seuil du déclenchement : ce n'est pas un nombre.");
    }
    reglages.avant = nombreLu("avant", chrono ? "Fronts avant" : "Points avant");
    reglages.attente = nombreLu("attente", "Attente maximale", { vide: true });
  }
  if (!$("groupe-modele").hidden) {
    const modele = $("modele").value || $("modele-fichier").value.trim();
    reglages.modele = modele || null;
  }
  return reglages;
}
