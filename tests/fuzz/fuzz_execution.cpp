// The whole run, as a caller sees it: the simulated travonel started with a
// command word and arguments taken from the input. Whatever they are, the
// run ends with status 0 or 1 and writes one result line, one failure text
// or nothing, and nothing at all on standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "front/commandes.h"
#include "programmes/lancer.h"

namespace {

const char *const genres[] = {"EConvertError", "EOverflow", "EInvalidOp", "EPrivilege",
                              "EInOutError", "EOutOfMemory"};

bool dans_la_table(const std::string &m)
{
    for (unsigned long i = 0; mot_de_commande(i) != nullptr; ++i)
        if (m == mot_de_commande(i)) return true;
    return false;
}

[[noreturn]] void faute(const char *quoi, const std::vector<std::string> &args, const std::string &sortie,
                        const std::string &erreurs, int statut)
{
    std::fprintf(stderr, "%s: status %d, argv:", quoi, statut);
    for (const auto &a : args) std::fprintf(stderr, " [%s]", a.c_str());
    std::fprintf(stderr, "\nstdout (%zu bytes): ", sortie.size());
    for (unsigned char c : sortie) std::fprintf(stderr, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
    std::fprintf(stderr, "\nstderr: %s\n", erreurs.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *donnees, std::size_t taille)
{
    if (taille < 2 || taille > 600) return -1;
    // Byte 0: which word; byte 1: card answer at 0x30C/0x30D and sensor
    // codes; the rest: up to three NUL-separated arguments (no NUL in argv).
    std::vector<std::string> args;
    std::string reste(reinterpret_cast<const char *>(donnees) + 2, taille - 2);
    std::vector<std::string> morceaux;
    std::size_t debut = 0;
    for (;;) {
        std::size_t z = reste.find('\0', debut);
        morceaux.push_back(reste.substr(debut, z == std::string::npos ? std::string::npos : z - debut));
        if (z == std::string::npos || morceaux.size() == 4) break;
        debut = z + 1;
    }
    std::size_t premier = 0;
    if (donnees[0] < 224) {
        args.push_back(mot_de_commande(donnees[0] % nombre_de_commandes()));
    } else {
        args.push_back(morceaux[0]);  // a word of the input's own
        premier = 1;
    }
    for (std::size_t i = premier; i < morceaux.size() && args.size() < 3; ++i) args.push_back(morceaux[i]);
    if (donnees[1] == 0xFF) args.resize(1);  // the word alone, defaults for both numbers

    char carte[96];
    unsigned v = donnees[1];
    std::snprintf(carte, sizeof carte, "CARTE_SIMULEE=30D=%02X,30C=%02X,314=%02X,304=%02X,30A=%02X",
                  v & 3, (v * 37) & 0xFF, v, v ^ 0x5A, (v * 13) & 0xFF);
    std::string locale = donnees[1] & 0x80 ? "LC_ALL=fr_FR.UTF-8" : "LC_ALL=C";
    issue r = lancer({PROGRAMME_TRAVONEL, args, {carte, locale}, sortie_vers::tube, {}});
    const std::string &sortie = r.sortie, &erreurs = r.erreurs;
    int statut = r.statut;

    if (!erreurs.empty()) faute("something on standard error", args, sortie, erreurs, statut);
    if (statut != 0 && statut != 1) faute("status neither 0 nor 1", args, sortie, erreurs, statut);

    // The word the program sees: the first argument that is not empty.
    std::string mot;
    for (const auto &a : args)
        if (!a.empty()) {
            mot = a.substr(0, 4096);
            break;
        }

    if (sortie.rfind("Exception ", 0) == 0) {
        // The failure text: first line ended by a lone LF, second by CR LF.
        std::size_t lf = sortie.find('\n');
        std::string ligne1 = sortie.substr(0, lf == std::string::npos ? 0 : lf);
        bool genre_connu = false;
        for (const char *g : genres)
            if (ligne1.rfind(std::string("Exception ") + g + " dans le module travonel \xE0 ", 0) == 0 &&
                ligne1.size() == std::strlen("Exception  dans le module travonel \xE0 XXXXXXXX.") + std::strlen(g) &&
                ligne1.back() == '.' && ligne1.find_first_not_of("0123456789ABCDEF", ligne1.size() - 9) == ligne1.size() - 1)
                genre_connu = true;
        std::string ligne2 = lf == std::string::npos ? "" : sortie.substr(lf + 1);
        if (!genre_connu || ligne1.find('\r') != std::string::npos)
            faute("malformed first line of a failure text", args, sortie, erreurs, statut);
        bool conversion = ligne1.rfind("Exception EConvertError ", 0) == 0;
        bool correcte = false;
        if (conversion) {
            // The message quotes the argument as received, line ends included.
            for (std::size_t i = 1; i < args.size(); ++i) {
                std::string m = ligne1 + "\n'" + args[i] + "' n'est pas une valeur en virgule flottante correcte.";
                if (m.size() > 1023) m.resize(1023);
                if (sortie == m + "\r\n") correcte = true;
            }
        } else {
            correcte = ligne2.size() >= 2 && ligne2.compare(ligne2.size() - 2, 2, "\r\n") == 0 &&
                       ligne2.find_first_of("\r\n") == ligne2.size() - 2;
        }
        if (!correcte) faute("malformed second line of a failure text", args, sortie, erreurs, statut);
        if (sortie.size() > 1025) faute("failure text over 1023 bytes", args, sortie, erreurs, statut);
        if (statut != 1) faute("failure text with status 0", args, sortie, erreurs, statut);
    } else if (sortie.empty()) {
        if (statut != 0) faute("status 1 without a failure text", args, sortie, erreurs, statut);
        if (dans_la_table(mot)) faute("a word of the table wrote nothing", args, sortie, erreurs, statut);
    } else {
        if (sortie.size() < 2 || sortie.compare(sortie.size() - 2, 2, "\r\n") != 0 ||
            sortie.find_first_of("\r\n") != sortie.size() - 2)
            faute("result is not one line ended by CR LF", args, sortie, erreurs, statut);
        if (statut != 0) faute("result line with status 1", args, sortie, erreurs, statut);
        if (!dans_la_table(mot)) faute("a word outside the table wrote a line", args, sortie, erreurs, statut);
    }
    return 0;
}
