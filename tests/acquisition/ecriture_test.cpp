// What reaches the output: numbers, CSV fields and rows, JSON lines, UTF-8
// names, the summary.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/bilan.h"
#include "acquisition/csv.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/texte.h"
#include "acquisition/anneau.h"
#include "acquisition/file_lignes.h"
#include "acquisition/date.h"
#include "acquisition/ordonnancement.h"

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
                                  "entr\xC3\xA9" "e logique 9,\"Connecteur A, voie 0 (\xC2\xB0" "C)\",avant (s),douteuse\n");
    EXPECT_EQ(entete_csv(e, ';'), "temps (s);connecteur A, voie 1 (V);connecteur B, voie 0;"
                                  "entr\xC3\xA9" "e logique 9;Connecteur A, voie 0 (\xC2\xB0" "C);avant (s);douteuse\n");
    double v[] = {0.512, 1023, 1, 1.2};
    std::string s;
    ligne_csv(s, instant_ligne{10012, 10010, true, false}, v, e, ',', '.');
    EXPECT_EQ(s, "0.010012,0.512,1023,1,1.2,0.010010,0\n");
    s.clear();
    ligne_csv(s, instant_ligne{10012, 8500, true, true}, v, e, ';', ',');
    EXPECT_EQ(s, "0,010012;0,512;1023;1;1,2;0,008500;1\n");
    // A row read again from a run that gave no bound: both cells empty.
    s.clear();
    ligne_csv(s, instant_ligne{10012, 10012, false, false}, v, e, ',', '.');
    EXPECT_EQ(s, "0.010012,0.512,1023,1,1.2,,\n");
    // A scaled raw input is a real, not an integer.
    e[1].echelle = true;
    s.clear();
    double w[] = {0, 511.5, 0, -50};
    ligne_csv(s, instant_ligne{0, -3, true, false}, w, e, ',', '.');
    EXPECT_EQ(s, "0.000000,0,511.5,0,-50,-0.000003,0\n");
    // Before time zero (a trigger's earlier scans); a value that is not a
    // number is an empty field, never "inf" that readers choke on.
    s.clear();
    double x[] = {std::numeric_limits<double>::infinity(), 1, 0, std::nan("")};
    ligne_csv(s, instant_ligne{-10012, -10013, true, false}, x, e, ';', ',');
    EXPECT_EQ(s, "-0,010012;;1;0;;-0,010013;0\n");
}

