// The teacher's page: one card per bench (state, big digits, a small live
// chart), one bench full size in a dialog, « Ramasser ».
// The server sends the overview thinned; the full view gets every row.
// The lab page's modules read, write and fetch here as there.

import { demander } from "./api.js";
import { avecMoins, decimalesFixes, estTrou, nombre as ecrire } from "./nombres.js";

const HISTORIQUE = 1500;
const FENETRE_S = 10;
const REDESSIN_MS = 100;
const COULEURS = ["#1565c0", "#c62828", "#2e7d32", "#6a1b9a", "#ef6c00", "#00838f", "#4e342e", "#ad1457"];
const ETATS = { attente: "en attente", mesure: "mesure", termine: "terminé", echec: "échec", hors_ligne: "hors ligne",
  ecarte: "mis à l'écart" };

const cartes = new Map();   // poste -> card
let sale = new Set();       // cards to redraw
let detail = null;          // the bench opened full size

const nombre = (v, chiffres = 4) => ecrire(v, chiffres, { groupes: false });

// The decimals a value was given with: 0.998 has 3, 34.449999999999996
// (a calibration's product) has 2.
function decimalesDe(v) {
  for (let n = 0; n <= 6; n++) if (Math.abs(Math.round(v * 10 ** n) / 10 ** n - v) <= 1e-9 * Math.max(1, Math.abs(v))) return n;
  return null;
}

// The big digits to the resolution the bench's rows show: as many decimals
// as its recent values carry, zeros kept (1,000 V, not 1 V, at 1 mV).
function nombreVu(v, recentes) {
  if (typeof v !== "number" || !Number.isFinite(v)) return nombre(v);
  let n = decimalesDe(v);
  for (const r of (recentes || []).slice(-50)) {
    if (n === null) break;
    if (typeof r === "number" && Number.isFinite(r)) {
      const d = decimalesDe(r);
      n = d === null ? null : Math.max(n, d);
    }
  }
  const chiffres = n === null ? Infinity : n + Math.max(1, Math.floor(Math.log10(Math.abs(v) || 1)) + 1);
  if (n === null || chiffres > 6) return nombre(v);
  return avecMoins(decimalesFixes(n).format(v));
}

function texte(element, t) { if (element.textContent !== t) element.textContent = t; }

function erreur(message) {
  const e = document.getElementById("erreur");
  e.textContent = message; e.hidden = !message;
}

function colonnesAffichees(essai) {
  return essai && !essai.chrono ? (essai.colonnes || []).slice(0, 4) : [];
}

// Several rooms followed (the school's teacher): a bench is « salle:poste »,
// its card in its room's group.
function groupe(salle) {
  const main = document.getElementById("postes");
  let g = [...main.children].find((c) => c.dataset.salle === salle);
  if (!g) {
    g = document.createElement("section");
    g.className = "salle"; g.dataset.salle = salle;
    g.innerHTML = '<h2></h2><div class="grille"></div>';
    texte(g.querySelector("h2"), `Salle ${salle}`);
    const apres = [...main.children].find((c) => c.dataset.salle > salle);
    main.insertBefore(g, apres || null);
  }
  return g.querySelector(".grille");
}

const nomPoste = (poste) => poste.replace(":", " · ");

function retirerCarte(poste) {
  const carte = cartes.get(poste);
  if (!carte) return;
  if (detail && detail.poste === poste) fermer();
  if (carte.u) carte.u.destroy();
  const grille = carte.el.parentElement;
  carte.el.remove();
  if (grille && grille.classList.contains("grille") && !grille.children.length) grille.parentElement.remove();
  cartes.delete(poste); sale.delete(carte);
  document.getElementById("vide").hidden = cartes.size > 0;
}

