// The lab page: set-up, the live run, the run's exploitation and the list
// of runs. The server does every computation (formulas, fits, exports);
// the page only shows.

import { api, client, echelleDemandee, jeton, ErreurServeur } from "./api.js";
import { auPas, decimalesFixes, nombre, pasMesure } from "./nombres.js";
import { GraphiqueDirect, GraphiqueAnalyse, GraphiqueVeille, COULEURS } from "./graphique.js";
import { borne, conseilPriorite, frontDouteux, resolutionVisee, texteAvertissement, texteBilan, trous } from "./bilan.js";
import { preparerReglages, lireReglages, memoriserReglages, ErreurReglage } from "./reglages.js";
import { preparerCapteurs, completerReglages, lectureFinie } from "./capteurs.js";
import { departManuel } from "./modele_manuel.js";
import { annoncerEssai, annoncerGraphique, extensionsGraphique, poserLectureSeule, recevoirExploitation, surPartie } from "./exploitation.js";

const $ = (id) => document.getElementById(id);

const etat = {
  serveur: null,
  lectureSeule: true,
  attente: null,     // the run started, waiting for its first row or its trigger: {id}
  direct: null,      // the run being recorded: {id, entete, colonnes, duree, nombre, fronts}
  graphique: null,   // the chart on the page
  ouvert: null,      // the run shown after recording, as the server gives it
  modele: null,      // the last fit of the open run: {id, x, colonne, resultat}
  demandes: {},      // the runs' set-ups, by run id: their duration or count
};

// ---------------------------------------------------------------- messages

const AIDE_PORTS = "Pour utiliser la carte, votre compte doit faire partie du groupe travonel : "
  + "un administrateur tape « sudo adduser VOTRE_NOM travonel », puis fermez la session et rouvrez-la.";

function montrerErreur(e) {
  let texte = e instanceof ErreurServeur || e instanceof ErreurReglage ? e.message : `Erreur inattendue : ${e.message || e}`;
  if (/\bports?\b|permission|privil/i.test(texte) && !/groupe travonel/.test(texte)) texte += " " + AIDE_PORTS;
  $("erreur-texte").textContent = texte;
  $("erreur").hidden = false;
}

function effacerErreur() {
  $("erreur").hidden = true;
}

async function agir(action) {
  try {
    effacerErreur();
    return await action();
  } catch (e) {
    montrerErreur(e);
    return undefined;
  }
}

// ------------------------------------------------------------------ live

function estLogique(colonne) {
  return /^eb\d+$/.test(colonne.entree || "");
}

function libelle(colonne) {
  return colonne.nom || colonne.entree;
}

function commencerDirect(message) {
  const entete = message.entete || {};
  const colonnes = entete.colonnes || [];
  const chrono = Array.isArray(entete.chrono) && entete.chrono.length > 0;
  etat.attente = null;
  etat.direct = { id: message.id, entete, colonnes, chrono, numero: 0, precedents: {}, douteux: 0,
    resolution: resolutionVisee(entete) };
  etat.ouvert = null;
  etat.modele = null;
  $("analyse").hidden = true;
  $("outils-analyse").hidden = true;
  $("aide-graphique").hidden = true;
  $("lecture").textContent = "";
  $("etat-mesure").textContent = "en cours";
  $("etat-mesure").className = "etiquette etat-en_cours";
  $("arreter").hidden = etat.lectureSeule;
  $("demarrer").disabled = true;
  $("progression").value = 0;
  $("progression-texte").textContent = "";
  $("chronometrage").hidden = !chrono;
  $("fronts").tBodies[0].replaceChildren();
  $("fronts").dataset.douteux = "0";
  $("bilan").hidden = true;

  // The expected length, from the run's set-up, so that the columns are
  // sized once and the progress bar knows its end.
  const demande = etat.demandes[message.id] || {};
  // Each column's step, for its live digits.
  etat.direct.pas = colonnes.map((c) => pasMesure(c, echelleDemandee(demande, c.entree)));
  etat.direct.duree = demande.duree ?? null;
  etat.direct.nombre = demande.nombre ?? null;
  const periode = entete.periode || null;
  let capacite = etat.direct.nombre || (etat.direct.duree && periode ? Math.ceil(etat.direct.duree / periode) + 1 : 0);
  capacite += (entete.declencheur && entete.declencheur.avant) || 0;
  // A day at 1 kHz is not reserved at once: past a million rows (8 MB a
  // column) the columns grow as the rows come.
  capacite = Math.min(capacite, 1_000_000);

  const afficheurs = $("afficheurs");
  afficheurs.replaceChildren(...(chrono ? [] : colonnes).map((c, i) => {
    const boite = document.createElement("div");
    boite.className = "afficheur";
    boite.style.borderColor = COULEURS[i % COULEURS.length];
    boite.innerHTML = `<div class="afficheur-nom"></div><div class="afficheur-valeur">—</div><div class="afficheur-unite"></div>`;
    boite.querySelector(".afficheur-nom").textContent = libelle(c);
    boite.querySelector(".afficheur-unite").textContent = c.unite || "";
    return boite;
  }));

  if (etat.graphique) etat.graphique.detruire();
  etat.graphique = null;
  $("graphique").dataset.mode = "direct";
  if (chrono) {
    $("graphique").replaceChildren();
    $("graphique").dataset.points = "0";
  } else {
    etat.graphique = new GraphiqueDirect($("graphique"),
      colonnes.map((c) => ({ nom: libelle(c), unite: c.unite || "", logique: estLogique(c) })), capacite, quandDessine,
      periode);
  }
}

