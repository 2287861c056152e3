// The model reader and the series reader against hostile bytes. The first
// byte chooses: even, the rest is a model followed by the files it may name,
// each after a line `%%` (the first is 0.csv, the next 1.csv ...), served
// from memory, and the byte's other bits say how many writes of the outputs
// (none to four) the runs have seen, their times and values taken from the
// input's last bytes; odd, the rest is a CSV series whose column is chosen by
// the byte's other bits. A model is refused with one fault on one of its
// lines, or read into expressions that evaluate without fault at any instant
// and after any history of writes; a series is refused, or read into rows
// whose time never goes back.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "simulation/circuits_modele.h"
#include "simulation/historique.h"
#include "simulation/modele.h"

namespace {

[[noreturn]] void faute(const char *quoi)
{
    std::fprintf(stderr, "%s\n", quoi);
    std::abort();
}

// The files that follow the model in the input, and how often each was asked for.
struct fichiers_en_memoire : fournisseur_fichiers {
    std::vector<std::string_view> textes;
    std::vector<int> demandes;
    bool lire(const std::string &chemin, std::string &texte, std::string &raison) override
    {
        for (std::size_t k = 0; k < textes.size(); ++k) {
            if (chemin != "/m/" + std::to_string(k) + ".csv") continue;
            if (++demandes[k] > 1) faute("a file read twice for one model");
            texte.assign(textes[k]);
            return true;
        }
        raison = "fichier introuvable";
        return false;
    }
};

// What a run finds in the state file: the outputs settled before the
// oldest write kept (at -infinity), then `ecritures` writes at increasing
// times, from two seconds before time zero over gaps of a nanosecond to
// days, so that the instants evaluated fall before, between and after them.
std::vector<ecriture_sorties> historique_de(int ecritures, std::string_view entree)
{
    std::vector<ecriture_sorties> h;
    if (ecritures == 0) return h;
    std::size_t k = 0;
    auto octet = [&] {
        std::uint8_t o = entree.empty() ? static_cast<std::uint8_t>(k * 37)
                                        : static_cast<std::uint8_t>(entree[entree.size() - 1 - k % entree.size()]);
        ++k;
        return o;
    };
    h.push_back({-std::numeric_limits<double>::infinity(), octet(), octet()});
    double t = -2;
    for (int n = 0; n < ecritures; ++n) {
        std::uint8_t pas = octet();
        t += std::pow(10.0, (pas % 16) - 9) * (1 + pas / 16);
        h.push_back({t, octet(), octet()});
    }
    return h;
}

void modele_fuzz(std::string_view entree, int ecritures)
{
    constexpr std::string_view separation = "\n%%\n";
    fichiers_en_memoire fichiers;
    std::size_t fin = entree.find(separation);
    std::string_view texte = entree.substr(0, fin);
    while (fin != std::string_view::npos) {
        std::size_t debut = fin + separation.size();
        fin = entree.find(separation, debut);
        fichiers.textes.push_back(entree.substr(debut, fin == std::string_view::npos ? fin : fin - debut));
    }
    fichiers.demandes.assign(fichiers.textes.size(), 0);
    modele m;
    faute_modele f;
    if (!lire_modele(texte, "/m", fichiers, m, f)) {
        long lignes = 1;
        for (char c : texte) lignes += c == '\n';
        if (f.ligne < 1 || f.ligne > lignes || f.message.empty()) faute("a fault without its line");
        return;
    }
    for (const auto &s : m.series)
        if (s.temps.empty() || s.temps.size() != s.valeurs.size()) faute("a series without rows");
    for (const auto &a : m.avertissements)
        if (a.ligne < 1 || a.message.empty()) faute("a warning without its line");
    for (double t : {-1e12, -1.0, 0.0, 0.0004, 0.25, 1.5, 3600.0, 1e12}) {
        for (double sortie : {0.0, 10.2}) {
            instant_modele i{t, sortie, 0x33};
            for (int v = 0; v < 8; ++v)
                if (brut_modele(m, v, i) > 1023) faute("a raw value beyond 1023");
            (void)entrees_modele(m, i);
        }
    }
    // After the writes: the outputs as the last one left them, with the
    // history the circuits respond to, read again and again as a series does.
    const std::vector<ecriture_sorties> h = historique_de(ecritures, entree);
    if (!h.empty()) {
        for (double t : {-1e12, -2.0, -1.0, 0.0, 0.0004, 0.25, 1.5, 3600.0, 1e12, 0.25}) {
            instant_modele i{t, h.back().sortie * volts_par_code, h.back().lignes, h};
            for (int v = 0; v < 8; ++v)
                if (brut_modele(m, v, i) > 1023) faute("a raw value beyond 1023");
            (void)entrees_modele(m, i);
        }
    }
    // As a run does when it drops its model: the next input's model may
    // stand where this one stood.
    oublier_circuits();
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
    if (donnees[0] % 2 == 0) modele_fuzz(texte, (donnees[0] >> 1) % 5);
    else serie_fuzz(donnees[0], texte);
    return 0;
}
