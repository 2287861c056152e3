#pragma once

#include <string>

// How a run failed, as data: a word that a caller can test (the JSON
// summary's "genre") beside the French sentence said on standard error.
// Callers never have to match the sentence.

inline constexpr const char *echec_ports_refuses = "ports_refuses";
inline constexpr const char *echec_disque_plein = "disque_plein";
inline constexpr const char *echec_lecteur_parti = "lecteur_parti";
inline constexpr const char *echec_ecriture_impossible = "ecriture_impossible";
inline constexpr const char *echec_rien_n_a_declenche = "rien_n_a_declenche";
inline constexpr const char *echec_periode_trop_courte = "periode_trop_courte";
inline constexpr const char *echec_options_invalides = "options_invalides";
inline constexpr const char *echec_memoire_insuffisante = "memoire_insuffisante";
inline constexpr const char *echec_carte_en_panne = "carte_en_panne";
inline constexpr const char *echec_sortie_impossible = "sortie_impossible";
// A calibration named for an input whose connector carries another sensor.
inline constexpr const char *echec_capteur_different = "capteur_different";

// Says `texte` on standard error (as dire does) and keeps it with its kind
// when it is the run's first failure: the first one is the cause, what
// follows is its consequence.
void echouer(const char *genre, const std::string &texte);

// The first failure kept, or nullptr; its sentence.
const char *genre_echec();
const std::string &message_echec();

// The kind of a failed write: a full disk (or quota, or file-size limit),
// a reader gone, anything else.
const char *genre_ecriture(int code);
