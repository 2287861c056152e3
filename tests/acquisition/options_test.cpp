// The command line: inputs, options in their spellings, and what is refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/options.h"

namespace {

demande lire(std::vector<std::string> args, options &o, std::string &erreur)
{
    std::vector<char *> argv{const_cast<char *>("travonel_acquisition")};
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return lire_options(static_cast<int>(argv.size()) - 1, argv.data(), o, erreur);
}

TEST(Options, EntreesDansLOrdre)
{
    options o;
    std::string e;
    ASSERT_EQ(lire({"ead0", "ea7", "eb15", "eb9", "ead0"}, o, e), demande::acquerir) << e;
    ASSERT_EQ(o.entrees.size(), 5u);
    EXPECT_EQ(o.entrees[0].genre, genre_entree::ead);
    EXPECT_EQ(o.entrees[0].unite, "V");
    EXPECT_EQ(o.entrees[1].genre, genre_entree::ea);
    EXPECT_EQ(o.entrees[1].voie, 7);
    EXPECT_EQ(o.entrees[1].unite, "");
    EXPECT_EQ(o.entrees[2].genre, genre_entree::eb);
    EXPECT_EQ(o.entrees[2].voie, 15);
    EXPECT_EQ(o.entrees[3].mot, "eb9");
    // Defaults: one second, open-ended, CSV on standard output.
    EXPECT_EQ(o.periode_ns, 1'000'000'000);
    EXPECT_EQ(o.nombre, 0u);
    EXPECT_EQ(o.duree_ns, 0);
    EXPECT_EQ(o.sortie, "-");
    EXPECT_EQ(o.format, format_sortie::csv);
    EXPECT_FALSE(o.capteurs);
}

TEST(Options, Orthographes)
{
    // Every way of giving the same options, before, between or after inputs.
    std::vector<std::vector<std::string>> lignes = {
        {"-p", "10ms", "-n", "5", "-d", "2s", "-o", "f.csv", "-f", "json", "-c", "ead1"},
        {"--periode", "10ms", "--nombre", "5", "--duree", "2s", "--sortie", "f.csv", "--format", "json",
         "--capteurs", "ead1"},
        {"--periode=10ms", "--nombre=5", "ead1", "--duree=2s", "--sortie=f.csv", "--format=json", "--capteurs"},
        {"-p10ms", "-n5", "-d2s", "-of.csv", "-fjson", "-c", "ead1"},
        {"ead1", "-cp", "10ms", "-n", "5", "-d", "2s", "-o", "f.csv", "-f", "json"},
        {"-p", "1s", "-p", "10ms", "-n", "5", "-d", "2s", "-o", "f.csv", "-f", "json", "-c", "--", "ead1"},
    };
    for (const auto &l : lignes) {
        options o;
        std::string e;
        ASSERT_EQ(lire(l, o, e), demande::acquerir) << e;
        EXPECT_EQ(o.periode_ns, 10'000'000);
        EXPECT_EQ(o.nombre, 5u);
        EXPECT_EQ(o.duree_ns, 2'000'000'000);
        EXPECT_EQ(o.sortie, "f.csv");
        EXPECT_EQ(o.format, format_sortie::json);
        EXPECT_TRUE(o.capteurs);
        ASSERT_EQ(o.entrees.size(), 1u);
        EXPECT_EQ(o.entrees[0].mot, "ead1");
    }
}

TEST(Options, AideEtVersion)
{
    options o;
    std::string e;
    EXPECT_EQ(lire({"-h"}, o, e), demande::aide);
    EXPECT_EQ(lire({"--help"}, o, e), demande::aide);
    EXPECT_EQ(lire({"ead1", "-V"}, o, e), demande::version);
    EXPECT_EQ(lire({"--version"}, o, e), demande::version);
    EXPECT_EQ(lire({"-ch"}, o, e), demande::aide);
}

TEST(Options, Echelles)
{
    options o;
    std::string e;
    ASSERT_EQ(lire({"-e", "ead1:100:-50:\xC2\xB0" "C", "ead1", "ea2", "ead1", "--echelle=ea2:0,5:1", "ead0"}, o, e),
              demande::acquerir)
        << e;
    // Both columns of ead1 carry the scale; ea2 has one without a unit.
    EXPECT_TRUE(o.entrees[0].echelle);
    EXPECT_EQ(o.entrees[0].a, 100);
    EXPECT_EQ(o.entrees[0].b, -50);
    EXPECT_EQ(o.entrees[0].unite, "\xC2\xB0" "C");
    EXPECT_TRUE(o.entrees[2].echelle);
    EXPECT_TRUE(o.entrees[1].echelle);
    EXPECT_EQ(o.entrees[1].a, 0.5);
    EXPECT_EQ(o.entrees[1].b, 1);
    EXPECT_EQ(o.entrees[1].unite, "");
    EXPECT_FALSE(o.entrees[3].echelle);
    EXPECT_EQ(o.entrees[3].unite, "V");
    options u;
    ASSERT_EQ(lire({"-e", "ead3:2:0:m:s", "ead3"}, u, e), demande::acquerir) << e;
    EXPECT_EQ(u.entrees[0].unite, "m:s");
}

TEST(Options, Refus)
{
    struct {
        std::vector<std::string> args;
        const char *dans_le_message;
    } cas[] = {
        {{}, "aucune entrée"},
        {{"-n", "3"}, "aucune entrée"},
        {{"ead8"}, "entrée inconnue : « ead8 »"},
        {{"eb16"}, "entrée inconnue"},
        {{"ea01"}, "entrée inconnue"},
        {{"EAD1"}, "entrée inconnue"},
        {{"ead"}, "entrée inconnue"},
        {{"-"}, "entrée inconnue"},
        {{"ead1", "--", "-p"}, "entrée inconnue : « -p »"},
        {{"-p", "10xs", "ead1"}, "période incorrecte : « 10xs »"},
        {{"-p", "-1s", "ead1"}, "période incorrecte"},
        {{"-d", "abc", "ead1"}, "durée incorrecte : « abc »"},
        {{"-d", "0", "ead1"}, "durée incorrecte"},
        {{"-n", "0", "ead1"}, "nombre de mesures incorrect"},
        {{"-n", "1.5", "ead1"}, "nombre de mesures incorrect"},
        {{"-f", "xml", "ead1"}, "format inconnu : « xml »"},
        {{"-o", "", "ead1"}, "sortie vide"},
        {{"-x", "ead1"}, "option inconnue : « -x »"},
        {{"--periodes=1", "ead1"}, "option inconnue : « --periodes »"},
        {{"--capteurs=oui", "ead1"}, "ne prend pas de valeur"},
        {{"ead1", "-p"}, "l'option -p demande une valeur"},
        {{"ead1", "--duree"}, "l'option --duree demande une valeur"},
        {{"-e", "ead1:100", "ead1"}, "ENTREE:A:B"},
        {{"-e", "ead1:x:0", "ead1"}, "coefficient A incorrect : « x »"},
        {{"-e", "ead1:1:", "ead1"}, "coefficient B incorrect"},
        {{"-e", "ead1:1:0:\xB0" "C", "ead1"}, "UTF-8"},
        {{"-e", "eb1:1:0", "eb1"}, "qu'à une entrée analogique"},
        {{"-e", "ead2:1:0", "ead1"}, "pas parmi les entrées"},
        {{"-e", "ead9:1:0", "ead1"}, "entrée inconnue : « ead9 »"},
        {{"-e", "ead1:1:0", "-e", "ead1:2:0", "ead1"}, "deux échelles pour ead1"},
    };
    for (const auto &c : cas) {
        options o;
        std::string e;
        EXPECT_EQ(lire(c.args, o, e), demande::erreur) << c.dans_le_message;
        EXPECT_NE(e.find(c.dans_le_message), std::string::npos) << e;
    }
}

}  // namespace
