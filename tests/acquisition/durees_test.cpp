// Durations, counts and scale coefficients as the command line gives them.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "acquisition/durees.h"

namespace {

// A bare number is in seconds, so "1" gives 1'000'000'000 ns. A comma works as the decimal mark, µ
// is given as its UTF-8 bytes and one space may sit before the unit. Results round to the nearest
// nanosecond. "1e9s" is still accepted, at 10^18 ns.
TEST(Durees, Acceptees)
{
    struct {
        const char *texte;
        std::int64_t ns;
    } cas[] = {
        {"1", 1'000'000'000},        {"10ms", 10'000'000},     {"0.5s", 500'000'000},
        {"0,5s", 500'000'000},       {"2min", 120'000'000'000}, {"1h", 3'600'000'000'000},
        {"250us", 250'000},          {"250\xC2\xB5s", 250'000}, {"1e-3", 1'000'000},
        {"1E-3s", 1'000'000},        {"1.5e1ms", 15'000'000},   {".5", 500'000'000},
        {"5.", 5'000'000'000},       {"10 ms", 10'000'000},     {"0", 0},
        {"0.1", 100'000'000},        {"1.0000000006", 1'000'000'001},  // to the nearest nanosecond
        {"1e9s", 1'000'000'000'000'000'000},
    };
    for (const auto &c : cas) {
        // Starts at -1 so a success that never wrote the result would fail the next check.
        std::int64_t ns = -1;
        EXPECT_TRUE(lire_duree(c.texte, ns)) << c.texte;
        EXPECT_EQ(ns, c.ns) << c.texte;
    }
}

// Refused inputs include any sign, blanks at either end, two spaces, "m" or "S" as a unit, and
// "2e9s", although "1e9s" is accepted.
TEST(Durees, Refusees)
{
    for (const char *texte : {"", "ms", "-1s", "+1s", "10xs", "10 s ", "10  s", "1e", "1es", "1e-3x",
                              "inf", "nan", "0x10", "1.2.3", "1,2,3", "10m", "10S", "1e999",
                              "2e9s", "10ms5", " 10ms", "1e10h"}) {
        std::int64_t ns = 42;
        EXPECT_FALSE(lire_duree(texte, ns)) << texte;
    }
}

// Unlike durations, reals accept a leading sign; the comma is still a decimal mark.
TEST(Durees, Reels)
{
    double v;
    EXPECT_TRUE(lire_reel("-50", v));
    EXPECT_EQ(v, -50);
    EXPECT_TRUE(lire_reel("+0,25", v));
    EXPECT_EQ(v, 0.25);
    EXPECT_TRUE(lire_reel("1e3", v));
    EXPECT_EQ(v, 1000);
    for (const char *texte : {"", "-", "1e999", "1V", "--1", "nan", "1 "}) EXPECT_FALSE(lire_reel(texte, v)) << texte;
}

// Counts are plain decimal digits from 1 up to UINT64_MAX; 0 and one past the maximum are refused.
TEST(Durees, NombreDeMesures)
{
    std::uint64_t n;
    EXPECT_TRUE(lire_nombre_mesures("100", n));
    EXPECT_EQ(n, 100u);
    EXPECT_TRUE(lire_nombre_mesures("18446744073709551615", n));
    EXPECT_EQ(n, UINT64_MAX);
    for (const char *texte : {"", "0", "-1", "+1", "1e3", "1.0", "18446744073709551616", "10 "})
        EXPECT_FALSE(lire_nombre_mesures(texte, n)) << texte;
}

}  // namespace
