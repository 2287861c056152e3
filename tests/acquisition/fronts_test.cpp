// Photogate timing's pure pieces: which ports a pass reads, which inputs
// changed, the rows and the summary.
#include <array>
#include <iterator>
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

TEST(Fronts, AnglesMortsLesPlusLongsGardesDansLOrdre)
{
    // The threshold: a millisecond, or two passes of a coarser resolution.
    EXPECT_EQ(seuil_angle_mort_ns(0), 1'000'000);
    EXPECT_EQ(seuil_angle_mort_ns(10'000), 1'000'000);
    EXPECT_EQ(seuil_angle_mort_ns(2'000'000), 4'000'000);

    angles_morts a;
    a.seuil_ns = 1'000'000;
    EXPECT_EQ(ligne_angles_morts(a), "");
    // Twelve stretches, one at the threshold (not counted): the eight
    // longest of the eleven beyond it are kept, whatever their order.
    const std::int64_t durees_ms[] = {5, 1, 30, 2, 95, 3, 7, 40, 4, 6, 8, 9};
    for (std::size_t i = 0; i < std::size(durees_ms); ++i)
        noter_angle_mort(a, static_cast<std::int64_t>(i) * 100'000'000, durees_ms[i] * 1'000'000);
    EXPECT_EQ(a.nombre, 11u);
    EXPECT_EQ(a.cumul_ns, 209'000'000);
    std::array<angle_mort, angles_morts::capacite> liste;
    ASSERT_EQ(angles_morts_dans_l_ordre(a, liste), 8u);
    const std::int64_t attendues_ms[] = {5, 30, 95, 7, 40, 6, 8, 9};  // 2, 3 and 4 ms dropped
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(liste[i].duree_ns, attendues_ms[i] * 1'000'000) << i;
        if (i > 0) {
            EXPECT_LT(liste[i - 1].debut_ns, liste[i].debut_ns) << i;
        }
    }
    // The longest is said, with how many others there were.
    EXPECT_EQ(ligne_angles_morts(a), "travonel_acquisition : l'enregistreur n'a pas regard\xC3\xA9 les entr\xC3\xA9"
                                     "es pendant 95,000 ms \xC3\xA0 0,400 s (et 10 autres fois plus de 1,000 ms) : "
                                     "une coupure plus courte a pu \xC3\xA9" "chapper\n");
    // A stall between a pass's clock read and its port read: the two
    // stretches around that read overlap, and are one, their union; a
    // stretch that grows so becomes one of the longest kept.
    angles_morts union_;
    union_.seuil_ns = 1'000'000;
    for (int i = 0; i < 8; ++i) noter_angle_mort(union_, i * 100'000'000LL, 10'000'000);
    noter_angle_mort(union_, 1'000'000'000, 2'000'000);
    noter_angle_mort(union_, 1'001'000'000, 2'030'000'000);
    noter_angle_mort(union_, 1'001'500'000, 2'029'000'000);  // within the last: nothing new
    EXPECT_EQ(union_.nombre, 9u);
    EXPECT_EQ(union_.cumul_ns, 80'000'000 + 2'031'000'000);
    ASSERT_EQ(angles_morts_dans_l_ordre(union_, liste), 8u);
    EXPECT_EQ(liste[7].debut_ns, 1'000'000'000);
    EXPECT_EQ(liste[7].duree_ns, 2'031'000'000);
    EXPECT_EQ(liste[0].debut_ns, 100'000'000);  // the first 10 ms stretch gave way

    angles_morts un;
    un.seuil_ns = 1'000'000;
    noter_angle_mort(un, -20'000, 1'500'000);
    EXPECT_EQ(ligne_angles_morts(un), "travonel_acquisition : l'enregistreur n'a pas regard\xC3\xA9 les entr\xC3\xA9"
                                      "es pendant 1,500 ms \xC3\xA0 0,000 s : une coupure plus courte a pu "
                                      "\xC3\xA9" "chapper\n");
}

TEST(Fronts, PhraseDUneMesureInachevee)
{
    compte_rendu_chrono c;
    c.attente_front_ns = 10'000'000'000;
    c.fronts = 2;
    EXPECT_EQ(phrase_inachevee(c, 4), "aucun front en 10,000 s apr\xC3\xA8s le dernier : arr\xC3\xAAt apr\xC3\xA8s "
                                      "2 fronts sur 4");
    c.fronts = 1;
    EXPECT_EQ(phrase_inachevee(c, 2), "aucun front en 10,000 s apr\xC3\xA8s le dernier : arr\xC3\xAAt apr\xC3\xA8s "
                                      "1 front sur 2");
}

}  // namespace
