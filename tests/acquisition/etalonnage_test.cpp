// The table of sensors, calibration files and the digest recorded with a run.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/capteurs_table.h"
#include "acquisition/empreinte.h"
#include "acquisition/etalonnage.h"
#include "acquisition/texte.h"
#include "driver/capteurs.h"

namespace {

TEST(Empreinte, VecteursConnus)
{
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the first block's tail.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

std::string fichier(const char *chemin)
{
    std::ifstream f(chemin, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(TableCapteurs, LeFichierInstalleNommeLesCodesCommeLaCarte)
{
    std::string texte = fichier(TABLE_CAPTEURS);
    std::vector<capteur_table> table;
    int ligne;
    std::string raison;
    ASSERT_TRUE(lire_table_capteurs(texte, table, ligne, raison)) << ligne << ": " << raison;
    for (int code = 0; code < 41; ++code) {
        const capteur_table *c = chercher_capteur(table, code);
        ASSERT_NE(c, nullptr) << code;
        EXPECT_EQ(c->nom, sans_blancs(cp1252_en_utf8(noms_capteurs[code]))) << code;
        EXPECT_LT(c->gamme_min, c->gamme_max);
    }
    const capteur_table *t = chercher_capteur(table, 18);
    EXPECT_EQ(t->grandeur, "temp\xC3\xA9rature");
    EXPECT_EQ(t->unite, "\xC2\xB0" "C");
}

TEST(TableCapteurs, ConversionsEtLignesRefusees)
{
    std::vector<capteur_table> table;
    int ligne;
    std::string raison;
    ASSERT_TRUE(lire_table_capteurs("# t\n18 | thermo | température | θ | °C | 0 1.023 | affine 100 -50\n"
                                    "8 | v | tension | U | V | 0 1 | polynome 0 1 0.5\n",
                                    table, ligne, raison)) << raison;
    EXPECT_DOUBLE_EQ(valeur_polynome(table[0].conversion, 0.7), 20);
    EXPECT_DOUBLE_EQ(valeur_polynome(table[1].conversion, 2), 4);
    struct {
        const char *texte;
        int ligne;
        const char *raison;
    } refus[] = {
        {"18 | a | b | c | d | 0 1\n", 1, "7 champs"},
        {"\n300 | a | b | c | d | 0 1 | inconnue\n", 2, "code incorrect"},
        {"1 | a | b | c | d | 0 1 | inconnue\n1 | a | b | c | d | 0 1 | inconnue\n", 2, "déjà"},
        {"1 | a | b | c | d | 1 0 | inconnue\n", 1, "gamme"},
        {"1 | a | b | c | d | 0 1 | affine 1,5 2\n", 1, "point"},
        {"1 | a | b | c | d | 0 1 | exponentielle 2\n", 1, "conversion"},
        {"1 | a | ? | c | ? | 0 1 | affine 1 0\n", 1, "connues"},
        {"1 | a | | c | d | 0 1 | inconnue\n", 1, "jamais vides"},
    };
    for (const auto &r : refus) {
        EXPECT_FALSE(lire_table_capteurs(r.texte, table, ligne, raison)) << r.texte;
        EXPECT_EQ(ligne, r.ligne) << r.texte;
        EXPECT_NE(raison.find(r.raison), std::string::npos) << raison;
        EXPECT_TRUE(table.empty());
    }
}

// θ = -25 + 100 U, through two references.
const std::string bon = "# Thermomètre du banc 3\n"
                        "capteur : 18\n"
                        "étiquette : banc 3\n"
                        "grandeur : température\n"
                        "symbole : θ\n"
                        "unité : °C\n"
                        "modèle : affine\n"
                        "coefficients : -25 100\n"
                        "point : 0.45 20 0.0004 0\n"
                        "point : 0.65 40 0.0003 0\n"
                        "date : 2026-12-03T10:15:00+01:00\n"
                        "auteur : Mme Martin\n";

std::string remplacer(std::string t, const std::string &avant, const std::string &apres)
{
    std::size_t p = t.find(avant);
    EXPECT_NE(p, std::string::npos) << avant;
    if (p != std::string::npos) t.replace(p, avant.size(), apres);
    return t;
}

TEST(Etalonnage, LuEnEntier)
{
    etalonnage e;
    int ligne;
    std::string raison;
    ASSERT_TRUE(lire_etalonnage(bon, e, ligne, raison)) << ligne << ": " << raison;
    EXPECT_EQ(e.code, 18);
    EXPECT_EQ(e.etiquette, "banc 3");
    EXPECT_EQ(e.symbole, "θ");
    EXPECT_EQ(e.unite, "°C");
    EXPECT_EQ(e.coefficients, (std::vector<double>{-25, 100}));
    ASSERT_EQ(e.points.size(), 2u);
    EXPECT_EQ(e.points[1].reference, 40);
    EXPECT_EQ(e.points[0].ecart, 0.0004);
    EXPECT_EQ(e.auteur, "Mme Martin");
    // A parabola through three points, without accents in the keys.
    std::string parabole = "capteur : 28\netiquette : B\ngrandeur : pH\nsymbole : pH\nunite : -\n"
                           "modele : polynome 2\ncoefficients : 1 2 3\n"
                           "point : 0 1 0 0\npoint : 0.5 2.75 0 0\npoint : 1 6 0 0\n"
                           "date : 2026-12-03\nauteur : x\n";
    ASSERT_TRUE(lire_etalonnage(parabole, e, ligne, raison)) << ligne << ": " << raison;
    EXPECT_EQ(e.degre, 2);
}

TEST(Etalonnage, FauxOuRetoucheRefuseEnEntier)
{
    struct {
        std::string texte;
        int ligne;
        const char *raison;
    } refus[] = {
        {remplacer(bon, "coefficients : -25 100", "coefficients : -24 100"), 8, "pas l'ajustement"},
        {remplacer(bon, "0.65 40 0.0003 0\n", "0.65 40 0.0003 0.5\n"), 10, "résidu"},
        {remplacer(bon, "point : 0.65 40", "point : 0.66 40"), 8, "pas l'ajustement"},
        {remplacer(bon, "-25 100", "-25,0 100"), 8, "point"},
        {remplacer(bon, "-25 100", "-25 100 3"), 8, "2 coefficients, 3"},
        {remplacer(bon, "auteur", "signature"), 12, "clé inconnue « signature »"},
        {remplacer(bon, "auteur : Mme Martin\n", "auteur : Mme Martin\ncapteur : 8\n"), 13, "déjà donné ligne 2"},
        {remplacer(bon, "date : 2026-12-03T10:15:00+01:00\n", ""), 0, "il manque « date »"},
        {remplacer(bon, "point : 0.65 40 0.0003 0\n", ""), 9, "au moins 2 points"},
        {remplacer(bon, "point : 0.65 40 0.0003 0\n", "point : 0.45 40 0.0003 10\n"), 10, "au moins 2 points"},
        {remplacer(bon, "capteur : 18", "capteur : 256"), 2, "code de capteur"},
        {remplacer(bon, "affine", "polynome 7"), 7, "modèle inconnu"},
        {remplacer(bon, "2026-12-03T", "2026-13-03T"), 11, "date incorrecte"},
        {remplacer(bon, "0.0003 0\n", "-0.0003 0\n"), 10, "négatif"},
        {remplacer(bon, "0.65 40 0.0003", "0.65 40"), 10, "4 nombres"},
        {remplacer(bon, "étiquette : banc 3", "étiquette : banc \xE9"), 3, "UTF-8"},
        {remplacer(bon, "auteur : Mme Martin", "auteur Mme Martin"), 12, "clé : valeur"},
        {remplacer(bon, "auteur : Mme Martin", "auteur :"), 12, "sans valeur"},
    };
    for (const auto &r : refus) {
        etalonnage e;
        int ligne = -1;
        std::string raison;
        EXPECT_FALSE(lire_etalonnage(r.texte, e, ligne, raison)) << r.texte;
        EXPECT_EQ(ligne, r.ligne) << r.raison << " / " << raison;
        EXPECT_NE(raison.find(r.raison), std::string::npos) << raison;
        // Never half-applied: nothing of the file is kept.
        EXPECT_TRUE(e.coefficients.empty());
        EXPECT_TRUE(e.points.empty());
    }
}

TEST(Etalonnage, AjustementDesMoindresCarres)
{
    // An exact cubic comes back; noisy points give the line of least squares.
    std::vector<point_etalonnage> p;
    for (double u : {0.0, 0.2, 0.5, 0.7, 1.0}) p.push_back({u, 1 - u + 2 * u * u * u, 0, 0});
    std::vector<double> c;
    ASSERT_TRUE(ajuster(p, 3, c));
    EXPECT_NEAR(c[0], 1, 1e-12);
    EXPECT_NEAR(c[1], -1, 1e-12);
    EXPECT_NEAR(c[2], 0, 1e-12);
    EXPECT_NEAR(c[3], 2, 1e-12);
    ASSERT_TRUE(ajuster({{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 1, 0, 0}}, 1, c));
    EXPECT_NEAR(c[0], 1.0 / 6, 1e-12);
    EXPECT_NEAR(c[1], 0.5, 1e-12);
    EXPECT_FALSE(ajuster({{0.5, 1, 0, 0}, {0.5, 2, 0, 0}}, 1, c));
}

}  // namespace
