/*
 * Hashes the seed with the time's millisecond into two 64-bit words and turns them into a normal
 * draw by the Box-Muller transform.
 */
#include "simulation/bruit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

// The splitmix64 finalizer spreads each input bit over the whole word.
std::uint64_t melanger(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15u;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

}  // namespace

double gauss(double graine, double temps)
{
    // Held inside the 64-bit range: a time zero in a far year stays defined.
    double millieme = std::clamp(std::floor(temps * 1000), -9e18, 9e18);
    auto ms = static_cast<std::int64_t>(millieme);
    std::uint64_t h1 = melanger(static_cast<std::uint64_t>(graine) ^ melanger(static_cast<std::uint64_t>(ms)));
    std::uint64_t h2 = melanger(h1);
    // Adding one to the top 53 bits keeps u1 above zero, so the logarithm stays finite.
    double u1 = static_cast<double>((h1 >> 11) + 1) * 0x1p-53;  // (0, 1]
    double u2 = static_cast<double>(h2 >> 11) * 0x1p-53;
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}
