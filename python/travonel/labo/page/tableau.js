// The open run's rows in a table beside the chart: every column with its
// unit and one SI prefix, the rows around a hole or late marked, rows
// selected here circled on the chart (and points boxed on the chart
// selected here), a selection copied for a spreadsheet.
//
// A run may hold 600,000 rows: only the rows in sight (and a few more)
// exist in the page, recycled as the table scrolls.

import { ajouterExtension, surEssai, surGraphique, graphiqueOuvert } from "./exploitation.js";
import { entier, facteurCommun, formatPour as formatIntl, incertitudeSensible, rangDIncertitude, rangDuPas, uniteAvecPrefixe } from "./nombres.js";
import { trous } from "./bilan.js";

const $ = (id) => document.getElementById(id);

const HAUTEUR = 22;          // px, one row; fixed so that a row's place is a product
const MARGE = 6;             // rows kept beyond each edge of the view
// Browsers stop growing an element somewhere past ten million pixels: a
// longer run gets a scaled spacer, the scroll position read as a fraction.
const HAUTEUR_MAXIMALE = 8_000_000;
// A row is late, as the recorder counts it, when it came more than a tenth
// of a period after its slot.
const RETARD = 0.1;

const etat = {
  essai: null,
  n: 0,
  colonnes: [],              // [{nom, unite, valeurs, calculee, formule, facteur, prefixe, decimales}]
  marques: null,             // Uint8Array: 1 before or after a hole, 2 late, 3 both
  choisies: null,            // Uint8Array: 1 where the row is selected
  nombreChoisies: 0,
  ancre: -1,                 // the row a shift-click extends from
  espace: 0,                 // the spacer's height, px
  debut: -1,                 // the first row in the pool
  premiere: -1,              // the fractional row at the top, last drawn
  pool: [],                  // the row elements, recycled
};

// ------------------------------------------------------------- the numbers

// The decimals the values carry: the fewest that write every one of them
// exactly (the recorder writes a reading to its resolution); null when no
// few decimals do (a calculated column, a calibrated sensor).
function decimalesPortees(valeurs) {
  const n = valeurs.length, pas = Math.max(1, Math.floor(n / 4000));
  for (let d = 0; d <= 9; d++) {
    const f = 10 ** d;
    let exactes = true;
    for (let i = 0; i < n && exactes; i += pas) {
      const v = valeurs[i];
      if (!Number.isFinite(v)) continue;
      const x = v * f;
      if (Math.abs(x - Math.round(x)) > 1e-6 + Math.abs(x) * 1e-12) exactes = false;
    }
    if (exactes) return d;
  }
  return null;
}

// A column ready to be written: its prefix and its decimals once the
// prefix is applied (u in V read to the mV keeps three; i read to the µA
// in µA keeps none). Without a resolution, five significant digits of the
// largest value: enough for a calculated quantity, not fifteen.
function preparerColonne(c) {
  const [facteur, prefixe] = facteurCommun(c.valeurs, c.unite);
  let plus = 0;
  for (let i = 0; i < c.valeurs.length; i++) {
    const v = c.valeurs[i];
    if (Number.isFinite(v) && Math.abs(v) > plus) plus = Math.abs(v);
  }
  const portees = decimalesPortees(c.valeurs);
  const exposant = Math.round(Math.log10(facteur));
  // A column's last digit: its typical uncertainty's second significant
  // digit when it carries one (the noise a derivative sees), else its
  // step's first (the converter's, through the sensor or the formula).
  const u = c.incertitudes ? mediane(c.incertitudes) : NaN;
  const rang = incertitudeSensible(u, plus) ? rangDIncertitude(u) : rangDuPas(c.pas);
  let decimales;
  if (rang !== null && rang !== undefined) decimales = Math.max(0, exposant - rang);
  else if (portees !== null) decimales = Math.max(0, portees + exposant);
  else decimales = plus > 0 ? Math.max(0, 4 - Math.floor(Math.log10(plus / facteur))) : 0;
  decimales = Math.min(decimales, 9);
  return { ...c, facteur, prefixe, decimales, format: formatPour("fr-FR", decimales) };
}

