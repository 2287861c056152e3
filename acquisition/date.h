#pragma once

#include <cstdint>
#include <string>

// The wall clock, in nanoseconds since 1970 (CLOCK_REALTIME).
std::int64_t horloge_murale_ns();

// Local time with its offset, to the microsecond, as ISO 8601 writes it:
// "2026-12-12T17:03:00.123456+01:00". Digits only, whatever the locale.
std::string date_locale(std::int64_t murale_ns);
