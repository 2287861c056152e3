/*
 * Writes numbers as text with a decimal mark passed in, never the one from the process locale.
 * Doubles and integers go through std::to_chars. Fixed decimals of time use integer arithmetic
 * only, so no floating-point rounding enters a duration.
 */
#include "acquisition/nombres.h"

#include <charconv>
#include <clocale>

#include "base/separateur.h"

void ajouter_reel(std::string &cible, double valeur, char virgule)
{
    char t[32];
    auto [fin, erreur] = std::to_chars(t, t + sizeof t, valeur);
    (void)erreur;  // 32 bytes hold any double's shortest form
    for (char *p = t; p != fin; ++p)
        if (*p == '.') *p = virgule;
    cible.append(t, fin);
}

void ajouter_entier(std::string &cible, std::int64_t valeur)
{
    char t[24];
    auto [fin, erreur] = std::to_chars(t, t + sizeof t, valeur);
    (void)erreur;
    cible.append(t, fin);
}

void ajouter_fixe(std::string &cible, std::int64_t ns, std::int64_t unite_ns, int decimales, char virgule)
{
    std::int64_t echelle = 1;
    for (int i = 0; i < decimales; ++i) echelle *= 10;
    // Work in units of 10^-decimales of the unit, rounded to nearest.
    bool negatif = ns < 0;
    // The magnitude is taken in unsigned arithmetic, so the most negative int64 negates without
    // overflow. Rounding then works on this magnitude, half away from zero.
    std::uint64_t a = negatif ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
    std::uint64_t pas = static_cast<std::uint64_t>(unite_ns / echelle);
    // `pas` is the number of input units per last digit. For microseconds at six decimals it is 1.
    // For 1120000 ns in ms at two decimals it is 10000, so (1120000 + 5000) / 10000 = 112. A `pas`
    // of 0 means the unit is finer than the last digit, so the value is multiplied instead.
    std::uint64_t q = pas > 0 ? (a + pas / 2) / pas : a * static_cast<std::uint64_t>(echelle / unite_ns);
    // A value that rounds to zero gets no minus sign.
    if (negatif && q != 0) cible += '-';
    auto e = static_cast<std::uint64_t>(echelle);
    ajouter_entier(cible, static_cast<std::int64_t>(q / e));
    if (decimales == 0) return;
    cible += virgule;
    std::uint64_t f = q % e;
    char t[20];
    for (int i = decimales - 1; i >= 0; --i) {
        t[i] = static_cast<char>('0' + f % 10);
        f /= 10;
    }
    cible.append(t, static_cast<std::size_t>(decimales));
}

void ajouter_microsecondes(std::string &cible, std::int64_t us, char virgule)
{
    ajouter_fixe(cible, us, 1'000'000, 6, virgule);
}

bool locale_a_virgule()
{
    bool virgule = lire_separateur() == ',';
    // Back to the C locale: nothing else in the process may depend on it.
    std::setlocale(LC_NUMERIC, "C");
    return virgule;
}
