#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "acquisition/options.h"

// --etalonnage ENTREE=FICHIER: the file is read and checked at once, so that
// a wrong one is refused before the card is touched.
bool lire_option_etalonnage(std::string_view valeur, options &reglages, std::string &erreur);

// Once every input is known: each calibration names an ead input of a
// sensor connector that is measured, once.
bool verifier_etalonnages(options &reglages, std::string &erreur);

// At the start of a run, the card initialised, with --capteurs: for each ead
// input of a connector, the sensor code is read, and the calibration named
// for it, else the default one for that code, else the table's conversion,
// turns its volts into the quantity; the column is named by the quantity's
// symbol and unit. A scale given with -e wins. Empty when all went well,
// else what stops the run; advice that does not stop it goes to avis.
std::string appliquer_capteurs(options &reglages, std::vector<std::string> &avis);

// What the first JSON object says of the sensor and calibration of a column
// whose code was read: ,"code":..,"grandeur":..,"conversion":..,"etalonnage":..
void ajouter_capteur_json(std::string &cible, const entree &entree_lue);
