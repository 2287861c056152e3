// The circuits driven by the outputs, against their textbook solutions.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simulation/circuits.h"
#include "simulation/modele.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// The unit step response of the second order, s seconds after the step,
// written the textbook way for each damping.
double echelon_second_ordre(double f0, double z, double s)
{
    if (s < 0) return 0;
    double w = 2 * pi * f0;
    if (z < 1) {
        double wd = w * std::sqrt(1 - z * z);
        return 1 - std::exp(-z * w * s) * (std::cos(wd * s) + z / std::sqrt(1 - z * z) * std::sin(wd * s));
    }
    if (z == 1) return 1 - std::exp(-w * s) * (1 + w * s);
    double r1 = -w * (z - std::sqrt(z * z - 1)), r2 = -w * (z + std::sqrt(z * z - 1));
    return 1 - (r2 * std::exp(r1 * s) - r1 * std::exp(r2 * s)) / (r2 - r1);
}

TEST(Circuits, PremierOrdre)
{
    const double tau = 0.5;
    // Charge from rest at t = 1, then a discharge from t = 1.3 on.
    std::vector<palier> charge = {{1, 2}};
    std::vector<palier> coupee = {{1, 2}, {1.3, 0}};
    double sommet = 2 * (1 - std::exp(-0.3 / tau));
    struct {
        const std::vector<palier> *paliers;
        double repos, t, attendu;
    } cas[] = {
        {&charge, 0, 0.5, 0},  // before the write: at rest
        {&charge, 0, 1, 0},
        {&charge, 0, 1.5, 2 * (1 - std::exp(-1.0))},
        {&charge, 0, 3, 2 * (1 - std::exp(-4.0))},
        {&charge, 0, 1e7, 2},  // long settled, no overflow or NaN
        {&charge, 0.7, 0.9, 0.7},  // settled on an input held before the history
        {&charge, 0.7, 1.5, 2 + (0.7 - 2) * std::exp(-1.0)},
        {&coupee, 0, 1.3, sommet},
        {&coupee, 0, 1.8, sommet * std::exp(-1.0)},
        {&coupee, 0, 2.3, sommet * std::exp(-2.0)},
    };
    for (const auto &c : cas)
        EXPECT_NEAR(premier_ordre(c.repos, *c.paliers, tau, c.t), c.attendu, 1e-14) << "t = " << c.t;
    // No history at all: the input has always been at rest.
    EXPECT_EQ(premier_ordre(0.25, {}, tau, 5), 0.25);
}

TEST(Circuits, DechargeExponentielle)
{
    // Settled at 1 (after 40 tau), a step down discharges as e^(-s/tau).
    const double tau = 0.02;
    std::vector<palier> p = {{0, 1}, {0.8, 0}};
    double depart = premier_ordre(0, p, tau, 0.8);
    EXPECT_NEAR(depart, 1, 1e-15);
    for (double s : {0.001, 0.01, 0.02, 0.05, 0.1})
        EXPECT_NEAR(premier_ordre(0, p, tau, 0.8 + s), std::exp(-s / tau), 1e-12) << s;
}

TEST(Circuits, SecondOrdreEchelon)
{
    const double f0 = 5;
    for (double z : {0.0, 0.05, 0.3, 0.999, 1.0, 1.5, 4.0}) {
        std::vector<palier> p = {{2, 1}};
        for (double s : {-0.1, 0.0, 0.01, 0.05, 0.13, 0.3, 1.0, 2.5})
            EXPECT_NEAR(second_ordre(0, p, f0, z, 2 + s), echelon_second_ordre(f0, z, s), 1e-9)
                << "amortissement " << z << ", " << s << " s after the step";
    }
}

TEST(Circuits, SecondOrdreAutourDeLAmortissementCritique)
{
    // Damping a hair away from 1, on either side: the critical response,
    // with no precision lost to the vanishing pseudo-frequency.
    std::vector<palier> p = {{0, 1}};
    for (double z : {1 - 1e-12, 1 - 1e-7, 1 + 1e-12, 1 + 1e-7})
        for (double s : {0.001, 0.02, 0.1, 0.5})
            EXPECT_NEAR(second_ordre(0, p, 5, z, s), echelon_second_ordre(5, 1, s), 1e-6) << z << " " << s;
}

