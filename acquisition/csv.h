#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/entrees.h"

// CSV, RFC 4180 style, lines ending in LF. `separateur` is ',' with a decimal
// point and ';' with a decimal comma, as spreadsheets of that locale expect.

// One field, quoted (inner quotes doubled) when it holds the separator, a
// quote or a line end.
void ajouter_champ_csv(std::string &s, std::string_view champ, char separateur);

// A column's title as a cell: an apostrophe before what a spreadsheet would
// take for a formula, a space for each control character. The recorder's own
// names never need it; a file read back (--relire) may.
std::string titre_csv(std::string_view texte);

// "temps (s)" then "NOM (UNITE)" per column, "NOM" alone without a unit.
std::string entete_csv(const std::vector<entree> &entrees, char separateur);

// One scan: its time in microseconds, then one value per column.
void ligne_csv(std::string &s, std::int64_t temps_us, const double *valeurs,
               const std::vector<entree> &entrees, char separateur, char virgule);

// The text of one value: an integer for ea and eb without a scale, else the
// shortest decimal of the double.
void ajouter_valeur(std::string &s, const entree &e, double v, char virgule);