function nouvelleCarte(poste) {
  const el = document.createElement("section");
  el.className = "poste"; el.tabIndex = 0; el.dataset.poste = poste;
  el.innerHTML = `<h2><span class="nom"></span><span class="etat"></span></h2>
    <div class="essai"></div><div class="chiffres"></div><div class="mini"></div><div class="message"></div>`;
  el.addEventListener("click", () => ouvrir(poste));
  el.addEventListener("keydown", (ev) => { if (ev.key === "Enter") ouvrir(poste); });
  const salle = poste.includes(":") ? poste.split(":")[0] : null;
  texte(el.querySelector(".nom"), salle ? poste.slice(salle.length + 1) : poste);
  const carte = { poste, el, essai: null, etat: "attente", x: [], ys: [], u: null, recus: 0, derniere: null };
  cartes.set(poste, carte);
  const parent = salle ? groupe(salle) : document.getElementById("postes");
  const apres = [...parent.children].find((c) => c.dataset.poste > poste);
  parent.insertBefore(el, apres || null);
  document.getElementById("vide").hidden = true;
  return carte;
}

function graphiquePetit(carte) {
  if (carte.u) { carte.u.destroy(); carte.u = null; }
  const colonnes = colonnesAffichees(carte.essai);
  const boite = carte.el.querySelector(".mini");
  boite.textContent = "";
  if (!colonnes.length) return;
  carte.u = new uPlot({
    width: Math.max(150, boite.clientWidth || 200), height: Math.max(64, boite.clientHeight || 64), legend: { show: false },
    cursor: { show: false }, select: { show: false },
    axes: [{ show: false }, { size: 38, font: "10px system-ui", ticks: { show: false } }],
    scales: { x: { time: false } },
    series: [{}, ...colonnes.map((c, i) => ({ stroke: COULEURS[i % COULEURS.length], width: 1.2, points: { show: false } }))],
  }, [carte.x, ...carte.ys], boite);
}

// The small charts follow their cards' size (a window moved to a projector).
window.addEventListener("resize", () => {
  for (const carte of cartes.values()) {
    const boite = carte.el.querySelector(".mini");
    if (carte.u && boite.clientWidth) carte.u.setSize({ width: Math.max(150, boite.clientWidth), height: Math.max(64, boite.clientHeight || 64) });
  }
});

function mettreAJour(poste, info) {
  const carte = cartes.get(poste) || nouvelleCarte(poste);
  const essai = info.essai || null;
  const nouveau = (essai && essai.id) !== (carte.essai && carte.essai.id);
  carte.essai = essai;
  carte.etat = info.etat || "attente";
  carte.el.dataset.etat = carte.etat;
  const etat = carte.el.querySelector(".etat");
  etat.className = `etat ${carte.etat}`;
  texte(etat, ETATS[carte.etat] || carte.etat);
  texte(carte.el.querySelector(".essai"), essai ? `${essai.nom || essai.id} · ${essai.nombre} points` : "aucun essai");
  carte.el.dataset.nombre = essai ? essai.nombre : 0;
  carte.el.dataset.essai = essai ? essai.id : "";
  // The run's own message first; else what the teacher's server last refused this bench.
  texte(carte.el.querySelector(".message"), essai && essai.message ? essai.message : info.alerte || "");
  if (nouveau) {
    const n = colonnesAffichees(essai).length;
    carte.x = []; carte.ys = Array.from({ length: n }, () => []); carte.recus = 0;
    if (info.apercu && info.apercu.lignes) ajouter(carte, info.apercu.genre, info.apercu.lignes);
    graphiquePetit(carte);
  }
  if (essai && essai.derniere) carte.derniere = essai.derniere;
  chiffres(carte);
  if (detail && detail.poste === poste) detailEtat(carte);
}

function ajouter(carte, genre, lignes) {
  if (!lignes.length) return;
  carte.recus += lignes.length;
  carte.derniere = lignes[lignes.length - 1];
  if (genre !== "mesures" || !carte.ys.length) return;
  for (const l of lignes) {
    carte.x.push(l[0]);
    carte.ys.forEach((y, i) => y.push(l[i + 1] ?? null));
  }
  // The last seconds only: a small chart shows what the bench does now.
  const debut = carte.x[carte.x.length - 1] - FENETRE_S;
  let trop = Math.max(0, carte.x.length - HISTORIQUE);
  while (trop < carte.x.length && carte.x[trop] < debut) trop++;
  if (trop) { carte.x.splice(0, trop); carte.ys.forEach((y) => y.splice(0, trop)); }
  sale.add(carte);
}

