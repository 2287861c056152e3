#pragma once

#include "acquisition/puits.h"

// CSV, in the locale's spreadsheet style: ',' between fields with a decimal
// point, ';' with a decimal comma. The header at the opening, one line per
// scan or edge, nothing else: the first object, the standby readings and
// the summary have no place in a table (the summary goes to standard error).
std::unique_ptr<puits> creer_puits_csv(const std::vector<entree> &entrees, bool chrono, char virgule);
