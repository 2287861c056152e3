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
