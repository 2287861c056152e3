// Numbers as a French physics class reads and writes them: what a student
// types in a field, the digits and decimal comma the pages show, the SI
// prefix that keeps a value's digits few (75 µA, not 0,000075 A), and the
// rule that tells a hole in a series. Both pages (the lab's and the
// teacher's) use this module alone for these; it touches no page, so that
// `node --test` runs it as it is.

// ------------------------------------------------------------ reading

// The spaces a French writer puts between groups of three digits: the
// keyboard's, the no-break space and the narrow no-break space that
// French typography (and a copy from a spreadsheet) uses, the thin space.
const ESPACE = "[ \\u00A0\\u202F\\u2009]";
// A sign (the keyboard's minus, the typographic « − », a plus), digits
// grouped by three or not, one decimal comma or point, an exponent.
const NOMBRE = new RegExp(
  "^([-+\\u2212])?"
  + `(\\d{1,3}(?:${ESPACE}\\d{3})+|\\d+)?`
  + `(?:[.,]((?:\\d{3}${ESPACE})+\\d{1,3}|\\d+)?)?`
  + "(?:[eE]([-+\\u2212]?\\d+))?$");
const SANS_ESPACE = new RegExp(ESPACE, "g");

// A number typed by a student, or NaN: a decimal comma or point, spaces
// between groups of three digits, a leading minus « − » or « - », an
// exponent (2,5e-3). Anything else is not read as a number: hexadecimal
// (0x1A), Infinity, NaN, an empty field, digits run together by a stray
// space (1 5), or a value too large for a number.
export function lireNombre(texte) {
  const m = NOMBRE.exec(String(texte ?? "").trim());
  if (!m) return NaN;
  const [, signe, entiere = "", decimale = "", exposant] = m;
  if (!entiere && !decimale) return NaN;
  const propre = `${signe === "-" || signe === "\u2212" ? "-" : ""}${entiere.replace(SANS_ESPACE, "") || "0"}`
    + `.${decimale.replace(SANS_ESPACE, "") || "0"}`
    + (exposant === undefined ? "" : `e${exposant.replace("\u2212", "-")}`);
  const x = Number(propre);
  return Number.isFinite(x) ? x : NaN;
}

// ------------------------------------------------------------ writing

// Intl formats, each made once: building one costs far more than using it,
// and a table writes hundreds of thousands of values.
const formats = new Map();
export function formatPour(langue, options = {}) {
  const cle = `${langue}|${JSON.stringify(options)}`;
  let f = formats.get(cle);
  if (!f) {
    f = new Intl.NumberFormat(langue, options);
    formats.set(cle, f);
  }
  return f;
}

// At most n significant digits; groups of thousands only when asked.
export function significatifs(n, { groupes = false } = {}) {
  return formatPour("fr-FR", groupes ? { maximumSignificantDigits: n } : { maximumSignificantDigits: n, useGrouping: false });
}

// Exactly n decimals (0,010 s); groups of thousands only when asked.
export function decimalesFixes(n, { groupes = false } = {}) {
  const options = { minimumFractionDigits: n, maximumFractionDigits: n };
  return formatPour("fr-FR", groupes ? options : { ...options, useGrouping: false });
}