// The view of no run: what a run shown before leaves when another starts,
// so that its chart is never taken for the new one's.
function viderVue() {
  etat.ouvert = null;
  etat.modele = null;
  if (etat.graphique) etat.graphique.detruire();
  etat.graphique = null;
  $("graphique").replaceChildren();
  $("graphique").dataset.points = "0";
  $("graphique").dataset.marques = "0";
  $("analyse").hidden = true;
  $("outils-analyse").hidden = true;
  $("aide-graphique").hidden = true;
  $("afficheurs").replaceChildren();
  $("chronometrage").hidden = true;
  $("fronts").tBodies[0].replaceChildren();
  $("bilan").hidden = true;
  $("lecture").textContent = "";
  $("progression").value = 0;
  marquerOuvert();
}

function afficheur(nom, unite, couleur) {
  const boite = document.createElement("div");
  boite.className = "afficheur";
  boite.style.borderColor = couleur;
  boite.innerHTML = `<div class="afficheur-nom"></div><div class="afficheur-valeur">—</div><div class="afficheur-unite"></div>`;
  boite.querySelector(".afficheur-nom").textContent = nom;
  boite.querySelector(".afficheur-unite").textContent = unite || "";
  return boite;
}

// The program is started; its first row, or its trigger, is awaited. The
// trigger's input is drawn live meanwhile, its threshold across it.
function attendreDebut(message) {
  // The server tells every page the set-up of the run: its duration or count.
  if (message.demande) etat.demandes[message.id] = message.demande;
  $("etat-mesure").className = "etiquette etat-en_cours";
  $("arreter").hidden = etat.lectureSeule;
  $("demarrer").disabled = true;
  // Sent again to a page that reconnects: the view already is this run's.
  if ((etat.attente && etat.attente.id === message.id) || (etat.direct && etat.direct.id === message.id)) return;
  etat.direct = null;
  viderVue();
  etat.attente = { id: message.id };
  const declencheur = message.demande && message.demande.declencheur;
  $("graphique").dataset.mode = "attente";
  $("etat-mesure").textContent = "en attente du départ…";
  $("progression-texte").textContent = message.nom || "";
  if (!declencheur) return;
  const entree = (message.demande.entrees || []).map((e) => (typeof e === "string" ? { entree: e } : e))
    .find((e) => e.entree === declencheur.entree) || { entree: declencheur.entree };
  const logique = /^eb\d+$/.test(declencheur.entree);
  const nom = entree.nom || declencheur.entree;
  const unite = logique ? "" : entree.unite || (/^ead/.test(declencheur.entree) ? "V" : "");
  const seuil = logique ? null : declencheur.seuil;
  $("etat-mesure").textContent = "en attente du déclenchement…";
  $("progression").removeAttribute("value");
  $("progression-texte").textContent = `${message.nom || ""} : départ quand ${nom} ${declencheur.sens === "descendant" ? "descend" : "monte"}`
    + (seuil === null || seuil === undefined ? (logique ? ` (${declencheur.sens === "descendant" ? "1 → 0" : "0 → 1"})` : "")
      : ` à travers ${nombre(seuil)}${unite ? " " + unite : ""}`);
  $("afficheurs").replaceChildren(afficheur(nom, unite, COULEURS[0]));
  etat.graphique = new GraphiqueVeille($("graphique"), { nom, unite, logique, seuil });
  $("graphique").dataset.mode = "veille";
}

function ajouterVeilles(message) {
  if (!etat.attente || etat.attente.id !== message.id || !(etat.graphique instanceof GraphiqueVeille)) return;
  etat.graphique.ajouter(message.veilles || []);
  const valeur = $("afficheurs").querySelector(".afficheur-valeur");
  if (valeur) valeur.textContent = nombre(etat.graphique.derniere());
}

// After each redraw: the multimeter digits and the progress follow the chart.
function quandDessine(n) {
  const d = etat.direct;
  if (!d || !etat.graphique || !etat.graphique.donnees) return;
  const donnees = etat.graphique.donnees;
  [...$("afficheurs").children].forEach((boite, i) => {
    boite.querySelector(".afficheur-valeur").textContent = auPas(donnees.derniere(i + 1), d.pas && d.pas[i]);
  });
  const t = donnees.derniere(0);
  if (d.duree) {
    $("progression").value = Math.max(0, Math.min(1, t / d.duree));
    $("progression-texte").textContent = `${nombre(Math.max(0, t))} s sur ${nombre(d.duree)} s — ${n} points`;
  } else if (d.nombre) {
    $("progression").value = Math.min(1, n / d.nombre);
    $("progression-texte").textContent = `${n} points sur ${d.nombre}`;
  } else {
    $("progression").removeAttribute("value");
    $("progression-texte").textContent = `${nombre(t)} s — ${n} points`;
  }
  // Announced for whoever measures the page (the latency benchmark): the
  // latest row is now on the chart.
  document.dispatchEvent(new CustomEvent("travonel-dessin", { detail: { n, t } }));
}

