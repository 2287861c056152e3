// The language of the models as a teacher writes it: functions of any
// expression, the power and the comparisons, accents, and the messages that
// point at a slip.
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "simulation/modele.h"
#include "modele_texte.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Files served from memory, each read counted.
struct fichiers_en_memoire : fournisseur_fichiers {
    std::map<std::string, std::string> textes;
    std::map<std::string, int> lectures;
    bool lire(const std::string &chemin, std::string &texte, std::string &raison) override
    {
        ++lectures[chemin];
        auto f = textes.find(chemin);
        if (f == textes.end()) {
            raison = "fichier introuvable";
            return false;
        }
        texte = f->second;
        return true;
    }
};

TEST(LangageModele, FonctionsEtComparaisons)
{
    const valeur_attendue cas[] = {
        {"exp(1)", {0, 0, 0}, std::exp(1.0)},
        {"exp(-t/5)", {5, 0, 0}, std::exp(-1.0)},
        {"ln(t)", {std::exp(2.0), 0, 0}, 2},
        {"log10(t)", {100, 0, 0}, 2},
        {"sqrt(t)", {9, 0, 0}, 3},
        {"abs(t - 2)", {0.5, 0, 0}, 1.5},
        {"sin(2*pi*t)", {0.25, 0, 0}, 1},
        {"cos(pi*t)", {1, 0, 0}, -1},
        {"pi", {0, 0, 0}, pi},
        {"2 * temps", {3, 0, 0}, 6},      // the page's other name for t
        {"t^2", {3, 0, 0}, 9},
        {"-t^2", {3, 0, 0}, -9},          // the sign binds less than the power
        {"2^3^2", {0, 0, 0}, 512},        // right to left
        {"2^-1", {0, 0, 0}, 0.5},
        {"t > 2", {3, 0, 0}, 1},
        {"t > 2", {1, 0, 0}, 0},
        {"t < 2", {1, 0, 0}, 1},
        {"t <= 2", {2, 0, 0}, 1},
        {"t >= 2", {2, 0, 0}, 1},
        {"t >= 2", {1.5, 0, 0}, 0},
        {"t > 1 + 2", {2.5, 0, 0}, 0},    // the comparison comes last
        {"(t > 1) * (t < 1.2)", {1.1, 0, 0}, 1},
        {"(t > 1) * (t < 1.2)", {1.3, 0, 0}, 0},
        {"1 + 2 > 2", {0, 0, 0}, 1},
        {"echelon(0.5)", {0.4, 0, 0}, 0},
        {"echelon(0.5)", {0.5, 0, 0}, 1},
        {"échelon(1) * 0.3", {2, 0, 0}, 0.3},
        {"décharge(0.8, 2)", {4, 0, 0}, 0.8 * std::exp(-2.0)},
        {"carré(0.3, 2)", {0.1, 0, 0}, 0.3},
        {"sqrt(abs(sin(t)))", {-pi / 2, 0, 0}, 1},
    };
    verifier_valeurs(cas);
}

TEST(LangageModele, HorsDuDomaineALExecution)
{
    // A value that is not a number reads 0 on both kinds of input; an
    // infinite one saturates.
    modele m;
    faute_modele f;
    ASSERT_TRUE(lire_modele("ead0 = ln(t)\nead1 = sqrt(t - 5)\nead2 = 1 / (t - 1)\neb0 = sqrt(t - 5) + 1\n"
                            "ead3 = (-t)^0.5\n",
                            ".", m, f))
        << f.message;
    instant_modele i{1, 0, 0};
    EXPECT_TRUE(std::isnan(evaluer(m, m.ead[1], i)));
    EXPECT_EQ(brut_modele(m, 1, i), 0);
    EXPECT_EQ(brut_modele(m, 2, i), 1023);
    EXPECT_EQ(brut_modele(m, 3, i), 0);
    EXPECT_EQ(entrees_modele(m, i), 0);
    EXPECT_EQ(brut_modele(m, 0, {-1, 0, 0}), 0);
    EXPECT_EQ(brut_modele(m, 0, {std::exp(0.5), 0, 0}), 500);
}

