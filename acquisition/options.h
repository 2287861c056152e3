#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "acquisition/entrees.h"

enum class format_sortie { csv, json };

struct options {
    std::vector<entree> entrees;          // column order
    std::int64_t periode_ns = 1'000'000'000;
    std::uint64_t nombre = 0;             // 0: no limit of count
    std::int64_t duree_ns = 0;            // 0: no limit of time
    std::string sortie = "-";             // "-": standard output
    format_sortie format = format_sortie::csv;
    bool capteurs = false;
};

enum class demande { acquerir, aide, version, erreur };

// Reads the command line (argv[1] onwards). On demande::erreur, `erreur`
// says what is wrong, in French. Options and inputs may come in any order;
// "--" ends the options. Checks everything that needs no card and no clock;
// the period's lower bound is checked by the caller.
demande lire_options(int argc, char *const *argv, options &o, std::string &erreur);

// The text of --help.
const char *texte_aide();
