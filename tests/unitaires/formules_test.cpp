// The formula language that a model shares with the lab page's formulas:
// every line of tests/formules.tsv, which pytest also reads, as a model line
// `ead0 = FORMULE`, its value at t or its refusal.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulation/modele.h"

namespace {

struct cas_formule {
    int ligne;
    std::string formule;
    double t = 0;
    bool refus = false;
    double valeur = 0;
    std::string motif;
};

double lire_reel(const std::string &s)
{
    double v = 0;
    // The whole field must be consumed; on a bad number the test fails and v stays 0.
    auto [fin, e] = std::from_chars(s.data(), s.data() + s.size(), v);
    EXPECT_TRUE(e == std::errc() && fin == s.data() + s.size()) << s;
    return v;
}

std::vector<std::string> champs(const std::string &ligne)
{
    std::vector<std::string> c;
    std::size_t d = 0;
    // Splits at every tab and keeps empty fields, so "a\t\tb" gives three fields, the middle one
    // empty.
    for (std::size_t f; (f = ligne.find('\t', d)) != std::string::npos; d = f + 1) c.push_back(ligne.substr(d, f - d));
    c.push_back(ligne.substr(d));
    return c;
}

std::vector<cas_formule> table()
{
    std::ifstream f(FORMULES_TSV);
    EXPECT_TRUE(f) << FORMULES_TSV;
    std::vector<cas_formule> cas;
    std::string ligne;
    for (int n = 1; std::getline(f, ligne); ++n) {
        // Blank and # lines are skipped, but n still counts them, so reported line numbers match
        // the file.
        if (ligne.empty() || ligne[0] == '#') continue;
        auto c = champs(ligne);
        if (c.size() < 3) {
            ADD_FAILURE() << "formules.tsv:" << n << " : " << ligne;
            continue;
        }
        cas_formule k;
        k.ligne = n;
        k.formule = c[0];
        k.t = lire_reel(c[1]);
        k.refus = c[2] == "refus";
        // A refusal without a fourth field gets an empty motif, which find matches at position 0,
        // so any refusal message passes.
        if (k.refus) k.motif = c.size() > 3 ? c[3] : "";
        else k.valeur = lire_reel(c[2]);
        cas.push_back(k);
    }
    return cas;
}

TEST(Formules, LaTableCommuneALaPage)
{
    auto cas = table();
    ASSERT_FALSE(cas.empty());
    for (const auto &k : cas) {
        SCOPED_TRACE("formules.tsv:" + std::to_string(k.ligne) + " « " + k.formule + " »");
        modele m;
        faute_modele faute;
        bool lu = lire_modele("ead0 = " + k.formule + "\n", "/nonexistent", m, faute);
        if (k.refus) {
            EXPECT_FALSE(lu);
            EXPECT_NE(faute.message.find(k.motif), std::string::npos) << faute.message;
            continue;
        }
        ASSERT_TRUE(lu) << faute.message;
        // Evaluated with the outputs and lines at 0.
        double v = evaluer(m, m.ead[0], {k.t, 0, 0});
        // NaN never compares equal, so an expected NaN is checked with isnan. Otherwise the
        // tolerance is absolute 1e-12 up to magnitude 1 and relative above, e.g. 1e-9 for an
        // expected 1000.
        if (std::isnan(k.valeur)) EXPECT_TRUE(std::isnan(v)) << v;
        else EXPECT_NEAR(v, k.valeur, 1e-12 * std::max(1.0, std::fabs(k.valeur)));
    }
}

}  // namespace
