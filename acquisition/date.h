#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One reading of the wall clock (CLOCK_REALTIME) between two of the
// monotonic clock, in nanoseconds.
struct lecture_horloges {
    std::int64_t monotone_avant, murale, monotone_apres;
};

// The wall-clock date of a monotonic instant, from the readings that were
// least apart: a stall between the two clocks' reads would shift the date
// by its length, and the rows' times with it.
std::int64_t date_murale(const lecture_horloges *lectures, std::size_t nombre_lectures, std::int64_t monotone_ns);

// The same, from a few readings taken now (stopping at one within 20 µs).
std::int64_t date_murale_de(std::int64_t monotone_ns);

// Local time with its offset, to the microsecond, as ISO 8601 writes it:
// "2026-12-12T17:03:00.123456+01:00". Digits only, whatever the locale.
std::string date_locale(std::int64_t murale_ns);
