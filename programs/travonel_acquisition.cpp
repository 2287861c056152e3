// travonel_acquisition: timed series of measurements of the card's inputs.

#include <string>
#include <unistd.h>

#include "acquisition/chrono.h"
#include "acquisition/nombres.h"
#include "acquisition/options.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/serie.h"
#include "acquisition/signaux.h"
#include "driver/ports.h"

namespace {

int ecrire_sortie(const char *texte, std::size_t longueur)
{
    std::size_t fait = 0;
    while (fait < longueur) {
        ssize_t n = write(1, texte + fait, longueur - fait);
        if (n <= 0) return 1;
        fait += static_cast<std::size_t>(n);
    }
    return 0;
}

int erreur_de_commande(const std::string &erreur)
{
    dire(erreur + "\nEssayez « travonel_acquisition --help » pour en savoir plus.");
    return 2;
}

std::string en_ms(std::int64_t ns)
{
    std::string s;
    ajouter_fixe(s, ns, 1'000'000, 3, ',');
    return s + " ms";
}

}  // namespace

int main(int argc, char **argv)
{
    // Before anything a user controls is read: the ports are asked for and
    // every capability dropped. A refusal shows only when a series starts.
    ouvrir_ports();

    options o;
    std::string erreur;
    switch (lire_options(argc, argv, o, erreur)) {
    case demande::aide: {
        std::string aide = texte_aide();
        return ecrire_sortie(aide.data(), aide.size());
    }
    case demande::version: {
        std::string version = "travonel_acquisition " TRAVONEL_VERSION "\n";
        return ecrire_sortie(version.data(), version.size());
    }
    case demande::erreur: return erreur_de_commande(erreur);
    case demande::acquerir: break;
    }

    if (o.chrono) {
        installer_signaux();
        return executer_chrono(o);
    }

    // The shortest period: 1 ms per conversion plus the port accesses; below
    // it no scan can keep its slot, on any machine.
    std::size_t analogiques = 0;
    for (const entree &e : o.entrees) analogiques += analogique(e) ? 1 : 0;
    const std::int64_t minimum = periode_minimale_ns(o.entrees, 1'000'000);
    if (o.periode_ns < minimum)
        return erreur_de_commande("période trop courte (" + en_ms(o.periode_ns) +
                                  ") : la plus courte possible pour ces entrées est " + en_ms(minimum) +
                                  " (" + std::to_string(analogiques) +
                                  (analogiques > 1 ? " conversions" : " conversion") +
                                  " de 1 ms, plus les accès aux ports)");
    // Near that bound, what a 1 ms pause really costs here (the system's
    // wake-up latency on top) may not leave room: say so before the series
    // rather than let every scan come late unexplained. No port is touched.
    if (analogiques > 0 && o.periode_ns < 2 * minimum) {
        std::int64_t pause = mesurer_pause_ns();
        std::int64_t ici = periode_minimale_ns(o.entrees, pause);
        if (o.periode_ns < ici)
            dire("attention : une mesure de ces entrées prend environ " + en_ms(ici) +
                 " sur cette machine (une pause de 1 ms y dure " + en_ms(pause) +
                 ") ; des mesures seront en retard");
    }

    installer_signaux();
    return executer_serie(o);
}
