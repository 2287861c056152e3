// The pages' number module: what a student types, what the pages show,
// the rule that tells a hole in a series.
import { test } from "node:test";
import assert from "node:assert/strict";
import {
  avecMoins, avecUnite, decimalesFixes, ecrireNombre, entier, estTrou, facteurCommun, lireNombre, nombre, significatifs, virgule,
} from "../../python/travonel/labo/page/nombres.js";
import { trous } from "../../python/travonel/labo/page/bilan.js";

const NNBSP = "\u202F", NBSP = "\u00A0";

test("lireNombre lit ce qu'un élève tape", () => {
  const cas = [
    ["2,5", 2.5], ["2.5", 2.5], ["  -3  ", -3], ["\u22123,5", -3.5], ["+4", 4], [",5", 0.5], [".5", 0.5], ["5,", 5],
    ["1 000", 1000], [`1${NNBSP}000`, 1000], [`1${NBSP}000${NBSP}000,25`, 1000000.25], ["12 345,678 9", 12345.6789],
    ["2,5e-3", 0.0025], ["2,5E3", 2500], ["1e\u22123", 0.001], ["\u22121,5e+2", -150], ["0", 0], ["007", 7],
    ["3,141 592 65", 3.14159265],
  ];
  for (const [texte, attendu] of cas) assert.equal(lireNombre(texte), attendu, JSON.stringify(texte));
});

test("lireNombre refuse ce qui n'est pas un nombre écrit en français", () => {
  const refus = [
    "", "   ", null, undefined, "0x1A", "0b11", "0o7", "Infinity", "-Infinity", "NaN", "1 5", "1 00", "12 34", "1  000",
    "1,5,2", "1.000,5", "1,000.5", "--1", "- 1", "−-1", "e5", "1e", "1e+", ".", ",", "-", "1,5 cm", "abc", "1_000",
    "1e999", "2,5e3.1", "1\u20092", "١٢",
  ];
  for (const texte of refus) assert.ok(Number.isNaN(lireNombre(texte)), JSON.stringify(texte));
});

test("ce que les pages écrivent, virgule décimale et groupes de trois chiffres", () => {
  const cas = [
    [nombre(12345.678), `12${NNBSP}346`], [nombre(0.000123456), "0,00012346"], [nombre(-2.5), "\u22122,5"],
    [nombre(null), "—"], [nombre(NaN), "—"], [nombre("3"), "—"], [nombre(Infinity), "—"],
    [nombre(12345.678, 4, { groupes: false }), "12350"], [nombre(1 / 3, 6, { groupes: false }), "0,333333"],
    [significatifs(3).format(0.0123456), "0,0123"], [significatifs(4).format(123456), "123500"],
    [significatifs(4, { groupes: true }).format(123456), `123${NNBSP}500`],
    [decimalesFixes(3).format(1.5), "1,500"], [decimalesFixes(6).format(12345.1), "12345,100000"],
    [decimalesFixes(2, { groupes: true }).format(12345), `12${NNBSP}345,00`], [decimalesFixes(0).format(0.4), "0"],
    [entier(1234567), `1${NNBSP}234${NNBSP}567`], [entier(12), "12"],
    [virgule(2.5), "2,5"], [virgule(0.1 + 0.2), "0,30000000000000004"], [virgule("sad0=2.5"), "sad0=2,5"], [virgule(1e-7), "1e-7"],
    [ecrireNombre(1 / 3), "0,333333"], [ecrireNombre(-1234567), "\u22121234570"], [ecrireNombre(NaN), ""],
    [avecUnite(7.5e-5, "A"), "75 µA"], [avecUnite(0.0123456, "V"), "12,35 mV"], [avecUnite(1500, "Ω"), "1,5 kΩ"],
    [avecUnite(12345, "°C"), `12${NNBSP}350 °C`], [avecUnite(0.5, ""), "0,5"], [avecUnite(-0.0125, "A"), "\u221212,5 mA"], [avecMoins("a=-1,5 (-2) 1e-7 -x"), "a=\u22121,5 (\u22122) 1e-7 -x"], [avecUnite(null, "V"), "—"],
    [avecUnite(0.99996, "s"), "1 s"], [avecUnite(0.9996, "s"), "0,9996 s"], [avecUnite(2.5e-3, "s", 2), "2,5 ms"],
  ];
  for (const [ecrit, attendu] of cas) assert.equal(ecrit, attendu);
  assert.deepEqual(facteurCommun([0.002, -0.015, NaN, Infinity], "A"), [1e-3, "m"]);
  assert.deepEqual(facteurCommun([2e6], "%"), [1, ""]);
});

test("un nombre réécrit dans un champ se relit", () => {
  for (const x of [1 / 3, -2.5e-7, 123456789, 0, 6.02214076e23, -0.001]) {
    const relu = lireNombre(ecrireNombre(x));
    assert.ok(Math.abs(relu - x) <= Math.abs(x) * 1e-5, `${x} → ${ecrireNombre(x)} → ${relu}`);
  }
  for (const x of [0.1 + 0.2, -1e-300, 2 ** 53 + 2]) assert.equal(lireNombre(virgule(x)), x);
  for (const x of [12345.678, -0.5]) assert.equal(lireNombre(nombre(x, 17)), x);
});

