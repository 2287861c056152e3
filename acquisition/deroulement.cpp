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

void ecrire_erreurs(const std::string &s)
{
    // A stalled reader of the messages must not hold the end actions back.
    std::size_t fait;
    (void)ecrire_ou_abandonner(2, s, fait);  // nowhere to say it otherwise
}

void dire(const std::string &texte) { ecrire_erreurs("travonel_acquisition : " + texte + "\n"); }

void signaler_echec(const echec &e)
{
    std::string message = cp1252_en_utf8(e.message);
    if (std::strcmp(e.genre, genre_privilege) == 0)
        echouer(echec_ports_refuses, "accès aux ports de la carte refusé (" + message +
                                         ") : il faut être root, ou que le programme ait la capacité cap_sys_rawio "
                                         "(voir autoriser-ports)");
    else
        echouer(echec_carte_en_panne, std::string("échec ") + e.genre + " : " + message);
}

std::string texte_action(const action &a, char virgule)
{
    std::string s = a.sortie + "=";
    ajouter_valeur_action(s, a, virgule);
    return s;
}

std::string nom_sortie(const options &o)
{
    return o.sortie == "-" ? std::string("la sortie standard") : "« " + texte_affichable(o.sortie) + " »";
}

int ouvrir_sortie_ou_dire(const options &o, const char *rien_ecrit)
{
    int code = ouvrir_sortie(o.sortie, arret_demande);
    if (code == EINTR)
        dire("interrompu avant qu'un lecteur ouvre " + nom_sortie(o) + " : " + rien_ecrit);
    else if (code != 0)
        echouer(echec_sortie_impossible, "impossible d'ouvrir " + nom_sortie(o) + " : " + raison_en_francais(code));
    return code;
}

void dire_ecriture_impossible(const options &o, int code, const std::string &apres, bool coupee)
{
    std::string perdues;
    if (std::uint64_t n = lignes_perdues(); n > 0)
        perdues = " ; " + std::to_string(n) + (n > 1 ? " lignes perdues" : " ligne perdue");
    echouer(genre_ecriture(code), "écriture impossible dans " + nom_sortie(o) + " : " + raison_en_francais(code) +
                                      apres + (coupee ? " ; la dernière ligne est incomplète" : "") + perdues);
}

char virgule_de_sortie(const options &o)
{
    if (o.format != format_sortie::csv) return '.';
    if (o.decimale == marque_decimale::virgule) return ',';
    if (o.decimale == marque_decimale::locale && locale_a_virgule()) return ',';
    return '.';
}

std::int64_t en_us(std::int64_t ns) { return ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000); }

int atteindre_temps_zero(const options &o, deroulement &d, const puits &p, std::int64_t t_zero, bool &coupee)
{
    std::vector<std::int64_t> temps;
    for (const action &a : o.actions) {
        executer_action(a);
        temps.push_back(maintenant_ns());
    }
    // Without a trigger, time zero is taken a little ahead: the first
    // object (with the times of the actions and the date of time zero) is
    // written in that margin, and the first scan still keeps its slot.
    if (t_zero == 0) t_zero = maintenant_ns() + marge_temps_zero_ns;
    const std::int64_t murale = date_murale_de(t_zero);
    d.temps_zero = true;
    d.t_zero = t_zero;
    for (std::size_t i = 0; i < temps.size(); ++i) {
        temps[i] -= t_zero;
        d.actions.push_back({texte_action(o.actions[i], ','), temps[i], true, &o.actions[i]});
    }
    std::string premier;
    p.temps_zero(premier, o, contexte_serie{date_locale(murale), temps, genre_carte(), modele_carte()});
    return premier.empty() ? 0 : deposer_ligne(premier, coupee);
}


