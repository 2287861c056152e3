#include "driver/carte.h"

#include "driver/plan_ports.h"
#include "driver/ports.h"

std::uint32_t table_ports[24];

namespace {

// Eight groups of (control, direction, data), in groupe_ports order;
// direction and data share a port.
struct ports_groupe {
    std::uint16_t controle, donnees;
};
constexpr ports_groupe ports_des_groupes[8] = {
    {port_controle_a, port_connecteur_a},
    {port_controle_b, port_connecteur_b},
    {port_controle_sortie, port_sortie_analogique},
    {port_controle_lignes, port_lignes},
    {port_controle_bas, port_conversion_bas},
    {port_controle_groupe_5, port_groupe_5},
    {port_controle_haut, port_conversion_haut},
    {port_controle_selection, port_selection},
};

// Where a configuration step takes its port: an entry of table_ports, or a
// constant (the output groups are addressed that way; the bus sees no
// difference).
struct source {
    bool dans_table;
    std::uint16_t valeur;
};
constexpr source dans_table(groupe_ports g, role_port r)
{
    return {true, static_cast<std::uint16_t>(entree_table(g, r))};
}
constexpr source fixe(std::uint16_t port) { return {false, port}; }

struct groupe {
    source controle;
    source direction;
    std::uint8_t masque;
    bool masque_ecrit;  // group 1 gets none
};

// The configured groups, in the order the card is set up.
constexpr groupe groupes_configures[] = {
    {dans_table(groupe_connecteur_a, role_controle), dans_table(groupe_connecteur_a, role_direction),
     direction_entrees, true},
    {dans_table(groupe_connecteur_b, role_controle), dans_table(groupe_connecteur_b, role_direction), 0,
     false},
    {dans_table(groupe_conversion_bas, role_controle), dans_table(groupe_conversion_bas, role_direction),
     direction_entrees, true},
    {dans_table(groupe_conversion_haut, role_controle), dans_table(groupe_conversion_haut, role_direction),
     direction_haut_conversion, true},
    {fixe(port_controle_sortie), fixe(port_sortie_analogique), direction_sorties, true},
    {fixe(port_controle_lignes), fixe(port_lignes), direction_entrees, true},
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
    for (int g = 0; g < 8; ++g) {
        const auto groupe = static_cast<groupe_ports>(g);
        table_ports[entree_table(groupe, role_controle)] = ports_des_groupes[g].controle;
        table_ports[entree_table(groupe, role_direction)] = ports_des_groupes[g].donnees;
        table_ports[entree_table(groupe, role_donnees)] = ports_des_groupes[g].donnees;
    }
    for (const groupe &g : groupes_configures) configurer(g);
}
