/*
 * Turns a monotonic instant into local ISO 8601 text: date_murale_de samples both clocks,
 * date_murale dates the instant from the tightest sample, and date_locale writes that date.
 */
#include "acquisition/date.h"

#include "acquisition/ordonnancement.h"

#include <ctime>

namespace {

// Appends v as exactly n digits, zero-padded on the left and filled from the last digit back, so v
// = 7 with n = 2 gives "07".
void chiffres(std::string &s, long v, int n)
{
    char t[16];
    for (int i = n - 1; i >= 0; --i, v /= 10) t[i] = static_cast<char>('0' + v % 10);
    s.append(t, static_cast<std::size_t>(n));
}

}  // namespace

std::int64_t date_murale(const lecture_horloges *lectures, std::size_t nombre_lectures, std::int64_t monotone_ns)
{
    // Needs at least one reading; on equal gaps the earlier reading is kept.
    const lecture_horloges *sure = &lectures[0];
    for (std::size_t i = 1; i < nombre_lectures; ++i)
        if (lectures[i].monotone_apres - lectures[i].monotone_avant < sure->monotone_apres - sure->monotone_avant)
            sure = &lectures[i];
    // The wall clock was read between the two: at their middle, give or take half their gap.
    const std::int64_t milieu = sure->monotone_avant + (sure->monotone_apres - sure->monotone_avant) / 2;
    // Example: avant 1000, apres 1400 gives a midpoint of 1200; for monotone_ns 1500 the result is
    // murale + 300.
    return sure->murale - (milieu - monotone_ns);
}

std::int64_t date_murale_de(std::int64_t monotone_ns)
{
    constexpr std::size_t essais = 5;
    constexpr std::int64_t assez_proches_ns = 20'000;
    lecture_horloges lectures[essais];
    std::size_t n = 0;
    while (n < essais) {
        timespec t;
        lecture_horloges &l = lectures[n++];
        l.monotone_avant = maintenant_ns();
        clock_gettime(CLOCK_REALTIME, &t);
        l.monotone_apres = maintenant_ns();
        l.murale = static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
        // The first reading with a gap of at most 20 µs ends the loop; otherwise all five are
        // taken and the tightest wins.
        if (l.monotone_apres - l.monotone_avant <= assez_proches_ns) break;
    }
    return date_murale(lectures, n, monotone_ns);
}

std::string date_locale(std::int64_t murale_ns)
{
    // Floor division: a time before 1970 still has a microsecond part in [0, 1 s).
    std::int64_t secondes = murale_ns / 1'000'000'000;
    std::int64_t reste = murale_ns % 1'000'000'000;
    // Example: -1 ns becomes -1 s and 999,999,999 ns, so the text shows the second before with
    // .999999.
    if (reste < 0) reste += 1'000'000'000, --secondes;
    time_t t = static_cast<time_t>(secondes);
    tm l;
    // A time that localtime_r cannot convert gives an empty text.
    if (localtime_r(&t, &l) == nullptr) return "";
    std::string s;
    chiffres(s, l.tm_year + 1900L, 4);
    s += '-';
    chiffres(s, l.tm_mon + 1, 2);
    s += '-';
    chiffres(s, l.tm_mday, 2);
    s += 'T';
    chiffres(s, l.tm_hour, 2);
    s += ':';
    chiffres(s, l.tm_min, 2);
    s += ':';
    chiffres(s, l.tm_sec, 2);
    s += '.';
    chiffres(s, static_cast<long>(reste / 1000), 6);
    // tm_gmtoff is in seconds east of UTC: -19800 s is -330 min, written -05:30.
    long decalage = l.tm_gmtoff / 60;
    s += decalage < 0 ? '-' : '+';
    if (decalage < 0) decalage = -decalage;
    chiffres(s, decalage / 60, 2);
    s += ':';
    chiffres(s, decalage % 60, 2);
    return s;
}
