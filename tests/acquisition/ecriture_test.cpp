// What reaches the output: numbers, CSV fields and rows, JSON lines, UTF-8
// names, the summary.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/bilan.h"
#include "acquisition/csv.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/texte.h"

namespace {

TEST(Nombres, ReelLePlusCourt)
{
    struct {
        double v;
        char virgule;
        const char *texte;
    } cas[] = {
        {0.512, '.', "0.512"},   {512 / 1000.0, ',', "0,512"}, {1.023, '.', "1.023"},
        {0, '.', "0"},           {1, '.', "1"},               {-50, ',', "-50"},
        {0.1 + 0.2, '.', "0.30000000000000004"},              {1e-7, ',', "1e-07"},
        {1e21, '.', "1e+21"},    {std::numeric_limits<double>::infinity(), ',', "inf"},
    };
    for (const auto &c : cas) {
        std::string s;
        ajouter_reel(s, c.v, c.virgule);
        EXPECT_EQ(s, c.texte);
    }
}

TEST(Nombres, TempsEnMicrosecondes)
{
    struct {
        std::int64_t us;
        char virgule;
        const char *texte;
    } cas[] = {
        {0, '.', "0.000000"},          {10012, '.', "0.010012"},     {1, ',', "0,000001"},
        {999999, '.', "0.999999"},     {1000000, '.', "1.000000"},   {61234567, ',', "61,234567"},
        {86400000000, '.', "86400.000000"},
    };
    for (const auto &c : cas) {
        std::string s;
        ajouter_microsecondes(s, c.us, c.virgule);
        EXPECT_EQ(s, c.texte);
    }
    std::string m;
    ajouter_fixe(m, 1'125'000, 1'000'000, 2, ',');  // 1.125 ms to two decimals: half away
    EXPECT_EQ(m, "1,13");
    m.clear();
    ajouter_fixe(m, 989'600'000, 1'000'000'000, 3, ',');
    EXPECT_EQ(m, "0,990");
}

TEST(Csv, Champs)
{
    struct {
        const char *champ;
        char separateur;
        const char *attendu;
    } cas[] = {
        {"temps (s)", ',', "temps (s)"},
        {"connecteur A, voie 1 (V)", ',', "\"connecteur A, voie 1 (V)\""},
        {"connecteur A, voie 1 (V)", ';', "connecteur A, voie 1 (V)"},
        {"a;b", ';', "\"a;b\""},
        {"pouce \"", ';', "\"pouce \"\"\""},
        {"deux\nlignes", ',', "\"deux\nlignes\""},
        {"retour\r", ',', "\"retour\r\""},
        {"", ',', ""},
    };
    for (const auto &c : cas) {
        std::string s;
        ajouter_champ_csv(s, c.champ, c.separateur);
        EXPECT_EQ(s, c.attendu);
    }
}

std::vector<entree> colonnes()
{
    std::vector<entree> e(4);
    e[0] = {genre_entree::ead, 1, "ead1", false, 1, 0, "V", "connecteur A, voie 1"};
    e[1] = {genre_entree::ea, 2, "ea2", false, 1, 0, "", "connecteur B, voie 0"};
    e[2] = {genre_entree::eb, 9, "eb9", false, 1, 0, "", "entr\xC3\xA9" "e logique 9"};
    e[3] = {genre_entree::ead, 0, "ead0", true, 100, -50, "\xC2\xB0" "C", "Connecteur A, voie 0"};
    return e;
}

TEST(Csv, EnteteEtLignes)
{
    std::vector<entree> e = colonnes();
    EXPECT_EQ(entete_csv(e, ','), "temps (s),\"connecteur A, voie 1 (V)\",\"connecteur B, voie 0\","
                                  "entr\xC3\xA9" "e logique 9,\"Connecteur A, voie 0 (\xC2\xB0" "C)\"\n");
    EXPECT_EQ(entete_csv(e, ';'), "temps (s);connecteur A, voie 1 (V);connecteur B, voie 0;"
                                  "entr\xC3\xA9" "e logique 9;Connecteur A, voie 0 (\xC2\xB0" "C)\n");
    double v[] = {0.512, 1023, 1, 1.2};
    std::string s;
    ligne_csv(s, 10012, v, e, ',', '.');
    EXPECT_EQ(s, "0.010012,0.512,1023,1,1.2\n");
    s.clear();
    ligne_csv(s, 10012, v, e, ';', ',');
    EXPECT_EQ(s, "0,010012;0,512;1023;1;1,2\n");
    // A scaled raw input is a real, not an integer.
    e[1].echelle = true;
    s.clear();
    double w[] = {0, 511.5, 0, -50};
    ligne_csv(s, 0, w, e, ',', '.');
    EXPECT_EQ(s, "0.000000,0,511.5,0,-50\n");
}

TEST(Json, EnteteEtLignes)
{
    std::vector<entree> e = colonnes();
    EXPECT_EQ(entete_json(e, 10'000'000),
              "{\"colonnes\":[{\"entree\":\"ead1\",\"nom\":\"connecteur A, voie 1\",\"unite\":\"V\"},"
              "{\"entree\":\"ea2\",\"nom\":\"connecteur B, voie 0\",\"unite\":\"\"},"
              "{\"entree\":\"eb9\",\"nom\":\"entr\xC3\xA9" "e logique 9\",\"unite\":\"\"},"
              "{\"entree\":\"ead0\",\"nom\":\"Connecteur A, voie 0\",\"unite\":\"\xC2\xB0" "C\"}],"
              "\"periode\":0.01}\n");
    double v[] = {0.512, 1023, 1, std::nan("")};
    std::string s;
    ligne_json(s, 10012, v, e);
    EXPECT_EQ(s, "{\"temps\":0.010012,\"valeurs\":[0.512,1023,1,null]}\n");
    s.clear();
    ajouter_chaine_json(s, "a\"b\\c\nd\te\x01\x7F");
    EXPECT_EQ(s, "\"a\\\"b\\\\c\\nd\\te\\u0001\\u007f\"");
}

TEST(Texte, Cp1252VersUtf8)
{
    EXPECT_EQ(cp1252_en_utf8("voltm\xE8tre voie0"), "voltm\xC3\xA8tre voie0");
    EXPECT_EQ(cp1252_en_utf8("entr\xE9" "e logique 9"), "entr\xC3\xA9" "e logique 9");
    EXPECT_EQ(cp1252_en_utf8("\x80\x9F\xFF"), "\xE2\x82\xAC\xC5\xB8\xC3\xBF");
    EXPECT_EQ(cp1252_en_utf8("\x81"), "\xEF\xBF\xBD");  // a hole of the code page
    EXPECT_TRUE(utf8_valide("\xC2\xB0" "C \xE2\x82\xAC \xF0\x9F\x98\x80"));
    for (const char *faux : {"\xB0", "\xC2", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
        EXPECT_FALSE(utf8_valide(faux)) << faux;
}

TEST(Bilan, Lignes)
{
    compte_rendu c;
    c.mesures = 100;
    c.total = 100;
    c.duree_ns = 990'012'000;
    c.retard_maximal_ns = 52'400;
    EXPECT_EQ(ligne_bilan(c), "travonel_acquisition : 100 mesures en 0,990 s ; 0 en retard (retard maximal 0,052 ms)\n");
    c.mesures = 1;
    c.en_retard = 2;
    c.sautees = 3;
    c.interrompue = true;
    EXPECT_EQ(ligne_bilan(c), "travonel_acquisition : 1 mesure en 0,990 s ; 2 en retard (retard maximal 0,052 ms)"
                              " ; 3 cr\xC3\xA9neaux saut\xC3\xA9s ; interrompue\n");
    EXPECT_EQ(ligne_progression(c, 1'250'000'000), "\r1 / 100 mesures, 1,3 s, 2 en retard\033[K");
}

}  // namespace