// A number's sign written as print does, « − » (U+2212), not the hyphen
// the formats give: -1,2 -> −1,2. Fields that show a number read it back.
export function avecMoins(texte) {
  return String(texte).replace(/(^|[\s(=;])-(?=[\d,.])/g, "$1−");
}

// A count or a plain number with its groups of thousands: 12 345.
export function entier(x) {
  return formatPour("fr-FR").format(x);
}

// A value with a few significant digits and a decimal comma; « — » for
// what is not a number (a missing value).
export function nombre(x, chiffres = 5, { groupes = true } = {}) {
  if (typeof x !== "number" || !Number.isFinite(x)) return "—";
  return avecMoins(significatifs(chiffres, { groupes }).format(x));
}

// Every digit JavaScript writes, with a decimal comma: a value given back
// to a field, or a setting (sad0=2,5), as it was typed.
export function virgule(x) {
  return String(x).replace(".", ",");
}

// A value written back into a field at six significant digits, with its
// « − », lireNombre reading it again; "" for none.
export function ecrireNombre(x, chiffres = 6) {
  return Number.isFinite(x) ? avecMoins(virgule(Number(x.toPrecision(chiffres)))) : "";
}

// ------------------------------------------------------------ units

const PREFIXES = [
  [1e12, "T"], [1e9, "G"], [1e6, "M"], [1e3, "k"], [1, ""],
  [1e-3, "m"], [1e-6, "µ"], [1e-9, "n"], [1e-12, "p"],
];

// The units a class writes with a prefix; others (°C, %, pH, a unit made
// of several such as V/s, a state) are written as they are.
const PREFIXABLES = new Set(["V", "A", "Ω", "s", "m", "g", "Hz", "W", "J", "N", "Pa", "F", "H", "C", "T", "S", "Wb", "lx", "mol", "L"]);

function prefixable(unite) {
  return PREFIXABLES.has(unite);
}

// The prefix whose factor suits a magnitude: the largest factor not above it.
export function facteurPour(grandeur, unite) {
  if (!prefixable(unite) || !Number.isFinite(grandeur) || grandeur === 0) return [1, ""];
  const a = Math.abs(grandeur);
  for (const [f, p] of PREFIXES) {
    if (a >= f * 0.9995) return [f, p];
  }
  return PREFIXES[PREFIXES.length - 1];
}

// One prefix for a set of values shown together (an axis's ticks, a
// table's column): the one that suits the largest.
export function facteurCommun(valeurs, unite) {
  // A unit without prefixes needs no look at 600,000 values.
  if (!prefixable(unite)) return [1, ""];
  let plus = 0;
  for (let i = 0; i < valeurs.length; i++) {
    const a = Math.abs(valeurs[i]);
    if (a > plus && a !== Infinity) plus = a;
  }
  return facteurPour(plus, unite);
}

// x in unite, written with a prefix and at most `chiffres` significant digits.
export function avecUnite(x, unite, chiffres = 4) {
  if (x === null || x === undefined || !Number.isFinite(x)) return "—";
  const [f, p] = facteurPour(x, unite);
  const texte = avecMoins(significatifs(chiffres, { groupes: true }).format(x / f));
  return unite ? `${texte} ${p}${unite}` : texte;
}

// The unit written with a prefix ("mA"), for an axis title or a column head.
export function uniteAvecPrefixe(prefixe, unite) {
  return unite ? `${prefixe}${unite}` : "";
}

// ------------------------------------------------------------ holes

// A step of more than one period and a half between two rows: slots the
// recorder skipped, or a row that came late. The chart leaves it empty or
// marks it, the table and the report flag its rows.
export const TROU = 1.5;

export function estTrou(avant, apres, periode) {
  return typeof avant === "number" && typeof periode === "number" && Number.isFinite(periode) && periode > 0
    && apres - avant > TROU * periode;
}

// ------------------------------------------------------------ precision

// A value is shown to what is known of it, never to every digit a
// computation leaves. The rules, in order:
// - with a standard uncertainty u: u to 2 significant digits, the value to
//   the same decimal place: (9,81 ± 0,02) m/s²;
// - with a resolution (the converter's step through the sensor's
//   calibration or the scale, or what a formula makes of it): the last digit
//   shown is the step's first significant digit: 0,05 °C steps give 34,45 °C,
//   1 mV steps give 42 mV (the mV itself is the last digit known), 20 Pa
//   steps give 101,34 kPa;
// - with neither (a result no bound holds): 3 significant digits, which the
//   caller marks « ≈ … (non borné) ».

// The converter's step: 1000 codes a volt on an analog input (ead), a code
// on a raw one (ea).
export const PAS_VOLT = 0.001;

// The decimal place (the power of ten) of a step's first significant digit:
// 0,05 → −2, 0,001 → −3, 20 → 1; null for no step.
export function rangDuPas(pas) {
  if (typeof pas !== "number" || !Number.isFinite(pas) || pas === 0) return null;
  // A hair above: log10(0.001) may come out a dust below −3.
  return Math.floor(Math.log10(Math.abs(pas)) + 1e-9);
}

// The decimal place of the last digit of an uncertainty written to two
// significant digits (0,0234 → −3; 0,0996 → 0,10 → −2); null for none.
export function rangDIncertitude(u) {
  if (typeof u !== "number" || !Number.isFinite(u) || u <= 0) return null;
  return rangDuPas(Number(u.toPrecision(2))) - 1;
}

// Whether an uncertainty says something about values of magnitude
// `grandeur`: not zero, and not the dust a computation in doubles leaves
// (a derivative of a straight line: 1e-17 V/s on 0,2 V/s), which would
// ask for eighteen decimals.
export function incertitudeSensible(u, grandeur = 0) {
  return typeof u === "number" && Number.isFinite(u) && u > 0 && u > 1e-9 * Math.abs(grandeur || 0);
}

// x rounded to the decimal place `rang` and written with a prefix of its
// unit: [text of the number, prefix].
function auRang(x, rang, unite, facteur) {
  const pas = 10 ** rang;
  const arrondi = Math.round(x / pas) * pas;
  const [f, p] = facteur || facteurPour(arrondi, unite);
  const decimales = Math.min(12, Math.max(0, Math.round(Math.log10(f)) - rang));
  const texte = decimalesFixes(decimales, { groupes: true }).format(arrondi / f);
  // No « -0 » for a value that rounds to nothing; a true minus sign « − »
  // below zero, as the page writes its readings.
  return [/^[-\u2212]0([,.]0*)?$/.test(texte) ? texte.slice(1) : texte.replace(/^-/, "\u2212"), p];
}

// x written to its step, the number alone (the live value, whose unit
// stands beside it): « 34,45 » for a 0,05 °C step. Without a step, 5
// significant digits as before.
export function auPas(x, pas) {
  if (typeof x !== "number" || !Number.isFinite(x)) return "—";
  const rang = rangDuPas(pas);
  if (rang === null) return nombre(x);
  return auRang(x, rang, "", [1, ""])[0];
}

// x in unite to its step, with a prefix: « 42 mV » for 0,04194 V read at
// 1 mV steps. Without a step, 4 significant digits (avecUnite).
export function avecPas(x, unite, pas) {
  if (typeof x !== "number" || !Number.isFinite(x)) return "—";
  const rang = rangDuPas(pas);
  if (rang === null) return avecUnite(x, unite);
  const [texte, p] = auRang(x, rang, unite);
  return unite ? `${texte} ${p}${unite}` : texte;
}

// x and its standard uncertainty u, in unite with one prefix for both:
// « (9,81 ± 0,02) m/s² ». Without an uncertainty, what approche() writes.
export function avecIncertitude(x, u, unite) {
  if (typeof x !== "number" || !Number.isFinite(x)) return "—";
  const rang = incertitudeSensible(u, x) ? rangDIncertitude(u) : null;
  if (rang === null) return approche(x, unite);
  const facteur = facteurPour(Math.max(Math.abs(x), u), unite);
  const [v, p] = auRang(x, rang, unite, facteur);
  const [e] = auRang(u, rang, unite, facteur);
  return unite ? `(${v} ± ${e}) ${p}${unite}` : `${v} ± ${e}`;
}

// A value no bound holds: 3 significant digits, no more than can be
// trusted; the caller says « ≈ » and why.
export function approche(x, unite) {
  return avecUnite(x, unite, 3);
}

// The step of a column as the recorder measured it, from its header (its
// input, the sensor's conversion from volts) and the scale asked for it
// ([a, b]): 1 mV on an analog input in volts, a × 1 mV through a scale,
// |conversion'(U)| × 1 mV through a sensor's calibration (its finest over
// the converter's range, so that no digit a reading holds is lost), a code
// on a raw input, 1 on a digital one; null when nothing says it.
export function pasMesure(colonne, echelle) {
  const entree = (colonne && colonne.entree) || "";
  const a = Array.isArray(echelle) && Number.isFinite(echelle[0]) ? Math.abs(echelle[0]) : null;
  if (/^eb\d+$/.test(entree)) return 1;
  if (/^ea\d+$/.test(entree)) return a !== null ? a || null : 1;
  if (!/^ead\d+$/.test(entree)) return null;
  if (a !== null) return a * PAS_VOLT || null;
  const c = Array.isArray(colonne.conversion) ? colonne.conversion.filter(Number.isFinite) : [];
  if (c.length < 2) return PAS_VOLT;
  let fin = Infinity;
  for (let code = 0; code <= 1023; code++) {
    const u = code * PAS_VOLT;
    let d = 0;
    for (let k = c.length - 1; k >= 1; k--) d = d * u + k * c[k];
    const pas = Math.abs(d) * PAS_VOLT;
    if (pas > 0 && pas < fin) fin = pas;
  }
  return Number.isFinite(fin) ? fin : null;
}
