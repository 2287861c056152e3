#pragma once

// The names an expression may call: signals, functions, wiring and
// constants, one row each. Adding one is adding a row.

#include <span>
#include <string>
#include <string_view>

struct modele;
struct instant_modele;

// A call being evaluated: valeurs holds its arguments evaluated at i; m and
// arguments (the argument nodes) let a row evaluate them at other instants
// or states. m is null when a constant call is folded as the model is read.
struct appel_modele {
    const double *valeurs;
    const modele *m;
    const int *arguments;
    const instant_modele *i;
};

inline constexpr int arguments_maximum = 4;

// Which arguments must be constants: bit k for argument k. A type of its
// own, so that a row cannot say `true` and mean the first argument only.
struct constantes_requises {
    unsigned bits;
};
inline constexpr constantes_requises aucune_constante{0}, toutes_constantes{~0u};
constexpr constantes_requises argument_constant(int rang) { return {1u << rang}; }

struct fonction_modele {
    const char *nom;          // as the model writes it, without accents
    const char *accentue;     // another spelling also accepted (accented, or a synonym), or nullptr
    const char *parametres;   // their names, for messages; nullptr: no parentheses
    int nombre;               // how many arguments
    constantes_requises constantes;  // checked when the model is read
    bool pure;                // depends on its arguments only: folded when they are constants
    bool cablee;              // reads the outputs
    // The fault of constant arguments out of the domain ("" when none), with
    // the call's usage to quote. Called when every argument is constant, and
    // always for a row with constant arguments, the others then given as NaN.
    std::string (*verifier)(const double *valeurs, const std::string &usage);
    double (*calculer)(const appel_modele &appel);
    // A circuit: its first argument is an expression of the outputs alone,
    // evaluated as each past write left them; the others are constants.
    bool entree_des_sorties = false;
};

std::span<const fonction_modele> table_fonctions();

// The row for a name as written (either spelling), or -1.
int chercher_fonction(std::string_view nom);

// The row of fichier(), read apart for its quoted file name.
int fonction_fichier();

// "nom(parametres)", or the name alone.
std::string usage_fonction(const fonction_modele &fonction);
