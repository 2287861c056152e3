// When a scan's row was sampled, end to end against the simulated card. The
// model's ead0 is a triangle of 1 mV per microsecond (period 2.046 ms):
// its value tells when, within its period, the converter sampled it. Every
// row's bound [avant, temps] must then hold its sample for one single offset
// between the rows' clock and the model's: each row is judged by its own
// bound, never by how fast the machine was. No speed is asserted.
#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/lancee.h"

namespace {

constexpr double amplitude = 0.5115;                  // V: the triangle spans 0 to 1.023 V
constexpr long long periode_triangle_ns = 2'046'000;  // 4 × amplitude / (1 V/ms)
constexpr long long case_ns = 1'000;                  // the offsets are sought to the microsecond
constexpr long long cases = periode_triangle_ns / case_ns;

const std::string modele_triangle = "ead0 = 0.5115 + triangle(0.5115, 488.75855327468236)\n"
                                    "ead1 = 0.5 + carre(0.4, 5)\n";

struct rangee {
    long long temps_us = 0, avant_us = 0;
    double premiere = 0;  // the first column's value
    bool douteuse = false;
};

// The phases (fractions of the period) at which the triangle reads `code`,
// as intervals: on the rising and on the falling side.
std::vector<std::pair<double, double>> phases_du_code(int code)
{
    auto y = [](double mv) { return std::clamp(mv / 1000 / amplitude - 1, -1.0, 1.0); };
    double bas = y(code - 0.5), haut = y(code + 0.5);
    std::vector<std::pair<double, double>> p;
    if (haut >= 0) p.push_back({std::max(bas, 0.0) / 4, haut / 4});
    if (bas < 0) p.push_back({1 + bas / 4, 1 + std::min(haut, 0.0) / 4});
    p.push_back({(2 - haut) / 4, (2 - bas) / 4});
    return p;
}

// Marks the offsets (model time minus row time, modulo the period) that put
// the row's sample within its bound.
void offsets_permis(const rangee &r, std::vector<bool> &permis)
{
    std::fill(permis.begin(), permis.end(), false);
    const long long avant = r.avant_us * 1000, temps = r.temps_us * 1000;
    for (auto [a, b] : phases_du_code(static_cast<int>(std::lround(r.premiere * 1000)))) {
        // One cell more on each side for the model's arithmetic.
        long long de = static_cast<long long>(std::floor(a * periode_triangle_ns)) - temps - case_ns;
        long long a_ = static_cast<long long>(std::ceil(b * periode_triangle_ns)) - avant + case_ns;
        if (a_ - de >= periode_triangle_ns) {
            std::fill(permis.begin(), permis.end(), true);
            return;
        }
        for (long long x = de; x <= a_; x += case_ns) {
            long long c = ((x % periode_triangle_ns + periode_triangle_ns) % periode_triangle_ns) / case_ns;
            permis[static_cast<std::size_t>(c)] = true;
        }
    }
}

struct cas {
    std::vector<std::string> args;
    std::size_t lignes_min, lignes_max;  // rows expected (a trigger keeps what came before it)
    long long limite_us;       // a tenth of the period, 1 ms at most
    bool negatifs;             // rows kept from before a trigger
};

TEST(Datation, ChaqueLigneEchantillonneeDansSesBornes)
{
    const cas table[] = {
        {{"-f", "json", "-p", "2ms", "-n", "400", "ead0"}, 400, 400, 200, false},
        // Several inputs: the row is dated by its first input's conversion.
        {{"-f", "json", "-p", "3500us", "-n", "200", "ead0", "ea1", "eb0"}, 200, 200, 350, false},
        // Rows from before a trigger carry their bounds too.
        {{"-f", "json", "-p", "2ms", "-t", "ead1:montant:0.5", "--avant", "30", "-n", "100", "ead0"}, 101, 130, 200, true},
    };
    const std::regex forme(R"(\{"temps":(-?)(\d+)\.(\d{6}),"avant":(-?)(\d+)\.(\d{6}),"valeurs":\[([0-9.]+)[^\]]*\])"
                           R"((,"douteuse":true)?\})");
    const std::regex bilan(R"("douteuses":(\d+),"limite_douteuse":0\.(\d{6}))");
    for (const cas &c : table) {
        SCOPED_TRACE(c.args[3]);
        dossier_modele d(modele_triangle);
        run r = simule_sans_trace(c.args, "modele:" + d.modele);
        ASSERT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
        std::vector<std::string> l = lignes(r.resultat.sortie);
        std::vector<rangee> rangees;
        std::smatch m;
        for (const std::string &ligne : l) {
            if (ligne.starts_with("{\"veille\"") || ligne.starts_with("{\"colonnes\"") || ligne.starts_with("{\"bilan\""))
                continue;
            ASSERT_TRUE(std::regex_match(ligne, m, forme)) << ligne;
            auto us = [&](int signe, int s, int u) {
                long long v = std::stoll(m[s]) * 1'000'000 + std::stoll(m[u]);
                return m[signe].length() > 0 ? -v : v;
            };
            rangees.push_back({us(1, 2, 3), us(4, 5, 6), std::stod(m[7]), m[8].matched});
        }
        ASSERT_GE(rangees.size(), c.lignes_min);
        ASSERT_LE(rangees.size(), c.lignes_max);
        ASSERT_TRUE(std::regex_search(l.back(), m, bilan)) << l.back();
        const long long douteuses = std::stoll(m[1]);
        EXPECT_EQ(std::stoll(m[2]), c.limite_us);

        std::vector<bool> commun(cases, true), permis(cases);
        long long flaggees = 0, negatives = 0;
        for (std::size_t i = 0; i < rangees.size(); ++i) {
            const rangee &g = rangees[i];
            const long long largeur = g.temps_us - g.avant_us;
            EXPECT_GE(largeur, 0) << "row " << i;
            if (i > 0) {
                EXPECT_GT(g.temps_us, rangees[i - 1].temps_us) << "row " << i;
            }
            if (g.temps_us < 0) ++negatives;
            // Doubtful exactly when the bound is wider than the limit (the
            // microseconds rounded outwards add at most 2).
            if (g.douteuse) {
                ++flaggees;
                EXPECT_GT(largeur, c.limite_us) << "row " << i;
            } else {
                EXPECT_LE(largeur, c.limite_us + 2) << "row " << i;
            }
            offsets_permis(g, permis);
            for (std::size_t k = 0; k < commun.size(); ++k) commun[k] = commun[k] && permis[k];
            ASSERT_TRUE(std::find(commun.begin(), commun.end(), true) != commun.end())
                << "row " << i << " (" << g.avant_us << ".." << g.temps_us << " us, " << g.premiere
                << " V): its sample lies outside its bound for every offset the rows before allow";
        }
        EXPECT_EQ(flaggees, douteuses);
        EXPECT_EQ(negatives > 0, c.negatifs);
        // The check meant something: the rows' bounds pinned the offset to
        // much less than the period (they cannot all have been wide).
        long long restantes = std::count(commun.begin(), commun.end(), true);
        EXPECT_LT(restantes, cases / 4) << restantes << " offsets of " << cases << " left";
    }
}

}  // namespace
