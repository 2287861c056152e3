#pragma once

#include <string>
#include <string_view>
#include <vector>

// The table of the sensors the card recognises, read from a plain text file
// installed with the programs (donnees/capteurs.txt): for each code, its name,
// what it measures and, where one is known, the conversion from the input's
// volts. The recorder, the Python package and the lab page read the same file.

struct capteur_table {
    int code = 0;
    std::string nom;       // as travonel_ident names it, UTF-8
    std::string grandeur;  // "?" : not known
    std::string symbole;
    std::string unite;     // "-" : none (pH)
    double gamme_min = 0, gamme_max = 0;  // what the connector reads, volts
    // quantity = c0 + c1 U + c2 U^2 ...; empty: no known conversion, the
    // sensor reads in volts until calibrated.
    std::vector<double> conversion;
};

// Reads the table's text. False, with the line (1-based) and the reason in
// French, for anything malformed: nothing of a wrong table is used.
bool lire_table_capteurs(std::string_view texte, std::vector<capteur_table> &table, int &ligne,
                         std::string &raison);

// Where the table is: $TRAVONEL_CAPTEURS, else the installed file.
std::string chemin_table_capteurs();

// The row of a code, or nullptr.
const capteur_table *chercher_capteur(const std::vector<capteur_table> &table, int code);

// c0 + c1 u + c2 u^2 ..., in extended precision.
double valeur_polynome(const std::vector<double> &coefficients, double volts);

// A small regular file read whole (at most 1 MiB): a FIFO or a device is
// refused, never waited on. False with the reason in French.
bool lire_petit_fichier(const std::string &chemin, std::string &texte, std::string &raison);

// Splits at blanks (spaces, tabs).
std::vector<std::string_view> mots(std::string_view texte);

// A number written with a full stop (1e-3, -0.25), never the locale's comma.
bool nombre_point(std::string_view texte, double &valeur);

std::string_view sans_blancs(std::string_view texte);