// Edges are timed to the microsecond: shown with all six decimals.
const microsecondes = decimalesFixes(6);

// Each edge with its bound (it happened at most that long before its time),
// each interval with the sum of its two edges' bounds; an edge dated less
// well than the resolution aimed at is marked, and so are its intervals.
function ajouterFronts(fronts) {
  const d = etat.direct;
  const corps = $("fronts").tBodies[0];
  const morceau = document.createDocumentFragment();
  for (const front of fronts) {
    const [t, entree, valeur] = front;
    d.numero++;
    const b = borne(front);
    const douteux = frontDouteux(front, d.resolution);
    const avant = d.precedents[entree];
    d.precedents[entree] = { t, b, douteux };
    const ligne = document.createElement("tr");
    const textes = [String(d.numero), microsecondes.format(t), b === null ? "—" : microsecondes.format(b), entree,
      String(valeur), avant === undefined ? "" : microsecondes.format(t - avant.t),
      avant === undefined || b === null || avant.b === null ? "" : microsecondes.format(b + avant.b)];
    textes.forEach((texte, i) => {
      const cellule = document.createElement("td");
      cellule.textContent = texte;
      if (i >= 5 && avant !== undefined && (douteux || avant.douteux)) cellule.className = "douteux";
      ligne.appendChild(cellule);
    });
    if (douteux) {
      d.douteux++;
      ligne.classList.add("douteux");
      ligne.title = `Front daté à ${microsecondes.format(b)} s près seulement : machine occupée.`;
    }
    morceau.appendChild(ligne);
  }
  corps.appendChild(morceau);
  $("fronts").dataset.douteux = String(d.douteux);
  $("graphique").dataset.points = String(d.numero);
  $("progression-texte").textContent = `${d.numero} fronts`;
  if (d.nombre) $("progression").value = Math.min(1, d.numero / d.nombre);
}

const ETATS = { partiel: "reçu en partie", importe: "importé", termine: "terminé", arrete: "arrêté", erreur: "erreur", interrompu: "interrompu", en_cours: "en cours" };
// The same after « Mesure », which they agree with.
const ETATS_MESURE = { ...ETATS, partiel: "reçue en partie", importe: "importée", termine: "terminée", arrete: "arrêtée",
  interrompu: "interrompue" };

async function finirDirect(message) {
  const id = message.id;
  if (etat.attente && etat.attente.id === id) etat.attente = null;
  $("etat-mesure").textContent = ETATS_MESURE[message.etat] || message.etat;
  $("etat-mesure").className = `etiquette etat-${message.etat}`;
  $("arreter").hidden = true;
  $("demarrer").disabled = etat.lectureSeule;
  if (message.etat === "erreur" && message.message) montrerErreur(new ErreurServeur(message.message));
  // The last rows, drawn now rather than at a frame that will not come.
  if (etat.graphique instanceof GraphiqueDirect && etat.graphique.demande) {
    etat.graphique.dessiner();
    await Promise.resolve();
  }
  const periode = etat.direct && etat.direct.entete ? etat.direct.entete.periode : null;
  etat.direct = null;
  montrerBilan(message.resume, periode);
  // The list and the run asked together: the chart does not wait for the
  // list (each marks the open run when it comes).
  const liste = chargerEssais();
  liste.catch(() => {}); // said by the await below, when it is reached
  try {
    await ouvrirEssai(id);
  } catch (e) {
    // A start the program refused at once leaves no run: the message says
    // why, and no other run's chart stands in for it.
    if (!(e instanceof ErreurServeur && e.statut === 404)) throw e;
    if (etat.direct || etat.attente) return;
    viderVue();
    montrerBilan(message.resume, periode);
    $("graphique").dataset.mode = "vide";
    $("lecture").textContent = "Aucune mesure : l'acquisition n'a pas démarré.";
  }
  await liste;
}

// The recorder's summary under the chart, and a warning above it when a
// number is not to be trusted.
function montrerBilan(resume, periode) {
  const texte = texteBilan(resume);
  const alerte = texteAvertissement(resume, periode);
  $("bilan-texte").textContent = texte;
  $("avertissement").textContent = alerte;
  $("avertissement").hidden = !alerte;
  const conseil = conseilPriorite(resume);
  $("bilan-conseil").textContent = conseil;
  $("bilan-conseil").hidden = !conseil;
  $("bilan").hidden = !texte;
}

