#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/actions.h"
#include "acquisition/declencheur.h"
#include "acquisition/entrees.h"

// --etalonnage ENTREE=FICHIER, read and checked with the options.
struct etalonnage_demande {
    std::string mot;
    std::shared_ptr<const etalonnage> fichier;
};

enum class format_sortie { csv, json };

// The CSV's decimal mark: the locale's, or forced (and with it the field
// separator: ',' with a point, ';' with a comma).
enum class marque_decimale { locale, point, virgule };

struct options {
    std::vector<entree> entrees;          // column order
    std::int64_t periode_ns = 1'000'000'000;
    std::uint64_t nombre = 0;             // 0: no limit of count (counted from time zero)
    std::int64_t duree_ns = 0;            // 0: no limit of time (from time zero)
    std::string sortie = "-";             // "-": standard output
    // The rows kept for a reader that does not read, in bytes: beyond, a
    // row is lost (counted and said), the run keeps its schedule.
    std::uint64_t tampon = 16 * 1024 * 1024;
    format_sortie format = format_sortie::csv;
    marque_decimale decimale = marque_decimale::locale;
    bool capteurs = false;
    std::vector<etalonnage_demande> etalonnages;
    declencheur declenche;                // actif: wait for it before time zero
    std::uint64_t avant = 0;              // scans kept from before the trigger
    std::int64_t attente_ns = 0;          // 0: wait for the trigger without bound
    std::vector<action> actions;          // written at time zero, in order
    std::vector<action> fin;              // written when the series ends, however it ends
    // Photogate timing: the inputs (all eb) are watched for changes of
    // state instead of scanned at the period.
    bool chrono = false;
    std::int64_t resolution_ns = 0;       // 0: as fast as the bus allows
    // With a count of edges (-n), how long the next edge is awaited once
    // the first is in: a cut the watch missed must not leave it waiting for
    // ever. 0: without bound.
    std::int64_t attente_front_ns = 10'000'000'000;
    // A JSON Lines run to write again in CSV instead of measuring ("-":
    // standard input); empty to measure.
    std::string relire;
};

enum class demande { acquerir, relire, aide, version, schema, erreur };

// Reads the command line (argv[1] onwards). On demande::erreur, `erreur`
// says what is wrong, in French. Options and inputs may come in any order;
// "--" ends the options. Checks everything that needs no card and no clock;
// the period's lower bound is checked by the caller.
demande lire_options(int argc, char *const *argv, options &reglages, std::string &erreur);

// Whether this command line, even one refused, asks for JSON on standard
// output (-f json without -o, or with -o -): a refusal then also writes its
// summary object there. Read leniently, option by option as lire_options
// reads them, up to "--".
bool json_sur_sortie_standard(int argc, char *const *argv);

// One row of the table of options, from which the parser works, --help is
// written (and against which the shell completion is tested) and --schema
// tells other programs what a command line may hold.
struct lecture_options;
struct description_option {
    std::string_view longue{};    // "periode" for --periode
    char courte = 0;            // 'p' for -p; 0 when there is none
    std::string_view argument{};  // "DUREE"; empty for an option without a value
    std::string_view aide{};      // help text; '\n' starts a continuation line
    bool (*appliquer)(std::string_view valeur, lecture_options &lecture, std::string &erreur) = nullptr;
    // For --schema. The concern it belongs to: entrees, cadence,
    // declenchement, actions, sortie; programme for --help and --version.
    std::string_view groupe{};
    // The settings' key of its value: the option's name, or for an option
    // given once per item the list's ("actions" for each --action).
    std::string_view cle{};
    // The value's kind: duree (seconds, or a number and its unit), entier,
    // choix, drapeau, texte, or a composite (echelle, nom, etalonnage,
    // declencheur, action) whose parts the argument names.
    std::string_view genre{};
    std::string_view defaut{};   // JSON value; empty: none
    std::string_view minimum{};  // JSON numbers, seconds for a duration; empty: no bound
    std::string_view maximum{};
    bool minimum_exclu = false;  // the minimum itself refused (a duration of 0)
    bool repetee = false;        // each occurrence adds one item
    std::string_view choix{};      // "csv|json"; a trigger's directions
};

std::span<const description_option> table_options();

// The text of --help.
std::string texte_aide();

// The text of --schema: every option of the table and the words its values
// are made of (inputs, outputs), as one JSON object, UTF-8, keys in a fixed
// order, ending with a newline.
std::string texte_schema();
