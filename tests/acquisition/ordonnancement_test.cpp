// The schedule's arithmetic: slots, skips after a stall, the shortest period.
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/ordonnancement.h"

namespace {

TEST(Ordonnancement, CreneauSuivant)
{
    constexpr std::int64_t t0 = 5'000'000'000, p = 10'000'000;
    struct {
        std::uint64_t k;
        std::int64_t maintenant;
        std::uint64_t suivant;
    } cas[] = {
        {0, t0 + 1'000'000, 1},          // on time
        {0, t0 + 15'000'000, 1},         // late, slot 1 still due in this period
        {0, t0 + 19'999'999, 1},
        {0, t0 + 20'000'000, 2},         // slot 1 a whole period past: skipped
        {0, t0 + 55'000'000, 5},         // slots 1 to 4 skipped, 5 is due
        {7, t0 + 75'000'000, 8},
        {7, t0 + 95'000'000, 9},
    };
    for (const auto &c : cas) EXPECT_EQ(creneau_suivant(c.k, t0, p, c.maintenant), c.suivant) << c.maintenant;
}

TEST(Ordonnancement, CreneauxDansUneDuree)
{
    EXPECT_EQ(creneaux_dans(1'000'000'000, 10'000'000), 100u);  // 0 to 0.99 s
    EXPECT_EQ(creneaux_dans(1'000'000'001, 10'000'000), 101u);  // 1.0 s is inside
    EXPECT_EQ(creneaux_dans(60'000'000'000, 1'000'000'000), 60u);
    EXPECT_EQ(creneaux_dans(5'000'000, 10'000'000), 1u);
    EXPECT_EQ(creneaux_dans(0, 10'000'000), 0u);
}

TEST(Ordonnancement, CreneauxSautes)
{
    struct { std::uint64_t k, suivant, fin, sautes; } cas[] = {
        {4, 5, 0, 0},       // on time
        {4, 9, 0, 4},       // a stall: slots 5 to 8
        {4, 9, 100, 4},
        {97, 105, 100, 2},  // across the end: only 98 and 99 were the run's
        {99, 103, 100, 0},  // after the last slot
    };
    for (const auto &c : cas) EXPECT_EQ(creneaux_sautes(c.k, c.suivant, c.fin), c.sautes) << c.k << " " << c.suivant;
}

TEST(Ordonnancement, PeriodeMinimale)
{
    entree ead, ea, eb;
    ASSERT_TRUE(lire_entree("ead1", ead) && lire_entree("ea2", ea) && lire_entree("eb9", eb));
    std::int64_t une = periode_minimale_ns({ead}, 1'000'000);
    EXPECT_EQ(une, 1'000'000 + 3 * cout_acces_port_ns + cout_ligne_ns);
    // The measured pause when longer than 1 ms, never less than 1 ms.
    EXPECT_EQ(periode_minimale_ns({ead}, 1'080'000), une + 80'000);
    EXPECT_EQ(periode_minimale_ns({ead}, 900'000), une);
    EXPECT_EQ(periode_minimale_ns({ead, ea, eb}, 1'000'000),
              2 * (1'000'000 + 3 * cout_acces_port_ns) + cout_acces_port_ns + cout_ligne_ns);
    EXPECT_EQ(periode_minimale_ns({eb}, 1'000'000), cout_acces_port_ns + cout_ligne_ns);
}

TEST(Ordonnancement, EnRetard)
{
    EXPECT_FALSE(en_retard(1'000'000, 10'000'000));
    EXPECT_TRUE(en_retard(1'000'001, 10'000'000));
    EXPECT_FALSE(en_retard(0, 1'000'000));
}

TEST(Ordonnancement, DormirJusquA)
{
    // Never wakes before its time (the guarantee rows rely on).
    std::int64_t echeance = maintenant_ns() + 2'000'000;
    EXPECT_TRUE(dormir_jusqu_a(echeance));
    EXPECT_GE(maintenant_ns(), echeance);
}

}  // namespace