function ecouter() {
  const flux = new EventSource("/api/flux");
  flux.onmessage = (evenement) => {
    let message;
    try {
      message = JSON.parse(evenement.data);
    } catch (e) {
      return;
    }
    if (message.type === "attente") attendreDebut(message);
    else if (message.type === "veille") ajouterVeilles(message);
    else if (message.type === "debut") commencerDirect(message);
    else if (message.type === "lignes" && etat.direct && message.id === etat.direct.id && etat.graphique) {
      etat.graphique.ajouter(message.lignes);
    } else if (message.type === "fronts" && etat.direct && message.id === etat.direct.id) ajouterFronts(message.fronts);
    else if (message.type === "fin") agir(() => finirDirect(message));
    else if (message.type === "exploitation") recevoirExploitation(message);
    else if (message.type === "calculees" && message.origine !== client && etat.ouvert && etat.ouvert.id === message.id
      && !etat.direct && !etat.attente) agir(() => ouvrirEssai(message.id));
    else if (message.type === "importe") agir(chargerEssais);
    else if (message.type === "serie_mesures") document.dispatchEvent(new CustomEvent("travonel-serie", { detail: message.serie }));
  };
  // EventSource reconnects by itself; the server then replays the current run.
}

// ---------------------------------------------------------- after the run

function colonneX(essai, nom) {
  // An imported file's first column may be another quantity than the time.
  const a = essai.meta && essai.meta.abscisse;
  if (nom === "temps") return { nom: a ? a.nom : "temps", unite: a ? a.unite || "" : "s", valeurs: essai.temps };
  return essai.colonnes.find((c) => c.nom === nom);
}

function tableau(valeurs) {
  if (valeurs instanceof Float64Array) return valeurs;
  return Float64Array.from(valeurs, (v) => (v === null || v === undefined ? NaN : v));
}

