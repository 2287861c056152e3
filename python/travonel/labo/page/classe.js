// With the network open, the bench's page shows where the class connects:
// the address, the access code, and a QR code of both for the phones.
// Publishing to the class, it says which runs were given up for the
// teacher, and why. Only the server's own user gets them (a read-only
// device has no token).

import { demander, jeton } from "./api.js";

async function montrer() {
  const boite = document.getElementById("reseau-classe");
  if (!jeton || !boite) return;
  let classe;
  try {
    classe = await demander("GET", "/api/classe");
  } catch (e) {
    return;
  }
  if (classe.envois) {
    montrerAbandons(classe.envois);
    // Looked at again now and then: a run is given up while the page is open.
    setTimeout(relire, RELIRE_MS);
  }
  if (!classe.reseau || !classe.code) return;
  const texte = document.createElement("div");
  const adresse = document.createElement("div");
  adresse.className = "adresse";
  adresse.textContent = classe.adresse ? `La classe : ${classe.adresse}` : "La classe : aucune adresse réseau trouvée";
  const code = document.createElement("div");
  code.append("code ");
  const chiffres = document.createElement("span");
  chiffres.className = "code";
  chiffres.textContent = classe.code;
  code.append(chiffres);
  texte.append(adresse, code);
  boite.replaceChildren(texte);
  if (classe.qr) {
    // The server's own SVG, parsed as SVG: nothing in it runs.
    const svg = new DOMParser().parseFromString(classe.qr, "image/svg+xml").documentElement;
    if (svg.tagName.toLowerCase() === "svg") {
      const qr = document.createElement("div");
      qr.className = "qr";
      qr.title = "À viser avec l'appareil photo d'un téléphone";
      qr.append(document.importNode(svg, true));
      boite.prepend(qr);
    }
  }
  boite.hidden = false;
}

const RELIRE_MS = 5000;
// The runs whose notice was closed: a new one opens it again.
const vus = new Set();

function montrerAbandons(envois) {
  const boite = document.getElementById("classe-abandons");
  const liste = document.getElementById("classe-abandons-liste");
  const abandonnes = envois.abandonnes || [];
  const nouveaux = abandonnes.filter((a) => !vus.has(a.id));
  if (!nouveaux.length) {
    boite.hidden = true;
    return;
  }
  liste.replaceChildren(...abandonnes.map((a) => {
    const li = document.createElement("li");
    li.dataset.id = a.id;
    li.textContent = `${a.nom ? `« ${a.nom} » ` : ""}(${a.id}) : ${a.motif}`;
    return li;
  }));
  boite.hidden = false;
  document.getElementById("classe-abandons-fermer").onclick = () => {
    for (const a of abandonnes) vus.add(a.id);
    boite.hidden = true;
  };
}

async function relire() {
  try {
    const classe = await demander("GET", "/api/classe");
    if (classe.envois) montrerAbandons(classe.envois);
  } catch (e) {
    // The server away a moment: the next look says it.
  }
  setTimeout(relire, RELIRE_MS);
}

montrer();