TEST(LangageModele, FautesEtSuggestions)
{
    const faute_attendue cas[] = {
        {"# x\nead1 = sinu(0.4, 1)\n", 2, "signal inconnu \xC2\xAB sinu \xC2\xBB : vouliez-vous dire \xC2\xAB sinus \xC2\xBB ?",
         "\xC3\xA9" "crivez"},
        {"ead1 = expo(t)\n", 1, "vouliez-vous dire \xC2\xAB exp \xC2\xBB ?", ""},
        {"ead1 = triangel(1, 2)\n", 1, "vouliez-vous dire \xC2\xAB triangle \xC2\xBB ?", ""},
        {"ead1 = d\xC3\xA8" "charge(1, 2)\n", 1, "vouliez-vous dire \xC2\xAB d\xC3\xA9" "charge \xC2\xBB ?", ""},
        {"\n\neb2 = echellon(1)\n", 3, "vouliez-vous dire \xC2\xAB echelon \xC2\xBB ?", ""},
        {"ead1 = Sin(t)\n", 1, "vouliez-vous dire \xC2\xAB sin \xC2\xBB ?", ""},
        {"ead1 = racine(t)\n", 1, "les noms connus : t, pi, sinus(amplitude, frequence)", "vouliez"},
        {"ead1 = 0.2\nead2 = foo(1) + cos(t)\n", 2, "sqrt(x), abs(x), sin(x), cos(x), tan(x), sortie, ligne(n)", ""},
        {"ead1 = \xC3\xA9t\xC3\xA9\n", 1, "trouv\xC3\xA9 \xC2\xAB \xC3\xA9t\xC3\xA9 \xC2\xBB ; les noms connus", ""},
        // A comma between two digits is decimal: arguments written without a
        // space after their comma run together, and the message says why.
        {"ead1 = 1\nead2 = sinus(2,50)\n", 2,
         "\xC2\xAB sinus \xC2\xBB prend 2 arguments : sinus(amplitude, frequence) (une virgule entre deux chiffres est d\xC3\xA9" "cimale",
         ""},
        {"ead1 = charge(0,5,1)\n", 1, "nombre incorrect \xC2\xAB 0,5,1 \xC2\xBB", ""},
        {"ead1 = sinus(1 , ,5)\n", 1, "attendu une expression, trouv\xC3\xA9 \xC2\xAB ,5 \xC2\xBB", ""},
        {"ead1 = derivee(t)\n", 1, "\xC2\xAB derivee \xC2\xBB demande une s\xC3\xA9rie mesur\xC3\xA9" "e", ""},
        {"ead1 = ln(0)\n", 1, "ln(x) demande x strictement positif", ""},
        {"ead1 = log10(-1)\n", 1, "log10(x) demande x strictement positif", ""},
        {"ead1 = sqrt(-1)\n", 1, "sqrt(x) demande x positif ou nul", ""},
        {"ead1 = (-8)^0.5\n", 1, "puissance sans valeur", ""},
        {"ead1 = exp(1000)\n", 1, "nombre hors limites", ""},
        {"ead1 = 10^400\n", 1, "nombre hors limites", ""},
        {"ead1 = t < 1 < 2\n", 1, "ne s'encha\xC3\xAEne pas", ""},
        {"ead1 = pi(2)\n", 1, "\xC2\xAB pi \xC2\xBB s'\xC3\xA9" "crit sans parenth\xC3\xA8ses", ""},
        {"ead1 = sin\n", 1, "\xC2\xAB sin \xC2\xBB s'\xC3\xA9" "crit sin(x)", ""},
        {"ead1 = sin(1, 2)\n", 1, "\xC2\xAB sin \xC2\xBB prend 1 argument : sin(x)", ""},
        {"ead1 = t ^\n", 1, "une expression avant la fin de ligne", ""},
        {"ead1 = t >\n", 1, "une expression avant la fin de ligne", ""},
        {"ead1 = sinus(sin(t), 1)\n", 1, "constantes", ""},
    };
    verifier_fautes(cas);
}

TEST(LangageModele, ConstanteHorsDeLaPortee)
{
    // Said with its line when the model loads; the model still loads and
    // the converter saturates as the card's does.
    modele m;
    faute_modele f;
    ASSERT_TRUE(lire_modele("ead0 = 2\nead1 = -0.5\nead2 = 1.0234\nead3 = 2 * ligne(0)\neb0 = 5\nead4 = 0\n"
                            "ead5 = 4 * 0.5\n",
                            ".", m, f));
    ASSERT_EQ(m.avertissements.size(), 3u);
    EXPECT_EQ(m.avertissements[0].ligne, 1);
    EXPECT_NE(m.avertissements[0].message.find("ead0 vaut 2 V"), std::string::npos) << m.avertissements[0].message;
    EXPECT_NE(m.avertissements[0].message.find("il lira 1.023 V"), std::string::npos);
    EXPECT_EQ(m.avertissements[1].ligne, 2);
    EXPECT_NE(m.avertissements[1].message.find("il lira 0 V"), std::string::npos);
    EXPECT_EQ(m.avertissements[2].ligne, 7);
    EXPECT_EQ(brut_modele(m, 0, {0, 0, 0}), 1023);
}