// The median of a column's finite values (a sample of 4000 at most), or NaN.
function mediane(valeurs) {
  const pas = Math.max(1, Math.floor(valeurs.length / 4000));
  const finies = [];
  for (let i = 0; i < valeurs.length; i += pas) if (Number.isFinite(valeurs[i])) finies.push(valeurs[i]);
  if (!finies.length) return NaN;
  finies.sort((a, b) => a - b);
  return finies[Math.floor(finies.length / 2)];
}

function formatPour(langue, decimales) {
  try {
    return formatIntl(langue, { minimumFractionDigits: decimales, maximumFractionDigits: decimales,
      useGrouping: false, numberingSystem: "latn" });
  } catch (e) {
    return formatIntl("en-US", { minimumFractionDigits: decimales, maximumFractionDigits: decimales, useGrouping: false });
  }
}

function titre(c) {
  const unite = uniteAvecPrefixe(c.prefixe, c.unite);
  return unite ? `${c.nom} (${unite})` : c.nom;
}

// ---------------------------------------------------------- holes and late

// Rows on either side of a hole (slots skipped), and rows that came late.
// The rows' times are the scans' own: a row is late when it came more than
// a tenth of a period after the slot following the previous row's, as the
// recorder counts them. The slots' grid is the one most rows keep to (a
// run started by a trigger has its time zero on the triggering scan, not
// on a slot).
function marquer(temps, periode) {
  const n = temps.length;
  const marques = new Uint8Array(n);
  const bilan = { trous: 0, retards: 0 };
  if (!(periode > 0) || n < 2) return { marques, ...bilan };
  const liste = trous(temps, periode);
  bilan.trous = liste.length;
  for (const [, t1] of liste) {
    const i = chercher(temps, t1);
    if (i > 0 && i < n) {
      marques[i - 1] |= 1;
      marques[i] |= 1;
    }
  }
  const echantillon = [];
  const pas = Math.max(1, Math.floor(n / 2000));
  for (let i = 0; i < n; i += pas) {
    const r = temps[i] / periode;
    echantillon.push(r - Math.round(r));
  }
  echantillon.sort((a, b) => a - b);
  const phase = echantillon[echantillon.length >> 1] * periode;
  let creneau = Math.round((temps[0] - phase) / periode);
  for (let i = 1; i < n; i++) {
    const prevu = phase + (creneau + 1) * periode;
    if (temps[i] - prevu > RETARD * periode) {
      marques[i] |= 2;
      bilan.retards++;
    }
    // The slot of this scan: the last one not after it (a scan never starts early).
    creneau = Math.max(creneau + 1, Math.floor((temps[i] - phase) / periode + 1e-3));
  }
  return { marques, ...bilan };
}

// The first index whose time is not below t (times increase).
function chercher(temps, t) {
  let bas = 0, haut = temps.length;
  while (bas < haut) {
    const m = (bas + haut) >> 1;
    if (temps[m] < t) bas = m + 1;
    else haut = m;
  }
  return bas;
}

// ------------------------------------------------------------------ layout

