// The cost of one conversion on the simulated card, as travonel_acquisition
// makes it: lire_convertisseur in a loop, after ouvrir_ports() (least timer
// slack). Usage: cout_conversion N; prints the mean in microseconds.
#include <cstdio>
#include <cstdlib>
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
    double debut = maintenant_us();
    for (int i = 0; i < n; ++i) lire_convertisseur(0);
    std::printf("%.2f\n", (maintenant_us() - debut) / n);
}
