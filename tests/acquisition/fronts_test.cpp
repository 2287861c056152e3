// Photogate timing's pure pieces: which ports a pass reads, which inputs
// changed, the rows and the summary.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/fronts.h"

namespace {

std::vector<entree> entrees(std::initializer_list<const char *> mots)
{
    std::vector<entree> v;
    for (const char *m : mots) {
        entree e;
        EXPECT_TRUE(lire_entree(m, e)) << m;
        v.push_back(e);
    }
    return v;
}

TEST(Fronts, SeulsLesPortsDesEntreesSurveillees)
{
    struct {
        std::initializer_list<const char *> mots;
        bool bas, haut;
    } cas[] = {
        {{"eb0"}, true, false},        {{"eb7", "eb1"}, true, false}, {{"eb8"}, false, true},
        {{"eb15", "eb9"}, false, true}, {{"eb3", "eb15"}, true, true},
    };
    for (const auto &c : cas) {
        ports_surveilles p = ports_a_lire(entrees(c.mots));
        EXPECT_EQ(p.entrees_0_7, c.bas) << *c.mots.begin();
        EXPECT_EQ(p.entrees_8_15, c.haut) << *c.mots.begin();
    }
}

TEST(Fronts, ChangementsDesEntreesSurveilleesDansLOrdreDesColonnes)
{
    const std::vector<entree> e = entrees({"eb9", "eb0", "eb3"});
    struct {
        std::uint16_t avant, apres;
        std::vector<std::size_t> colonnes;
    } cas[] = {
        {0x0000, 0x0000, {}},
        {0x0001, 0x0000, {1}},
        {0x0000, 0x0209, {0, 1, 2}},  // all three at once: column order, not bit order
        {0x0209, 0x0008, {0, 1}},
        {0x00F6, 0xFDF6, {}},         // only inputs nobody watches
        {0xFFFF, 0xFDFE, {0, 1}},
    };
    for (const auto &c : cas) {
        std::vector<std::size_t> trouvees;
        trouver_fronts(e, c.avant, c.apres, trouvees);
        EXPECT_EQ(trouvees, c.colonnes) << std::hex << c.avant << " -> " << c.apres;
    }
}

TEST(Fronts, LignesCsvEtJson)
{
    const std::vector<entree> e = entrees({"eb12"});
    EXPECT_EQ(entete_chrono_csv(','), "temps (s),entree,etat,incertitude (s)\n");
    EXPECT_EQ(entete_chrono_csv(';'), "temps (s);entree;etat;incertitude (s)\n");
    std::string s;
    ligne_chrono_csv(s, {1'234'567, 1'234'555}, e[0], 1, ',', '.');
    ligne_chrono_csv(s, {5, -3}, e[0], 0, ';', ',');
    ligne_chrono_json(s, {450'000, 449'990}, e[0], 1);
    EXPECT_EQ(s, "1.234567,eb12,1,0.000012\n0,000005;eb12;0;0,000008\n"
                 "{\"temps\":0.450000,\"avant\":0.449990,\"entree\":\"eb12\",\"etat\":1}\n");
}

TEST(Fronts, BornesArrondiesVersLExterieur)
{
    // The edge is in (avant, temps]: rounding to the microsecond widens
    // the interval, never narrows it, on either side of time zero.
    struct {
        std::int64_t avant_ns, temps_ns;
        bornes_front attendu;
    } cas[] = {
        {1'000'400, 1'002'600, {1'003, 1'000}},
        {2'000'000, 2'001'000, {2'001, 2'000}},
        {-1'400, 0, {0, -2}},
        {-5'000'600, -3'000'200, {-3'000, -5'001}},
    };
    for (const auto &c : cas) {
        bornes_front b = bornes_en_us(c.avant_ns, c.temps_ns);
        EXPECT_EQ(b.temps_us, c.attendu.temps_us) << c.temps_ns;
        EXPECT_EQ(b.avant_us, c.attendu.avant_us) << c.avant_ns;
    }
}

TEST(Fronts, Progression)
{
    EXPECT_EQ(ligne_progression_chrono(12, false, 3'240'000'000), "\r12 fronts, 3,2 s\033[K");
    EXPECT_EQ(ligne_progression_chrono(1, false, 50'000'000), "\r1 front, 0,1 s\033[K");
    EXPECT_EQ(ligne_progression_chrono(0, true, 7'000'000'000),
              "\ren attente du d\xC3\xA9" "clenchement, 7,0 s\033[K");
}

TEST(Fronts, Bilan)
{
    compte_rendu_chrono c;
    c.fronts = 100;
    c.duree_ns = 4'950'123'456;
    c.passages = 2'000'001;
    c.duree_veille_ns = 4'000'000'000;  // 2,000,000 gaps in 4 s
    c.ecart_maximal_ns = 123'456;
    EXPECT_EQ(ligne_bilan_chrono(c), "travonel_acquisition : 100 fronts en 4,950 s ; 500000 passages par seconde, "
                                     "\xC3\xA9" "cart maximal entre deux passages 0,123 ms\n");
    c.fronts = 1;
    c.interrompue = true;
    EXPECT_EQ(ligne_bilan_chrono(c), "travonel_acquisition : 1 front en 4,950 s ; 500000 passages par seconde, "
                                     "\xC3\xA9" "cart maximal entre deux passages 0,123 ms ; interrompue\n");
    // With edges written, the widest of their bounds.
    c.incertitude_maximale_ns = 45'000;
    EXPECT_EQ(ligne_bilan_chrono(c), "travonel_acquisition : 1 front en 4,950 s ; 500000 passages par seconde, "
                                     "\xC3\xA9" "cart maximal entre deux passages 0,123 ms ; incertitude maximale "
                                     "d'un front 0,045 ms ; interrompue\n");
    // Stopped at once: no rate from a watch too short to time.
    compte_rendu_chrono court;
    court.passages = 1;
    EXPECT_EQ(ligne_bilan_chrono(court), "travonel_acquisition : 0 front en 0,000 s ; 1 passage, "
                                         "\xC3\xA9" "cart maximal entre deux passages 0,000 ms\n");
}

}  // namespace
