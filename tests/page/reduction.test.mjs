// The curves' reduction to their pixel columns, the screen's and the
// print's: the same line as the whole curve would draw.
import { test } from "node:test";
import assert from "node:assert/strict";
import { reduire, reduireDonnees, tamponReduit } from "../../python/travonel/labo/page/reduction.js";

// A repeatable noise: the same curves on every run.
function hasard(graine) {
  let s = graine >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

// pas: the converter's step, which makes equal readings (0 for none).
function courbe(n, graine, pas = 0) {
  const h = hasard(graine), x = new Float64Array(n), y = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    x[i] = i / 1000;
    y[i] = Math.sin(i / 700) + (h() - 0.5) * 0.3 + (h() < 1e-4 ? 5 * (h() - 0.5) : 0);
    if (pas) y[i] = Math.round(y[i] / pas) * pas;
  }
  return { x, y };
}

// What each column must keep, found point by point: the first, lowest
// (first of equals), highest and last rows, and one row on each side of the view.
function attendu(x, y, min, max, largeur) {
  let a = 0;
  while (a < x.length && x[a] < min) a++;
  let b = a;
  while (b < x.length && x[b] <= max) b++;
  a = Math.max(0, a - 1);
  b = Math.min(x.length - 1, b);
  const rangs = [];
  if (b - a + 1 <= 4 * largeur) {
    for (let i = a; i <= b; i++) rangs.push(i);
    return rangs;
  }
  const k = largeur / (max - min);
  let i = a;
  while (i <= b) {
    const col = Math.floor((x[i] - min) * k);
    let j = i, bas = i, haut = i;
    while (j + 1 <= b && Math.floor((x[j + 1] - min) * k) === col) {
      j++;
      if (y[j] < y[bas]) bas = j;
      if (y[j] > y[haut]) haut = j;
    }
    rangs.push(...[...new Set([i, bas, haut, j])].sort((p, q) => p - q));
    i = j + 1;
  }
  return rangs;
}

test("chaque colonne de pixels garde son premier, son plus bas, son plus haut et son dernier point", () => {
  const vues = [[0, 100, 200], [10, 90, 200], [12.3456, 12.9, 640], [0, 3, 1000], [50, 50.5, 300], [-5, 40, 97]];
  for (const [graine, n, pas] of [[1, 100001, 0], [7, 30000, 0], [42, 4096, 0], [3, 100001, 0.1]]) {
    const c = courbe(n, graine, pas);
    for (const [min, max, largeur] of vues) {
      const r = reduire({ ...c }, true, { min, max }, { min: -3, max: 3 }, { left: 0, top: 0, width: largeur, height: 100 },
        tamponReduit(8));
      assert.deepEqual(Array.from(r.idx.subarray(0, r.n)), attendu(c.x, c.y, min, max, largeur),
        `${n} points, vue [${min}, ${max}] sur ${largeur} colonnes`);
    }
  }
});

test("la courbe imprimée : les mêmes points, un trou gardé, une courbe qui revient en arrière donnée entière", () => {
  const n = 100000, x = new Float64Array(n), y = new Float64Array(n);
  for (let i = 0; i < n; i++) { x[i] = i / 1000; y[i] = Math.sin(i / 700) + (i === 54321 ? 5 : 0); }
  for (let i = 70000; i < 70010; i++) y[i] = NaN;
  const c = { nom: "u", unite: "V", x, y };
  const r = reduireDonnees(c, 10, 90, 200);
  assert.equal(r.nom, "u");
  assert.ok(r.x.length <= 4 * 200 + 8, `${r.x.length} points`);
  assert.deepEqual([r.x[0], r.x[r.x.length - 1]], [9.999, 90.001]);
  assert.ok(Array.from(r.x).every((v, i, t) => !i || v > t[i - 1]));
  // Each point kept is a row of the curve.
  for (let k = 0; k < r.x.length; k++) {
    const i = Math.round(r.x[k] * 1000);
    assert.ok(Object.is(r.y[k], y[i]), `point ${k}`);
  }
  assert.equal(Array.from(r.y).filter(Number.isNaN).length, 1);
  assert.equal(Math.max(...Array.from(r.y).filter(Number.isFinite)), y[54321]);
  const court = { x: Float64Array.from([0, 2, 1, 3]), y: Float64Array.from([0, 1, 2, 3]) };
  const xy = { x: x.map((v, i) => (i % 2 ? -v : v)), y };
  const xVide = { x: x.map((v, i) => (i === 500 ? NaN : v)), y };
  for (const entier of [court, xy, xVide]) assert.equal(reduireDonnees(entier, 0, 90, 200), entier);
  assert.equal(reduireDonnees(c, 5, 5, 200), c);
});
