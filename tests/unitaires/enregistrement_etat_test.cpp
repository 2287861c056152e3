// The state file's text: the latched outputs and the history of their writes.

#include <string>

#include <gtest/gtest.h>

#include "simulation/enregistrement_etat.h"

namespace {

std::string texte(const historique_etat &h)
{
    char tampon[taille_maximale_etat];
    return std::string(tampon, ecrire_enregistrement_etat(h, tampon));
}

const std::string commentaire =
    "# Écritures des sorties : secondes depuis 1970 (horloge du système), sortie, lignes.\n"
    "# « repos » : les sorties tenues avant la plus ancienne écriture gardée.\n";

TEST(EnregistrementEtat, LisibleEtRelu)
{
    historique_etat h;
    h.garde = true;
    h.repos = {0x00, 0x30};
    ajouter_ecriture(h, 1765550000123456789, {0x0C, 0x30});
    ajouter_ecriture(h, 1765550001000000002, {0x0C, 0x31});
    std::string t = texte(h);
    EXPECT_EQ(t, "sortie 0x0C\nlignes 0x31\n" + commentaire +
                     "repos 0x00 0x30\n1765550000.123456789 0x0C 0x30\n1765550001.000000002 0x0C 0x31\n");
    historique_etat relu = lire_enregistrement_etat(t);
    EXPECT_TRUE(relu.garde);
    EXPECT_EQ(relu.repos, h.repos);
    ASSERT_EQ(relu.ecritures.size(), 2u);
    EXPECT_EQ(relu.ecritures[0].ns, 1765550000123456789);
    EXPECT_EQ(relu.ecritures[1].ns, 1765550001000000002);
    EXPECT_EQ(relu.ecritures[1].etat, (etat_modele{0x0C, 0x31}));
    // Without a history the record stays the two lines older runs wrote.
    h.garde = false;
    EXPECT_EQ(texte(h), "sortie 0x0C\nlignes 0x31\n");
}

TEST(EnregistrementEtat, AnciensEtFauxEnregistrements)
{
    const std::string entete = "sortie 0x0C\nlignes 0x02\n";
    struct {
        std::string texte;
        etat_modele courant;
        bool garde;
        std::size_t ecritures;
    } cas[] = {
        // The older record: a history of one state, held since forever.
        {entete, {0x0C, 0x02}, false, 0},
        // Missing, short, foreign: a card just switched on.
        {"", {0, 0}, false, 0},
        {"sortie 0x0C\nlignes 0x0", {0, 0}, false, 0},
        {"sortie 0x0c\nlignes 0x02\n", {0, 0}, false, 0},
        {"lignes 0x02\nsortie 0x0C\n", {0, 0}, false, 0},
        // A history cut short keeps what came before the cut.
        {entete + "repos 0x00 0x00\n5.000000000 0x0C 0x00\n6.000000000 0x0C 0x02\n7.0000", {0x0C, 0x02}, true, 2},
        {entete + "repos 0x00 0x00\n5.000000000 0x0C 0x00\n6.000000000 0x0C 0x02\nbruit\n", {0x0C, 0x02}, true, 2},
        // A time going back ends the history there.
        {entete + "repos 0x00 0x00\n5.000000000 0x0C 0x02\n4.000000000 0x0C 0x02\n", {0x0C, 0x02}, true, 1},
        // A history that does not end on the current outputs is dropped.
        {entete + "repos 0x00 0x00\n5.000000000 0x0C 0x00\n", {0x0C, 0x02}, true, 0},
        {entete + "repos 0x0C 0x02\n", {0x0C, 0x02}, true, 0},
        // Times: nine decimals, no more than 64 bits of nanoseconds.
        {entete + "repos 0x00 0x00\n5.00000000 0x0C 0x02\n", {0x0C, 0x02}, true, 0},
        {entete + "repos 0x00 0x00\n99999999999.000000000 0x0C 0x02\n", {0x0C, 0x02}, true, 0},
        {entete + "repos 0x00 0x00\n9500000000.000000000 0x0C 0x02\n", {0x0C, 0x02}, true, 0},
        {entete + "repos 0x00 0x00\n-5.000000000 0x0C 0x02\n", {0x0C, 0x02}, true, 0},
    };
    for (const auto &c : cas) {
        historique_etat h = lire_enregistrement_etat(c.texte);
        EXPECT_EQ(h.courant(), c.courant) << c.texte;
        EXPECT_EQ(h.garde, c.garde) << c.texte;
        EXPECT_EQ(h.ecritures.size(), c.ecritures) << c.texte;
    }
}

TEST(EnregistrementEtat, HistoireBornee)
{
    historique_etat h;
    h.garde = true;
    for (int k = 0; k < 300; ++k)
        ajouter_ecriture(h, 1000000000LL * (k + 1), {static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(k % 4)});
    ASSERT_EQ(h.ecritures.size(), ecritures_gardees);
    // Writes 0 to 43 are gone; the outputs of write 43 are taken as settled.
    EXPECT_EQ(h.repos, (etat_modele{43, 43 % 4}));
    EXPECT_EQ(h.ecritures.front().ns, 45000000000);
    EXPECT_EQ(h.courant(), (etat_modele{static_cast<std::uint8_t>(299), 299 % 4}));
    std::string t = texte(h);
    EXPECT_LE(t.size(), taille_maximale_etat);
    historique_etat relu = lire_enregistrement_etat(t);
    EXPECT_EQ(relu.ecritures.size(), ecritures_gardees);
    EXPECT_EQ(relu.repos, h.repos);
    // The longest times still fit.
    for (auto &e : h.ecritures) e.ns = 8999999999999999999;
    EXPECT_LE(texte(h).size(), taille_maximale_etat);
    EXPECT_EQ(lire_enregistrement_etat(texte(h)).ecritures.size(), ecritures_gardees);
}

TEST(EnregistrementEtat, HorlogeReculee)
{
    // A clock set back between two runs must not reorder the history.
    historique_etat h;
    h.garde = true;
    ajouter_ecriture(h, 2000, {1, 0});
    ajouter_ecriture(h, 1000, {2, 0});
    ASSERT_EQ(h.ecritures.size(), 2u);
    EXPECT_EQ(h.ecritures[1].ns, 2000);
    EXPECT_EQ(h.ecritures[1].etat, (etat_modele{2, 0}));
}

}  // namespace
