// What the recorder says of its run (the summary object it writes last), in
// French, and what in it must make a student doubt a number: slots skipped,
// rows late by more than a period, edges dated less well than asked. The
// rows and edges concerned are found here too, so that the chart and the
// edge list mark them.

import { decimalesFixes as fixe, entier, estTrou, significatifs, virgule } from "./nombres.js";

const trois = fixe(3);

const secondes = (s) => `${trois.format(s)} s`;
const millisecondes = (s) => `${trois.format(s * 1000)} ms`;
const quatre = significatifs(4);
// A duration short or long, in the unit a reader takes in at once.
function duree(s) {
  if (s < 1e-6) return `${quatre.format(s * 1e9)} ns`;
  if (s < 1e-3) return `${quatre.format(s * 1e6)} µs`;
  if (s < 1) return `${quatre.format(s * 1e3)} ms`;
  return `${quatre.format(s)} s`;
}

// French puts 0 and 1 in the singular.
function compte(n, un, plusieurs) {
  return `${entier(n)} ${n > 1 ? plusieurs : un}`;
}

// Read as fast as the bus allows, an edge is dated to a few microseconds on
// an idle machine: beyond 10 µs, something else held the processor.
export const RESOLUTION_SANS_PAUSE = 10e-6;

const FINS = { terminee: "Mesure terminée", arretee: "Mesure arrêtée", inachevee: "Mesure inachevée", echec: "Mesure en échec" };

const nombreFini = (x) => typeof x === "number" && Number.isFinite(x);

export function estChrono(resume) {
  return !!resume && nombreFini(resume.fronts);
}

// The bound an edge must keep to: the resolution asked (--resolution), or
// the bus's own. (The summary's "resolution" is what the watch gave, the
// mean time between two passes: not a promise.)
export function resolutionVisee(resume) {
  const demandee = resume && resume.resolution_demandee;
  return nombreFini(demandee) && demandee > 0 ? demandee : RESOLUTION_SANS_PAUSE;
}

// The edge happened in (avant, temps]: its bound, or null where the
// program gave none.
export function borne(front) {
  const [t, , , avant] = front;
  return nombreFini(t) && nombreFini(avant) ? t - avant : null;
}

export function frontDouteux(front, resolution) {
  const b = borne(front);
  return b !== null && b > resolution;
}

// [t0, t1] of each hole in a series: consecutive rows further apart than
// the period allows (estTrou).
export function trous(temps, periode) {
  const sortie = [];
  if (!nombreFini(periode) || periode <= 0) return sortie;
  for (let i = 1; i < temps.length; i++) {
    if (estTrou(temps[i - 1], temps[i], periode)) sortie.push([temps[i - 1], temps[i]]);
  }
  return sortie;
}

const trois_chiffres = significatifs(3);
const deux = fixe(2);
function dureeCourte(s) {
  return s < 1 ? `${trois_chiffres.format(s * 1e3)} ms` : `${trois_chiffres.format(s)} s`;
}

// How many of the longest blind stretches are said one by one.
const ANGLES_DITS = 3;

// Where the photogate watch looked away long enough for a cut to pass
// unseen, one French sentence each, the longest first (never more than a
// few: the rest are counted).
export function phrasesAnglesMorts(r) {
  const a = r && r.angles_morts;
  if (!a || !Array.isArray(a.plus_longs) || !a.plus_longs.length) return [];
  const liste = a.plus_longs.filter((x) => x && nombreFini(x.debut) && nombreFini(x.duree))
    .sort((x, y) => y.duree - x.duree);
  const phrases = liste.slice(0, ANGLES_DITS).map((x) =>
    `l'enregistreur n'a pas regardé pendant ${dureeCourte(x.duree)} à ${deux.format(x.debut)} s : une coupure plus courte a pu échapper`);
  const autres = (nombreFini(a.nombre) ? a.nombre : liste.length) - phrases.length;
  if (autres > 0 && phrases.length) {
    phrases[phrases.length - 1] += ` (et ${compte(autres, "autre fois", "autres fois")} plus de ${dureeCourte(a.seuil || 0)})`;
  }
  return phrases;
}

// At the ordinary priority a busy machine keeps the watch from looking for
// milliseconds: what that costs, and how the priority is given.
export function conseilPriorite(r) {
  if (!estChrono(r) || !r.priorite || r.priorite.politique === "fifo") return "";
  return "Priorité ordinaire : quand la machine est occupée, l'enregistreur peut cesser de regarder les portes "
    + "pendant quelques millisecondes, et une coupure plus courte lui échappe. Avec la priorité temps réel, il passe "
    + "avant les autres programmes : il lui faut la capacité cap_sys_nice (le paquet Debian la donne à "
    + "l'installation ; après « cmake --install », lancer autoriser-ports en root ; « getcap "
    + "/usr/bin/travonel_acquisition » doit la montrer).";
}

