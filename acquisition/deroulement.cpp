/*
 * Helpers shared by both kinds of run: messages and failures on standard error, opening the output
 * and reporting a failed write, the CSV decimal mark, rounding to microseconds, and reaching time
 * zero. atteindre_temps_zero runs the start actions, fixes t_zero and its wall date, records the
 * actions in deroulement, then has the sink write what belongs at time zero.
 */
#include "acquisition/deroulement.h"

#include <cerrno>
#include <cstring>

#include "acquisition/date.h"
#include "acquisition/echecs.h"
#include "acquisition/json.h"
#include "acquisition/nombres.h"
#include "acquisition/ordonnancement.h"
#include "acquisition/puits.h"
#include "acquisition/signaux.h"
#include "acquisition/sortie.h"
#include "acquisition/texte.h"
#include "base/echec.h"
#include "driver/ports.h"

namespace {

// Without a trigger, how far ahead of now time zero is taken.
constexpr std::int64_t marge_temps_zero_ns = 200'000;

}  // namespace

void ecrire_erreurs(const std::string &message)
{
    // A stalled reader of the messages must not hold the end actions back.
    std::size_t fait;
    (void)ecrire_ou_abandonner(2, message, fait);  // nowhere to say it otherwise
}

void dire(const std::string &texte) { ecrire_erreurs("travonel_acquisition : " + texte + "\n"); }

void signaler_echec(const echec &cause)
{
    std::string message = cp1252_en_utf8(cause.message);
    // strcmp compares the kind's text, not its pointer, so an equal string from elsewhere still
    // counts as a refused port access.
    if (std::strcmp(cause.genre, genre_privilege) == 0)
        echouer(echec_ports_refuses, "accès aux ports de la carte refusé (" + message +
                                         ") : il faut être root, ou que le programme ait la capacité cap_sys_rawio "
                                         "(voir autoriser-ports)");
    else
        echouer(echec_carte_en_panne, std::string("échec ") + cause.genre + " : " + message);
}

std::string texte_action(const action &consigne, char virgule)
{
    std::string s = consigne.sortie + "=";
    ajouter_valeur_action(s, consigne, virgule);
    return s;
}

std::string nom_sortie(const options &reglages)
{
    return reglages.sortie == "-" ? std::string("la sortie standard") : "« " + texte_affichable(reglages.sortie) + " »";
}

int ouvrir_sortie_ou_dire(const options &reglages, const char *rien_ecrit)
{
    int code = ouvrir_sortie(reglages.sortie, arret_demande);
    // An interruption while waiting for a FIFO's reader is only said, not kept through echouer as
    // the run's failure; any other code is kept.
    if (code == EINTR)
        dire("interrompu avant qu'un lecteur ouvre " + nom_sortie(reglages) + " : " + rien_ecrit);
    else if (code != 0)
        echouer(echec_sortie_impossible,
                "impossible d'ouvrir " + nom_sortie(reglages) + " : " + raison_en_francais(code));
    return code;
}

void dire_ecriture_impossible(const options &reglages, int code, const std::string &apres, bool coupee)
{
    std::string perdues;
    // The count of lost rows is added only when nonzero, in the singular for one.
    if (std::uint64_t n = lignes_perdues(); n > 0)
        perdues = " ; " + std::to_string(n) + (n > 1 ? " lignes perdues" : " ligne perdue");
    echouer(genre_ecriture(code), "écriture impossible dans " + nom_sortie(reglages) + " : " + raison_en_francais(code) +
                                      apres + (coupee ? " ; la dernière ligne est incomplète" : "") + perdues);
}

char virgule_de_sortie(const options &reglages)
{
    // A JSON output always uses a full stop; the locale setting gives a comma only when the locale
    // writes one.
    if (reglages.format != format_sortie::csv) return '.';
    if (reglages.decimale == marque_decimale::virgule) return ',';
    if (reglages.decimale == marque_decimale::locale && locale_a_virgule()) return ',';
    return '.';
}

// Rounds half away from zero, the same for either sign: 1500 ns gives 2 µs, -1500 gives -2, 1499
// gives 1.
std::int64_t en_us(std::int64_t ns) { return ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000); }

int atteindre_temps_zero(const options &reglages, deroulement &avancement, const puits &destination, std::int64_t t_zero,
                         bool &coupee)
{
    std::vector<std::int64_t> temps;
    for (const action &a : reglages.actions) {
        executer_action(a);
        // Each time is read just after its action returns, so it includes that action's own
        // duration.
        temps.push_back(maintenant_ns());
    }
    // Without a trigger, time zero is taken a little ahead: the first
    // object (with the times of the actions and the date of time zero) is
    // written in that margin, and the first scan still keeps its slot.
    if (t_zero == 0) t_zero = maintenant_ns() + marge_temps_zero_ns;
    // The date is taken for t_zero itself, which may still lie ahead of now.
    const std::int64_t murale = date_murale_de(t_zero);
    avancement.temps_zero = true;
    avancement.t_zero = t_zero;
    for (std::size_t i = 0; i < temps.size(); ++i) {
        // Times become relative to time zero: an action done 50,000 ns before it is kept as
        // -50,000 ns.
        temps[i] -= t_zero;
        // The entry points into reglages.actions, so reglages must outlive avancement.
        avancement.actions.push_back({texte_action(reglages.actions[i], ','), temps[i], true, &reglages.actions[i]});
    }
    std::string premier;
    destination.temps_zero(premier, reglages, contexte_serie{date_locale(murale), temps, genre_carte(), modele_carte()});
    // When the sink writes nothing, nothing is deposited and the result is 0.
    return premier.empty() ? 0 : deposer_ligne(premier, coupee);
}


