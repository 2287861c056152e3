#pragma once

// The ESAO3 card's register map: every port and bit the system touches.
//
// Four blocks of four ports, each two data ports and their two control ports
// (control = data + 2), plus one lone input port:
//
//   port   R/W  name                      use
//   0x304  R    port_entrees_0_7          digital inputs 0-7
//   0x308  -    (group 5, never used)
//   0x309  W    port_selection            converter channel select (bits 5-7)
//   0x30A  -    (group 5 control, never used)
//   0x30B  -    (group 7 control, never used)
//   0x30C  R    port_conversion_bas       conversion, low 8 bits
//   0x30D  R    port_conversion_haut      conversion, high 2 bits (bits 0-1)
//   0x30E  W    port_controle_bas         control of 0x30C
//   0x30F  W    port_controle_haut        control of 0x30D
//   0x310  W    port_sortie_analogique    analog output code, 0.04 V a step
//   0x311  RW   port_lignes               output lines: read, then written back
//   0x312  W    port_controle_sortie      control of 0x310
//   0x313  W    port_controle_lignes      control of 0x311
//   0x314  R    port_connecteur_a         connector A sensor code = inputs 8-15
//   0x315  R    port_connecteur_b         connector B sensor code
//   0x316  W    port_controle_a           control of 0x314
//   0x317  W    port_controle_b           control of 0x315
//
// A control port takes controle_direction to reach the data port's direction
// register, then controle_donnees to give the data port back.

#include <cstdint>

inline constexpr std::uint16_t port_entrees_0_7 = 0x304;
inline constexpr std::uint16_t port_groupe_5 = 0x308;
inline constexpr std::uint16_t port_selection = 0x309;
inline constexpr std::uint16_t port_controle_groupe_5 = 0x30A;
inline constexpr std::uint16_t port_controle_selection = 0x30B;
inline constexpr std::uint16_t port_conversion_bas = 0x30C;
inline constexpr std::uint16_t port_conversion_haut = 0x30D;
inline constexpr std::uint16_t port_controle_bas = 0x30E;
inline constexpr std::uint16_t port_controle_haut = 0x30F;
inline constexpr std::uint16_t port_sortie_analogique = 0x310;
inline constexpr std::uint16_t port_lignes = 0x311;
inline constexpr std::uint16_t port_controle_sortie = 0x312;
inline constexpr std::uint16_t port_controle_lignes = 0x313;
inline constexpr std::uint16_t port_connecteur_a = 0x314;
inline constexpr std::uint16_t port_entrees_8_15 = port_connecteur_a;
inline constexpr std::uint16_t port_connecteur_b = 0x315;
inline constexpr std::uint16_t port_controle_a = 0x316;
inline constexpr std::uint16_t port_controle_b = 0x317;

// The span that the real port layer asks the system for.
inline constexpr std::uint16_t premier_port = port_entrees_0_7;
inline constexpr std::uint16_t dernier_port = port_controle_b;

// The two scales of the card. The converter gives one step per millivolt
// (a reading of 512 is 0.512 V); the analog output moves 0.04 V per code.
// pas_cna is 0.04 in 80-bit extended precision, the nearest value (a little
// below 0.04): the output's conversions are done in that precision.
inline constexpr double pas_par_volt = 1000.0;
inline constexpr long double pas_cna = 0.04L;

// Values written to a control port.
inline constexpr std::uint8_t controle_direction = 0x00;
inline constexpr std::uint8_t controle_donnees = 0x04;

// Direction masks written by init_carte.
inline constexpr std::uint8_t direction_entrees = 0x00;     // every bit an input
inline constexpr std::uint8_t direction_sorties = 0xFF;     // every bit an output
inline constexpr std::uint8_t direction_haut_conversion = 0xE0;

// Fields.
inline constexpr std::uint8_t masque_conversion_haut = 0x03;  // bits 8-9 of a conversion
inline constexpr std::uint8_t masques_lignes[4] = {0x01, 0x02, 0x10, 0x20};  // lines 0-3 in 0x311
inline constexpr int nombre_lignes = 4;

// The select byte of a channel: its three low bits in bits 5 to 7; only the
// low 8 bits reach the port, so channel 8 selects 0x00, not 0x100.
constexpr std::uint8_t octet_selection(std::int32_t voie)
{
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(voie) << 5);
}

// The 10-bit conversion from its two ports.
constexpr std::uint16_t valeur_conversion(std::uint8_t haut, std::uint8_t bas)
{
    return static_cast<std::uint16_t>((haut & masque_conversion_haut) * 256 + bas);
}
