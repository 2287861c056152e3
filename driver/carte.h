#pragma once

#include <cstdint>

// The card's port numbers in eight groups of three (control, direction,
// data); zero until init_carte fills it.
extern std::uint32_t table_ports[24];

// The groups, by what their data port serves, and the three roles in a group:
// entree_table(groupe_lignes, role_donnees) is the entry that holds 0x311.
enum groupe_ports : int {
    groupe_connecteur_a, groupe_connecteur_b, groupe_sortie, groupe_lignes,
    groupe_conversion_bas, groupe_5, groupe_conversion_haut, groupe_selection,
};
enum role_port : int { role_controle, role_direction, role_donnees };
constexpr int entree_table(groupe_ports groupe, role_port role) { return groupe * 3 + role; }

// Fills table_ports, then configures the port groups: seventeen writes.
void init_carte();