function construire() {
  const section = $("tableau-donnees");
  const essai = etat.essai;
  const entete = $("tableau-entete");
  const cases = [document.createElement("div")];
  cases[0].textContent = "n°";
  cases[0].className = "numero";
  for (const c of etat.colonnes) {
    const d = document.createElement("div");
    d.textContent = titre(c);
    d.dataset.nom = c.nom;
    if (c.incertitudeDe) {
      d.classList.add("calculee", "incertitude");
      d.title = `Incertitude-type de ${c.incertitudeDe}, ligne à ligne : la dispersion des points autour de `
        + "l'ajustement local de derivee(), et la part des trous qu'enjambe integrale(), propagées par la formule";
      const marque = document.createElement("span");
      marque.className = "marque-calculee";
      marque.textContent = "incertitude";
      d.append(" ", marque);
    } else if (c.calculee) {
      d.classList.add("calculee");
      d.title = `Grandeur calculée : ${c.nom} = ${c.formule || ""}`;
      const marque = document.createElement("span");
      marque.className = "marque-calculee";
      marque.textContent = "calculée";
      if (c.trous > 0) {
        // An integral bridged holes: said where its numbers are read.
        const pluriel = c.trous > 1 ? "s" : "";
        d.title += ` ; integrale() enjambe ${c.trous} trou${pluriel} de la série, comblé${pluriel} par `
          + `un trapèze dont l'écart possible compte dans u(${c.nom})`;
        marque.textContent = `calculée, ${c.trous} trou${pluriel} enjambé${pluriel}`;
        d.dataset.trous = String(c.trous);
      }
      d.append(" ", marque);
    }
    cases.push(d);
  }
  entete.replaceChildren(...cases);
  // A head wider than its column's least width (a calculated column's
  // marks) sets that width for the rows too: the header and the rows are
  // two grids, which would otherwise part ways once they overflow.
  section.style.setProperty("--gabarit", `4.6em repeat(${etat.colonnes.length}, max-content)`);
  const largeurs = cases.slice(1).map((d) => Math.ceil(d.getBoundingClientRect().width));
  section.style.setProperty("--gabarit",
    `4.6em ${largeurs.map((l) => `minmax(max(7.5em, ${l}px), 1fr)`).join(" ")}`);
  etat.espace = Math.min(etat.n * HAUTEUR, HAUTEUR_MAXIMALE);
  $("tableau-espace").style.height = `${etat.espace}px`;
  etat.pool = [];
  $("tableau-lignes").replaceChildren();
  $("tableau-lignes").style.transform = "";
  etat.debut = -1;
  etat.premiere = -1;
  section.dataset.lignes = String(etat.n);
  const resume = essai.resume || {};
  const morceaux = [`${entier(etat.n)} lignes`];
  if (etat.trous) morceaux.push(`${etat.trous} trou${etat.trous > 1 ? "s" : ""}${resume.sautees ? ` (${resume.sautees} créneau${resume.sautees > 1 ? "x" : ""} sauté${resume.sautees > 1 ? "s" : ""})` : ""}`);
  // Lateness is read from the rows' times; where the recorder counted
  // otherwise (a grid guessed wrong), its own count is said too.
  const compte = Number.isFinite(resume.en_retard) && resume.en_retard !== etat.retards
    ? ` (${resume.en_retard} selon l'enregistreur)` : "";
  if (etat.retards || compte) morceaux.push(`${etat.retards} ligne${etat.retards > 1 ? "s" : ""} en retard${compte}`);
  $("tableau-resume").textContent = morceaux.join(" ; ");
  $("tableau-legende").hidden = !(etat.trous || etat.retards);
}

// The rows the view can hold, and the pool sized for them.
function visibles() {
  const defilement = $("tableau-defilement");
  return Math.max(1, defilement.clientHeight);
}

function ajusterPool(besoin) {
  const lignes = $("tableau-lignes");
  while (etat.pool.length < besoin) {
    const ligne = document.createElement("div");
    ligne.className = "ligne";
    // One text node per cell, rewritten in place: no node made per scroll.
    ligne.textes = [];
    for (let j = 0; j <= etat.colonnes.length; j++) {
      const cellule = document.createElement("div");
      const texte = document.createTextNode("");
      cellule.appendChild(texte);
      ligne.textes.push(texte);
      ligne.appendChild(cellule);
    }
    ligne.firstChild.className = "numero";
    ligne.index = -1;
    etat.pool.push(ligne);
    lignes.appendChild(ligne);
  }
  while (etat.pool.length > besoin) {
    etat.pool.pop().remove();
  }
}

// The fractional row at the top of the view, from the scroll position, and
// back: exact (a row per HAUTEUR px) unless the spacer was scaled.
function rangeeEnHaut(scrollTop, vue) {
  const course = etat.espace - $("tableau-defilement").clientHeight;
  const lignes = Math.max(0, etat.n - vue / HAUTEUR);
  if (course <= 0) return 0;
  return Math.min(lignes, Math.max(0, (scrollTop / course) * lignes));
}

