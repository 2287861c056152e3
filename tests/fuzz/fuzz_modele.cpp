// The model reader and the series reader against hostile bytes. The first
// byte chooses: even, the rest is a model; odd, the rest is a CSV series
// whose column is chosen by the byte's other bits. A model is refused with
// one fault on one of its lines, or read into expressions that evaluate
// without fault at any instant; a series is refused, or read into rows whose
// time never goes back.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "simulation/modele.h"

namespace {

[[noreturn]] void faute(const char *quoi)
{
    std::fprintf(stderr, "%s\n", quoi);
    std::abort();
}

void modele_fuzz(std::string_view texte)
{
    // No file is read: fichier() would reach the machine's files.
    if (texte.find("fichier") != std::string_view::npos) return;
    modele m;
    faute_modele f;
    if (!lire_modele(texte, "/nonexistent", m, f)) {
        long lignes = 1;
        for (char c : texte) lignes += c == '\n';
        if (f.ligne < 1 || f.ligne > lignes || f.message.empty()) faute("a fault without its line");
        return;
    }
    for (double t : {-1e12, -1.0, 0.0, 0.0004, 0.25, 1.5, 3600.0, 1e12}) {
        for (double sortie : {0.0, 10.2}) {
            instant_modele i{t, sortie, 0x33};
            for (int v = 0; v < 8; ++v)
                if (brut_modele(m, v, i) > 1023) faute("a raw value beyond 1023");
            (void)entrees_modele(m, i);
        }
    }
}

void serie_fuzz(std::uint8_t choix, std::string_view texte)
{
    int colonne = (choix >> 1) % 4;
    serie_modele s;
    std::string erreur;
    if (!lire_serie(texte, colonne, colonne == 0 ? "ead1" : "", s, erreur)) {
        if (erreur.empty()) faute("a series refused without a reason");
        return;
    }
    if (s.temps.empty() || s.temps.size() != s.valeurs.size()) faute("a series without rows");
    for (std::size_t k = 0; k < s.temps.size(); ++k) {
        if (!std::isfinite(s.temps[k]) || !std::isfinite(s.valeurs[k])) faute("a value that is not finite");
        if (k > 0 && s.temps[k] < s.temps[k - 1]) faute("time goes back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *donnees, std::size_t taille)
{
    if (taille == 0) return 0;
    std::string_view texte(reinterpret_cast<const char *>(donnees) + 1, taille - 1);
    if (donnees[0] % 2 == 0) modele_fuzz(texte);
    else serie_fuzz(donnees[0], texte);
    return 0;
}
