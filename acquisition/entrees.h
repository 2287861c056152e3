#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct etalonnage;

// One column of a series: an input of the card, read once per scan.
enum class genre_entree { ead, ea, eb };

struct entree {
    genre_entree genre;
    std::int32_t voie;
    std::string mot;  // as written on the command line: "ead1"
    // value = a * reading + b, for an analog input given a scale
    bool echelle = false;
    double a = 1, b = 0;
    std::string unite;  // UTF-8; "V" for ead, "" for ea and eb unless scaled
    std::string nom;    // UTF-8 column name: given with --nom, else filled at the start of a run
    bool nomme = false; // named by the user (--nom)
    std::string connecteur{};  // UTF-8 label of the card's connector, read at the start of a run
    std::string capteur{};     // the sensor recognised there (--capteurs), else empty
    // With --capteurs, on a sensor connector: the code read, the quantity,
    // and value = c0 + c1 V + ... where a calibration or the table converts.
    int code_capteur = -1;
    std::string grandeur{};
    std::vector<double> polynome{};
    std::shared_ptr<const etalonnage> etalonnage_choisi{};
};

// ead0..ead7, ea0..ea7, eb0..eb15, exactly; false for anything else.
bool lire_entree(std::string_view mot, entree &entree_lue);

inline bool analogique(const entree &entree_lue) { return entree_lue.genre != genre_entree::eb; }

// ENTREE:A:B[:UNITE] of --echelle: the input word, the two coefficients and
// the unit (possibly empty). Returns an empty text when it is well formed,
// else what is wrong, in French.
std::string lire_echelle(std::string_view texte, std::string &mot, double &pente, double &origine,
                         std::string &unite, bool &avec_unite);

// A column name given with --nom. Returns an empty text when it is
// acceptable, else what is wrong, in French: it must be non-empty UTF-8
// without a control character, a quote, a comma or a semicolon (the two
// CSV separators), so that the header never needs quoting, and must not
// begin as a spreadsheet formula does (= + - @).
std::string verifier_nom(std::string_view nom);

// A unit given with --echelle: the same rules as a name (it may be empty),
// and 16 characters at most, as the lab server allows.
std::string verifier_unite(std::string_view unite);
inline constexpr std::size_t unite_maximale = 16;
