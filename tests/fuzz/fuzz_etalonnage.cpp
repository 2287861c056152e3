// The calibration and sensor-table readers against hostile bytes. The first
// byte chooses: even, the rest is a calibration file; odd, a table of
// sensors. A calibration is refused whole (nothing kept, a line within the
// text) or read into one whose coefficients fit its points and leave its
// residuals; a table is refused whole or read into distinct codes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "acquisition/capteurs_table.h"
#include "acquisition/etalonnage.h"

namespace {

[[noreturn]] void faute(const char *quoi)
{
    std::fprintf(stderr, "%s\n", quoi);
    std::abort();
}

int lignes(std::string_view t)
{
    int n = 1;
    for (char c : t) n += c == '\n' ? 1 : 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *donnees, std::size_t taille)
{
    if (taille == 0) return 0;
    std::string_view texte(reinterpret_cast<const char *>(donnees + 1), taille - 1);
    int ligne = -1;
    std::string raison;
    if (donnees[0] % 2 == 0) {
        etalonnage e;
        if (!lire_etalonnage(texte, e, ligne, raison)) {
            if (raison.empty()) faute("a refusal without a reason");
            if (ligne < 0 || ligne > lignes(texte)) faute("a refusal on a line the text does not have");
            if (!e.points.empty() || !e.coefficients.empty()) faute("a refused calibration half kept");
            return 0;
        }
        if (e.coefficients.size() != static_cast<std::size_t>(e.degre) + 1) faute("coefficients and model disagree");
        if (e.points.size() < 2) faute("a calibration of fewer than two points");
        for (const point_etalonnage &p : e.points) {
            double v = valeur_polynome(e.coefficients, p.lecture);
            if (std::isfinite(v) && std::isfinite(p.reference) &&
                std::fabs(v - p.reference - p.residu) > 1e-5 * (1 + std::fabs(p.reference)))
                faute("a residual the coefficients do not leave");
            if (p.ecart < 0) faute("a negative spread");
        }
        return 0;
    }
    std::vector<capteur_table> table;
    if (!lire_table_capteurs(texte, table, ligne, raison)) {
        if (!table.empty() || raison.empty()) faute("a refused table half kept");
        return 0;
    }
    bool vus[256] = {};
    for (const capteur_table &c : table) {
        if (c.code < 0 || c.code > 255 || vus[c.code]) faute("a code out of range or twice");
        vus[c.code] = true;
        if (!(c.gamme_min < c.gamme_max)) faute("an empty range");
    }
    return 0;
}
