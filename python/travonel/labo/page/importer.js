// A run made from a file: dropped on the runs' panel (or anywhere on the
// page) or chosen with « Importer un fichier ». The server reads it and
// makes a run of it, which the page then opens as any finished run.

import { jeton, ErreurServeur } from "./api.js";
import { surEssai } from "./exploitation.js";

const $ = (id) => document.getElementById(id);
// As the server bounds it: said before sending 64 Mio for nothing.
const TAILLE_MAX = 64 * 1024 * 1024;
const occupe = { envoi: null };

function actif() {
  return !!jeton && !document.body.classList.contains("lecture-seule");
}

function dire(texte) {
  $("importer-etat").textContent = texte;
}

function signaler(erreur) {
  document.dispatchEvent(new CustomEvent("travonel-erreur", { detail: erreur }));
}

// The file's bytes as the request's body, its name in a header: the server
// writes it to disk as it comes, never holding it whole.
function envoyer(fichier) {
  return new Promise((resoudre, rejeter) => {
    const xhr = new XMLHttpRequest();
    xhr.open("POST", "/api/essais/importer");
    xhr.setRequestHeader("X-Travonel-Jeton", jeton);
    xhr.setRequestHeader("X-Travonel-Fichier", encodeURIComponent(fichier.name));
    xhr.setRequestHeader("Content-Type", "application/octet-stream");
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total) dire(`Envoi de « ${fichier.name} » : ${Math.round((100 * e.loaded) / e.total)} %`);
    };
    xhr.upload.onload = () => dire(`Lecture de « ${fichier.name} » par le serveur…`);
    xhr.onload = () => {
      let donnees = null;
      try { donnees = JSON.parse(xhr.responseText); } catch (e) { donnees = null; }
      if (xhr.status >= 200 && xhr.status < 300 && donnees) resoudre(donnees);
      else rejeter(new ErreurServeur(donnees && donnees.erreur ? donnees.erreur : `erreur ${xhr.status} du serveur`, xhr.status));
    };
    xhr.onerror = () => rejeter(new ErreurServeur("Le serveur du labo ne répond pas : est-il toujours lancé ?"));
    xhr.send(fichier);
  });
}

async function importer(fichier) {
  if (!fichier || !actif()) return;
  if (occupe.envoi) {
    signaler(new ErreurServeur(`un import est déjà en cours (« ${occupe.envoi} ») : attendez sa fin`));
    return;
  }
  if (fichier.size > TAILLE_MAX) {
    signaler(new ErreurServeur(`« ${fichier.name} » : fichier trop grand (64 Mio au plus)`));
    return;
  }
  occupe.envoi = fichier.name;
  $("importer-zone").classList.add("occupe");
  $("importer-bouton").disabled = true;
  dire(`Envoi de « ${fichier.name} »…`);
  try {
    const essai = await envoyer(fichier);
    dire(`« ${fichier.name} » importé : ${essai.nombre} lignes, ${essai.colonnes.join(", ")}.`);
    document.dispatchEvent(new CustomEvent("travonel-ouvrir", { detail: essai.id }));
  } catch (e) {
    dire("");
    signaler(e instanceof ErreurServeur ? e : new ErreurServeur(`import impossible : ${e.message || e}`));
  } finally {
    occupe.envoi = null;
    $("importer-zone").classList.remove("occupe");
    $("importer-bouton").disabled = false;
    $("importer-fichier").value = "";
  }
}

function avecFichiers(e) {
  return e.dataTransfer && [...e.dataTransfer.types].includes("Files");
}

function preparer() {
  $("importer-bouton").addEventListener("click", () => $("importer-fichier").click());
  $("importer-fichier").addEventListener("change", () => importer($("importer-fichier").files[0]));
  // The whole page takes a dropped file; a browser left alone would open it
  // in place of the page.
  let profondeur = 0;
  document.addEventListener("dragenter", (e) => {
    if (!avecFichiers(e)) return;
    e.preventDefault();
    profondeur += 1;
    document.body.classList.toggle("importer-survol", actif());
  });
  document.addEventListener("dragleave", (e) => {
    if (!avecFichiers(e)) return;
    profondeur = Math.max(0, profondeur - 1);
    if (!profondeur) document.body.classList.remove("importer-survol");
  });
  document.addEventListener("dragover", (e) => {
    if (!avecFichiers(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = actif() ? "copy" : "none";
  });
  document.addEventListener("drop", (e) => {
    if (!avecFichiers(e)) return;
    e.preventDefault();
    profondeur = 0;
    document.body.classList.remove("importer-survol");
    const fichiers = e.dataTransfer.files;
    if (fichiers.length > 1) signaler(new ErreurServeur("un fichier à la fois : seul le premier est importé"));
    importer(fichiers[0]);
  });
  // Where an open run's numbers came from, said under the zone.
  surEssai((essai) => {
    const source = essai && essai.meta && essai.meta.source;
    if (!occupe.envoi) dire(source && source.fichier ? `Essai ouvert importé de « ${source.fichier} ».` : "");
  });
}

preparer();
