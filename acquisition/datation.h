#pragma once

#include <cstdint>

// When a scan's row was sampled. The converter samples at the select write
// that starts a conversion; the clock read just before and just after that
// write of the scan's first input bounds it: the sample was taken in
// [avant, temps]. A stall between the two reads widens the bound instead of
// silently moving the sample away from its time.
struct instant_ligne {
    std::int64_t temps_us = 0;  // from time zero, rounded up
    std::int64_t avant_us = 0;  // rounded down
    bool borne = true;          // false: a run read again that did not give it
    bool douteuse = false;      // some input's bound wider than the limit
};

// The widest bound a row may have before it is doubtful: a tenth of the
// period, 1 ms at most. A doubtful row is said in the row and counted in
// the summary; the lab page leaves it out of tangents and fits.
inline std::int64_t limite_douteuse_ns(std::int64_t periode_ns)
{
    return periode_ns / 10 < 1'000'000 ? periode_ns / 10 : 1'000'000;
}