TEST(Circuits, SecondOrdreEnchaineLesSegments)
{
    // A pulse is a step up minus a later step: each segment must start from
    // where the last one left the output and its rate of change.
    const double f0 = 3, debut = 0.5, fin = 0.62;
    for (double z : {0.1, 1.0, 2.5}) {
        std::vector<palier> p = {{debut, 1}, {fin, 0}};
        for (double t : {0.55, 0.62, 0.63, 0.7, 1.0, 1.7}) {
            double attendu = echelon_second_ordre(f0, z, t - debut) - echelon_second_ordre(f0, z, t - fin);
            EXPECT_NEAR(second_ordre(0, p, f0, z, t), attendu, 1e-9) << z << " " << t;
        }
    }
}

TEST(Circuits, SecondOrdreResonneAF0)
{
    // The ring's frequency from its zero crossings around the final value.
    const double f0 = 50, z = 0.01;
    std::vector<palier> p = {{0, 1}};
    const double pas = 1e-5;
    std::vector<double> passages;
    double avant = second_ordre(0, p, f0, z, 0) - 1;
    for (int k = 1; k <= 20000; ++k) {
        double t = k * pas, ecart = second_ordre(0, p, f0, z, t) - 1;
        if ((avant < 0) != (ecart < 0)) passages.push_back(t - pas * ecart / (ecart - avant));
        avant = ecart;
    }
    ASSERT_GE(passages.size(), 10u);
    double frequence = (passages.size() - 1) / (2 * (passages.back() - passages.front()));
    EXPECT_NEAR(frequence, f0, 0.01 * f0);
    EXPECT_NEAR(frequence, f0 * std::sqrt(1 - z * z), 1e-4 * f0);
}

TEST(Circuits, SecondOrdreFortementAmorti)
{
    // Very strong damping behaves as a first order of time constant
    // 2 z / w0; nothing overflows on the way.
    const double f0 = 1, z = 1e6, w0 = 2 * pi * f0, tau = 2 * z / w0;
    std::vector<palier> p = {{0, 1}};
    for (double s : {tau * 0.1, tau, tau * 5, tau * 1e3}) {
        double y = second_ordre(0, p, f0, z, s);
        ASSERT_TRUE(std::isfinite(y));
        EXPECT_NEAR(y, 1 - std::exp(-s / tau), 1e-6) << s;
    }
}

constexpr double moins_l_infini = -std::numeric_limits<double>::infinity();

// A model of one analog input, read.
modele lire(const std::string &expression, faute_modele &f)
{
    modele m;
    lire_modele("ead0 = " + expression + "\n", ".", m, f);
    return m;
}

TEST(CircuitsDuModele, EntreeDesSortiesSeulement)
{
    struct {
        const char *expression;
        const char *message;  // nullptr: accepted
    } cas[] = {
        {"premier_ordre(ligne(0), 0.5)", nullptr},
        {"premier_ordre(2 * ligne(0) + sortie / 10 - abs(ligne(1)) * exp(-1), 1e-3)", nullptr},
        {"premier_ordre(1, 2)", nullptr},
        {"0.5 + second_ordre(0.3 * ligne(1) - 0.15, 5, 0.05)", nullptr},
        {"second_ordre(sortie, 1, 0)", nullptr},
        {"premier_ordre(ligne(0) * t, 0.5)",
         "l'entrée de « premier_ordre » ne dépend que des sorties (sortie, ligne(n), constantes et calculs) : "
         "« t » n'y a pas sa place"},
        {"premier_ordre(sinus(1, 2), 0.5)", "« sinus » n'y a pas sa place"},
        {"second_ordre(ligne(0) + bruit(0.1, 1), 5, 0.1)", "« bruit » n'y a pas sa place"},
        {"premier_ordre(premier_ordre(ligne(0), 1), 0.5)", "« premier_ordre » n'y a pas sa place"},
        {"premier_ordre(echelon(2), 0.5)", "« echelon » n'y a pas sa place"},
        {"premier_ordre(fichier(\"s.csv\", 1), 0.5)", "« fichier » n'y a pas sa place"},
        {"premier_ordre(ligne(0), sortie)", "tau est une constante dans premier_ordre(entree, tau)"},
        {"second_ordre(ligne(0), 5, ligne(1))",
         "amortissement est une constante dans second_ordre(entree, f0, amortissement)"},
        {"premier_ordre(ligne(0), 0)", "tau doit être strictement positif dans premier_ordre(entree, tau)"},
        {"premier_ordre(1, -2)", "tau doit être strictement positif"},
        {"second_ordre(ligne(0), 0, 0.1)", "f0 doit être strictement positive dans second_ordre("},
        {"second_ordre(ligne(0), 5, -0.1)", "amortissement ne peut pas être négatif"},
        {"second_ordre(ligne(0), 5)", "« second_ordre » prend 3 arguments"},
    };
    for (const auto &c : cas) {
        faute_modele f;
        modele m;
        bool lu = lire_modele(std::string("ead0 = ") + c.expression + "\n", ".", m, f);
        if (c.message == nullptr) {
            EXPECT_TRUE(lu) << c.expression << " -> " << f.message;
        } else {
            EXPECT_FALSE(lu) << c.expression;
            EXPECT_EQ(f.ligne, 1) << c.expression;
            EXPECT_NE(f.message.find(c.message), std::string::npos) << c.expression << " -> " << f.message;
        }
    }
}

