#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "carte_test.h"
#include "simulation/fichier_texte.h"
#include "simulation/modele.h"
#include "modele_texte.h"
#include "driver/plan_ports.h"
#include "driver/ports.h"

namespace {

constexpr double pi = 3.14159265358979323846;

TEST(Modele, Expressions)
{
    // Each row is loaded as the one-line model `ead0 = ...` and evaluated at its instant. Worked
    // cases: sinus(0.4, 1) at t = 0.25 is a quarter period, 0.4 · sin(π/2) = 0.4, so 0.5 + 0.4 =
    // 0.9. carre(0.3, 2) has a 0.5 s period, positive at 0.1 and negative at 0.3 and at -0.1.
    // rampe(0.1) at t = 3 is 0.3 and 0 before zero. decharge(0.8, 2) at t = 4 is 0.8·e^-2.
    const valeur_attendue cas[] = {
        {"0.5", {0, 0, 0}, 0.5},
        {"1e-3 + .25 + 2.", {0, 0, 0}, 2.251},
        {"1 + 2 * 3 - 4 / 8", {0, 0, 0}, 6.5},
        {"(1 + 2) * -3", {0, 0, 0}, -9},
        {"- - 2 + +1", {0, 0, 0}, 3},
        {"2 * t", {1.25, 0, 0}, 2.5},
        {"t / 2 - 1", {3, 0, 0}, 0.5},
        {"0.5 + sinus(0.4, 1)", {0.25, 0, 0}, 0.9},
        {"0.5 + sinus(0.4, 1)", {0.75, 0, 0}, 0.1},
        {"sinus(0.4, 2)", {0.125, 0, 0}, 0.4},
        {"sinus(1, 1)", {1.0 / 12, 0, 0}, std::sin(pi / 6)},
        {"carre(0.3, 2)", {0.1, 0, 0}, 0.3},
        {"carre(0.3, 2)", {0.3, 0, 0}, -0.3},
        {"carre(0.3, 2)", {-0.1, 0, 0}, -0.3},
        {"triangle(1, 1)", {0.125, 0, 0}, 0.5},
        {"triangle(1, 1)", {0.25, 0, 0}, 1},
        {"triangle(1, 1)", {0.5, 0, 0}, 0},
        {"triangle(1, 1)", {0.875, 0, 0}, -0.5},
        {"rampe(0.1)", {3, 0, 0}, 0.3},
        {"rampe(0.1)", {-3, 0, 0}, 0},
        {"charge(1.0, 0.5)", {0.5, 0, 0}, 1 - std::exp(-1.0)},
        {"charge(1.0, 0.5)", {-1, 0, 0}, 0},
        {"decharge(0.8, 2)", {4, 0, 0}, 0.8 * std::exp(-2.0)},
        {"decharge(0.8, 2)", {-1, 0, 0}, 0.8},
        {"bruit(0, 3)", {1.5, 0, 0}, 0},
        // The analog output is 0.04 V a code; the lines are bits of 0x311.
        {"sortie", {0, 12 * 0.04, 0}, 0.48},
        {"sortie / 10", {0, 10.2, 0}, 1.02},
        {"ligne(0)", {0, 0, 0x01}, 1},
        {"ligne(1)", {0, 0, 0x01}, 0},
        {"ligne(2)", {0, 0, 0x10}, 1},
        {"ligne(3)", {0, 0, 0x20}, 1},
        {"ligne(3)", {0, 0, 0x08}, 0},
        {"0.1 + 0.6 * ligne(1)", {0, 0, 0x02}, 0.7},
        {"2 * 0.5 + 1 # comment", {0, 0, 0}, 2},
    };
    verifier_valeurs(cas);
}

TEST(Modele, LignesEtEntrees)
{
    modele m;
    faute_modele f;
    // The text carries a UTF-8 byte-order mark, CRLF endings, a blank line, leading spaces and a
    // tab, '=' with and without spaces, and no final newline; every line must still be read.
    std::string texte = "\xEF\xBB\xBF# a teacher's model\r\n"
                        "\n"
                        "  ead7 = 0.25   # comment\r\n"
                        "eb0=1\n"
                        "eb3 = 0.5\n"
                        "eb5 = 0.6\n"
                        "capteur_a = 8\n"
                        "capteur_b = 2 * 9\n"
                        "\tead0 = 2";  // no final line end
    ASSERT_TRUE(lire_modele(texte, ".", m, f)) << f.ligne << ": " << f.message;
    instant_modele i{0, 0, 0};
    // Raw values count millivolt steps: 0.25 V gives 250, and ead0 = 2 would be 2000, held to
    // 1023.
    EXPECT_EQ(brut_modele(m, 7, i), 250);
    EXPECT_EQ(brut_modele(m, 0, i), 1023);  // saturates
    EXPECT_EQ(brut_modele(m, 3, i), 0);     // not given: reads 0
    EXPECT_EQ(brut_modele(m, 15, i), 250);  // the converter sees the low 3 bits
    // eb0 = 1 sets bit 0 and eb5 = 0.6 sets bit 5, while eb3 = 0.5 is not above the threshold,
    // giving 0x21.
    EXPECT_EQ(entrees_modele(m, i), 0x21);  // above 0.5 only
    // The capteur values are constant expressions computed at load: 2 * 9 is stored as 18.
    EXPECT_EQ(m.capteur_a, 8);
    EXPECT_EQ(m.capteur_b, 18);
}

TEST(Modele, ValeurBrute)
{
    // Rounded to the nearest step, held to 0..1023; a signal that is not a
    // number reads 0.
    struct {
        const char *expression;
        std::uint16_t brut;
    } cas[] = {
        {"0.4804", 480}, {"0.4806", 481}, {"1.0234", 1023}, {"1.0236", 1023}, {"50", 1023},
        {"-0.2", 0},     {"0.0004", 0},   {"t / t", 0},      {"1 / t", 1023},  {"-1 / t", 0},
    };
    // Worked: 0.4804 V is 480.4 steps and rounds to 480, while 0.4806 rounds to 481. 1.0236 rounds
    // to 1024 and is held to 1023. At t = 0, t / t is NaN and reads 0, 1 / t is +infinity and
    // reads 1023, and -1 / t reads 0.
    for (const auto &c : cas) {
        modele m;
        faute_modele f;
        ASSERT_TRUE(lire_modele(std::string("ead1 = ") + c.expression, ".", m, f)) << c.expression;
        EXPECT_EQ(brut_modele(m, 1, {0, 0, 0}), c.brut) << c.expression;
    }
}

TEST(Modele, BruitReproductibleEtGaussien)
{
    modele m;
    faute_modele f;
    ASSERT_TRUE(lire_modele("ead0 = bruit(0.1, 7)\nead1 = bruit(0.1, 7)\nead2 = bruit(0.1, 8)\n", ".", m, f));
    // One value per millisecond: the same instant, the same seed, the same value.
    EXPECT_EQ(evaluer(m, m.ead[0], {2.0001, 0, 0}), evaluer(m, m.ead[0], {2.0009, 0, 0}));
    // Two channels with the same seed agree within one millisecond, whichever channel is read.
    EXPECT_EQ(evaluer(m, m.ead[0], {2.0001, 0, 0}), evaluer(m, m.ead[1], {2.0005, 0, 0}));
    // 2.0011 falls in the next millisecond, so a new value is drawn.
    EXPECT_NE(evaluer(m, m.ead[0], {2.0001, 0, 0}), evaluer(m, m.ead[0], {2.0011, 0, 0}));
    // Seed 8 gives another sequence at the same instant.
    EXPECT_NE(evaluer(m, m.ead[0], {2.0001, 0, 0}), evaluer(m, m.ead[2], {2.0001, 0, 0}));
    // Over 20000 milliseconds: mean 0, standard deviation 0.1, Gaussian tails.
    double somme = 0, carres = 0;
    // Samples are taken mid-millisecond, one per millisecond over 20 s; au_dela counts values
    // beyond 0.2, twice the 0.1 standard deviation.
    int au_dela = 0, n = 20000;
    for (int k = 0; k < n; ++k) {
        double v = evaluer(m, m.ead[2], {k / 1000.0 + 0.0005, 0, 0});
        somme += v;
        carres += v * v;
        au_dela += std::fabs(v) > 0.2;
    }
    double moyenne = somme / n, ecart = std::sqrt(carres / n - moyenne * moyenne);
    EXPECT_NEAR(moyenne, 0, 0.003);
    EXPECT_NEAR(ecart, 0.1, 0.003);
    // 0.0455 is the two-sided Gaussian tail at 2σ; the 0.006 margin allows for the spread of 20000
    // draws.
    EXPECT_NEAR(au_dela / double(n), 0.0455, 0.006);  // beyond two standard deviations
}

TEST(Modele, FautesAvecLeurLigne)
{
    const faute_attendue cas[] = {
        {"# ok\nead1 = sinu(0.4, 1)\n", 2, "signal inconnu \xC2\xAB sinu \xC2\xBB"},
        {"ead1 = 1.2.3\n", 1, "nombre incorrect \xC2\xAB 1.2.3 \xC2\xBB"},
        {"ead1 = 2x\n", 1, "nombre incorrect \xC2\xAB 2x \xC2\xBB"},
        {"ead1 = 1e\n", 1, "nombre incorrect"},
        {"ead1 = 1 ,5\n", 1, "trouv\xC3\xA9 \xC2\xAB ,5 \xC2\xBB"},
        {"ead1 = 1e999\n", 1, "nombre hors limites"},
        {"ead1 = 1e300 * 1e300\n", 1, "nombre hors limites"},
        {"\n\nead8 = 1\n", 3, "ead0 \xC3\xA0 ead7"},
        {"eb9 = 1\n", 1, "capteur_a"},
        {"eb16 = 1\n", 1, "pas d'entr\xC3\xA9" "e \xC2\xAB eb16 \xC2\xBB"},
        {"ea1 = 1\n", 1, "entr\xC3\xA9" "e inconnue \xC2\xAB ea1 \xC2\xBB"},
        {"Ead1 = 1\n", 1, "entr\xC3\xA9" "e inconnue"},
        {"ead1 = 1\nead2 = 2\nead1 = 3\n", 3, "d\xC3\xA9j\xC3\xA0 donn\xC3\xA9" "e ligne 1"},
        {"capteur_a = 256\n", 1, "0 \xC3\xA0 255"},
        {"capteur_b = 2.5\n", 1, "0 \xC3\xA0 255"},
        {"capteur_b = sinus(1, 1)\n", 1, "0 \xC3\xA0 255"},
        {"ead1 0.5\n", 1, "\xC2\xAB = \xC2\xBB"},
        {"= 0.5\n", 1, "nom d'entr\xC3\xA9" "e"},
        {"ead1 =\n", 1, "une expression avant la fin de ligne"},
        {"ead1 = (1 + 2\n", 1, "\xC2\xAB ) \xC2\xBB avant la fin"},
        {"ead1 = 1 + 2)\n", 1, "la fin de ligne"},
        {"ead1 = 1 2\n", 1, "la fin de ligne"},
        {"ead1 = 1 / (2 - 2)\n", 1, "division par z\xC3\xA9ro"},
        {"ead1 = sinus(0.4)\n", 1, "sinus(amplitude, frequence)"},
        {"ead1 = sinus(0.4, 1, 2)\n", 1, "sinus(amplitude, frequence)"},
        {"ead1 = sinus\n", 1, "sinus(amplitude, frequence)"},
        {"ead1 = sinus(t, 1)\n", 1, "constantes"},
        {"ead1 = charge(1, 0)\n", 1, "tau"},
        {"ead1 = decharge(1, -2)\n", 1, "tau"},
        {"ead1 = bruit(-1, 2)\n", 1, "ecart_type"},
        {"ead1 = bruit(1, 2.5)\n", 1, "graine"},
        {"eb1 = ligne(4)\n", 1, "pas de ligne \xC2\xAB 4 \xC2\xBB"},
        {"eb1 = ligne(-1)\n", 1, "pas de ligne"},
        {"eb1 = ligne(sortie)\n", 1, "constantes"},
        {"ead1 = sortie(1)\n", 1, "sans parenth\xC3\xA8ses"},
        {"ead1 = \"serie.csv\"\n", 1, "fichier("},
        {"ead1 = fichier(serie.csv, 1)\n", 1, "guillemets"},
        {"ead1 = fichier(\"serie.csv, 1)\n", 1, "guillemet fermant"},
        {"ead1 = fichier(\"absent.csv\", 1)\n", 1, "absent.csv : fichier ou dossier introuvable"},
        {"ead1 = fichier(\"absent.csv\", 0)\n", 1, "colonne"},
        {"ead1 = \xC3\xA9t\xC3\xA9\n", 1, "trouv\xC3\xA9 \xC2\xAB \xC3\xA9t\xC3\xA9 \xC2\xBB"},
        {"ead1 = 1 # fine\nead2 = 1 +* 2\n", 2, "une expression"},
    };
    // 1e300 * 1e300 and 1 / (2 - 2) are refused while the line is read, so constant parts are
    // computed at load rather than at evaluation.
    verifier_fautes(cas);
}

TEST(Modele, GrandeursNommees)
{
    // A thermometer reading the temperature of a bath: 10 mV per degree.
    modele m;
    faute_modele f;
    // theta uses t and is read by ead0 and ead1; demi is read by ead1; a trailing comment may hold
    // non-ASCII text.
    ASSERT_TRUE(lire_modele("capteur_a = 18\ntheta = 20 + 5 * sin(t / 60)  # en °C\n"
                            "demi = 0.5\nead0 = 0.25 + 0.01 * theta\nead1 = -demi * 2 + theta / theta\n",
                            ".", m, f))
        << f.ligne << ": " << f.message;
    // At t = 30 s, sin(t / 60) = sin(0.5), so ead0 = 0.25 + 0.01·(20 + 5·sin 0.5).
    instant_modele i{30, 0, 0};
    EXPECT_NEAR(evaluer(m, m.ead[0], i), 0.25 + 0.01 * (20 + 5 * std::sin(0.5)), 1e-12);
    // A named number used with a sign or folded stays the same for the next line.
    EXPECT_NEAR(evaluer(m, m.ead[1], i), 0, 1e-12);
    // Each case is refused on the line shown: a name no input reads, a name given twice, a name
    // used before its line, and the definitions of eau and sinus as unknown inputs.
    const faute_attendue cas[] = {
        {"theta = 20\n", 1, "\xC2\xAB theta \xC2\xBB n'est lue par aucune entr\xC3\xA9" "e"},
        {"theta = 1\ntheta = 2\nead0 = theta\n", 2, "d\xC3\xA9j\xC3\xA0 donn\xC3\xA9" "e ligne 1"},
        {"ead0 = theta\ntheta = 1\n", 1, "signal inconnu \xC2\xAB theta \xC2\xBB"},
        {"eau = 1\nead0 = eau\n", 1, "entr\xC3\xA9" "e inconnue \xC2\xAB eau \xC2\xBB"},
        {"sinus = 1\nead0 = sinus\n", 1, "entr\xC3\xA9" "e inconnue"},
    };
    verifier_fautes(cas);
}

TEST(Modele, ExpressionTropImbriquee)
{
    // Refused with a message, not a stack overflow.
    modele m;
    faute_modele f;
    // 100000 nested parentheses, 5001 added terms and 100000 unary minus signs must each fail with
    // a fault; the flat sum shows that a long chain counts against the same limit as explicit
    // nesting.
    std::string texte = "ead1 = " + std::string(100000, '(') + "1" + std::string(100000, ')');
    EXPECT_FALSE(lire_modele(texte, ".", m, f));
    EXPECT_EQ(f.ligne, 1);
    std::string longue = "ead1 = t";
    for (int i = 0; i < 5000; ++i) longue += " + t";
    EXPECT_FALSE(lire_modele(longue, ".", m, f));
    EXPECT_NE(f.message.find("imbriqu"), std::string::npos);
    std::string moins = "ead1 = " + std::string(100000, '-') + "1";
    EXPECT_FALSE(lire_modele(moins, ".", m, f));
}

// A series as travonel_acquisition writes it, in both locales' forms.
TEST(Modele, Series)
{
    struct {
        const char *texte;
        int colonne;
        const char *nom;
    } cas[] = {
        {"temps (s),\"connecteur A, voie 1 (V)\",entr\xC3\xA9" "e logique 0\n0.000000,0.5,1\n0.010000,0.7,0\n"
         "0.020000,0.3,0\n",
         1, ""},
        {"temps (s);connecteur A, voie 1 (V);entr\xC3\xA9" "e logique 0\n0,000000;0,5;1\n0,010000;0,7;0\n"
         "0,020000;0,3;0\n",
         1, ""},
        {"temps (s),\"connecteur A, voie 1 (V)\",x\r\n0,0.5,1\r\n0.01,0.7,0\r\n0.02,0.3,0\r\n", 0,
         "connecteur A, voie 1 (V)"},
        {"temps (s);connecteur A, voie 1 (V);x\n0;0,5;1\n0,01;0,7;0\n0,02;3e-1;0\n\n", 0,
         "connecteur A, voie 1"},
        {"t,\"a \"\"b\"\"\",c\n0,0.5,1\n0.01,0.7,0\n0.02,0.3,0\n", 0, "a \"b\""},
        // With each row's bound after the values, as the recorder writes it
        // now: a value column keeps its index, the bound is no value.
        {"temps (s),u (V),avant (s),douteuse\n0.000000,0.5,-0.000002,0\n0.010000,0.7,0.009000,1\n"
         "0.020000,0.3,,\n",
         1, ""},
        {"temps (s);u (V);avant (s);douteuse\n0,000000;0,5;0,000000;0\n0,010000;0,7;0,009999;0\n"
         "0,020000;0,3;0,019998;0\n",
         0, "u"},
    };
    // The cases cover comma separators with a quoted header holding a comma, semicolons with
    // decimal commas, CRLF endings, an exponent, a trailing blank line and a doubled quote inside
    // a quoted field. colonne 1 picks the first value column after time. colonne 0 picks a column
    // by header name, which matches with or without its unit in parentheses.
    for (const auto &c : cas) {
        serie_modele s;
        std::string e;
        ASSERT_TRUE(lire_serie(c.texte, c.colonne, c.nom, s, e)) << c.texte << " -> " << e;
        ASSERT_EQ(s.temps.size(), 3u) << c.texte;
        modele m;
        m.series.push_back(s);
        // The series is wrapped by hand in a single fichier node, so evaluating node 0 reads it
        // without parsing a model line.
        m.noeuds.push_back({genre_noeud::fichier});
        m.noeuds[0].serie = 0;
        // Interpolated in time, held at both ends.
        struct {
            double t, v;
        } points[] = {{-1, 0.5}, {0, 0.5}, {0.005, 0.6}, {0.01, 0.7}, {0.0125, 0.6}, {0.02, 0.3}, {9, 0.3}};
        for (const auto &p : points) EXPECT_NEAR(evaluer(m, 0, {p.t, 0, 0}), p.v, 1e-12) << c.texte << p.t;
    }
}

TEST(Modele, SeriesFautives)
{
    struct {
        const char *texte;
        int colonne;
        const char *nom;
        const char *erreur;
    } cas[] = {
        {"", 1, "", "1: fichier vide"},
        {"temps (s),a\n", 1, "", "2: aucune mesure"},
        {"temps (s),a\n0,1\n", 2, "", "1: pas de colonne 2"},
        {"temps (s),a\n0,1\n", 0, "b", "1: pas de colonne"},
        {"temps (s),a\n0,1\n0.1,x\n", 1, "", "3: nombre incorrect \xC2\xAB x \xC2\xBB"},
        {"temps (s),a\n0,1\n,2\n", 1, "", "3: nombre incorrect"},
        {"temps (s),a\n0,1\n0.1\n", 1, "", "3: 1 champ"},
        {"temps (s),a\n0,1\n-0.1,2\n", 1, "", "3: le temps recule"},
        {"temps (s),a\n0,nan\n", 1, "", "2: nombre incorrect"},
        {"temps (s),\"a\n0,1\n", 1, "", "guillemet fermant"},
        {"temps (s),a,avant (s),douteuse\n0,1,0,0\n", 2, "", "1: pas de colonne 2 : 1 colonne(s) de valeurs"},
        {"temps (s),a,avant (s),douteuse\n0,1,0,0\n", 0, "avant", "1: pas de colonne"},
        {"temps (s),a,avant (s),douteuse\n0,1,0,0\n", 0, "douteuse", "1: pas de colonne"},
    };
    // Each message starts with the series line number, and the check accepts the fragment as a
    // prefix or anywhere in it. The avant (s) and douteuse columns are not value columns, so
    // neither index 2 nor those names select them, and the message counts 1 value column. Time
    // going from 0 to -0.1 and the text nan are also refused.
    for (const auto &c : cas) {
        serie_modele s;
        std::string e;
        EXPECT_FALSE(lire_serie(c.texte, c.colonne, c.nom, s, e)) << c.texte;
        EXPECT_EQ(e.rfind(c.erreur, 0) == 0 || e.find(c.erreur) != std::string::npos, true)
            << c.texte << " -> " << e;
    }
}

TEST(Modele, FichierRelatifAuModele)
{
    char d[] = "/tmp/travonel_modele_XXXXXX";
    ASSERT_NE(mkdtemp(d), nullptr);
    std::string dossier = d;
    {
        std::ofstream f(dossier + "/serie.csv");
        f << "temps (s);ead1 (V)\n0;0,2\n1;0,4\n";
    }
    // A relative file name resolves against the model's folder: at t = 0.5 the series is halfway
    // from 0.2 to 0.4, which gives 0.3, doubled to 0.6.
    EXPECT_NEAR(valeur("fichier(\"serie.csv\", 1) * 2", {0.5, 0, 0}, dossier), 0.6, 1e-12);
    // An absolute path is used as given; the name ead1 matches the header ead1 (V), and at 0.25
    // the value is 0.25.
    EXPECT_NEAR(valeur("fichier(\"" + dossier + "/serie.csv\", \"ead1\")", {0.25, 0, 0}, "/"), 0.25, 1e-12);
    modele m;
    faute_modele f;
    EXPECT_FALSE(lire_modele("# x\nead1 = fichier(\"serie.csv\", 2)\n", dossier, m, f));
    EXPECT_EQ(f.ligne, 2);
    EXPECT_NE(f.message.find("serie.csv:1: pas de colonne 2"), std::string::npos) << f.message;
    // The file is removed first, because rmdir only removes an empty folder.
    unlink((dossier + "/serie.csv").c_str());
    rmdir(d);
}

// Every example model shipped for teachers is a model.
TEST(Modele, ExemplesDuDepot)
{
    // Every .txt file in the folder must load, with any relative series resolved against that same
    // folder.
    DIR *d = opendir(MODELES_DIR);
    ASSERT_NE(d, nullptr) << MODELES_DIR;
    std::set<std::string> vus;
    while (dirent *e = readdir(d)) {
        std::string nom = e->d_name;
        if (!nom.ends_with(".txt")) continue;
        std::string texte;
        ASSERT_EQ(lire_fichier_texte((std::string(MODELES_DIR) + "/" + nom).c_str(), texte), 0) << nom;
        modele m;
        faute_modele f;
        EXPECT_TRUE(lire_modele(texte, MODELES_DIR, m, f)) << nom << ":" << f.ligne << ": " << f.message;
        vus.insert(nom);
    }
    closedir(d);
    // These four names must be among the files read, so an empty or wrongly named folder cannot
    // pass.
    for (const char *nom : {"charge_rc.txt", "sinus_bruit.txt", "refroidissement.txt", "sortie_bouclee.txt"})
        EXPECT_EQ(vus.count(nom), 1u) << nom;
}

// The port layer in model mode, driven port by port. The output is wired to
// ead1, so a write between two reads shows which sample a read returns.
class PortsDuModele : public CarteSimulee {
protected:
    void SetUp() override
    {
        CarteSimulee::SetUp();
        char d[] = "/tmp/travonel_modele_XXXXXX";
        ASSERT_NE(mkdtemp(d), nullptr);
        dossier_ = d;
        std::ofstream(dossier_ + "/m.txt") << "ead1 = sortie\neb1 = ligne(1)\n";
        // Switches the simulated card to model mode, reading this file.
        repondre(("modele:" + dossier_ + "/m.txt").c_str());
    }
    void TearDown() override
    {
        CarteSimulee::TearDown();
        unlink((dossier_ + "/m.txt").c_str());
        // The .m.txt.etat file beside the model is removed as well, so that rmdir finds the folder
        // empty.
        unlink((dossier_ + "/.m.txt.etat").c_str());
        rmdir(dossier_.c_str());
    }
    std::string dossier_;
};

TEST_F(PortsDuModele, UneConversionUnEchantillon)
{
    // The signal is sampled at the select write, which starts the
    // conversion: a change after it reaches only the next conversion, and
    // both parts, read any number of times, are that sample.
    ecrire_port(port_selection, octet_selection(1));
    ecrire_port(port_sortie_analogique, 0xFF);  // 10.2 V: raw 1023 from now on
    // Raw 0: the sample was taken at the select write, before the output was written.
    EXPECT_EQ(lire_port(port_conversion_haut), 0x00);
    EXPECT_EQ(lire_port(port_conversion_bas), 0x00);
    EXPECT_EQ(lire_port(port_conversion_bas), 0x00);
    // The next conversion sees the new value, even if the output goes back
    // before its result is read.
    ecrire_port(port_selection, octet_selection(1));
    ecrire_port(port_sortie_analogique, 0x00);
    // 0xFF is 10.2 V, far above 1.023 V, so the raw value is 1023 = 0x3FF: high byte 0x03, low
    // byte 0xFF.
    EXPECT_EQ(lire_port(port_conversion_haut), 0x03);
    EXPECT_EQ(lire_port(port_conversion_bas), 0xFF);
    EXPECT_EQ(lire_port(port_conversion_haut), 0x03);
    // Another channel reads 0.
    ecrire_port(port_selection, octet_selection(2));
    EXPECT_EQ(lire_port(port_conversion_haut), 0x00);
    EXPECT_EQ(lire_port(port_conversion_bas), 0x00);
}

TEST_F(PortsDuModele, MasquesDeDirectionNonRetenus)
{
    // A data port written while its control port selects the direction
    // register takes a mask: the latched output keeps its value.
    ecrire_port(port_sortie_analogique, 0x0C);
    ecrire_port(port_lignes, 0xFF);  // only the four line bits are latched
    // 0x33 keeps bits 0, 1, 4 and 5 of 0xFF.
    EXPECT_EQ(lire_port(port_lignes), 0x33);
    // Each data write between the control writes is a direction mask and must not replace the
    // latched 0x0C or 0x33.
    ecrire_port(port_controle_sortie, controle_direction);
    ecrire_port(port_sortie_analogique, direction_sorties);
    ecrire_port(port_controle_sortie, controle_donnees);
    ecrire_port(port_controle_lignes, controle_direction);
    ecrire_port(port_lignes, direction_entrees);
    ecrire_port(port_controle_lignes, controle_donnees);
    EXPECT_EQ(lire_port(port_lignes), 0x33);
    // eb1 = ligne(1), and bit 1 of 0x33 is set, so input bit 1 reads 0x02.
    EXPECT_EQ(lire_port(port_entrees_0_7), 0x02);
    ecrire_port(port_selection, octet_selection(1));
    std::uint8_t haut = lire_port(port_conversion_haut);
    EXPECT_EQ(valeur_conversion(haut, lire_port(port_conversion_bas)), 480);
    // Clearing the lines clears eb1.
    ecrire_port(port_lignes, 0x00);
    EXPECT_EQ(lire_port(port_entrees_0_7), 0x00);
}

}  // namespace
