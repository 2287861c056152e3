// The area under a curve between two abscissas, and where a curve first
// reaches a level: what the cursors read beside their values.
//
// The area is the trapezoids' sum over the rows between the two bounds,
// each bound read on the line between its two neighbours, as the package's
// integrale() does: a step over a hole (rows without a value, or a gap of
// more than 1.5 periods) is bridged by its trapezoid, counted, and the
// rectangles on its two sides bound what it missed (|Δy|·Δx/2).

import { estTrou } from "./nombres.js";

// The first index at or after `depuis` whose x is >= x, in a column that
// never decreases (NaN skipped); xs.length when none.
export function premier(xs, x, depuis = 0) {
  let bas = depuis, haut = xs.length;
  while (bas < haut) {
    const m = (bas + haut) >> 1;
    let k = m;
    while (k < haut && Number.isNaN(xs[k])) k++;
    if (k === haut) { haut = m; continue; }
    if (xs[k] < x) bas = k + 1;
    else haut = m;
  }
  return bas;
}

// {aire, borne, trous, de, a} over [min(x1, x2), max(x1, x2)] of the
// curve (xs never decreasing), or null when a bound lies outside the
// measured rows. periode: the run's, to see a gap in time as a hole
// (null: only rows without a value are).
export function aireEntre(xs, ys, x1, x2, periode = null) {
  if (!Number.isFinite(x1) || !Number.isFinite(x2)) return null;
  const de = Math.min(x1, x2), a = Math.max(x1, x2);
  const n = Math.min(xs.length, ys.length);
  const valable = (i) => Number.isFinite(xs[i]) && Number.isFinite(ys[i]);
  // The last row with a value at or before the lower bound.
  let i = Math.min(premier(xs, de), n);
  if (i < n && xs[i] === de && valable(i)) i++;
  i--;
  while (i >= 0 && !valable(i)) i--;
  if (i < 0) return null;
  const p = Number.isFinite(periode) && periode > 0 ? periode : null;
  let aire = 0, borne = 0, trous = 0;
  for (;;) {
    let k = i + 1;
    while (k < n && !valable(k)) k++;
    if (k >= n) return null;  // the upper bound is past the last row
    const x0 = xs[i], xk = xs[k];
    if (xk < x0) return null;  // a curve that goes back: no area along x
    const u = Math.max(de, x0), v = Math.min(a, xk);
    if (v > u) {
      const y = (x) => ys[i] + (ys[k] - ys[i]) * (x - x0) / (xk - x0);
      const yu = y(u), yv = y(v);
      aire += (yu + yv) / 2 * (v - u);
      if (k - i > 1 || estTrou(x0, xk, p)) {
        trous++;
        borne += Math.abs(yv - yu) * (v - u) / 2;
      }
    }
    if (xk >= a) break;
    i = k;
  }
  return { aire, borne, trous, de, a };
}

// The first x where the curve reaches `niveau`, from its first row on,
// read on the line between the two rows around it; null if never.
export function premierPassage(xs, ys, niveau) {
  const n = Math.min(xs.length, ys.length);
  let avant = -1;
  for (let k = 0; k < n; k++) {
    if (!Number.isFinite(xs[k]) || !Number.isFinite(ys[k])) continue;
    if (ys[k] === niveau) return xs[k];
    if (avant >= 0 && (ys[avant] - niveau) * (ys[k] - niveau) < 0) {
      return xs[avant] + (xs[k] - xs[avant]) * (niveau - ys[avant]) / (ys[k] - ys[avant]);
    }
    avant = k;
  }
  return null;
}

// The curve's first value and its final one (the median of its last rows,
// a few dozen at most: noise does not move it), null without values.
export function extremites(ys) {
  let premiere = null;
  for (let k = 0; k < ys.length; k++) if (Number.isFinite(ys[k])) { premiere = ys[k]; break; }
  if (premiere === null) return null;
  const combien = Math.max(1, Math.min(50, Math.floor(ys.length / 50)));
  const dernieres = [];
  for (let k = ys.length - 1; k >= 0 && dernieres.length < combien; k--) if (Number.isFinite(ys[k])) dernieres.push(ys[k]);
  dernieres.sort((u, v) => u - v);
  const m = dernieres.length >> 1;
  const finale = dernieres.length % 2 ? dernieres[m] : (dernieres[m - 1] + dernieres[m]) / 2;
  return { premiere, finale };
}
