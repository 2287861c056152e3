/*
 * Builds the French lines a series writes on standard error: the summary, warnings, trigger and
 * action reports, and the terminal's progress lines. Integers go through ajouter_entier and
 * nanosecond quantities through ajouter_fixe with a divisor, a digit count and a decimal comma, so
 * 1 234 000 000 ns with 1'000'000'000 and 3 gives 1,234. Counts take their noun from
 * ajouter_compte.
 */
#include "acquisition/bilan.h"

#include "acquisition/nombres.h"

namespace {

void ajouter_compte(std::string &s, std::uint64_t n, const char *singulier, const char *pluriel)
{
    ajouter_entier(s, static_cast<std::int64_t>(n));
    s += ' ';
    // The plural is used only above one, so zero takes the singular: "0 mesure", as French writes
    // it.
    s += n > 1 ? pluriel : singulier;
}

}  // namespace

std::string ligne_bilan(const compte_rendu &compte)
{
    // French text: a decimal comma whatever the locale.
    std::string s = "travonel_acquisition : ";
    ajouter_compte(s, compte.mesures, "mesure", "mesures");
    s += " en ";
    // Seconds with three decimals; the delay below is in milliseconds, 52 000 ns giving 0,052.
    ajouter_fixe(s, compte.duree_ns, 1'000'000'000, 3, ',');
    s += " s ; ";
    ajouter_entier(s, static_cast<std::int64_t>(compte.en_retard));
    s += " en retard (retard maximal ";
    ajouter_fixe(s, compte.retard_maximal_ns, 1'000'000, 3, ',');
    s += " ms)";
    // Skipped slots and doubtful rows are said only when there are some; the agreement of datée
    // follows the count.
    if (compte.sautees > 0) {
        s += " ; ";
        ajouter_compte(s, compte.sautees, "créneau sauté", "créneaux sautés");
    }
    if (compte.douteuses > 0) {
        s += " ; ";
        ajouter_compte(s, compte.douteuses, "mesure douteuse", "mesures douteuses");
        s += " (datée";
        if (compte.douteuses > 1) s += 's';
        s += " à plus de ";
        ajouter_fixe(s, compte.limite_douteuse_ns, 1'000'000, 3, ',');
        s += " ms près)";
    }
    if (compte.interrompue) s += " ; interrompue";
    s += '\n';
    return s;
}

std::string ligne_non_finies(std::uint64_t non_finies, const std::string &colonnes)
{
    std::string s = "travonel_acquisition : attention : ";
    ajouter_compte(s, non_finies, "valeur", "valeurs");
    s += " hors de ce qu'un réel tient (";
    s += colonnes;
    s += non_finies > 1 ? "), écrites vides : leur conversion ou leur échelle déborde\n"
               : "), écrite vide : sa conversion ou son échelle déborde\n";
    return s;
}

std::string ligne_declencheur(const std::string &description, bool declenche, std::int64_t attente_ns,
                              std::uint64_t avant, bool fronts)
{
    std::string s = "travonel_acquisition : déclencheur " + description + " : ";
    if (declenche) {
        s += "déclenché après ";
        ajouter_fixe(s, attente_ns, 1'000'000'000, 3, ',');
        s += " s d'attente";
        // Rows kept from before the trigger are named only when there were any, as edges for
        // photogate timing or as scans otherwise.
        if (avant > 0) {
            s += " ; ";
            if (fronts)
                ajouter_compte(s, avant, "front d'avant", "fronts d'avant");
            else
                ajouter_compte(s, avant, "mesure d'avant", "mesures d'avant");
        }
    } else {
        s += "rien n'a déclenché en ";
        ajouter_fixe(s, attente_ns, 1'000'000'000, 3, ',');
        s += " s";
    }
    s += '\n';
    return s;
}

std::string ligne_actions(const char *quand, const std::vector<action_faite> &actions)
{
    // No action gives no line at all, not an empty report.
    if (actions.empty()) return "";
    std::string s = "travonel_acquisition : ";
    s += quand;
    s += " : ";
    for (std::size_t i = 0; i < actions.size(); ++i) {
        if (i > 0) s += ", ";
        s += actions[i].texte;
        // Six decimals show microseconds; an action without a time zero is listed without a time.
        if (actions[i].date) {
            s += " à ";
            ajouter_fixe(s, actions[i].temps_ns, 1'000'000'000, 6, ',');
            s += " s";
        }
    }
    s += '\n';
    return s;
}

std::string ligne_perdues(std::uint64_t perdues, std::uint64_t tampon)
{
    std::string s = "travonel_acquisition : ";
    ajouter_compte(s, perdues, "ligne perdue", "lignes perdues");
    s += perdues > 1 ? " : le lecteur de la sortie ne les a pas prises" : " : le lecteur de la sortie ne l'a pas prise";
    s += " et le tampon de ";
    ajouter_entier(s, static_cast<std::int64_t>(tampon));
    s += " octets était plein (voir --tampon)\n";
    return s;
}

std::string ligne_priorite(bool temps_reel, int niveau, bool memoire_verrouillee)
{
    std::string s = "travonel_acquisition : priorité ";
    if (temps_reel) {
        s += "temps réel (FIFO ";
        ajouter_entier(s, niveau);
        s += ')';
    } else {
        s += "ordinaire (aucune priorité temps réel permise)";
    }
    // Memory locking is reported either way, after the scheduling.
    s += memoire_verrouillee ? ", mémoire verrouillée" : ", mémoire non verrouillée";
    s += '\n';
    return s;
}

std::string ligne_progression(const compte_rendu &compte, std::int64_t ecoule_ns)
{
    // The carriage return brings the cursor back to the start of the line, and the trailing escape
    // clears what a longer earlier line left.
    std::string s = "\r";
    ajouter_entier(s, static_cast<std::int64_t>(compte.mesures));
    if (compte.total > 0) {
        s += " / ";
        ajouter_entier(s, static_cast<std::int64_t>(compte.total));
    }
    // The plural follows either count, so one scan of a planned hundred reads "1 / 100 mesures".
    s += compte.mesures > 1 || compte.total > 1 ? " mesures, " : " mesure, ";
    ajouter_fixe(s, ecoule_ns, 1'000'000'000, 1, ',');
    s += " s, ";
    ajouter_entier(s, static_cast<std::int64_t>(compte.en_retard));
    s += " en retard\033[K";
    return s;
}

std::string ligne_attente(std::int64_t ecoule_ns)
{
    std::string s = "\ren attente du déclenchement, ";
    ajouter_fixe(s, ecoule_ns, 1'000'000'000, 1, ',');
    s += " s\033[K";
    return s;
}