function positionPour(rangee, vue) {
  const course = etat.espace - $("tableau-defilement").clientHeight;
  const lignes = Math.max(0, etat.n - vue / HAUTEUR);
  if (lignes <= 0) return 0;
  return Math.max(0, Math.min(course, (rangee / lignes) * course));
}

const TITRES = { 1: "Un trou dans la série : des créneaux ont été sautés de part et d'autre de cette ligne.",
  2: "Ligne venue en retard sur son créneau.", 3: "Ligne venue en retard, au bord d'un trou de la série." };

// Draws the rows in sight. Rows already showing the right index are left
// as they are: a scroll of a few rows rewrites a few rows.
function dessiner(force = false) {
  if (!etat.essai || $("tableau-donnees").hidden) return;
  const defilement = $("tableau-defilement");
  const vue = visibles();
  const premiere = rangeeEnHaut(defilement.scrollTop, vue);
  // The header follows sideways, as wide as the rows beside the scroll bar.
  const cadre = $("tableau-entete").parentElement;
  if (cadre.scrollLeft !== defilement.scrollLeft) cadre.scrollLeft = defilement.scrollLeft;
  if (force) cadre.style.paddingRight = `${defilement.offsetWidth - defilement.clientWidth}px`;
  if (!force && premiere === etat.premiere) return;
  etat.premiere = premiere;
  const besoin = Math.min(etat.n, Math.ceil(vue / HAUTEUR) + 2 * MARGE + 1);
  if (force || besoin !== etat.pool.length) {
    ajusterPool(besoin);
    for (const l of etat.pool) l.index = -1;
  }
  const debut = Math.max(0, Math.min(etat.n - besoin, Math.floor(premiere) - MARGE));
  etat.debut = debut;
  const haut = defilement.scrollTop + (debut - premiere) * HAUTEUR;
  $("tableau-lignes").style.transform = `translateY(${haut}px)`;
  const { colonnes, marques, choisies } = etat;
  for (let k = 0; k < etat.pool.length; k++) {
    const ligne = etat.pool[k], i = debut + k;
    const choisie = choisies[i] === 1;
    if (ligne.index !== i) {
      ligne.index = i;
      ligne.dataset.ligne = String(i);
      const textes = ligne.textes;
      textes[0].data = String(i + 1);
      for (let j = 0; j < colonnes.length; j++) {
        const c = colonnes[j], v = c.valeurs[i];
        textes[j + 1].data = Number.isFinite(v) ? c.format.format(v / c.facteur).replace(/^-/, "−") : "—";
      }
      const m = marques[i];
      ligne.classList.toggle("trou", (m & 1) === 1);
      ligne.classList.toggle("retard", (m & 2) === 2);
      if (m) ligne.title = TITRES[m];
      else ligne.removeAttribute("title");
    }
    if (ligne.classList.contains("choisie") !== choisie) ligne.classList.toggle("choisie", choisie);
  }
}

// ---------------------------------------------------------------- selection

function rangeeSous(y) {
  const defilement = $("tableau-defilement");
  const boite = defilement.getBoundingClientRect();
  const vue = visibles();
  const dans = y - boite.top - defilement.clientTop;
  const i = Math.floor(rangeeEnHaut(defilement.scrollTop, vue) + dans / HAUTEUR);
  return Math.max(0, Math.min(etat.n - 1, i));
}

function poserSelection(debut, fin, ajouter = false) {
  if (!ajouter) etat.choisies.fill(0);
  const [a, b] = debut <= fin ? [debut, fin] : [fin, debut];
  if (a >= 0) etat.choisies.fill(1, a, b + 1);
  apresSelection();
}

function basculer(i) {
  etat.choisies[i] = etat.choisies[i] ? 0 : 1;
  apresSelection();
}

function apresSelection() {
  let n = 0;
  const c = etat.choisies;
  for (let i = 0; i < c.length; i++) n += c[i];
  etat.nombreChoisies = n;
  const section = $("tableau-donnees");
  section.dataset.choisies = String(n);
  $("tableau-selection").textContent = n ? `${entier(n)} ligne${n > 1 ? "s" : ""} choisie${n > 1 ? "s" : ""}` : "";
  $("tableau-copier").disabled = !n;
  dessiner(true);
  const g = graphiqueOuvert();
  if (g && g.u) g.u.redraw(false);
}