function chiffres(carte) {
  const boite = carte.el.querySelector(".chiffres");
  const d = carte.derniere, essai = carte.essai;
  if (!d || !essai) { texte(boite, ""); return; }
  if (essai.chrono || typeof d[1] === "string") { texte(boite, `${d[1]} → ${d[2]}`); return; }
  const c = (essai.colonnes || [])[0] || {};
  if (!boite.querySelector(".valeur")) {
    boite.innerHTML = '<small class="grandeur"></small><span class="valeur"></span><small class="unite"></small>';
  }
  texte(boite.querySelector(".grandeur"), c.nom ? `${c.nom} = ` : "");
  texte(boite.querySelector(".valeur"), nombreVu(d[1], carte.ys[0]));
  texte(boite.querySelector(".unite"), c.unite ? ` ${c.unite}` : "");
}

setInterval(() => {
  for (const carte of sale) {
    if (carte.u) carte.u.setData([carte.x, ...carte.ys]);
    chiffres(carte);
    const essai = carte.essai;
    if (essai) {
      texte(carte.el.querySelector(".essai"), `${essai.nom || essai.id} · ${essai.nombre} points`);
      carte.el.dataset.nombre = essai.nombre;
    }
  }
  sale = new Set();
  if (detail && detail.sale) dessinerDetail();
}, REDESSIN_MS);

// -- the room's stream --------------------------------------------------------------

function recevoir(message) {
  if (message.type === "classe") {
    texte(document.getElementById("salle"), message.salle);
    courtier(message.courtier);
    const postes = Object.keys(message.postes);
    document.getElementById("vide").hidden = postes.length > 0;
    for (const poste of postes) mettreAJour(poste, message.postes[poste]);
  } else if (message.type === "poste") {
    if (message.retire) retirerCarte(message.poste);
    else mettreAJour(message.poste, message);
  } else if (message.type === "apercu") {
    for (const [poste, lot] of Object.entries(message.lots)) {
      const carte = cartes.get(poste);
      if (carte && carte.essai && carte.essai.id === lot.id) {
        carte.essai.nombre = lot.nombre;
        ajouter(carte, lot.genre, lot.lignes);
      }
    }
    document.body.dataset.lots = String(Number(document.body.dataset.lots || 0) + 1);
  } else if (message.type === "courtier") {
    courtier(message.connecte);
  }
}

function courtier(connecte) {
  const e = document.getElementById("courtier");
  texte(e, connecte ? "courtier : connecté" : "courtier : déconnecté");
  e.classList.toggle("coupe", !connecte);
}

// A restarted server keeps its session (kept in the teacher's folder): the
// streams reconnect by themselves and the page goes on. Said at once while
// the server does not answer; a session it no longer knows (another folder,
// its session file renewed) says which address to reopen.
const INJOIGNABLE = "Le serveur du professeur ne répond pas : nouvelle tentative…";
const SESSION_PERDUE = "Le serveur du professeur a redémarré avec une autre session : "
  + "ouvrez l'adresse complète qu'il a affichée (avec son jeton).";

function etatFlux(etat, message) {
  document.body.dataset.flux = etat;
  erreur(message);
  // Also in the open bench's dialog, which hides the page's banner.
  const dansDetail = document.getElementById("detail-flux");
  dansDetail.textContent = message; dansDetail.hidden = !message;
  // What the server said of the broker is no longer known; the stream's first message says it again.
  if (etat !== "ouvert") {
    const e = document.getElementById("courtier");
    texte(e, "courtier : inconnu");
    e.classList.remove("coupe");
  }
}

