/*
 * Picks the sink by format: JSON needs only the columns, CSV also the chrono flag and the decimal
 * mark.
 */
#include "acquisition/puits.h"

#include "acquisition/puits_csv.h"
#include "acquisition/puits_json.h"

std::unique_ptr<puits> creer_puits(const options &reglages)
{
    if (reglages.format == format_sortie::json) return creer_puits_json(reglages.entrees);
    return creer_puits_csv(reglages.entrees, reglages.chrono, virgule_de_sortie(reglages));
}
