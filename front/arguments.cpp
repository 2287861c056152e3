#include "front/arguments.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/arrondi.h"
#include "base/echec.h"
#include "front/puissances_dix.h"

namespace {
constexpr std::size_t longueur_maximale = 4096;
}

int decouper_parametres(int argc, char **argv, parametre parametres[3])
{
    int nombre = 0;
    for (int i = 1; i < argc && nombre < 3; ++i) {
        const char *a = argv[i];
        std::size_t reste = 0;
        while (a[reste] != '\0') ++reste;
        while (reste > 0 && nombre < 3) {
            std::size_t l = reste < longueur_maximale ? reste : longueur_maximale;
            parametres[nombre++] = {a, l};
            a += l;
            reste -= l;
        }
    }
    return nombre;
}

bool lire_nombre(const char *texte, std::size_t longueur, char separateur, long double &valeur)
{
    std::size_t i = 0;
    auto voir = [&]() -> int { return i < longueur ? static_cast<unsigned char>(texte[i]) : -1; };
    auto chiffre = [&]() { int c = voir(); return c >= '0' && c <= '9'; };

    while (voir() == ' ') ++i;
    bool negatif = false;
    if (voir() == '+' || voir() == '-') negatif = texte[i++] == '-';

    // Integer and fraction digits as one decimal integer, each step rounded
    // to the 64-bit significand.
    long double entier = 0;
    bool quelque_chose = false;
    int decimales = 0;
    while (chiffre()) {
        entier = entier * 10.0L;
        entier = entier + static_cast<long double>(texte[i++] - '0');
        quelque_chose = true;
    }
    if (voir() == static_cast<unsigned char>(separateur)) {
        ++i;
        quelque_chose = true;
        while (chiffre()) {
            entier = entier * 10.0L;
            entier = entier + static_cast<long double>(texte[i++] - '0');
            ++decimales;
        }
    }
    if (!quelque_chose) return false;

    int exposant = 0;
    if (voir() == 'E' || voir() == 'e') {
        ++i;
        bool exposant_negatif = false;
        if (voir() == '+' || voir() == '-') exposant_negatif = texte[i++] == '-';
        // The digit that brings the exponent to 500 or more is the last one
        // read; any digit after it makes the text refused below.
        while (chiffre() && exposant < 500) exposant = exposant * 10 + (texte[i++] - '0');
        if (exposant_negatif) exposant = -exposant;
    }
    while (voir() == ' ') ++i;
    if (i != longueur) return false;

    long double v = 0;
    if (entier != 0) {  // 0 times an overflowing power is still 0
        int n = exposant - decimales;
        if (n >= 0)
            v = entier * puissance_dix(static_cast<unsigned>(n));
        else  // a divisor beyond the format is infinite and gives 0; the
              // digits stand below 10^4096, so the value is below 10^-837
              // and its double is 0 all the same
            v = entier / puissance_dix(static_cast<unsigned>(-n));
        if (std::isinf(v)) return false;  // beyond the 80-bit range
    }
    valeur = negatif ? -v : v;
    return true;
}

double argument_numerique(const parametre &argument, char separateur)
{
    long double v;
    if (!lire_nombre(argument.texte, argument.longueur, separateur, v)) lever_conversion(argument.texte, argument.longueur);
    return en_double(v);
}