function suivre(adresse, rappel) {
  const flux = { source: null, fermee: false, relance: null };
  const ouvrir = () => {
    const source = flux.source = new EventSource(adresse);
    source.onmessage = (ev) => rappel(JSON.parse(ev.data));
    source.onopen = () => etatFlux("ouvert", "");
    source.onerror = () => {
      if (flux.fermee) return;
      // A lost connection: the browser tries again by itself.
      if (source.readyState !== EventSource.CLOSED) { etatFlux("coupe", INJOIGNABLE); return; }
      diagnostiquer();
    };
  };
  // Refused rather than lost: ask why, say it, and try again later.
  const diagnostiquer = async () => {
    let statut = 0;
    try { statut = (await fetch("/api/etat", { cache: "no-store" })).status; } catch (e) { statut = 0; }
    if (flux.fermee) return;
    etatFlux(statut === 403 ? "session" : "coupe", statut === 403 ? SESSION_PERDUE : INJOIGNABLE);
    flux.relance = setTimeout(ouvrir, statut === 403 ? 5000 : 2000);
  };
  ouvrir();
  return { close() { flux.fermee = true; clearTimeout(flux.relance); flux.source.close(); } };
}

// -- one bench full size ---------------------------------------------------------------

function ouvrir(poste) {
  fermer();
  const carte = cartes.get(poste);
  const dialogue = document.getElementById("detail");
  texte(document.getElementById("detail-titre"), nomPoste(poste));
  detail = { poste, id: null, colonnes: [], x: [], ys: [], n: 0, u: null, sale: false, source: null };
  detailEtat(carte);
  detail.source = suivre(`/api/flux?poste=${encodeURIComponent(poste)}`, recevoirDetail);
  dialogue.showModal();
}

function fermer() {
  if (!detail) return;
  detail.source.close();
  if (detail.u) detail.u.destroy();
  detail = null;
  const dialogue = document.getElementById("detail");
  if (dialogue.open) dialogue.close();
}

function detailEtat(carte) {
  const etat = document.getElementById("detail-etat");
  etat.className = `etat ${carte.etat}`;
  texte(etat, ETATS[carte.etat] || carte.etat);
  const essai = carte.essai;
  texte(document.getElementById("detail-message"), essai ? (essai.message || "") : "");
  // What went wrong in the run, said where its numbers are.
  const avis = essai && Array.isArray(essai.avis) ? essai.avis.filter((a) => typeof a === "string") : [];
  texte(document.getElementById("detail-avis"), avis.length ? `Attention : ${avis.join(" ; ")}.` : "");
  document.getElementById("detail-avis").hidden = !avis.length;
  document.getElementById("exploiter").disabled = !essai;
  for (const format of ["csv-fr", "csv", "jsonl"]) {
    const lien = document.getElementById(`export-${format}`);
    if (essai) lien.href = `/api/postes/${encodeURIComponent(carte.poste)}/essais/${encodeURIComponent(essai.id)}/export?format=${format}`;
    else lien.removeAttribute("href");
  }
  if (essai && detail && detail.id !== essai.id) {
    detail.id = essai.id; detail.colonnes = essai.chrono ? [] : essai.colonnes || [];
    detail.periode = typeof essai.periode === "number" ? essai.periode : null;
    detail.x = []; detail.ys = detail.colonnes.map(() => []); detail.n = 0;
    if (detail.u) { detail.u.destroy(); detail.u = null; }
    detail.sale = true;
  }
}

function recevoirDetail(message) {
  if (message.type === "poste" || message.type === "classe") {
    const info = message.type === "poste" ? message : message.postes[detail.poste];
    if (info && !info.retire) mettreAJour(detail.poste, info);
    return;
  }
  if (message.type !== "lignes" || message.id !== detail.id || !message.mesures) return;
  // Each row once, in order: the catch-up and the live rows may overlap.
  let lignes = message.mesures;
  if (message.n > detail.n) return;
  lignes = lignes.slice(detail.n - message.n);
  const periode = detail.periode;
  for (const l of lignes) {
    // Slots the recorder skipped (estTrou): a point without values in the hole, so
    // that the chart leaves it empty rather than join its sides.
    const avant = detail.x.length ? detail.x[detail.x.length - 1] : null;
    if (estTrou(avant, l[0], periode)) {
      detail.x.push((avant + l[0]) / 2);
      detail.ys.forEach((y) => y.push(null));
    }
    detail.x.push(l[0]);
    detail.ys.forEach((y, i) => y.push(l[i + 1] ?? null));
  }
  detail.n += lignes.length;
  detail.sale = true;
}

