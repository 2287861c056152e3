// With the network open, the bench's page shows where the class connects:
// the address, the access code, and a QR code of both for the phones.
// Only the server's own user gets them (a read-only device has no token).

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

montrer();
