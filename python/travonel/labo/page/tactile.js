// The chart under a finger, as on a phone: a drag draws a box and zooms
// to it (as the mouse's drag does), a tap reads the values under it (as the
// mouse's hover does), two fingers pinch to zoom. Pointer events, so that a
// pen or a touch screen on a laptop behave the same.

const TAPE = 10;        // CSS pixels a tap may wander
const BOITE_MIN = 12;   // below this a box's side zooms nothing on that axis

export function activerTactile(graphique) {
  const u = graphique.u, over = u.over;
  // The chart takes the gestures: the page scrolls from outside it.
  over.style.touchAction = "none";
  const doigts = new Map();
  let geste = null;

  const position = (e) => {
    const r = over.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  // No mouse events made up from touches: the library would take a tap
  // for the start of a drag.
  over.addEventListener("touchstart", (e) => e.preventDefault(), { passive: false });

  over.addEventListener("pointerdown", (e) => {
    if (e.pointerType === "mouse") return;
    over.setPointerCapture(e.pointerId);
    doigts.set(e.pointerId, position(e));
    if (doigts.size === 1) {
      const p = position(e);
      geste = { genre: "boite", depart: p, ici: p };
    } else if (doigts.size === 2) {
      u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
      const [a, b] = [...doigts.values()];
      geste = {
        genre: "pince", ecart: Math.hypot(a.x - b.x, a.y - b.y) || 1, milieu: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 },
        echelles: Object.fromEntries(["x", ...graphique.clesY].map((k) => [k, [u.scales[k].min, u.scales[k].max]])),
      };
    }
  });

  over.addEventListener("pointermove", (e) => {
    if (e.pointerType === "mouse" || !doigts.has(e.pointerId) || !geste) return;
    doigts.set(e.pointerId, position(e));
    if (geste.genre === "boite") {
      geste.ici = position(e);
      const { depart: a, ici: b } = geste;
      if (Math.hypot(b.x - a.x, b.y - a.y) > TAPE) {
        u.setSelect({ left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), width: Math.abs(b.x - a.x),
          height: Math.abs(b.y - a.y) }, false);
      }
    } else if (geste.genre === "pince" && doigts.size === 2) {
      const [a, b] = [...doigts.values()];
      const facteur = geste.ecart / (Math.hypot(a.x - b.x, a.y - b.y) || 1);
      pincer(graphique, geste, facteur);
    }
  });

  const lever = (e) => {
    if (e.pointerType === "mouse" || !doigts.has(e.pointerId)) return;
    doigts.delete(e.pointerId);
    if (!geste) return;
    if (geste.genre === "boite") {
      const { depart: a, ici: b } = geste;
      u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
      if (e.type === "pointerup") {
        if (Math.hypot(b.x - a.x, b.y - a.y) <= TAPE) u.setCursor({ left: a.x, top: a.y });
        else zoomerBoite(graphique, a, b);
      }
      geste = null;
    } else if (doigts.size === 0) {
      // The last finger of a pinch lifted: no drag starts from it.
      geste = null;
    }
  };
  over.addEventListener("pointerup", lever);
  over.addEventListener("pointercancel", lever);
}

function zoomerBoite(graphique, a, b) {
  const u = graphique.u;
  const largeur = Math.abs(b.x - a.x), hauteur = Math.abs(b.y - a.y);
  u.batch(() => {
    if (largeur >= BOITE_MIN) {
      u.setScale("x", { min: u.posToVal(Math.min(a.x, b.x), "x"), max: u.posToVal(Math.max(a.x, b.x), "x") });
    }
    if (hauteur >= BOITE_MIN) {
      for (const k of graphique.clesY) {
        u.setScale(k, { min: u.posToVal(Math.max(a.y, b.y), k), max: u.posToVal(Math.min(a.y, b.y), k) });
      }
    }
  });
}

// Both axes scaled around where the fingers started, from the scales they
// started on (no drift as the fingers move back and forth).
function pincer(graphique, geste, facteur) {
  const u = graphique.u, { milieu, echelles } = geste;
  const r = u.over.getBoundingClientRect();
  u.batch(() => {
    for (const [k, [min, max]] of Object.entries(echelles)) {
      const horizontal = k === "x";
      const part = horizontal ? milieu.x / r.width : 1 - milieu.y / r.height;
      const centre = min + (max - min) * part;
      u.setScale(k, { min: centre - (centre - min) * facteur, max: centre + (max - centre) * facteur });
    }
  });
}
