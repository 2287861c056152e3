// The server's HTTP API. Every answer is JSON; an error carries a French
// message in "erreur", which is what the page shows.

const meta = document.querySelector('meta[name="travonel-jeton"]');
// An empty token: a read-only client, which may watch but not act.
export const jeton = meta ? meta.content : "";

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
  if (methode !== "GET") options.headers["X-Travonel-Jeton"] = jeton;
  if (corps !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(corps);
  }
  let reponse;
  try {
    reponse = await fetch(chemin, options);
  } catch (e) {
    throw new ErreurServeur("Le serveur du labo ne répond pas : est-il toujours lancé ?");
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

export const api = {
  etat: () => demander("GET", "/api/etat"),
  essais: () => demander("GET", "/api/essais"),
  essai: (id) => demander("GET", `/api/essais/${encodeURIComponent(id)}`),
  demarrer: (reglages) => demander("POST", "/api/essais", reglages),
  arreter: () => demander("POST", "/api/essais/courant/arreter", {}),
  renommer: (id, nom) => demander("PATCH", `/api/essais/${encodeURIComponent(id)}`, { nom }),
  supprimer: (id) => demander("DELETE", `/api/essais/${encodeURIComponent(id)}`),
  calculer: (id, grandeur) => demander("POST", `/api/essais/${encodeURIComponent(id)}/calculer`, grandeur),
  modeliser: (id, demande) => demander("POST", `/api/essais/${encodeURIComponent(id)}/modeliser`, demande),
  annulerModelisations: () => demander("POST", "/api/modelisations/annuler", {}),
  adresseExport: (id, format) => `/api/essais/${encodeURIComponent(id)}/export?format=${format}`,
};

// A number as a French reader writes it: decimal comma, a few significant digits.
const format = new Intl.NumberFormat("fr-FR", { maximumSignificantDigits: 5 });
export function nombre(x) {
  if (x === null || x === undefined || !Number.isFinite(x)) return "—";
  return format.format(x);
}

// A number typed by a student: a decimal comma or point, nothing else.
export function lireNombre(texte) {
  const t = String(texte).trim().replace(",", ".");
  if (t === "" || !/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(t)) return NaN;
  return Number(t);
}
