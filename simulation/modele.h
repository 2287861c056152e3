#pragma once

// The model of the simulated card: a small text file that says what is
// plugged into each input, one line `ENTREE = EXPRESSION` per input.
//
//   ead0 .. ead7          analog inputs, in volts (raw value = volts x 1000)
//   eb0 .. eb7            digital inputs, 1 where the expression is above 0.5
//   capteur_a, capteur_b  sensor codes 0..255 (capteur_a is also inputs 8..15)
//   any other lowercase name  a quantity the lines after it may use, as a
//                         sensor's input reads the quantity it measures
//
// An expression joins numbers, `t` (seconds since time zero), `pi`, the
// names of the table of functions (simulation/fonctions.cpp) and wiring with
// + - * / ^, the comparisons < > <= >= (0 or 1) and parentheses.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/plan_ports.h"
#include "simulation/evaluation.h"
#include "simulation/expression.h"
#include "simulation/fournisseur_fichiers.h"
#include "simulation/historique.h"
#include "simulation/serie_csv.h"

// The analog output: volts for each code written.
inline constexpr double volts_par_code = static_cast<double>(pas_cna);

// A remark on a model file: its line (0 when it concerns the whole file) and
// what is wrong, in words for the one who wrote it.
struct faute_modele {
    int ligne = 0;
    std::string message;
};

struct modele {
    std::vector<noeud_modele> noeuds;
    std::vector<int> arguments;  // the argument nodes of the calls
    std::vector<serie_modele> series;
    int ead[8] = {-1, -1, -1, -1, -1, -1, -1, -1};  // root node, -1: reads 0
    int eb[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    std::uint8_t capteur_a = 0, capteur_b = 0;
    // What loads but will not read as written: a constant beyond the converter.
    std::vector<faute_modele> avertissements;
};

// What a run knows at the moment of a read.
struct instant_modele {
    double t;              // seconds since time zero
    double sortie;         // volts of the analog output
    std::uint8_t lignes;   // the latched byte of the output lines' port
    std::span<const ecriture_sorties> historique = {};  // past writes, oldest first
};

// Reads the text of a model, then the series its fichier() name, each file
// once, through fichiers. dossier is where the model lives: a relative file
// name in fichier() is looked up there. False and the first fault when the
// text is not a model, or when its series hold more than lignes_permises rows
// in all.
bool lire_modele(std::string_view texte, const std::string &dossier, fournisseur_fichiers &fichiers, modele &modele_lu,
                 faute_modele &faute, std::size_t lignes_permises = lignes_maximum_series);
// The same with the files of the system.
bool lire_modele(std::string_view texte, const std::string &dossier, modele &modele_lu, faute_modele &faute);

// True when an expression of the model reads the outputs.
bool lit_les_sorties(const modele &modele_lu);