function remplirChoix(essai) {
  const ancienX = $("axe-x").value || "temps";
  const noms = essai.colonnes.map((c) => c.nom);
  const t = colonneX(essai, "temps");
  $("axe-x").replaceChildren(new Option(t.unite ? `${t.nom} (${t.unite})` : t.nom, "temps"), ...essai.colonnes.map((c) => new Option(c.unite ? `${c.nom} (${c.unite})` : c.nom, c.nom)));
  $("axe-x").value = ancienX === "temps" || noms.includes(ancienX) ? ancienX : "temps";
  const anciensY = new Set([...document.querySelectorAll("#choix-y input:checked")].map((c) => c.value));
  $("choix-y").replaceChildren(...essai.colonnes.map((c) => {
    const etiquette = document.createElement("label");
    etiquette.className = "case";
    const caseY = document.createElement("input");
    caseY.type = "checkbox";
    caseY.value = c.nom;
    caseY.checked = anciensY.size ? anciensY.has(c.nom) : true;
    caseY.addEventListener("change", tracerEssai);
    etiquette.append(caseY, " " + c.nom);
    // A derivative or an integral takes each row's time at its word: a
    // doubtful row's may be off by a stall, and so are the values it feeds.
    const n = Array.isArray(essai.douteuses) ? essai.douteuses.length : 0;
    if (n && c.calculee && /\b(derivee|integrale)\s*\(/.test(c.formule || "")) {
      const note = document.createElement("small");
      note.className = "douteuses";
      note.textContent = ` (${n} mesure${n > 1 ? "s" : ""} douteuse${n > 1 ? "s" : ""} dans la série : ${/derivee/.test(c.formule) ? "dérivée" : "intégrale"} peu sûre à ${n > 1 ? "ces instants" : "cet instant"})`;
      etiquette.append(note);
    }
    return etiquette;
  }));
  const ancienneColonne = $("modele-colonne").value;
  $("modele-colonne").replaceChildren(...essai.colonnes.map((c) => new Option(c.nom, c.nom)));
  if (noms.includes(ancienneColonne)) $("modele-colonne").value = ancienneColonne;
}

// Photogate timing: each input's state against time, as steps.
function courbesFronts(fronts) {
  const parEntree = new Map();
  for (const [t, entree, valeur] of fronts) {
    if (!parEntree.has(entree)) parEntree.set(entree, { x: [], y: [] });
    parEntree.get(entree).x.push(t);
    parEntree.get(entree).y.push(valeur);
  }
  return [...parEntree].map(([entree, c], i) => ({
    nom: entree, unite: "", x: Float64Array.from(c.x), y: Float64Array.from(c.y),
    couleur: COULEURS[i % COULEURS.length], escalier: true, logique: true,
  }));
}

// One byte per row, 1 for a row the recorder marked doubtful (its sampling
// instant not known within its limit); null when there is none.
function masqueDouteuses(essai) {
  if (!Array.isArray(essai.douteuses) || !essai.douteuses.length) return null;
  const masque = new Uint8Array(essai.temps.length);
  for (const i of essai.douteuses) if (Number.isInteger(i) && i >= 0 && i < masque.length) masque[i] = 1;
  return masque;
}

function tracerEssai() {
  const essai = etat.ouvert;
  if (!essai) return;
  if (!essai.colonnes.length && essai.fronts && essai.fronts.length) {
    if (etat.graphique) etat.graphique.detruire();
    const resolution = resolutionVisee(essai.resume);
    const marques = essai.fronts.filter((f) => frontDouteux(f, resolution)).map((f) => [f[3], f[0]]);
    etat.graphique = new GraphiqueAnalyse($("graphique"), courbesFronts(essai.fronts), "temps (s)", $("lecture"), marques,
      extensionsGraphique);
    $("graphique").dataset.mode = "fronts";
    annoncerGraphique(etat.graphique);
    return;
  }
  const nomX = $("axe-x").value || "temps";
  const x = colonneX(essai, nomX);
  const ys = [...document.querySelectorAll("#choix-y input:checked")].map((c) => colonneX(essai, c.value)).filter(Boolean);
  const douteuses = masqueDouteuses(essai);
  const courbes = ys.filter((c) => c.nom !== nomX).map((c) => ({
    nom: c.nom, unite: c.unite || "", logique: estLogique(c), x: tableau(x.valeurs), y: tableau(c.valeurs),
    couleur: COULEURS[essai.colonnes.indexOf(c) % COULEURS.length], points: nomX !== "temps" && x.valeurs.length < 400,
    douteuses, pas: c.pas, pasX: x.pas, incertitudes: c.incertitudes || null,
  }));
  const m = etat.modele;
  if (m && m.id === essai.id && m.x === nomX) {
    // On the axis of the fitted column, labelled by its equation alone.
    const colonne = colonneX(essai, m.colonne);
    courbes.push({ nom: "modèle", etiquette: `modèle : ${m.resultat.equation}`, unite: colonne ? colonne.unite || "" : "",
      logique: !!colonne && estLogique(colonne),
      x: tableau(m.resultat.x), y: tableau(m.resultat.y), couleur: "#111111", tirets: true });
  }
  if (etat.graphique) etat.graphique.detruire();
  etat.graphique = null;
  if (!courbes.length) {
    $("graphique").replaceChildren();
    $("graphique").dataset.points = "0";
    $("graphique").dataset.mode = "vide";
    $("lecture").textContent = essai.colonnes.length ? "Cochez une grandeur à tracer." : "Cet essai n'a aucune mesure.";
    return;
  }
  // Against time, the holes of the series in red, and the rows whose
  // sampling instant the recorder could not bound.
  const marques = nomX === "temps" ? trous(essai.temps, essai.meta && essai.meta.periode) : [];
  if (nomX === "temps" && douteuses) {
    for (const i of essai.douteuses) if (i < essai.temps.length) marques.push([essai.temps[i], essai.temps[i]]);
  }
  etat.graphique = new GraphiqueAnalyse($("graphique"), courbes, x.unite ? `${x.nom} (${x.unite})` : x.nom, $("lecture"),
    marques, extensionsGraphique);
  $("graphique").dataset.mode = nomX === "temps" ? "temps" : "xy";
  annoncerGraphique(etat.graphique);
}

async function ouvrirEssai(id) {
  const essai = await api.essai(id);
  if (etat.direct || etat.attente) return; // a run started meanwhile: the live view keeps the chart
  const autre = !etat.ouvert || etat.ouvert.id !== essai.id;
  etat.ouvert = essai;
  if (autre) {
    etat.modele = null;
    $("resultat-modele").hidden = true;
    $("choix-y").replaceChildren();
    $("axe-x").value = "temps";
  }
  // The last fit kept with the run comes back with it.
  const modeles = essai.exploitation && essai.exploitation.modeles;
  if (autre && Array.isArray(modeles) && modeles.length) montrerModele(essai, modeles[modeles.length - 1], false);
  // A run that recorded nothing (refused, failed at once) has nothing to exploit.
  const vide = !essai.colonnes.length && !(essai.fronts && essai.fronts.length);
  $("analyse").hidden = vide;
  $("analyse-nom").textContent = essai.nom;
  $("outils-analyse").hidden = vide;
  $("aide-graphique").hidden = vide;
  $("afficheurs").replaceChildren();
  $("chronometrage").hidden = !(essai.fronts && essai.fronts.length);
  if (essai.fronts && essai.fronts.length) {
    etat.direct = { numero: 0, precedents: {}, douteux: 0, resolution: resolutionVisee(essai.resume) };
    $("fronts").tBodies[0].replaceChildren();
    ajouterFronts(essai.fronts);
    etat.direct = null;
  }
  montrerBilan(essai.resume, essai.meta && essai.meta.periode);
  $("etat-mesure").textContent = ETATS_MESURE[essai.etat] || essai.etat;
  $("etat-mesure").className = `etiquette etat-${essai.etat}`;
  $("progression").value = essai.etat === "termine" || essai.etat === "importe" ? 1 : $("progression").value;
  const fronts = essai.fronts ? essai.fronts.length : 0;
  $("progression-texte").textContent = fronts && !essai.colonnes.length ? `${fronts} fronts` : `${essai.temps.length} points`;
  for (const [lien, format, extension] of [["export-csv-fr", "csv-fr", "csv"], ["export-csv", "csv", "csv"], ["export-ods", "ods", "ods"], ["export-jsonl", "jsonl", "jsonl"]]) {
    $(lien).href = api.adresseExport(essai.id, format);
    $(lien).download = `${essai.nom}${format === "csv-fr" ? " (tableur français)" : ""}.${extension}`;
  }
  remplirChoix(essai);
  annoncerEssai(essai);
  tracerEssai();
  marquerOuvert();
}

async function calculer(evenement) {
  evenement.preventDefault();
  const essai = etat.ouvert;
  if (!essai) return;
  const nom = $("calcul-nom").value.trim();
  const formule = $("calcul-formule").value.trim();
  if (!nom || !formule) throw new ErreurReglage("Donnez un nom et une formule à la grandeur calculée.");
  const nouveau = await api.calculer(essai.id, { nom, formule, unite: $("calcul-unite").value.trim() });
  etat.ouvert = nouveau;
  remplirChoix(nouveau);
  annoncerEssai(nouveau);
  const caseY = [...document.querySelectorAll("#choix-y input")].find((c) => c.value === nom);
  if (caseY) caseY.checked = true;
  tracerEssai();
  $("calcul-nom").value = "";
  $("calcul-formule").value = "";
  $("calcul-unite").value = "";
}

async function modeliser(evenement) {
  evenement.preventDefault();
  const essai = etat.ouvert;
  if (!essai) return;
  const libre = $("modele-nom").value === "libre";
  const modele = libre ? $("modele-formule").value.trim() : $("modele-nom").value;
  if (!modele) throw new ErreurReglage("Écrivez la formule du modèle, par exemple a*exp(-t/tau)+b.");
  const x = $("axe-x").value || "temps";
  const demande = { colonne: $("modele-colonne").value, modele, x, debut: null, fin: null };
  if ($("modele-zone").checked && etat.graphique && etat.graphique.intervalle) {
    [demande.debut, demande.fin] = etat.graphique.intervalle();
  }
  // The start set by hand with the sliders, when they are set for this fit.
  const depart = departManuel(modele, demande.colonne, x);
  if (depart) demande.depart = depart;
  // A fit may take a while: the server runs it apart, and it can be cancelled.
  $("modeliser").disabled = true;
  $("annuler-modele").hidden = false;
  let resultat;
  try {
    resultat = await api.modeliser(essai.id, demande);
  } finally {
    $("modeliser").disabled = false;
    $("annuler-modele").hidden = true;
  }
  montrerModele(essai, { ...demande, resultat }, true);
}

// A fit shown: its curve on the chart, its equation and parameters beside
// it; made here, kept with the run, or made on another device.
function montrerModele(essai, modele, tracer) {
  const { resultat } = modele;
  if (!resultat || !resultat.parametres) return;
  const x = modele.x || "temps";
  etat.modele = { id: essai.id, x, colonne: modele.colonne, resultat, quand: modele.quand };
  // The interval fitted, beside the result (empty: the whole run).
  $("resultat-modele").dataset.debut = modele.debut ?? "";
  $("resultat-modele").dataset.fin = modele.fin ?? "";
  $("modele-equation").textContent = resultat.equation;
  // Written by the server as a report writes them: the value to its
  // uncertainty's second digit, its unit, a fixed one marked as fixed.
  const ecrits = Object.fromEntries(((resultat.affichage && resultat.affichage.parametres) || []).map((l) => [l.nom, l]));
  $("modele-parametres").tBodies[0].replaceChildren(...Object.entries(resultat.parametres).map(([nom, valeur]) => {
    const ligne = document.createElement("tr");
    ligne.dataset.nom = nom;
    ligne.dataset.valeur = String(valeur);
    const incertitude = resultat.incertitudes ? resultat.incertitudes[nom] : null;
    ligne.dataset.incertitude = String(incertitude);
    const ecrit = ecrits[nom] || { symbole: nom, valeur: nombre(valeur), unite: "" };
    if (ecrit.fixe) ligne.dataset.fixe = "1";
    for (const texte of [ecrit.symbole, ecrit.valeur, ecrit.unite]) {
      const cellule = document.createElement("td");
      cellule.textContent = texte;
      ligne.appendChild(cellule);
    }
    return ligne;
  }));
  const ecartees = resultat.douteuses_ecartees || 0;
  $("modele-r2").textContent = `R² = ${resultat.affichage ? resultat.affichage.r2 : nombre(resultat.r2)}`
    + (ecartees ? ` ; ${ecartees} mesure${ecartees > 1 ? "s" : ""} douteuse${ecartees > 1 ? "s" : ""} (instant mal connu) laissée${ecartees > 1 ? "s" : ""} de côté` : "");
  $("resultat-modele").hidden = false;
  if (!tracer) return;
  const caseY = [...document.querySelectorAll("#choix-y input")].find((c) => c.value === modele.colonne);
  if (caseY) caseY.checked = true;
  tracerEssai();
}

// A fit made on another device: shown here as it comes.
surPartie((nom, valeur, distante) => {
  if (nom !== "modeles" || !distante || !etat.ouvert || !Array.isArray(valeur) || !valeur.length) return;
  const dernier = valeur[valeur.length - 1];
  if (etat.modele && etat.modele.quand && etat.modele.quand === dernier.quand) return;
  montrerModele(etat.ouvert, dernier, true);
});

function exporterImage() {
  if (!etat.graphique || !etat.graphique.image) return;
  const titre = etat.ouvert ? etat.ouvert.nom : "Superposition";
  const lien = document.createElement("a");
  lien.href = etat.graphique.image(titre);
  lien.download = `${titre}.png`;
  document.body.appendChild(lien);
  lien.click();
  lien.remove();
}

// ------------------------------------------------------------------ runs

function dateFrancaise(texte) {
  const d = new Date(texte);
  return Number.isNaN(d.getTime()) ? texte || "" : d.toLocaleString("fr-FR", { dateStyle: "short", timeStyle: "medium" });
}

function marquerOuvert() {
  for (const ligne of $("liste-essais").tBodies[0].rows) {
    ligne.classList.toggle("ouvert", !!etat.ouvert && ligne.dataset.id === String(etat.ouvert.id));
  }
}

async function chargerEssais() {
  const essais = await api.essais();
  const corps = $("liste-essais").tBodies[0];
  corps.replaceChildren(...essais.map((e) => {
    const ligne = document.createElement("tr");
    ligne.dataset.id = e.id;
    ligne.innerHTML = `<td><input type="checkbox" class="superposer" title="Superposer"></td>
      <td><button type="button" class="lien ouvrir"></button></td><td class="date"></td><td class="etat"></td>
      <td class="nombre"></td>
      <td class="action"><button type="button" class="renommer" title="Renommer" aria-label="Renommer">✎</button>
        <button type="button" class="supprimer danger" title="Supprimer" aria-label="Supprimer">✕</button></td>`;
    ligne.querySelector(".ouvrir").textContent = e.nom;
    ligne.querySelector(".date").textContent = dateFrancaise(e.date);
    ligne.querySelector(".etat").textContent = ETATS[e.etat] || e.etat;
    ligne.querySelector(".nombre").textContent = e.nombre ?? "";
    ligne.querySelector(".ouvrir").addEventListener("click", () => agir(() => ouvrirEssai(e.id)));
    ligne.querySelector(".renommer").addEventListener("click", () => renommer(ligne, e));
    ligne.querySelector(".supprimer").addEventListener("click", () => agir(async () => {
      if (!window.confirm(`Supprimer l'essai « ${e.nom} » ? Ses mesures seront perdues.`)) return;
      await api.supprimer(e.id);
      if (etat.ouvert && etat.ouvert.id === e.id) {
        etat.ouvert = null;
        $("analyse").hidden = true;
      }
      await chargerEssais();
    }));
    return ligne;
  }));
  marquerOuvert();
  return essais;
}

function renommer(ligne, essai) {
  const cellule = ligne.querySelector(".ouvrir").parentElement;
  const champ = document.createElement("input");
  champ.type = "text";
  champ.className = "nouveau-nom";
  champ.value = essai.nom;
  const valider = document.createElement("button");
  valider.type = "button";
  valider.textContent = "OK";
  const faire = () => agir(async () => {
    const nom = champ.value.trim();
    if (!nom) throw new ErreurReglage("Un essai a besoin d'un nom.");
    await api.renommer(essai.id, nom);
    await chargerEssais();
    if (etat.ouvert && etat.ouvert.id === essai.id) {
      etat.ouvert.nom = nom;
      $("analyse-nom").textContent = nom;
    }
  });
  valider.addEventListener("click", faire);
  champ.addEventListener("keydown", (e) => { if (e.key === "Enter") faire(); if (e.key === "Escape") chargerEssais(); });
  cellule.replaceChildren(champ, valider);
  champ.focus();
}

async function superposer() {
  const ids = [...document.querySelectorAll("#liste-essais .superposer:checked")].map((c) => c.closest("tr").dataset.id);
  if (ids.length < 1) throw new ErreurReglage("Cochez au moins un essai à superposer.");
  const essais = await Promise.all(ids.map((id) => api.essai(id)));
  const voulues = new Set([...document.querySelectorAll("#choix-y input:checked")].map((c) => c.value));
  const courbes = [];
  for (const essai of essais) {
    for (const c of essai.colonnes) {
      if (voulues.size && !voulues.has(c.nom)) continue;
      courbes.push({ nom: c.nom, essai: essai.nom, unite: c.unite || "", logique: estLogique(c), x: tableau(essai.temps), y: tableau(c.valeurs), couleur: COULEURS[courbes.length % COULEURS.length],
        pas: c.pas, incertitudes: c.incertitudes || null });
    }
  }
  if (!courbes.length) throw new ErreurReglage("Les essais cochés n'ont pas les grandeurs choisies.");
  if (etat.graphique) etat.graphique.detruire();
  etat.graphique = new GraphiqueAnalyse($("graphique"), courbes, "temps (s)", $("lecture"));
  $("graphique").dataset.mode = "superposition";
  $("outils-analyse").hidden = false;
}

// ----------------------------------------------------------------- start

// "Essai N" after the highest N already used, so that names stay apart.
function proposerNom(essais) {
  let plus = 0;
  for (const e of essais) {
    const m = /^Essai (\d+)$/.exec(e.nom || "");
    if (m) plus = Math.max(plus, Number(m[1]));
  }
  $("nom-essai").value = `Essai ${plus + 1}`;
}

// The live chart brought into view once a run is started here: the start
// button sits far down the form, and the curve is what the class watches.
function montrerDirect() {
  const dedans = () => {
    const r = $("graphique").getBoundingClientRect();
    return r.top >= 0 && r.bottom <= window.innerHeight;
  };
  if (dedans()) return;
  // The panel from its heading (the run's state) when the chart fits under it.
  $("direct").scrollIntoView({ block: "start" });
  if (!dedans()) $("graphique").scrollIntoView({ block: "end" });
}

async function demarrer(evenement) {
  evenement.preventDefault();
  // A model just chosen has the sensors read: the card is free once they are.
  await lectureFinie();
  const reglages = completerReglages(lireReglages());
  const reponse = await api.demarrer(reglages);
  etat.demandes[reponse.id] = reglages;
  memoriserReglages(reglages);
  montrerDirect();
  if (etat.direct && etat.direct.id === reponse.id) {
    etat.direct.duree = reglages.duree;
    etat.direct.nombre = reglages.nombre;
  }
  // The stream announces the run; the next name is ready for the next run.
  const m = /^(.*?)(\d+)$/.exec(reglages.nom);
  if (m) $("nom-essai").value = `${m[1]}${Number(m[2]) + 1}`;
}

async function initialiser() {
  $("erreur-fermer").addEventListener("click", effacerErreur);
  let serveur;
  try {
    serveur = await api.etat();
  } catch (e) {
    montrerErreur(e);
    return;
  }
  etat.serveur = serveur;
  etat.lectureSeule = !jeton || !!serveur.lecture_seule;
  document.body.classList.toggle("lecture-seule", etat.lectureSeule);
  poserLectureSeule(etat.lectureSeule);
  // The tools' own failures (a save refused) are shown as the page's are.
  document.addEventListener("travonel-erreur", (e) => montrerErreur(e.detail));
  // A tool changed what the run's calculations use (its constants): read it again.
  document.addEventListener("travonel-relire", () => etat.ouvert && agir(() => ouvrirEssai(etat.ouvert.id)));
  // A run made here from a file (importer.js) is shown at once.
  document.addEventListener("travonel-ouvrir", (e) => agir(async () => { await chargerEssais(); await ouvrirEssai(e.detail); }));
  $("lecture-seule").hidden = !etat.lectureSeule;
  const sansCarte = serveur.carte === "aucune";
  // No card (runs copied here to be looked at): no sensors, no run to start.
  document.body.classList.toggle("sans-carte", sansCarte);
  $("carte").textContent = sansCarte ? "Sans carte" : serveur.carte === "simulee" ? "Carte simulée" : "Carte réelle";
  let nouveau = false;
  try { nouveau = !localStorage.getItem("travonel-reglages"); } catch (e) { nouveau = true; }
  preparerReglages(serveur);
  $("formulaire-reglages").addEventListener("submit", (e) => agir(() => demarrer(e)));
  $("arreter").addEventListener("click", () => agir(() => api.arreter()));
  $("formulaire-calcul").addEventListener("submit", (e) => agir(() => calculer(e)));
  $("formulaire-modele").addEventListener("submit", (e) => agir(() => modeliser(e)));
  $("annuler-modele").addEventListener("click", () => agir(() => api.annulerModelisations()));
  $("modele-nom").addEventListener("change", () => { $("groupe-formule-libre").hidden = $("modele-nom").value !== "libre"; });
  $("axe-x").addEventListener("change", tracerEssai);
  $("gauche").addEventListener("click", () => etat.graphique && etat.graphique.deplacer && etat.graphique.deplacer(-0.25));
  $("droite").addEventListener("click", () => etat.graphique && etat.graphique.deplacer && etat.graphique.deplacer(0.25));
  $("tout-voir").addEventListener("click", () => etat.graphique && etat.graphique.toutVoir && etat.graphique.toutVoir());
  $("exporter-png").addEventListener("click", exporterImage);
  $("superposer").addEventListener("click", () => agir(superposer));
  window.addEventListener("resize", () => etat.graphique && etat.graphique.redimensionner());
  const essais = await agir(chargerEssais);
  if (essais) proposerNom(essais);
  // The run the address names (#essai=ID), else the newest finished one, is
  // shown at once; a run in progress comes by the stream.
  const voulu = new URLSearchParams(location.hash.slice(1)).get("essai");
  const premier = essais && (essais.find((e) => e.id === voulu) || essais[0]);
  if (premier && !serveur.en_cours) await agir(() => ouvrirEssai(premier.id));
  ecouter();
  // A full disk is said at once, with what to free, not at the next failure.
  if (serveur.disque && serveur.disque.plein) montrerErreur(new ErreurServeur(serveur.disque.message));
  // What is plugged in, read before the first run; a first visit gets those inputs proposed.
  if (!sansCarte) await preparerCapteurs(agir, !serveur.en_cours, nouveau && !etat.lectureSeule);
  document.body.dataset.pret = "1";
}

initialiser();