// Brings row i into the middle of the view.
function montrerLigne(i) {
  const defilement = $("tableau-defilement");
  const vue = visibles();
  defilement.scrollTop = positionPour(Math.max(0, i - vue / HAUTEUR / 2 + 0.5), vue);
  dessiner();
}

function preparerSouris() {
  const defilement = $("tableau-defilement");
  let glisse = null;   // {ancre, y} while a drag selects
  let minuterie = null;
  const etendre = () => {
    if (!glisse) return;
    const boite = defilement.getBoundingClientRect();
    // Beyond an edge, the table scrolls under the pointer.
    if (glisse.y < boite.top) defilement.scrollTop -= HAUTEUR;
    else if (glisse.y > boite.bottom) defilement.scrollTop += HAUTEUR;
    dessiner();
    const i = rangeeSous(glisse.y);
    if (i !== glisse.fin) {
      glisse.fin = i;
      poserSelection(glisse.ancre, i, glisse.ajouter);
    }
  };
  defilement.addEventListener("pointerdown", (e) => {
    if (e.button !== 0 || !e.target.closest(".ligne")) return;
    const i = rangeeSous(e.clientY);
    defilement.focus({ preventScroll: true });
    e.preventDefault();
    if (e.shiftKey && etat.ancre >= 0) {
      poserSelection(etat.ancre, i, e.ctrlKey || e.metaKey);
      return;
    }
    if (e.ctrlKey || e.metaKey) {
      etat.ancre = i;
      basculer(i);
      return;
    }
    etat.ancre = i;
    glisse = { ancre: i, fin: i, y: e.clientY, ajouter: false };
    poserSelection(i, i);
    defilement.setPointerCapture(e.pointerId);
    minuterie = setInterval(etendre, 50);
  });
  defilement.addEventListener("pointermove", (e) => {
    if (!glisse) return;
    glisse.y = e.clientY;
    etendre();
  });
  const finir = () => {
    glisse = null;
    clearInterval(minuterie);
  };
  defilement.addEventListener("pointerup", finir);
  defilement.addEventListener("pointercancel", finir);
  defilement.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      poserSelection(0, etat.n - 1);
    } else if (e.key === "Escape") {
      poserSelection(-1, -1);
    }
  });
}

// ---------------------------------------------------------------- copying

// The selected rows as tab-separated text, a header line first, the
// numbers in the reader's own locale (a decimal comma in French, a point
// in English), with no thousands separator, and with the column's prefix
// kept: the header says "i (µA)" and the numbers are the table's.
export function texteCopie(langue = navigator.language) {
  const { colonnes, choisies } = etat;
  const formatsLangue = colonnes.map((c) => formatPour(langue, c.decimales));
  const lignes = [colonnes.map(titre).join("\t")];
  for (let i = 0; i < choisies.length; i++) {
    if (!choisies[i]) continue;
    const cases = new Array(colonnes.length);
    for (let j = 0; j < colonnes.length; j++) {
      const c = colonnes[j], v = c.valeurs[i];
      // Some locales write a minus sign a spreadsheet does not read as one.
      cases[j] = Number.isFinite(v) ? formatsLangue[j].format(v / c.facteur).replace("\u2212", "-") : "";
    }
    lignes.push(cases.join("\t"));
  }
  return lignes.join("\r\n") + "\r\n";
}

async function copier() {
  if (!etat.nombreChoisies) return;
  const texte = texteCopie();
  $("tableau-donnees").dataset.copie = String(etat.nombreChoisies);
  try {
    await navigator.clipboard.writeText(texte);
    direCopie();
    return;
  } catch (e) {
    // No clipboard API outside a secure context (a device of the class on
    // the network): the older command still works from a click.
  }
  const zone = document.createElement("textarea");
  zone.value = texte;
  zone.className = "tableau-presse-papiers";
  document.body.appendChild(zone);
  zone.select();
  const fait = document.execCommand("copy");
  zone.remove();
  if (fait) direCopie();
}

