// The chart under a finger, as on a phone: a drag draws a box and zooms
// to it (as the mouse's drag does), a tap reads the values under it (as the
// mouse's hover does), two fingers pinch to zoom: side by side time alone,
// so that the curves keep their height. Pointer events, so that a pen or a
// touch screen on a laptop behave the same.

const TAPE = 10;        // CSS pixels a tap may wander
const BOITE_MIN = 12;   // below this a box's side zooms nothing on that axis
const PINCE_PENTE = 30; // degrees: fingers this close to level pinch time alone, to upright the values alone
const ECART_MIN = 8;    // CSS pixels of spread below which fingers scale nothing on that axis
const FACTEUR_MAX = 20; // a pinch closes at most this many times the view at once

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
      const ecart = { x: Math.abs(a.x - b.x), y: Math.abs(a.y - b.y) };
      // The fingers side by side stretch time alone, one above the other
      // the values alone, slantwise both, each by its own spread.
      const pente = Math.atan2(ecart.y, ecart.x) * 180 / Math.PI;
      const cles = [...(pente < 90 - PINCE_PENTE ? ["x"] : []), ...(pente > PINCE_PENTE ? graphique.clesY : [])];
      geste = {
        genre: "pince", ecart, milieu: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 },
        echelles: Object.fromEntries(cles.map((k) => [k, [u.scales[k].min, u.scales[k].max]])),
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
      pincer(graphique, geste, { x: Math.abs(a.x - b.x), y: Math.abs(a.y - b.y) }, { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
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

// The axes the pinch took scaled by the fingers' spread along them, from the
// scales they started on (no drift as the fingers move back and forth); the
// value under the fingers' middle stays under it, so that a pinch also pans.
function pincer(graphique, geste, ecart, milieu) {
  const u = graphique.u, { echelles } = geste;
  const r = u.over.getBoundingClientRect();
  u.batch(() => {
    for (const [k, [min, max]] of Object.entries(echelles)) {
      const horizontal = k === "x", sens = horizontal ? "x" : "y";
      const taille = horizontal ? r.width : r.height;
      // The share of the plot, from its left or its bottom, of a position.
      const part = (p) => (horizontal ? p / taille : 1 - p / taille);
      const avant = geste.ecart[sens];
      const facteur = avant < ECART_MIN ? 1
        : Math.min(FACTEUR_MAX, Math.max(1 / FACTEUR_MAX, avant / Math.max(ecart[sens], 1)));
      const tenu = min + (max - min) * part(geste.milieu[sens]);
      const etendue = (max - min) * facteur;
      const bas = tenu - etendue * part(milieu[sens]);
      u.setScale(k, { min: bas, max: bas + etendue });
    }
  });
}