test("un pas de plus d'une période et demie est un trou", () => {
  const cas = [
    [0, 0.015, 0.01, false], [0, 0.0150001, 0.01, true], [0, 0.03, 0.01, true], [1, 1.001, 0.001, false],
    [0, 1, 0, false], [0, 1, -1, false], [0, 1, null, false], [0, 1, NaN, false], [0, 1, Infinity, false],
    [null, 1, 0.01, false], [NaN, 1, 0.01, false], [0, NaN, 0.01, false], [5, 1, 0.01, false],
  ];
  for (const [avant, apres, periode, attendu] of cas) {
    assert.equal(estTrou(avant, apres, periode), attendu, `${avant} → ${apres}, période ${periode}`);
  }
  // Whole periods, so that no rounding sits on the border: 7,5 − 6 is a step of 1,5 exactly.
  assert.deepEqual(trous([0, 1, 2, 5, 6, 7.5, 9.1, 20], 1), [[2, 5], [7.5, 9.1], [9.1, 20]]);
  assert.deepEqual(trous([0, 10, 20], null), []);
  assert.deepEqual(trous([0, 10, 20], 0), []);
});

test("chaque nombre à sa précision : pas, incertitude, valeur non bornée", async () => {
  const { auPas, avecPas, avecIncertitude, approche, incertitudeSensible, rangDuPas, rangDIncertitude, pasMesure } = await import("../../python/travonel/labo/page/nombres.js");
  // A computation's dust is no uncertainty: it would ask for eighteen decimals.
  assert.deepEqual([[0.02, 9.81], [1e-17, 0.2], [0, 1], [NaN, 1], [-1, 1], [1e-20, 0]].map(([u, x]) => incertitudeSensible(u, x)),
    [true, false, false, false, false, true]);
  const cas = [
    // The step's first significant digit is the last one shown.
    [rangDuPas(0.05), -2], [rangDuPas(0.001), -3], [rangDuPas(20), 1], [rangDuPas(1), 0], [rangDuPas(0), null],
    [rangDuPas(NaN), null], [rangDIncertitude(0.0234), -3], [rangDIncertitude(0.0996), -2], [rangDIncertitude(0), null],
    // The live value of a 0,05 °C sensor, and of volts at 1 mV.
    [auPas(34.45, 0.05), "34,45"], [auPas(34.442, 0.05), "34,44"], [auPas(0.5, 0.001), "0,500"], [auPas(-0.0001, 0.001), "0,000"],
    [auPas(NaN, 0.05), "—"], [auPas(1 / 3, null), "0,33333"],
    // A cursor reading at 1 mV; a prefix that keeps the digits known.
    [avecPas(0.04194, "V", 0.001), "42 mV"], [avecPas(1.5, "V", 0.001), "1,500 V"], [avecPas(8.756e-5, "A", 1e-7), "87,6 µA"],
    [avecPas(101337, "Pa", 20), "101,34 kPa"], [avecPas(101337, "°C", 20), `101${NNBSP}340 °C`], [avecPas(34.442, "°C", 0.05), "34,44 °C"], [avecPas(2.5, "V", null), "2,5 V"],
    // A value with its uncertainty: u to two digits, the value to the same place.
    [avecIncertitude(9.8123, 0.0234, "m/s²"), "(9,812 ± 0,023) m/s²"], [avecIncertitude(8.756e-5, 1.04e-5, "A"), "(88 ± 10) µA"],
    [avecIncertitude(0.50101, 0.00079, "s"), "(501,01 ± 0,79) ms"], [avecIncertitude(-1.23456, 0.0996, ""), "\u22121,23 ± 0,10"], [auPas(-2.5, 0.05), "\u22122,50"],
    [avecPas(-0.04194, "V", 0.001), "\u221242 mV"],
    [avecIncertitude(10.54, null, "m/s²"), "10,5 m/s²"], [avecIncertitude(0.2, 1.1e-17, "V/s"), "0,2 V/s"], [approche(10.54, "m/s²"), "10,5 m/s²"], [approche(0.0012345, "A"), "1,23 mA"],
  ];
  for (const [vu, attendu] of cas) assert.equal(vu, attendu);
  // The step of a column from the recorder's header and the scale asked.
  const pres = (a, b) => Math.abs(a - b) < 1e-12 * Math.max(1, Math.abs(b));
  const pas = [
    [pasMesure({ entree: "ead2" }), 0.001], [pasMesure({ entree: "ead0", conversion: null }), 0.001],
    [pasMesure({ entree: "ead1", conversion: [-5, 50] }), 0.05], [pasMesure({ entree: "ead1", conversion: [0, 100, 50] }), 0.1],
    [pasMesure({ entree: "ead1" }, [10, -5]), 0.01], [pasMesure({ entree: "ea3" }), 1], [pasMesure({ entree: "ea3" }, [0.5, 0]), 0.5],
    [pasMesure({ entree: "eb4" }), 1],
  ];
  for (const [vu, attendu] of pas) assert.ok(pres(vu, attendu), `${vu} pour ${attendu}`);
  assert.equal(pasMesure({ entree: "" }), null);
  assert.equal(pasMesure({ entree: "ead1", conversion: [3, 0] }), null);
  assert.equal(pasMesure(null), null);
});