function direCopie() {
  const n = etat.nombreChoisies;
  $("tableau-selection").textContent = `${entier(n)} ligne${n > 1 ? "s" : ""} copiée${n > 1 ? "s" : ""}`;
}

function preparerCopie() {
  $("tableau-copier").addEventListener("click", copier);
  // Ctrl+C in the table, or anywhere but a field or a text the user selected.
  document.addEventListener("copy", (e) => {
    if (!etat.essai || !etat.nombreChoisies || $("tableau-donnees").hidden) return;
    const actif = document.activeElement;
    const dansTableau = actif && actif.closest && actif.closest("#tableau-donnees");
    if (!dansTableau) {
      if (actif && /^(INPUT|TEXTAREA|SELECT)$/.test(actif.tagName)) return;
      const s = window.getSelection();
      if (s && !s.isCollapsed) return;
    }
    e.clipboardData.setData("text/plain", texteCopie());
    e.preventDefault();
    $("tableau-donnees").dataset.copie = String(etat.nombreChoisies);
    direCopie();
  });
}

// ------------------------------------------------------------ on the chart

// The chart's curves of the open run's own rows: the same length as the
// run, point i being row i (a model's curve is not).
function courbesDuTableau(g) {
  if (!g || !etat.essai) return [];
  const sorties = [];
  g.courbes.forEach((c, j) => {
    if (!c.etiquette && c.x.length === etat.n && c.y.length === etat.n) sorties.push([c, j + 1]);
  });
  return sorties;
}

function echelleY(u, s) {
  return (s.facets && s.facets[1] && s.facets[1].scale) || s.scale;
}

// Circles the selected rows' points on each curve; the indices drawn are
// written beside the chart (data-choisis: "a-b,c-d"), for a test to read.
function extension(g) {
  return {
    hooks: {
      ready: [(u) => preparerBoite(u, g)],
      draw: [(u) => {
        const boite = g.boite;
        if (!etat.essai || !etat.nombreChoisies || !etat.choisies) {
          if (boite.dataset.choisis) boite.dataset.choisis = "";
          return;
        }
        const courbes = courbesDuTableau(g);
        const { ctx } = u;
        const { left, top, width, height } = u.bbox;
        const px = devicePixelRatio || 1;
        const xmin = u.scales.x.min, xmax = u.scales.x.max;
        const plages = [];
        let debutPlage = -1, avant = -2;
        ctx.save();
        ctx.beginPath();
        ctx.rect(left, top, width, height);
        ctx.clip();
        // Many points circled would hide their curve: smaller circles then.
        const rayon = (etat.nombreChoisies > 300 ? 2.5 : 4) * px;
        ctx.lineWidth = (etat.nombreChoisies > 300 ? 1 : 2) * px;
        ctx.strokeStyle = "#e67e22";
        ctx.fillStyle = "rgba(230, 126, 34, 0.35)";
        for (const [c, s] of courbes) {
          if (!u.series[s] || u.series[s].show === false) continue;
          const cle = echelleY(u, u.series[s]);
          const { min: ymin, max: ymax } = u.scales[cle];
          const kx = width / (xmax - xmin), ky = height / (ymax - ymin);
          ctx.beginPath();
          let dernierX = NaN, dernierY = NaN;
          for (let i = 0; i < etat.n; i++) {
            if (!etat.choisies[i]) continue;
            const x = c.x[i], y = c.y[i];
            if (!(x >= xmin && x <= xmax && y >= ymin && y <= ymax)) continue;
            if (s === courbes[0][1]) {
              if (i !== avant + 1) {
                if (debutPlage >= 0) plages.push([debutPlage, avant]);
                debutPlage = i;
              }
              avant = i;
            }
            // Linear scales: valToPos's arithmetic, without its call per point.
            const X = Math.round(left + (x - xmin) * kx), Y = Math.round(top + height - (y - ymin) * ky);
            // Thousands of selected points on one pixel: one circle.
            if (X === dernierX && Y === dernierY) continue;
            dernierX = X;
            dernierY = Y;
            ctx.moveTo(X + rayon, Y);
            ctx.arc(X, Y, rayon, 0, 2 * Math.PI);
          }
          ctx.fill();
          ctx.stroke();
        }
        ctx.restore();
        if (debutPlage >= 0) plages.push([debutPlage, avant]);
        boite.dataset.choisis = plages.slice(0, 50).map(([a, b]) => `${a}-${b}`).join(",");
      }],
    },
  };
}

