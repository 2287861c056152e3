// travonel_acquisition: timed series of measurements of the card's inputs.

#include <cerrno>
#include <new>
#include <string>
#include <unistd.h>

#include "acquisition/deroulement.h"
#include "acquisition/echecs.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/options.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/relecture.h"
#include "acquisition/serie.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "base/descripteurs.h"
#include "driver/ports.h"

namespace {

// --help and --version: their text is what was asked for, so a failure to
// write it is a failure (status 1), said on standard error.
int ecrire_sortie(const std::string &texte)
{
    std::size_t fait;
    int code = ecrire_tout(1, texte.data(), texte.size(), fait);
    if (code == 0) return 0;
    dire("écriture impossible sur la sortie standard : " + raison_en_francais(code));
    return 1;
}

// A refused command line: status 2, the reason on standard error and, when
// the caller asked for JSON on standard output, the same as the summary
// object, so that it gets the kind without reading standard error.
int erreur_de_commande(const std::string &erreur, const char *genre, int argc, char **argv, const options &o)
{
    dire(erreur + "\nEssayez « travonel_acquisition --help » pour en savoir plus.");
    if (json_sur_sortie_standard(argc, argv)) {
        deroulement d;
        fin_serie f;
        f.fin = "echec";
        f.genre = genre;
        f.message = erreur;
        priorite_obtenue p = priorite_actuelle();
        f.temps_reel = p.temps_reel;
        f.niveau = p.niveau;
        bool coupee;
        (void)ecrire_ligne_entiere(objet_bilan(o, d, f), coupee);
    }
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
    // Before anything a user controls is read: the lowest real-time
    // priority (granted to root, or by the file's cap_sys_nice), then the
    // ports, then every capability dropped. A refusal of the ports shows
    // only when a series starts; without the priority the series runs at
    // the ordinary one, and its summary says which it had.
    demander_temps_reel();
    ouvrir_ports();
    // Then at once, before anything else can take time: a signal in the
    // very first milliseconds already gives the documented ending.
    installer_signaux();

    options o;
    std::string erreur;
    switch (lire_options(argc, argv, o, erreur)) {
    case demande::aide: return ecrire_sortie(texte_aide());
    case demande::version: return ecrire_sortie("travonel_acquisition " TRAVONEL_VERSION "\n");
    case demande::schema: return ecrire_sortie(texte_schema());
    case demande::erreur: return erreur_de_commande(erreur, echec_options_invalides, argc, argv, o);
    case demande::relire: return relire_serie(o);
    case demande::acquerir: break;
    }

    // The shortest period: 1 ms per conversion plus the port accesses; below
    // it no scan can keep its slot, on any machine.
    std::size_t analogiques = 0;
    for (const entree &e : o.entrees) analogiques += analogique(e) ? 1 : 0;
    const std::int64_t minimum = periode_minimale_ns(o.entrees, 1'000'000);
    if (o.periode_ns < minimum)
        return erreur_de_commande("période trop courte (" + en_ms(o.periode_ns) +
                                      ") : la plus courte possible pour ces entrées est " + en_ms(minimum) + " (" +
                                      std::to_string(analogiques) + (analogiques > 1 ? " conversions" : " conversion") +
                                      " de 1 ms, plus les accès aux ports)",
                                  echec_periode_trop_courte, argc, argv, o);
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