TEST(LangageModele, SortiesDUneEcriturePassee)
{
    // A part of an expression evaluated with the outputs a past write left.
    modele m;
    faute_modele f;
    ASSERT_TRUE(lire_modele("ead0 = sortie + ligne(0) + 10 * ligne(3)\n", ".", m, f));
    EXPECT_TRUE(lit_les_sorties(m));
    ecriture_sorties e{2.5, 12, 0x21};
    instant_modele i = instant_de(e);
    EXPECT_EQ(i.t, 2.5);
    EXPECT_NEAR(evaluer(m, m.ead[0], i), 0.48 + 1 + 10, 1e-12);
    modele sans;
    ASSERT_TRUE(lire_modele("ead0 = sin(t)\n", ".", sans, f));
    EXPECT_FALSE(lit_les_sorties(sans));
}

TEST(LangageModele, SeriesLuesUneFoisAvecLeursTrous)
{
    // Each file read once however often it is named, one series a column; an
    // empty value, or an infinity as older files wrote, is a gap.
    fichiers_en_memoire fichiers;
    fichiers.textes["/m/s.csv"] = "t,a,b\n0,1,10\n1,,20\n2,inf,30\n3,-INF,40\n4,3,50\n";
    fichiers.textes["/m/autre.csv"] = "t;x\n0;0,5\n";
    modele m;
    faute_modele f;
    ASSERT_TRUE(lire_modele("ead0 = fichier(\"s.csv\", 1)\nead1 = fichier(\"s.csv\", 1) + fichier(\"s.csv\", \"b\")\n"
                            "ead2 = fichier(\"/m/s.csv\", 1)\nead3 = fichier(\"autre.csv\", \"x\")\n",
                            "/m", fichiers, m, f))
        << f.ligne << ": " << f.message;
    EXPECT_EQ(fichiers.lectures["/m/s.csv"], 1);
    EXPECT_EQ(fichiers.lectures["/m/autre.csv"], 1);
    ASSERT_EQ(m.series.size(), 3u);
    EXPECT_EQ(m.series[static_cast<std::size_t>(m.noeuds[static_cast<std::size_t>(m.ead[0])].serie)].temps.size(), 2u);
    EXPECT_NEAR(evaluer(m, m.ead[0], {2, 0, 0}), 2, 1e-12);
    EXPECT_NEAR(evaluer(m, m.ead[1], {2, 0, 0}), 32, 1e-12);
    EXPECT_NEAR(evaluer(m, m.ead[3], {2, 0, 0}), 0.5, 1e-12);
    // A file missing, then a fault in a series: each said with its line.
    EXPECT_FALSE(lire_modele("ead0 = 1\nead1 = fichier(\"absent.csv\", 1)\n", "/m", fichiers, m, f));
    EXPECT_EQ(f.ligne, 2);
    EXPECT_EQ(f.message, "absent.csv : fichier introuvable");
    fichiers.textes["/m/vide.csv"] = "t,a\n0,\n";
    EXPECT_FALSE(lire_modele("\nead1 = fichier(\"vide.csv\", 1)\n", "/m", fichiers, m, f));
    EXPECT_EQ(f.ligne, 2);
    EXPECT_EQ(f.message, "vide.csv:2: aucune mesure");
}

TEST(LangageModele, NombreDeMesuresBorne)
{
    serie_modele s;
    std::string e;
    EXPECT_TRUE(lire_serie("t,a\n0,1\n1,2\n", 1, "", s, e, 2)) << e;
    EXPECT_FALSE(lire_serie("t,a\n0,1\n1,2\n2,3\n", 1, "", s, e, 2));
    EXPECT_NE(e.find("4: trop de mesures"), std::string::npos) << e;
    // The bound holds over all the series of a model (a small bound here: the
    // real one is millions of rows).
    constexpr std::size_t borne = 1000;
    fichiers_en_memoire fichiers;
    std::string longue = "t,a,b\n";
    for (std::size_t k = 0; k < borne / 2 + 1; ++k) longue += "0,1,2\n";
    fichiers.textes["/m/l.csv"] = longue;
    modele m;
    faute_modele f;
    EXPECT_TRUE(lire_modele("ead0 = fichier(\"l.csv\", 1) + fichier(\"l.csv\", 1)\n", "/m", fichiers, m, f, borne))
        << f.message;
    EXPECT_FALSE(lire_modele("ead0 = fichier(\"l.csv\", 1)\n\nead1 = fichier(\"l.csv\", 2)\n", "/m", fichiers, m, f,
                             borne));
    EXPECT_EQ(f.ligne, 3);
    EXPECT_NE(f.message.find("trop de mesures"), std::string::npos) << f.message;
}

}  // namespace
