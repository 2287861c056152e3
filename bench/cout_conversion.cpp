// The cost of one conversion on the simulated card, as travonel_acquisition
// makes it: lire_convertisseur in a loop, after ouvrir_ports() (least timer
// slack). Usage: cout_conversion N [date]; prints the mean in microseconds.
// With "date", the recorder's conversion, whose select write is bounded by
// two clock reads (lire_convertisseur_date), and on a second line the mean
// cost of those two reads alone, in nanoseconds: what dating adds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "driver/entrees_analogiques.h"
#include "driver/ports.h"

static double maintenant_us()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

int main(int argc, char **argv)
{
    ouvrir_ports();
    int n = argc > 1 ? std::atoi(argv[1]) : 1000;
    bool date = argc > 2 && std::strcmp(argv[2], "date") == 0;
    double debut = maintenant_us();
    instant_conversion q;
    for (int i = 0; i < n; ++i) {
        if (date)
            lire_convertisseur_date(0, q);
        else
            lire_convertisseur(0);
    }
    std::printf("%.2f\n", (maintenant_us() - debut) / n);
    if (!date) return 0;
    // The two reads alone, a million times.
    const int m = 1'000'000;
    volatile long long somme = 0;
    debut = maintenant_us();
    for (int i = 0; i < m; ++i) {
        timespec a, b;
        clock_gettime(CLOCK_MONOTONIC, &a);
        clock_gettime(CLOCK_MONOTONIC, &b);
        somme = somme + b.tv_nsec - a.tv_nsec;
    }
    std::printf("%.1f\n", (maintenant_us() - debut) * 1000 / m);
}