// Shift-drag on the chart boxes points and selects their rows (a plain
// drag still zooms); a shift-click selects the nearest point's row.
function preparerBoite(u, g) {
  const cadre = document.createElement("div");
  cadre.className = "tableau-cadre";
  cadre.hidden = true;
  u.over.appendChild(cadre);
  let depart = null;
  const position = (e) => {
    const r = u.over.getBoundingClientRect();
    return [Math.max(0, Math.min(r.width, e.clientX - r.left)), Math.max(0, Math.min(r.height, e.clientY - r.top))];
  };
  const bouger = (e) => {
    if (!depart) return;
    const [x, y] = position(e);
    Object.assign(cadre.style, { left: `${Math.min(x, depart[0])}px`, top: `${Math.min(y, depart[1])}px`,
      width: `${Math.abs(x - depart[0])}px`, height: `${Math.abs(y - depart[1])}px` });
    cadre.hidden = false;
  };
  const lacher = (e) => {
    window.removeEventListener("pointermove", bouger, true);
    window.removeEventListener("pointerup", lacher, true);
    if (!depart) return;
    const [x, y] = position(e);
    const [x0, y0] = depart;
    depart = null;
    cadre.hidden = true;
    if (Math.abs(x - x0) < 4 && Math.abs(y - y0) < 4) choisirPres(u, g, x, y);
    else choisirDans(u, g, Math.min(x, x0), Math.max(x, x0), Math.min(y, y0), Math.max(y, y0));
  };
  // Caught before uPlot's own handler, on the chart's root, so that uPlot
  // never starts a zoom for it.
  u.root.addEventListener("pointerdown", (e) => {
    if (!e.shiftKey || e.button !== 0 || !etat.essai || !u.over.contains(e.target)) return;
    e.stopPropagation();
    e.preventDefault();
    depart = position(e);
    window.addEventListener("pointermove", bouger, true);
    window.addEventListener("pointerup", lacher, true);
  }, true);
  u.root.addEventListener("mousedown", (e) => {
    if (e.shiftKey && e.button === 0 && etat.essai) e.stopPropagation();
  }, true);
}

// Selects the rows whose points lie in a box of the plot (CSS pixels).
function choisirDans(u, g, gauche, droite, haut, bas) {
  const courbes = courbesDuTableau(g);
  if (!courbes.length) return;
  const xa = u.posToVal(gauche, "x"), xb = u.posToVal(droite, "x");
  etat.choisies.fill(0);
  for (const [c, s] of courbes) {
    if (u.series[s].show === false) continue;
    const cle = echelleY(u, u.series[s]);
    const ya = u.posToVal(bas, cle), yb = u.posToVal(haut, cle);
    for (let i = 0; i < etat.n; i++) {
      const x = c.x[i], y = c.y[i];
      if (x >= xa && x <= xb && y >= ya && y <= yb) etat.choisies[i] = 1;
    }
  }
  const premiere = etat.choisies.indexOf(1);
  etat.ancre = premiere;
  apresSelection();
  if (premiere >= 0) montrerLigne(premiere);
}

// Selects the row of the point nearest to (x, y), within a few pixels.
function choisirPres(u, g, x, y) {
  let meilleur = -1, distance = 12 * 12;
  for (const [c, s] of courbesDuTableau(g)) {
    if (u.series[s].show === false) continue;
    const cle = echelleY(u, u.series[s]);
    for (let i = 0; i < etat.n; i++) {
      const dx = u.valToPos(c.x[i], "x") - x;
      if (dx * dx >= distance) continue;
      const dy = u.valToPos(c.y[i], cle) - y;
      if (dx * dx + dy * dy < distance) {
        distance = dx * dx + dy * dy;
        meilleur = i;
      }
    }
  }
  if (meilleur < 0) return;
  etat.ancre = meilleur;
  poserSelection(meilleur, meilleur);
  montrerLigne(meilleur);
}

