// A curve reduced to what the pixels can show: in each column of pixels
// its first, lowest, highest and last points, so that the line drawn is
// the same at a cost set by the chart's width, not the run's length. The
// screen's charts draw with it, and the print draws the same reduction at
// the print's resolution. Pure arrays: no page, no canvas.

// The first index of a sorted array whose value is not below v.
export function premierPasSous(x, v) {
  let bas = 0, haut = x.length;
  while (bas < haut) {
    const m = (bas + haut) >>> 1;
    if (x[m] < v) bas = m + 1;
    else haut = m;
  }
  return bas;
}

// The same from index i on, when the answer is likely near i: steps that
// double, then halves, so a pixel column's end costs a few reads close by.
export function premierPasSousDepuis(x, v, i) {
  const n = x.length;
  if (i >= n || x[i] >= v) return i;
  let pas = 1, bas = i;
  while (bas + pas < n && x[bas + pas] < v) {
    bas += pas;
    pas *= 2;
  }
  let haut = Math.min(n, bas + pas);
  bas += 1;
  while (bas < haut) {
    const m = (bas + haut) >>> 1;
    if (x[m] < v) bas = m + 1;
    else haut = m;
  }
  return bas;
}

export function croissant(x) {
  for (let i = 1; i < x.length; i++) if (!(x[i] >= x[i - 1])) return false;
  return x.length === 0 || Number.isFinite(x[0]);
}

// Up to this many points per pixel column a curve is drawn point by point;
// beyond, each column keeps its first, lowest, highest and last point: the
// same picture, at a cost set by the chart's width and not the run's length.
export const POINTS_PAR_COLONNE = 4;

// What of a curve the pixels can show, in canvas pixels, with each point's
// index in the curve (for the cursor's reading). A NaN point is a gap.
// Sorted x (time): only the visible rows, found by binary search, plus one
// on each side so that the line reaches the edges. Unsorted x (XY): every
// point, but never two running in the same pixel.
export function reduire(c, trie, sx, sy, bbox, sortie) {
  const r = new Reduction(c, sx, sy, bbox, sortie);
  if (!trie) r.pixelsDistincts();
  else {
    const [a, b] = plageVisible(c.x, sx);
    if (b - a + 1 <= POINTS_PAR_COLONNE * bbox.width) r.tous(a, b);
    else r.parColonnes(a, b);
  }
  sortie.n = r.n;
  return sortie;
}

// The rows of sorted x a view shows: one before its left edge and the
// first past its right edge (one on that edge is inside it).
function plageVisible(x, sx) {
  const a = Math.max(0, premierPasSous(x, sx.min) - 1);
  let b = premierPasSous(x, sx.max);
  while (b < x.length && x[b] <= sx.max) b++;
  return [a, Math.min(x.length - 1, b)];
}

// One reduction under way: the output, grown as needed, and the pixel
// column being read (its first, lowest, highest and last rows).
class Reduction {
  constructor(c, sx, sy, bbox, sortie) {
    this.x = c.x;
    this.y = c.y;
    this.c = c;
    this.sx = sx;
    this.sy = sy;
    this.left = bbox.left;
    this.top = bbox.top;
    this.kx = bbox.width / (sx.max - sx.min);
    this.ky = bbox.height / (sy.max - sy.min);
    this.sortie = sortie;
    this.n = 0;
    this.colonne = NaN;
    this.premier = this.bas = this.haut = this.dernier = -1;
  }

  mettre(i) {
    let { px, py, idx } = this.sortie;
    if (this.n >= px.length) {
      const plus = tamponReduit(2 * px.length);
      plus.px.set(px);
      plus.py.set(py);
      plus.idx.set(idx);
      ({ px, py, idx } = plus);
      Object.assign(this.sortie, { px, py, idx });
    }
    const v = this.y[i], n = this.n++;
    px[n] = Number.isFinite(v) ? this.left + (this.x[i] - this.sx.min) * this.kx : NaN;
    py[n] = this.top + (this.sy.max - v) * this.ky;
    idx[n] = i;
  }

  // Unsorted x: each point whose pixel differs from the one before.
  pixelsDistincts() {
    const { x, y, left, top, kx, ky, sx, sy } = this;
    let avantX = NaN, avantY = NaN;
    for (let i = 0; i < x.length; i++) {
      const X = Math.round(left + (x[i] - sx.min) * kx), Y = Math.round(top + (sy.max - y[i]) * ky);
      if (X === avantX && Y === avantY) continue;
      avantX = X;
      avantY = Y;
      this.mettre(i);
    }
  }

  tous(a, b) {
    for (let i = a; i <= b; i++) this.mettre(i);
  }

  // The column read so far goes out: its rows in order, each once.
  vider() {
    if (this.premier < 0) return;
    const ordre = [this.premier, this.bas, this.haut, this.dernier].sort((p, q) => p - q);
    for (let k = 0; k < 4; k++) if (k === 0 || ordre[k] !== ordre[k - 1]) this.mettre(ordre[k]);
    this.premier = -1;
  }

  ouvrir(col, i) {
    this.vider();
    this.colonne = col;
    this.premier = this.bas = this.haut = this.dernier = i;
  }