TEST(CircuitsDuModele, ReponseALHistorique)
{
    // The lines: line 0 on at t = 1, a write of the analog output at 1.2
    // (which leaves the input as it was), line 0 off at 1.5; the outputs
    // held before, with line 1 on, are settled.
    const ecriture_sorties h[] = {
        {moins_l_infini, 0, 0x02}, {1.0, 0, 0x03}, {1.2, 25, 0x03}, {1.5, 25, 0x02}};
    faute_modele f;
    modele rc = lire("premier_ordre(ligne(0), 0.5)", f);
    modele chauffe = lire("premier_ordre(sortie / 2 + ligne(1), 4)", f);
    modele rlc = lire("second_ordre(ligne(0), 5, 0.2)", f);
    ASSERT_EQ(f.message, "");
    double sommet = 1 - std::exp(-0.5 / 0.5);
    std::vector<palier> marche = {{1.0, 1}, {1.5, 0}};
    struct {
        const modele *m;
        double t, attendu;
    } cas[] = {
        {&rc, 0.5, 0},
        {&rc, 1.25, 1 - std::exp(-0.25 / 0.5)},
        {&rc, 1.5, sommet},
        {&rc, 2.0, sommet * std::exp(-0.5 / 0.5)},
        // Settled on line 1 before; the output's 1 V (25 x 0.04) then halved.
        {&chauffe, 1.1, 1},
        {&chauffe, 3.2, 1.5 - 0.5 * std::exp(-2.0 / 4)},
        {&rlc, 1.3, second_ordre(0, marche, 5, 0.2, 1.3)},
        {&rlc, 1.9, second_ordre(0, marche, 5, 0.2, 1.9)},
    };
    for (const auto &c : cas) {
        instant_modele i{c.t, 1, 0x02, h};
        EXPECT_NEAR(evaluer(*c.m, c.m->ead[0], i), c.attendu, 1e-12) << c.t;
    }
    EXPECT_GT(second_ordre(0, marche, 5, 0.2, 1.3), 1);  // it overshoots
    // The same calls once the history has grown: line 0 on again at 1.8.
    const ecriture_sorties plus[] = {
        {moins_l_infini, 0, 0x02}, {1.0, 0, 0x03}, {1.2, 25, 0x03}, {1.5, 25, 0x02}, {1.8, 25, 0x03}};
    std::vector<palier> encore = {{1.0, 1}, {1.5, 0}, {1.8, 1}};
    for (double t : {1.6, 1.9, 2.5}) {
        instant_modele i{t, 1, 0x03, plus};
        EXPECT_NEAR(evaluer(rc, rc.ead[0], i), premier_ordre(0, encore, 0.5, t), 1e-12) << t;
        EXPECT_NEAR(evaluer(rlc, rlc.ead[0], i), second_ordre(0, encore, 5, 0.2, t), 1e-12) << t;
    }
    // A write later than the sample plays no part in it.
    instant_modele avant{0.9, 0, 0x03, h};
    EXPECT_EQ(evaluer(rc, rc.ead[0], avant), 0);
    // No history at all: the outputs now, held since forever.
    EXPECT_EQ(evaluer(rc, rc.ead[0], instant_modele{5, 0, 0x01, {}}), 1);
}

}  // namespace
