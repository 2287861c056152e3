// Numbers with their unit now live in nombres.js, with the rest of how the
// pages read and write numbers; this name stays for the modules that still
// import it.
export { avecMoins, avecUnite, facteurCommun, facteurPour, uniteAvecPrefixe } from "./nombres.js";
