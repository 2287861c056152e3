/*
 * Turns each kind of result into its text in a stack array and hands those bytes to the output
 * buffer, with no line end.
 */
#include "front/resultat.h"

#include "front/commandes.h"
#include "base/decimal.h"
#include "front/reel_en_texte.h"
#include "front/sortie.h"

void ecrire_entier(std::int32_t valeur)
{
    char t[20];
    ecrire_octets(t, entier_en_texte(valeur, t));
}

void ecrire_reel(double valeur)
{
    char t[32];
    ecrire_octets(t, reel_en_texte(valeur, separateur_decimal, t));
}

void ecrire_simple(float valeur) { ecrire_reel(static_cast<double>(valeur)); }

void ecrire_resultat_texte(const char *texte) { ecrire_texte(texte); }
