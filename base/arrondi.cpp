/*
 * Converts long doubles to the integer and floating widths the program stores, raising an echec
 * instead of returning a value that cannot be represented.
 */
#include "base/arrondi.h"

#include <cmath>

#include "base/echec.h"

std::int64_t arrondir_64(long double valeur)
{
    long double r = __builtin_rintl(valeur);  // nearest, halves to even: the run's rounding mode
    // -2^63 is accepted, 2^63 refused; a NaN fails both tests.
    if (!(r >= -0x1p63L && r < 0x1p63L)) lever(genre_operation, message_operation);
    return static_cast<std::int64_t>(r);
}

std::int32_t arrondir_32(long double valeur)
{
    // Only the low 32 bits are kept: 2^32 + 5 gives 5, and 2^31 gives -2^31.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(arrondir_64(valeur)));
}

float en_simple(double valeur)
{
    auto f = static_cast<float>(valeur);
    // Only a finite input that becomes infinite is an overflow; an infinite input passes through
    // unchanged.
    if (std::isinf(f) && !std::isinf(valeur)) lever(genre_debordement, message_debordement);
    return f;
}

double en_double(long double valeur)
{
    auto d = static_cast<double>(valeur);
    if (std::isinf(d) && !std::isinf(valeur)) lever(genre_debordement, message_debordement);
    return d;
}