// The points inside the zoomed view, selected.
function choisirZone() {
  const g = graphiqueOuvert();
  if (!g || !g.u) return;
  const { width, height } = g.u.bbox;
  const px = devicePixelRatio || 1;
  choisirDans(g.u, g, 0, width / px, 0, height / px);
}

// ------------------------------------------------------------------- glue

function ouvrir(essai) {
  const section = $("tableau-donnees");
  const avant = etat.essai;
  if (!essai || !essai.colonnes || !essai.colonnes.length || !essai.temps || !essai.temps.length) {
    etat.essai = null;
    section.hidden = true;
    return;
  }
  const n = essai.temps.length;
  const meme = avant && avant.id === essai.id && etat.n === n;
  etat.essai = essai;
  etat.n = n;
  etat.colonnes = [
    { nom: "temps", unite: "s", valeurs: essai.temps, calculee: false },
    ...essai.colonnes.map((c) => ({ nom: c.nom, unite: c.unite || "", valeurs: c.valeurs, calculee: !!c.calculee,
      formule: c.formule, trous: c.trous || 0, incertitudes: c.incertitudes, pas: c.pas })),
  ].map((c) => ({ ...c, valeurs: sansNull(c.valeurs) })).map(preparerColonne).flatMap(avecIncertitude);
  const periode = essai.meta && essai.meta.periode;
  const { marques, trous: t, retards } = marquer(etat.colonnes[0].valeurs, periode);
  etat.marques = marques;
  etat.trous = t;
  etat.retards = retards;
  section.dataset.trous = String(t);
  section.dataset.retards = String(retards);
  // A calculated column added keeps the rows chosen and the place.
  if (!meme) {
    etat.choisies = new Uint8Array(n);
    etat.ancre = -1;
  }
  section.hidden = false;
  const position = meme ? $("tableau-defilement").scrollTop : 0;
  construire();
  $("tableau-defilement").scrollTop = position;
  apresSelection();
}

// A column that carries its uncertainty (a derivative, an integral) is
// followed by it, « u(i) », in the column's unit, prefix and decimals: the
// two read side by side.
function avecIncertitude(c) {
  if (!c.incertitudes) return [c];
  const u = { ...c, nom: `u(${c.nom})`, valeurs: sansNull(c.incertitudes), incertitudeDe: c.nom, trous: 0 };
  delete u.incertitudes;
  return [c, u];
}

// Columns as the server sends them may hold null for a missing value.
function sansNull(valeurs) {
  if (ArrayBuffer.isView(valeurs)) return valeurs;
  return Float64Array.from(valeurs, (v) => (v === null || v === undefined ? NaN : v));
}

function preparer() {
  preparerSouris();
  preparerCopie();
  $("tableau-defilement").addEventListener("scroll", () => dessiner(), { passive: true });
  $("tableau-zone").addEventListener("click", choisirZone);
  $("tableau-aucune").addEventListener("click", () => poserSelection(-1, -1));
  new ResizeObserver(() => dessiner(true)).observe($("tableau-defilement"));
  // A run being recorded (or awaited) takes the chart's place: the table of
  // the run shown before goes, until a run is opened again.
  new MutationObserver(() => {
    if (["direct", "attente", "veille"].includes($("graphique").dataset.mode)) {
      etat.essai = null;
      $("tableau-donnees").hidden = true;
    }
  }).observe($("graphique"), { attributes: true, attributeFilter: ["data-mode"] });
  surEssai(ouvrir);
  surGraphique(() => {
    // A chart drawn anew (axes changed, XY mode) draws the selection too.
    if (etat.essai) apresSelection();
  });
  ajouterExtension(extension);
}

preparer();
