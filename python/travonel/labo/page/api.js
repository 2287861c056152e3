// The server's HTTP API. Every answer is JSON; an error carries a French
// message in "erreur", which is what the page shows.
import { pasMesure } from "./nombres.js";

const meta = document.querySelector('meta[name="travonel-jeton"]');
// An empty token: a read-only client, which may watch but not act.
export const jeton = meta ? meta.content : "";
// This page's own name for the server, sent with each action: what the
// server then pushes to every page is known here as this page's own doing.
export const client = Array.from(crypto.getRandomValues(new Uint8Array(12)), (o) => o.toString(16).padStart(2, "0")).join("");
// The server as the page's messages name it: the lab's, or the one a page
// names in its own meta (the teacher's page, which uses this module too).
const serveur = document.querySelector('meta[name="travonel-serveur"]');
const INJOIGNABLE = `Le serveur ${serveur ? serveur.content : "du labo"} ne répond pas : est-il toujours lancé ?`;

export class ErreurServeur extends Error {
  // statut: the HTTP status of a refusal (404: no such run), null when the
  // server did not answer.
  constructor(message, statut = null) {
    super(message);
    this.statut = statut;
  }
}

export async function demander(methode, chemin, corps) {
  const options = { method: methode, headers: {} };
  if (methode !== "GET") {
    options.headers["X-Travonel-Jeton"] = jeton;
    options.headers["X-Travonel-Client"] = client;
  }
  if (corps !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(corps);
  }
  let reponse;
  try {
    reponse = await fetch(chemin, options);
  } catch (e) {
    throw new ErreurServeur(INJOIGNABLE);
  }
  let donnees = null;
  const texte = await reponse.text();
  if (texte) {
    try {
      donnees = JSON.parse(texte);
    } catch (e) {
      donnees = null;
    }
  }
  if (!reponse.ok) {
    const message = donnees && donnees.erreur ? donnees.erreur : `erreur ${reponse.status} du serveur`;
    throw new ErreurServeur(message, reponse.status);
  }
  return donnees;
}

const petitBoutiste = new Uint8Array(new Float64Array([1]).buffer)[7] === 0x3f;

// A run's view with its arrays as binary (the server's /colonnes): the
// head's length (uint32), the head (JSON), then n float64 of the times, of
// each column, then of the uncertainties some calculated columns carry
// (colonne.incertitude: their array's index). essai.temps and each colonne.valeurs are Float64Array
// (NaN for a missing value), viewed in the answer, not copied.
export async function lireEssai(id) {
  let reponse, octets;
  try {
    reponse = await fetch(`/api/essais/${encodeURIComponent(id)}/colonnes`);
    octets = await reponse.arrayBuffer();
  } catch (e) {
    throw new ErreurServeur(INJOIGNABLE);
  }
  if (!reponse.ok) {
    let message = `erreur ${reponse.status} du serveur`;
    try {
      message = JSON.parse(new TextDecoder().decode(octets)).erreur || message;
    } catch (e) { /* not JSON: the status says it */ }
    throw new ErreurServeur(message, reponse.status);
  }
  const longueur = octets.byteLength >= 4 ? new DataView(octets).getUint32(0, true) : -1;
  let essai;
  try {
    essai = JSON.parse(new TextDecoder().decode(new Uint8Array(octets, 4, longueur)));
  } catch (e) {
    throw new ErreurServeur("réponse du serveur illisible : rechargez la page");
  }
  const n = essai.n || 0;
  const debut = 4 + longueur;
  const colonnes = essai.colonnes || [];
  const attendu = debut + 8 * n * (essai.tableaux || 0);
  if (octets.byteLength !== attendu) {
    throw new ErreurServeur(`essai reçu incomplet (${octets.byteLength} octets sur ${attendu}) : rouvrez-le`);
  }
  const tableau = (i) => {
    if (petitBoutiste) return new Float64Array(octets, debut + 8 * n * i, n);
    const vue = new DataView(octets, debut + 8 * n * i, 8 * n);
    return Float64Array.from({ length: n }, (_, j) => vue.getFloat64(8 * j, true));
  };
  essai.temps = essai.tableaux ? tableau(0) : new Float64Array(0);
  colonnes.forEach((c, i) => {
    c.valeurs = tableau(i + 1);
    // A derivative's or an integral's standard uncertainty, row by row.
    if (Number.isInteger(c.incertitude) && c.incertitude < essai.tableaux) c.incertitudes = tableau(c.incertitude);
  });
  return poserPas(essai);
}

// Each column's step, the one its values were measured to: a measured
// column's from the recorder's header and the scale asked, a calculated
// one's as the server carried it through the formula; null when unknown.
export function poserPas(essai) {
  const mesurees = (essai && essai.meta && essai.meta.colonnes) || [];
  for (const c of (essai && essai.colonnes) || []) {
    if (!c.calculee) {
      const tete = c.entree ? mesurees.find((m) => m && m.entree === c.entree) : null;
      c.pas = tete ? pasMesure(tete, echelleDemandee(essai.demande, c.entree)) : null;
    } else if (!(typeof c.pas === "number" && c.pas > 0)) {
      c.pas = null;
    }
  }
  return essai;
}

// The scale [a, b] a run's set-up asked for an input, or null.
export function echelleDemandee(demande, entree) {
  const e = ((demande && demande.entrees) || []).find((x) => x && typeof x === "object" && x.entree === entree);
  return e && Array.isArray(e.echelle) ? e.echelle.map(Number) : null;
}

export const api = {
  etat: () => demander("GET", "/api/etat"),
  essais: () => demander("GET", "/api/essais"),
  essai: lireEssai,
  demarrer: (reglages) => demander("POST", "/api/essais", reglages),
  arreter: () => demander("POST", "/api/essais/courant/arreter", {}),
  renommer: (id, nom) => demander("PATCH", `/api/essais/${encodeURIComponent(id)}`, { nom }),
  supprimer: (id) => demander("DELETE", `/api/essais/${encodeURIComponent(id)}`),
  calculer: async (id, grandeur) => poserPas(await demander("POST", `/api/essais/${encodeURIComponent(id)}/calculer`, grandeur)),
  modeliser: (id, demande) => demander("POST", `/api/essais/${encodeURIComponent(id)}/modeliser`, demande),
  annulerModelisations: () => demander("POST", "/api/modelisations/annuler", {}),
  adresseExport: (id, format) => `/api/essais/${encodeURIComponent(id)}/export?format=${format}`,
};
