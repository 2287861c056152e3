// Numbers with their unit as a physics class writes them: an SI prefix
// chosen so that the digits stay few (75 µA, not 0,000075 A), a decimal
// comma. Used by the axes, the readings and the table alike.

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

const formats = new Map();
function format(chiffres) {
  if (!formats.has(chiffres)) formats.set(chiffres, new Intl.NumberFormat("fr-FR", { maximumSignificantDigits: chiffres }));
  return formats.get(chiffres);
}

// A number's sign written as print does, « − » (U+2212), not the hyphen
// the formats give: -1,2 -> −1,2. Fields that show a number read it back.
export function avecMoins(texte) {
  return String(texte).replace(/(^|[\s(=;])-(?=[\d,.])/g, "$1−");
}

// x in unite, written with a prefix and at most `chiffres` significant digits.
export function avecUnite(x, unite, chiffres = 4) {
  if (x === null || x === undefined || !Number.isFinite(x)) return "—";
  const [f, p] = facteurPour(x, unite);
  const texte = avecMoins(format(chiffres).format(x / f));
  return unite ? `${texte} ${p}${unite}` : texte;
}

// The unit written with a prefix ("mA"), for an axis title or a column head.
export function uniteAvecPrefixe(prefixe, unite) {
  return unite ? `${prefixe}${unite}` : "";
}
