#include "driver/carte.h"

#include "driver/plan_ports.h"
#include "driver/ports.h"

std::uint32_t table_ports[24];

namespace {

// Eight groups of (control, direction, data); direction and data share a port.
constexpr std::uint32_t ports_des_groupes[24] = {
    port_controle_a,         port_connecteur_a,      port_connecteur_a,       // 0
    port_controle_b,         port_connecteur_b,      port_connecteur_b,       // 1
    port_controle_sortie,    port_sortie_analogique, port_sortie_analogique,  // 2
    port_controle_lignes,    port_lignes,            port_lignes,             // 3
    port_controle_bas,       port_conversion_bas,    port_conversion_bas,     // 4
    port_controle_groupe_5,  port_groupe_5,          port_groupe_5,           // 5
    port_controle_haut,      port_conversion_haut,   port_conversion_haut,    // 6
    port_controle_selection, port_selection,         port_selection,          // 7
};

// Where a configuration step takes its port: an entry of table_ports, or a
// constant (groups 2 and 3 are addressed that way; the bus sees no difference).
struct source {
    bool dans_table;
    std::uint16_t valeur;
};
constexpr source entree(std::uint16_t n) { return {true, n}; }
constexpr source fixe(std::uint16_t port) { return {false, port}; }

struct groupe {
    source controle;
    source direction;
    std::uint8_t masque;
    bool masque_ecrit;  // group 1 gets none
};

// The configured groups, in the order the card is set up.
constexpr groupe groupes_configures[] = {
    {entree(0), entree(1), direction_entrees, true},                              // group 0
    {entree(3), entree(4), 0, false},                                              // group 1
    {entree(12), entree(13), direction_entrees, true},                             // group 4
    {entree(18), entree(19), direction_haut_conversion, true},                     // group 6
    {fixe(port_controle_sortie), fixe(port_sortie_analogique), direction_sorties, true},  // group 2
    {fixe(port_controle_lignes), fixe(port_lignes), direction_entrees, true},      // group 3
};

std::uint16_t port_de(source s)
{
    return s.dans_table ? static_cast<std::uint16_t>(table_ports[s.valeur]) : s.valeur;
}

// Control to the direction register, the mask, control back to the data.
void configurer(const groupe &g)
{
    ecrire_port(port_de(g.controle), controle_direction);
    if (g.masque_ecrit) ecrire_port(port_de(g.direction), g.masque);
    ecrire_port(port_de(g.controle), controle_donnees);
}

}  // namespace

void init_carte()
{
    for (int i = 0; i < 24; ++i) table_ports[i] = ports_des_groupes[i];
    for (const groupe &g : groupes_configures) configurer(g);
}
