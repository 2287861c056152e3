// Loaded in the report's hidden frame, whose window claims the print's
// pixel ratio: the page's own chart code draws the open run's chart there
// again, every line, tick and label at that resolution, for a sharp print.
import { GraphiqueAnalyse } from "./graphique.js";

window.GraphiqueAnalyse = GraphiqueAnalyse;
window.dispatchEvent(new Event("travonel-graphique-pret"));