TEST(Json, EnteteEtLignes)
{
    std::vector<entree> e = colonnes();
    e[0].connecteur = e[0].nom;
    e[0].capteur = "voltm\xC3\xA8tre";
    options o;
    o.entrees = e;
    o.periode_ns = 10'000'000;
    contexte_serie c{"2026-12-12T17:03:00.123456+01:00", {}, "simulee", nullptr};
    EXPECT_EQ(entete_json(o, c),
              "{\"colonnes\":[{\"entree\":\"ead1\",\"nom\":\"connecteur A, voie 1\",\"unite\":\"V\","
              "\"connecteur\":\"connecteur A, voie 1\",\"capteur\":\"voltm\xC3\xA8tre\"},"
              "{\"entree\":\"ea2\",\"nom\":\"connecteur B, voie 0\",\"unite\":\"\",\"connecteur\":null,\"capteur\":null},"
              "{\"entree\":\"eb9\",\"nom\":\"entr\xC3\xA9" "e logique 9\",\"unite\":\"\",\"connecteur\":null,\"capteur\":null},"
              "{\"entree\":\"ead0\",\"nom\":\"Connecteur A, voie 0\",\"unite\":\"\xC2\xB0" "C\",\"connecteur\":null,"
              "\"capteur\":null}],"
              "\"periode\":0.01,\"date\":\"2026-12-12T17:03:00.123456+01:00\",\"declencheur\":null,\"actions\":[],"
              "\"fin\":[],\"chrono\":null,\"carte\":\"simulee\",\"modele\":null,\"version\":\"" TRAVONEL_VERSION "\"}\n");
    // A trigger, actions with their times (negative: just before time zero),
    // end actions without, a model.
    ASSERT_EQ(lire_declencheur("ead1:descendant:0.25", o.declenche), "");
    o.avant = 10;
    o.actions.resize(2);
    o.fin.resize(1);
    ASSERT_EQ(lire_action("sb0=1", o.actions[0]), "");
    ASSERT_EQ(lire_action("sad0=2.5", o.actions[1]), "");
    ASSERT_EQ(lire_action("sb0=0", o.fin[0]), "");
    o.entrees.resize(1);
    contexte_serie m{"d", {-4'000, 1'500'000'000}, "reelle", "/m/x.txt"};
    std::string h = entete_json(o, m);
    EXPECT_NE(h.find("\"declencheur\":{\"entree\":\"ead1\",\"sens\":\"descendant\",\"seuil\":0.25,\"avant\":10},"
                     "\"actions\":[{\"sortie\":\"sb0\",\"valeur\":1,\"temps\":-0.000004},"
                     "{\"sortie\":\"sad0\",\"valeur\":2.5,\"temps\":1.500000}],\"fin\":[{\"sortie\":\"sb0\",\"valeur\":0}],"
                     "\"chrono\":null,\"carte\":\"reelle\",\"modele\":\"/m/x.txt\""),
              std::string::npos)
        << h;
    double v[] = {0.512, 1023, 1, std::nan("")};
    std::string s;
    ligne_json(s, {10012, 10011, true, false}, v, e);
    EXPECT_EQ(s, "{\"temps\":0.010012,\"avant\":0.010011,\"valeurs\":[0.512,1023,1,null]}\n");
    // A doubtful row says so; a row read again from a run without bounds
    // gives none.
    s.clear();
    ligne_json(s, {-10012, -11500, true, true}, v, e);
    EXPECT_EQ(s, "{\"temps\":-0.010012,\"avant\":-0.011500,\"valeurs\":[0.512,1023,1,null],\"douteuse\":true}\n");
    s.clear();
    ligne_json(s, {10012, 10012, false, false}, v, e);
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
    // Messages show the user's bytes escaped, valid UTF-8 kept as it is.
    EXPECT_EQ(texte_affichable("ead\xFF"), "ead\\xFF");
    EXPECT_EQ(texte_affichable("\xC2\xB0" "C\x1B[2J\xC3"), "\xC2\xB0" "C\\x1B[2J\\xC3");
}

