#pragma once

#include "acquisition/puits.h"

// JSON Lines: the first object at time zero, one object per scan or edge,
// the trigger's input while awaited, the summary object last.
std::unique_ptr<puits> creer_puits_json(const std::vector<entree> &entrees);
