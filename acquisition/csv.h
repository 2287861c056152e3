#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/datation.h"
#include "acquisition/entrees.h"

// CSV, RFC 4180 style, lines ending in LF. `separateur` is ',' with a decimal
// point and ';' with a decimal comma, as spreadsheets of that locale expect.

// One field, quoted (inner quotes doubled) when it holds the separator, a
// quote or a line end.
void ajouter_champ_csv(std::string &cible, std::string_view champ, char separateur);

// A column's title as a cell: an apostrophe before what a spreadsheet would
// take for a formula, a space for each control character. The recorder's own
// names never need it; a file read back (--relire) may.
std::string titre_csv(std::string_view texte);

// The titles of the two last columns of an analog run: when the row's
// sampling began (its bound is [avant, temps]) and whether that bound was
// too wide to trust the time (1, else 0).
inline constexpr std::string_view titre_avant_csv = "avant (s)";
inline constexpr std::string_view titre_douteuse_csv = "douteuse";

// "temps (s)" then "NOM (UNITE)" per column, "NOM" alone without a unit,
// then "avant (s)" and "douteuse".
std::string entete_csv(const std::vector<entree> &entrees, char separateur);

// One scan: its time in microseconds, one value per column, then its bound:
// avant in microseconds and 1 or 0 for doubtful; both empty when the row
// has no bound (a run recorded before rows carried one, read again).
void ligne_csv(std::string &ligne, const instant_ligne &instant, const double *valeurs,
               const std::vector<entree> &entrees, char separateur, char virgule);

// The text of one value: an integer for ea and eb without a scale, else the
// shortest decimal of the double.
void ajouter_valeur(std::string &cible, const entree &entree_lue, double valeur, char virgule);