TEST(Anneau, GardeLesDerniersSansGrandir)
{
    // A scan's row, sized once: keeping one copies into its place.
    struct scan {
        std::int64_t debut;
        std::vector<double> valeurs;
    };
    anneau<scan> a(3, scan{0, std::vector<double>(2)});
    std::vector<const double *> places;
    for (int i = 0; i < 7; ++i) {
        scan *g = a.garder();
        ASSERT_NE(g, nullptr);
        if (i < 3) places.push_back(g->valeurs.data());
        g->debut = i * 10;
        g->valeurs[0] = i;
        g->valeurs[1] = -i;
    }
    ASSERT_EQ(a.taille(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(a[i].debut, static_cast<std::int64_t>(40 + 10 * i));
        EXPECT_EQ(a[i].valeurs[0], 4.0 + static_cast<double>(i));
        EXPECT_EQ(a[i].valeurs[1], -4.0 - static_cast<double>(i));
        // never reallocated: the oldest place is taken again
        EXPECT_NE(std::find(places.begin(), places.end(), a[i].valeurs.data()), places.end());
    }
    anneau<scan> vide(0, scan{0, std::vector<double>(2)});
    EXPECT_EQ(vide.garder(), nullptr);
    EXPECT_EQ(vide.taille(), 0u);
}

TEST(FileLignes, LotsDeLignesEntieresDansLaBorne)
{
    // What a stalled reader has not taken: whole rows per write while they
    // fit, a long row in parts, the bound (bytes and each row's length)
    // refusing a row rather than growing, and what is dropped counted.
    const std::size_t par_ligne = sizeof(std::size_t);
    file_lignes f(3 * (10 + par_ligne));
    EXPECT_TRUE(f.ajouter("ligne 001\n"));
    EXPECT_TRUE(f.ajouter("ligne 002\n"));
    EXPECT_TRUE(f.ajouter("ligne 003\n"));
    EXPECT_FALSE(f.ajouter("ligne 004\n"));  // full: not kept
    EXPECT_EQ(f.lignes(), 3u);
    char lot[64];
    ASSERT_EQ(f.lot(lot, 25), 20u);  // two whole rows, not a part of the third
    EXPECT_EQ(std::string(lot, 20), "ligne 001\nligne 002\n");
    f.retirer(14);  // the second row went out in part
    EXPECT_EQ(f.lignes(), 2u);
    EXPECT_TRUE(f.entamee());
    ASSERT_EQ(f.lot(lot, 64), 16u);
    EXPECT_EQ(std::string(lot, 16), "e 002\nligne 003\n");
    ASSERT_EQ(f.lot(lot, 3), 3u);  // a first row longer than the room: its start
    EXPECT_EQ(std::string(lot, 3), "e 0");
    EXPECT_TRUE(f.ajouter("ligne 005\n"));  // room again
    bool entamee = false;
    EXPECT_EQ(f.abandonner(entamee), 3u);
    EXPECT_TRUE(entamee);
    EXPECT_TRUE(f.vide());
    EXPECT_EQ(f.octets(), 0u);

    // A row the output took in part is kept whole whatever the bound: its
    // end must follow its start.
    file_lignes petite(4);
    EXPECT_FALSE(petite.ajouter("trop longue\n"));
    EXPECT_TRUE(petite.ajouter("trop longue\n", 5));
    ASSERT_EQ(petite.lot(lot, 64), 7u);
    EXPECT_EQ(std::string(lot, 7), "longue\n");
    petite.retirer(7);
    EXPECT_TRUE(petite.vide());
    EXPECT_FALSE(petite.entamee());
    EXPECT_EQ(petite.abandonner(entamee), 0u);
    EXPECT_FALSE(entamee);
}

TEST(Declencheur, FranchissementDepuisLAutreCote)
{
    // Time zero is the scan at or above the threshold that follows one
    // below it (montant), or the reverse; never the first scan.
    struct {
        const char *texte;
        std::vector<double> valeurs;
        int indice;  // of the scan that fires, -1 when none
    } cas[] = {
        {"ead1:montant:0.5", {0.1, 0.4, 0.5, 0.9}, 2},
        {"ead1:montant:0.5", {0.9, 0.6, 0.5, 0.7}, -1},  // never below
        {"ead1:montant:0.5", {0.6, 0.4, 0.6}, 2},
        {"ead1:descendant:0.5", {0.1, 0.6, 0.5, 0.49}, 3},
        {"eb3:descendant", {0, 1, 1, 0}, 3},
        {"eb3:montant", {1, 1, 0, 1}, 3},
        {"ead1:montant:0.5", {0.1, std::nan(""), 0.6, 0.1, 0.7}, 4},  // not a number: no side
    };
    for (const auto &c : cas) {
        declencheur d;
        ASSERT_EQ(lire_declencheur(c.texte, d), "") << c.texte;
        suivi_declencheur s;
        int indice = -1;
        for (std::size_t i = 0; i < c.valeurs.size() && indice < 0; ++i)
            if (franchit(d, s, c.valeurs[i])) indice = static_cast<int>(i);
        EXPECT_EQ(indice, c.indice) << c.texte;
    }
}

TEST(Actions, ValeursEtTextes)
{
    struct {
        const char *texte;
        genre_action genre;
        double valeur;
        const char *ecrit;
    } cas[] = {
        {"sb3=1", genre_action::sb, 1, "1"},
        {"sa0=0", genre_action::sa, 0, "0"},
        {"sa0=255", genre_action::sa, 255, "255"},
        {"sad0=2,5", genre_action::sad, 2.5, "2.5"},
        {"sad0=10.2", genre_action::sad, 10.2, "10.2"},
        {"sad0=0", genre_action::sad, 0, "0"},
    };
    for (const auto &c : cas) {
        action a;
        ASSERT_EQ(lire_action(c.texte, a), "") << c.texte;
        EXPECT_EQ(a.genre, c.genre);
        EXPECT_EQ(a.valeur, c.valeur);
        std::string s;
        ajouter_valeur_action(s, a, '.');
        EXPECT_EQ(s, c.ecrit);
    }
}

TEST(Date, HeureLocaleAvecDecalage)
{
    // 2026-12-12 16:03:00.123456 UTC.
    const std::int64_t t = 1'797'091'380'123'456'789;
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(date_locale(t), "2026-12-12T16:03:00.123456+00:00");
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(date_locale(t), "2026-12-12T17:03:00.123456+01:00");
    setenv("TZ", "NST+3:30", 1);
    tzset();
    EXPECT_EQ(date_locale(t), "2026-12-12T12:33:00.123456-03:30");
    unsetenv("TZ");
    tzset();
}

TEST(Date, MuraleDesLecturesLesPlusProches)
{
    // Wall = monotonic + 1000 s. The first reading was stalled 60 ms between
    // its two monotonic reads; the second was not.
    const std::int64_t decalage = 1'000'000'000'000;
    const lecture_horloges lectures[] = {
        {5'000'000'000, 5'000'000'000 + decalage, 5'060'000'000},
        {5'060'010'000, 5'060'012'000 + decalage, 5'060'014'000},
    };
    const std::int64_t t_zero = 5'100'000'000;
    EXPECT_EQ(date_murale(lectures, 2, t_zero), t_zero + decalage);
    // Alone, the stalled one is off by half its gap.
    EXPECT_EQ(date_murale(lectures, 1, t_zero), t_zero + decalage - 30'000'000);
    // Taken now: the wall clock's date of a monotonic instant, to within
    // this test's own reading (its gap) and a few milliseconds.
    const std::int64_t avant = maintenant_ns();
    timespec w;
    clock_gettime(CLOCK_REALTIME, &w);
    const std::int64_t apres = maintenant_ns();
    const std::int64_t mur = static_cast<std::int64_t>(w.tv_sec) * 1'000'000'000 + w.tv_nsec;
    EXPECT_NEAR(static_cast<double>(date_murale_de(avant) - mur), 0.0, 5e6 + static_cast<double>(apres - avant));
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
    // Doubtful rows, after the skipped slots, with the width that made them.
    c.interrompue = false;
    c.sautees = 0;
    c.limite_douteuse_ns = 1'000'000;
    c.douteuses = 1;
    EXPECT_EQ(ligne_bilan(c), "travonel_acquisition : 1 mesure en 0,990 s ; 2 en retard (retard maximal 0,052 ms)"
                              " ; 1 mesure douteuse (dat\xC3\xA9" "e \xC3\xA0 plus de 1,000 ms pr\xC3\xA8s)\n");
    c.douteuses = 4;
    c.limite_douteuse_ns = 120'000;
    EXPECT_EQ(ligne_bilan(c), "travonel_acquisition : 1 mesure en 0,990 s ; 2 en retard (retard maximal 0,052 ms)"
                              " ; 4 mesures douteuses (dat\xC3\xA9" "es \xC3\xA0 plus de 0,120 ms pr\xC3\xA8s)\n");
    c.douteuses = 0;
    c.en_retard = 2;
    c.sautees = 3;
    c.interrompue = true;
    EXPECT_EQ(ligne_progression(c, 1'250'000'000), "\r1 / 100 mesures, 1,3 s, 2 en retard\033[K");
    EXPECT_EQ(ligne_attente(3'240'000'000), "\ren attente du d\xC3\xA9" "clenchement, 3,2 s\033[K");
    EXPECT_EQ(ligne_declencheur("ead1 montant \xC3\xA0 0,5 V", true, 2'315'000'000, 1),
              "travonel_acquisition : d\xC3\xA9" "clencheur ead1 montant \xC3\xA0 0,5 V : d\xC3\xA9" "clench\xC3\xA9 "
              "apr\xC3\xA8s 2,315 s d'attente ; 1 mesure d'avant\n");
    EXPECT_EQ(ligne_declencheur("eb0 montant", false, 12'031'000'000, 0),
              "travonel_acquisition : d\xC3\xA9" "clencheur eb0 montant : rien n'a d\xC3\xA9" "clench\xC3\xA9 en 12,031 s\n");
    EXPECT_EQ(ligne_actions("actions de fin", {{"sb0=0", 2'991'207'000, true}, {"sad0=2,5", 0, false}}),
              "travonel_acquisition : actions de fin : sb0=0 \xC3\xA0 2,991207 s, sad0=2,5\n");
    EXPECT_EQ(ligne_actions("actions de fin", {}), "");
}

}  // namespace
