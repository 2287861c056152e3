#include "acquisition/puits.h"

#include "acquisition/puits_csv.h"
#include "acquisition/puits_json.h"

std::unique_ptr<puits> creer_puits(const options &o)
{
    if (o.format == format_sortie::json) return creer_puits_json(o.entrees);
    return creer_puits_csv(o.entrees, o.chrono, virgule_de_sortie(o));
}
