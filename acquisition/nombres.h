#pragma once

#include <cstdint>
#include <string>

// Numbers as text, without the C library's locale: the decimal mark is
// given, never read from the process's locale state.

// The shortest decimal text that reads back as the same double (0.512, not
// 0.512000000000000011), with `virgule` as the decimal mark. Non-finite
// values as "inf", "-inf", "nan".
void ajouter_reel(std::string &cible, double valeur, char virgule);

// An integer in decimal.
void ajouter_entier(std::string &cible, std::int64_t valeur);

// Microseconds as seconds with six decimals: 10012 gives 0.010012.
void ajouter_microsecondes(std::string &cible, std::int64_t us, char virgule);

// Nanoseconds as milliseconds or seconds with `decimales` decimals (rounded
// to nearest), for messages: 1120000 ns with 2 decimals in ms gives 1,12.
void ajouter_fixe(std::string &cible, std::int64_t ns, std::int64_t unite_ns, int decimales, char virgule);

// True when the user's locale (LC_ALL, LC_NUMERIC, LANG) writes decimals with
// a comma. Reads the locale once, as the one-shot programs do.
bool locale_a_virgule();
