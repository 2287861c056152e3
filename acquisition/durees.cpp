#include "acquisition/durees.h"

#include <charconv>
#include <cmath>

namespace {

// The longest prefix of texte that is a number: digits, an optional decimal
// mark (full stop or comma) and digits, an optional exponent. Returns its
// length, 0 when there is no digit in the mantissa.
std::size_t longueur_nombre(std::string_view texte)
{
    std::size_t i = 0;
    auto chiffre = [&](std::size_t j) { return j < texte.size() && texte[j] >= '0' && texte[j] <= '9'; };
    std::size_t chiffres = 0;
    while (chiffre(i)) ++i, ++chiffres;
    if (i < texte.size() && (texte[i] == '.' || texte[i] == ',')) {
        ++i;
        while (chiffre(i)) ++i, ++chiffres;
    }
    if (chiffres == 0) return 0;
    if (i < texte.size() && (texte[i] == 'e' || texte[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < texte.size() && (texte[j] == '+' || texte[j] == '-')) ++j;
        if (chiffre(j)) {
            while (chiffre(j)) ++j;
            i = j;
        }
        // "1e" without digits: the 'e' is not part of the number, and the
        // unit that follows will not match.
    }
    return i;
}

// The number texte[0, longueur) read exactly as a decimal (no locale).
bool convertir(std::string_view texte, double &valeur)
{
    char tampon[128];
    if (texte.size() >= sizeof tampon) return false;
    for (std::size_t i = 0; i < texte.size(); ++i) tampon[i] = texte[i] == ',' ? '.' : texte[i];
    auto [fin, erreur] = std::from_chars(tampon, tampon + texte.size(), valeur);
    // Out of range gives an error here: a number like 1e999 is refused.
    return erreur == std::errc() && fin == tampon + texte.size() && std::isfinite(valeur);
}

struct unite {
    std::string_view nom;
    double nanosecondes;
};

constexpr unite unites[] = {
    {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"ms", 1e6}, {"s", 1e9}, {"min", 60e9}, {"h", 3600e9},
};

}  // namespace

bool lire_duree(std::string_view texte, std::int64_t &nanosecondes)
{
    std::size_t n = longueur_nombre(texte);
    if (n == 0) return false;
    double nombre;
    if (!convertir(texte.substr(0, n), nombre)) return false;
    std::string_view reste = texte.substr(n);
    if (!reste.empty() && reste.front() == ' ') reste.remove_prefix(1);  // "10 ms"
    double facteur = 0;
    if (reste.empty()) facteur = 1e9;
    for (const unite &u : unites)
        if (reste == u.nom) facteur = u.nanosecondes;
    if (facteur == 0) return false;
    double ns = nombre * facteur;
    if (!(ns <= static_cast<double>(duree_maximale_ns))) return false;
    nanosecondes = std::llround(ns);
    return true;
}

bool lire_reel(std::string_view texte, double &valeur)
{
    bool negatif = false;
    if (!texte.empty() && (texte.front() == '+' || texte.front() == '-')) {
        negatif = texte.front() == '-';
        texte.remove_prefix(1);
    }
    std::size_t n = longueur_nombre(texte);
    if (n == 0 || n != texte.size() || !convertir(texte, valeur)) return false;
    if (negatif) valeur = -valeur;
    return true;
}

bool lire_nombre_mesures(std::string_view texte, std::uint64_t &nombre)
{
    if (texte.empty()) return false;
    for (char c : texte)
        if (c < '0' || c > '9') return false;
    auto [fin, erreur] = std::from_chars(texte.data(), texte.data() + texte.size(), nombre);
    return erreur == std::errc() && fin == texte.data() + texte.size() && nombre >= 1;
}