  // Point by point over [i0, i1), a column's state carried from call to call.
  balayer(i0, i1) {
    const { x, y, sx, kx } = this;
    for (let i = i0; i < i1; i++) {
      const v = y[i];
      if (!Number.isFinite(v)) {
        this.vider();
        if (this.n === 0 || Number.isFinite(this.sortie.px[this.n - 1])) this.mettre(i);
        this.colonne = NaN;
        continue;
      }
      const col = Math.floor((x[i] - sx.min) * kx);
      if (col !== this.colonne || this.premier < 0) {
        this.ouvrir(col, i);
        continue;
      }
      this.dernier = i;
      if (v < y[this.bas]) this.bas = i;
      if (v > y[this.haut]) this.haut = i;
    }
  }

  // Whole blocks b0 to b1 (excluded), all in column col, from their summary.
  prendreBlocs(blocs, col, b0, b1) {
    if (this.premier < 0 || this.colonne !== col) this.ouvrir(col, b0 * BLOC);
    let vb = this.y[this.bas], vh = this.y[this.haut];
    for (let k = b0; k < b1; k++) {
      if (blocs.min[k] < vb) { vb = blocs.min[k]; this.bas = blocs.bas[k]; }
      if (blocs.max[k] > vh) { vh = blocs.max[k]; this.haut = blocs.haut[k]; }
    }
    this.dernier = b1 * BLOC - 1;
  }

  // Sorted x, more rows than columns: each column's rows found by binary
  // search; whole blocks inside it are read from their summary, not point
  // by point.
  parColonnes(a, b) {
    const { x, y, sx, kx } = this;
    const blocs = resumeBlocs(this.c);
    let i = a;
    while (i <= b) {
      const col = Math.floor((x[i] - sx.min) * kx);
      const fin = Math.min(b + 1, Math.max(i + 1, premierPasSousDepuis(x, sx.min + (col + 1) / kx, i)));
      const b0 = Math.ceil(i / BLOC), b1 = Math.floor(fin / BLOC);
      let sain = b1 - b0 >= 2 && Number.isFinite(y[i]);
      for (let k = b0; sain && k < b1; k++) if (blocs.trou[k]) sain = false;
      if (sain) {
        this.balayer(i, b0 * BLOC);
        this.prendreBlocs(blocs, col, b0, b1);
        this.balayer(b1 * BLOC, fin);
      } else this.balayer(i, fin);
      i = fin;
    }
    this.vider();
  }
}

// Each block of BLOC rows of a curve: where its lowest and highest values
// are, and whether it holds a gap. Made once per curve, at its first draw
// (a live chart's, as its rows come: see BlocsCroissants).
const BLOC = 16;
function blocsVides(nb) {
  return { bas: new Int32Array(nb), haut: new Int32Array(nb), min: new Float64Array(nb),
    max: new Float64Array(nb), trou: new Uint8Array(nb) };
}
function resumeBlocs(c) {
  if (c.blocs) return c.blocs;
  const { y } = c, nb = Math.floor(y.length / BLOC);
  const blocs = blocsVides(nb);
  remplirBlocs(blocs, y, 0, nb);
  Object.defineProperty(c, "blocs", { value: blocs, enumerable: false });
  return blocs;
}

// Blocks k0 to nb (excluded) of y.
function remplirBlocs(blocs, y, k0, nb) {
  for (let k = k0; k < nb; k++) {
    let bas = k * BLOC, haut = bas;
    for (let i = k * BLOC; i < (k + 1) * BLOC; i++) {
      const v = y[i];
      if (!Number.isFinite(v)) blocs.trou[k] = 1;
      else {
        if (!(y[bas] <= v)) bas = i;
        if (!(y[haut] >= v)) haut = i;
      }
    }
    blocs.bas[k] = bas;
    blocs.haut[k] = haut;
    blocs.min[k] = y[bas];
    blocs.max[k] = y[haut];
  }
}

// A live column's blocks, summed up as its rows come: only the blocks made
// whole since the last frame are read.
export class BlocsCroissants {
  constructor() {
    this.nb = 0;
    this.blocs = blocsVides(64);
  }

  // The blocks of y (the rows so far), brought up to date.
  jusqua(y) {
    const nb = Math.floor(y.length / BLOC);
    if (nb > this.blocs.bas.length) {
      const plus = blocsVides(Math.max(nb, 2 * this.blocs.bas.length));
      for (const cle of Object.keys(plus)) plus[cle].set(this.blocs[cle].subarray(0, this.nb));
      this.blocs = plus;
    }
    remplirBlocs(this.blocs, y, this.nb, nb);
    this.nb = nb;
    return this.blocs;
  }
}

export function tamponReduit(capacite) {
  return { px: new Float64Array(capacite), py: new Float64Array(capacite), idx: new Int32Array(capacite), n: 0 };
}

// A curve over x in order, reduced to what `colonnes` columns of pixels
// across [min, max] show, as rows of the curve (x and y): the print's
// copy of the chart, handed to another window, carries these alone. The
// points just outside the view kept, so that the line reaches the edges; a
// gap kept as a gap. A short curve, or one whose x goes back (XY mode), is
// given back whole.
export function reduireDonnees(c, min, max, colonnes) {
  const { x, y } = c;
  if (x.length <= POINTS_PAR_COLONNE * colonnes || !(max > min) || !croissant(x)) return c;
  const r = reduire(c, true, { min, max }, { min: 0, max: 1 }, { left: 0, top: 0, width: colonnes, height: 1 },
    tamponReduit(POINTS_PAR_COLONNE * colonnes + 8));
  const X = new Float64Array(r.n), Y = new Float64Array(r.n);
  for (let k = 0; k < r.n; k++) {
    X[k] = x[r.idx[k]];
    Y[k] = y[r.idx[k]];
  }
  return { ...c, x: X, y: Y };
}
