// travonel_acquisition: timed series of measurements of the card's inputs.

#include <cerrno>
#include <new>
#include <string>
#include <unistd.h>

#include "acquisition/nombres.h"
#include "acquisition/options.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/serie.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "driver/ports.h"

namespace {

// --help and --version: their text is what was asked for, so a failure to
// write it is a failure (status 1), said on standard error.
int ecrire_sortie(const std::string &texte)
{
    std::size_t fait = 0;
    while (fait < texte.size()) {
        ssize_t n = write(1, texte.data() + fait, texte.size() - fait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            dire("écriture impossible sur la sortie standard : " + raison_en_francais(n < 0 ? errno : EIO));
            return 1;
        }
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
try {
    // Before anything a user controls is read: the ports are asked for and
    // every capability dropped. A refusal shows only when a series starts.
    ouvrir_ports();
    // Then at once, before anything else can take time: a signal in the
    // very first milliseconds already gives the documented ending.
    installer_signaux();

    options o;
    std::string erreur;
    switch (lire_options(argc, argv, o, erreur)) {
    case demande::aide: return ecrire_sortie(texte_aide());
    case demande::version: return ecrire_sortie("travonel_acquisition " TRAVONEL_VERSION "\n");
    case demande::erreur: return erreur_de_commande(erreur);
    case demande::acquerir: break;
    }
    if (o.chrono)
        return erreur_de_commande("le chronométrage (--chrono) n'est pas disponible dans cette version");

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

    return executer_serie(o);
} catch (const std::bad_alloc &) {
    // Before the series (which reports its own): nothing was recorded.
    dire("mémoire insuffisante");
    return 1;
}
