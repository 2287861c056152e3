#include "acquisition/date.h"

#include <ctime>

namespace {

void chiffres(std::string &s, long v, int n)
{
    char t[16];
    for (int i = n - 1; i >= 0; --i, v /= 10) t[i] = static_cast<char>('0' + v % 10);
    s.append(t, static_cast<std::size_t>(n));
}

}  // namespace

std::int64_t horloge_murale_ns()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::string date_locale(std::int64_t murale_ns)
{
    // Floor division: a time before 1970 still has a microsecond part in [0, 1 s).
    std::int64_t secondes = murale_ns / 1'000'000'000;
    std::int64_t reste = murale_ns % 1'000'000'000;
    if (reste < 0) reste += 1'000'000'000, --secondes;
    time_t t = static_cast<time_t>(secondes);
    tm l;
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
    long decalage = l.tm_gmtoff / 60;
    s += decalage < 0 ? '-' : '+';
    if (decalage < 0) decalage = -decalage;
    chiffres(s, decalage / 60, 2);
    s += ':';
    chiffres(s, decalage % 60, 2);
    return s;
}
