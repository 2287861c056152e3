#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/entrees.h"

// JSON Lines: one object per line, always a decimal point, UTF-8.

// A JSON string, quotes included; the text is UTF-8 already.
void ajouter_chaine_json(std::string &s, std::string_view texte);

// {"colonnes":[{"entree":..,"nom":..,"unite":..},...],"periode":0.01}
std::string entete_json(const std::vector<entree> &entrees, std::int64_t periode_ns);

// {"temps":0.010012,"valeurs":[0.512,1]}; a value that is not finite (an
// extreme scale) is null, which JSON can carry.
void ligne_json(std::string &s, std::int64_t temps_us, const double *valeurs,
                const std::vector<entree> &entrees);