// The summary in one French paragraph.
export function texteBilan(r) {
  if (!r || typeof r !== "object") return "";
  const remises = Array.isArray(r.actions_fin) && r.actions_fin.length
    ? "sorties remises à la fin : " + r.actions_fin.map((a) =>
      `${a.sortie}=${virgule(a.valeur)}${nombreFini(a.temps) ? ` à ${secondes(a.temps)}` : ""}`).join(", ")
    : "";
  // Nothing measured: the failure's sentence says it all.
  if (r.fin === "echec" && !r.mesures && !r.fronts) {
    return `Mesure en échec : ${r.message || "aucune mesure"}${remises ? " ; " + remises : ""}.`;
  }
  const morceaux = [];
  if (estChrono(r)) {
    morceaux.push(`${compte(r.fronts, "front", "fronts")} en ${secondes(r.duree || 0)}`);
    if (nombreFini(r.passages_par_seconde)) {
      morceaux.push(`${entier(Math.round(r.passages_par_seconde))} passages par seconde`);
    }
    if (nombreFini(r.ecart_maximal)) morceaux.push(`écart maximal entre deux passages ${duree(r.ecart_maximal)}`);
    if (nombreFini(r.incertitude_maximale)) {
      morceaux.push(`front le moins bien daté à ${duree(r.incertitude_maximale)} près`);
    }
    if (nombreFini(r.resolution_demandee)) morceaux.push(`résolution demandée ${duree(r.resolution_demandee)}`);
  } else {
    morceaux.push(`${compte(r.mesures || 0, "mesure", "mesures")} en ${secondes(r.duree || 0)}`);
    morceaux.push(`${entier(r.en_retard || 0)} en retard (retard maximal ${millisecondes(r.retard_maximal || 0)})`);
    if (r.sautees) morceaux.push(compte(r.sautees, "créneau sauté", "créneaux sautés"));
    if (r.douteuses) morceaux.push(texteDouteuses(r));
  }
  if (r.avant) morceaux.push(`${entier(r.avant)} d'avant le déclenchement`);
  if (r.declencheur) {
    morceaux.push(r.declencheur.declenche ? `déclenché après ${secondes(r.declencheur.attente || 0)} d'attente`
      : `rien n'a déclenché en ${secondes(r.declencheur.attente || 0)}`);
  }
  if (r.priorite) {
    morceaux.push((r.priorite.politique === "fifo" ? `priorité temps réel (niveau ${r.priorite.niveau})`
      : `priorité ordinaire${r.priorite.niveau ? ` (nice ${r.priorite.niveau})` : ""}`)
      + (r.memoire_verrouillee ? ", mémoire verrouillée" : ""));
  }
  if (remises) morceaux.push(remises);
  if (r.lignes_perdues) morceaux.push(compte(r.lignes_perdues, "ligne perdue", "lignes perdues"));
  if (r.valeurs_non_finies > 0) {
    morceaux.push(`${compte(r.valeurs_non_finies, "valeur laissée vide", "valeurs laissées vides")} (conversion ou échelle qui déborde)`);
  }
  const fin = FINS[r.fin] || "Mesure";
  const message = (r.fin === "echec" || r.fin === "inachevee") && r.message ? ` (${r.message})` : "";
  return `${fin}${message} : ${morceaux.join(" ; ")}.`;
}

// "3 mesures douteuses (datées à plus de 0,1 ms près)": rows whose sampling
// instant the recorder could not bound within its limit.
export function texteDouteuses(r) {
  const n = r.douteuses || 0;
  const limite = nombreFini(r.limite_douteuse) ? ` (datée${n > 1 ? "s" : ""} à plus de ${duree(r.limite_douteuse)} près)` : "";
  return compte(n, "mesure douteuse", "mesures douteuses") + limite;
}

// What in the summary makes the numbers doubtful, each naming its figure;
// empty when nothing does.
export function defauts(r, periode) {
  if (!r || typeof r !== "object") return [];
  const sortie = [];
  if (r.sautees > 0) sortie.push(compte(r.sautees, "créneau sauté", "créneaux sautés"));
  if (r.douteuses > 0) sortie.push(texteDouteuses(r) + ", laissées de côté par les tangentes et les modélisations");
  if (nombreFini(periode) && nombreFini(r.retard_maximal) && r.retard_maximal > periode) {
    sortie.push(`retard maximal ${millisecondes(r.retard_maximal)} pour une période de ${duree(periode)}`);
  }
  const resolution = resolutionVisee(r);
  if (nombreFini(r.incertitude_maximale) && r.incertitude_maximale > resolution) {
    sortie.push(`un front daté à ${duree(r.incertitude_maximale)} près seulement, pour ${duree(resolution)} visés`);
  }
  if (r.lignes_perdues > 0) sortie.push(compte(r.lignes_perdues, "ligne perdue", "lignes perdues"));
  if (r.fin === "inachevee") sortie.push(`mesure inachevée, ${r.message || "un front attendu n'est pas venu"}`);
  sortie.push(...phrasesAnglesMorts(r));
  return sortie;
}

// The warning's text, or "" when the run is sound.
export function texteAvertissement(r, periode) {
  const liste = defauts(r, periode);
  if (!liste.length) return "";
  // A watch that ended short without ever looking away: the object did not
  // pass, or cut the beam for less than the watch's threshold.
  if (estChrono(r) && liste.length === 1 && r.fin === "inachevee") {
    const seuil = r.angles_morts && nombreFini(r.angles_morts.seuil) ? dureeCourte(r.angles_morts.seuil) : "1 ms";
    return `Attention : ${liste[0]}. L'enregistreur n'a jamais cessé de regarder les entrées plus de ${seuil} : `
      + `l'objet n'est pas passé devant la porte attendue, ou l'a coupée moins de ${seuil}.`;
  }
  const marques = !estChrono(r) ? "Les endroits en cause sont marqués en rouge sur le graphique : il y manque des mesures, elles sont venues en retard, ou leur instant est mal connu. "
    : nombreFini(r.incertitude_maximale) && r.incertitude_maximale > resolutionVisee(r)
      ? "Les fronts en cause sont marqués en rouge dans la liste et sur le graphique : leurs temps et les intervalles qui en partent sont faux d'autant. "
      : "";
  return `Attention : ${liste.join(" ; ")}. Cause probable : machine occupée (d'autres programmes ont pris le processeur pendant la mesure). ${marques}Fermez les autres programmes et recommencez la mesure.`;
}
