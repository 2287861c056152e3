// A canvas laid over a uPlot chart's plot area, kept at the area's size in
// device pixels: the tools and the manual model each draw on their own.

// The overlay of class `classe` on chart u (made the first time), resized
// to the plot area; `carte`: the caller's WeakMap from chart to overlay.
export function calqueSur(u, carte, classe, style = {}) {
  let toile = carte.get(u);
  if (!toile) {
    toile = document.createElement("canvas");
    toile.className = classe;
    Object.assign(toile.style, style);
    u.over.appendChild(toile);
    carte.set(u, toile);
  }
  const px = devicePixelRatio || 1;
  const l = u.over.clientWidth, h = u.over.clientHeight;
  if (toile.width !== Math.round(l * px) || toile.height !== Math.round(h * px)) {
    toile.width = Math.round(l * px);
    toile.height = Math.round(h * px);
    toile.style.width = `${l}px`;
    toile.style.height = `${h}px`;
  }
  return toile;
}
