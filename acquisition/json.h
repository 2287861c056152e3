#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/entrees.h"
#include "acquisition/options.h"

// JSON Lines: one object per line, always a decimal point, UTF-8.

// A JSON string, quotes included; the text is UTF-8 already.
void ajouter_chaine_json(std::string &s, std::string_view texte);

// What the first object says about the run besides its options.
struct contexte_serie {
    std::string date;                            // of time zero, date_locale
    std::vector<std::int64_t> temps_actions_ns;  // of each start action, from time zero
    const char *carte = "simulee";               // genre_carte()
    const char *modele = nullptr;                // modele_carte()
};

// The first object, written at time zero:
// {"colonnes":[{"entree":..,"nom":..,"unite":..,"connecteur":..,"capteur":..},...],
//  "periode":0.01,"date":..,"declencheur":..,"actions":[..],"fin":[..],
//  "chrono":..,"carte":..,"modele":..,"version":..}
std::string entete_json(const options &o, const contexte_serie &c);

// {"temps":0.010012,"valeurs":[0.512,1]}; a value that is not finite (an
// extreme scale) is null, which JSON can carry.
void ligne_json(std::string &s, std::int64_t temps_us, const double *valeurs,
                const std::vector<entree> &entrees);