function dessinerDetail() {
  detail.sale = false;
  texte(document.getElementById("detail-nombre"), `${detail.n} points`);
  const boite = document.getElementById("detail-graphique");
  if (!detail.u) {
    if (!detail.colonnes.length) return;
    detail.u = new uPlot({
      width: Math.max(400, boite.clientWidth || 1000), height: Math.round(window.innerHeight * 0.6),
      scales: { x: { time: false } }, cursor: { drag: { x: true, y: false } },
      hooks: { setSelect: [() => { detail.zoome = true; }] },
      axes: [{ label: "temps (s)" }, { label: detail.colonnes.map((c) => `${c.nom}${c.unite ? ` (${c.unite})` : ""}`).join(", ") }],
      series: [{ label: "t (s)", value: (u, v) => nombre(v, 6) },
        ...detail.colonnes.map((c, i) => ({ label: `${c.nom}${c.unite ? ` (${c.unite})` : ""}`,
          stroke: COULEURS[i % COULEURS.length], width: 1.5, value: (u, v) => nombre(v) }))],
    }, [detail.x, ...detail.ys], boite);
    return;
  }
  // Zoomed by the user: keep the view; else follow the data.
  const { min, max } = detail.u.scales.x;
  const zoome = Number.isFinite(min) && Number.isFinite(max) && detail.x.length > 1 && detail.zoome;

  detail.u.setData([detail.x, ...detail.ys], !zoome);
}

// « Exploiter »: the run as held now, in the lab page and its tools, in a new tab.
document.getElementById("exploiter").addEventListener("click", async () => {
  const carte = detail && cartes.get(detail.poste);
  const essai = carte && carte.essai;
  if (!essai) return;
  const etat = document.getElementById("exploitation");
  etat.classList.remove("echec");
  texte(etat, "préparation…");
  // Opened now, while the click counts: a tab opened after the answer would be blocked.
  const onglet = window.open("", "_blank");
  try {
    const corps = await demander("POST",
      `/api/postes/${encodeURIComponent(carte.poste)}/essais/${encodeURIComponent(essai.id)}/exploiter`, {});
    if (onglet) { onglet.opener = null; onglet.location.href = corps.adresse; }
    else window.open(corps.adresse, "_blank");
    texte(etat, corps.partiel
      ? `${corps.nombre} points, reçus jusqu'ici : l'essai continue, cliquez de nouveau pour compléter`
      : `${corps.nombre} points, ouverts dans un nouvel onglet`);
  } catch (e) {
    if (onglet) onglet.close();
    // Said beside the button: the page's banner is behind the dialog.
    etat.classList.add("echec");
    texte(etat, `Exploitation impossible : ${e.message}`);
  }
});

document.getElementById("detail-fermer").addEventListener("click", fermer);
document.getElementById("detail").addEventListener("close", () => { if (detail) fermer(); });

// -- « Ramasser » ------------------------------------------------------------------------------

document.getElementById("ramasser").addEventListener("click", async () => {
  const etat = document.getElementById("ramassage");
  texte(etat, "ramassage…");
  try {
    const corps = await demander("POST", "/api/ramasser", {});
    const ecartes = (corps.ecartes || []).map((e) => `${e.poste} (${e.motif})`);
    texte(etat, `${corps.essais} essais ramassés dans ${corps.dossier} (classeur : ${corps.classeur})`
      + (ecartes.length ? ` ; ${ecartes.length} mis à l'écart : ${ecartes.join(", ")}` : ""));
  } catch (e) {
    texte(etat, ""); erreur(`Ramassage impossible : ${e.message}`);
  }
});

suivre("/api/flux", recevoir);
// uPlot's double click shows everything again: follow the data from then on.
document.getElementById("detail-graphique").addEventListener("dblclick", () => { if (detail) detail.zoome = false; });
