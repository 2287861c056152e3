#pragma once

#include <cstdint>
#include <string_view>

// Durations and counts as the command line gives them. Durations are held in
// nanoseconds: a schedule t0 + k * period stays exact in integers.

// The longest duration accepted (about 31 years): t0 + k * period never
// leaves 64 bits.
inline constexpr std::int64_t duree_maximale_ns = 1'000'000'000'000'000'000;

// A number (full stop or comma, optional exponent: 1e-3, 2,5) then an
// optional unit: us, µs, ms, s, min, h; a plain number is seconds. False for
// a malformed text, a negative or non-finite number, or one beyond
// duree_maximale_ns. The value is rounded to the nearest nanosecond.
bool lire_duree(std::string_view texte, std::int64_t &nanosecondes);

// A real number in the same syntax, with an optional sign (the coefficients
// of a scale). False when malformed or not finite.
bool lire_reel(std::string_view texte, double &valeur);

// A count of scans: decimal digits only, at least 1.
bool lire_nombre_mesures(std::string_view texte, std::uint64_t &nombre);
