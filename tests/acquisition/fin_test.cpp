// How a run ends, as data: the summary object that closes every JSON output
// (completed, stopped, failed, refused), checked end to end against the
// simulated card.
#include <algorithm>
#include <csignal>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/lancee.h"

namespace {

// The raw text of a key's value in a one-line JSON object: a string with
// its quotes, a number, null, true/false, or an object/array (balanced).
std::string champ(const std::string &objet, const std::string &cle)
{
    std::size_t i = objet.find("\"" + cle + "\":");
    if (i == std::string::npos) return "<absent>";
    i += cle.size() + 3;
    std::size_t j = i;
    int profondeur = 0;
    bool chaine = false;
    for (; j < objet.size(); ++j) {
        char c = objet[j];
        if (chaine) {
            if (c == '\\') ++j;
            else if (c == '"') chaine = false;
            continue;
        }
        if (c == '"') chaine = true;
        else if (c == '{' || c == '[') ++profondeur;
        else if (c == '}' || c == ']') {
            if (profondeur == 0) break;
            --profondeur;
        } else if (c == ',' && profondeur == 0) break;
    }
    return objet.substr(i, j - i);
}

// The last line of an output, checked to be the summary object.
std::string bilan_de(const std::string &sortie)
{
    std::vector<std::string> l = lignes(sortie);
    if (l.empty()) {
        ADD_FAILURE() << "no output";
        return "";
    }
    EXPECT_EQ(l.back().rfind("{\"bilan\":{", 0), 0u) << l.back();
    EXPECT_TRUE(l.back().ends_with("}}")) << l.back();
    return l.back();
}

TEST(Fin, BilanPourChaqueFaconDeFinir)
{
    dossier_modele d("ead1 = 0.2\neb0 = carre(1, 10)\n");
    const std::string modele = "modele:" + d.modele;
    struct {
        const char *quoi;
        std::vector<std::string> args;
        std::string carte;
        int statut;
        const char *fin;
        const char *genre;
        const char *dans_le_message;
    } cas[] = {
        {"complete", {"-f", "json", "-p", "10ms", "-n", "3", "--fin", "sb0=0", "ead1"}, modele, 0, "\"terminee\"",
         "null", nullptr},
        {"nothing fired",
         {"-f", "json", "-p", "10ms", "-t", "ead1:montant:0.5", "--attente", "50ms", "--fin", "sad0=0", "ead1"},
         modele, 1, "\"echec\"", "\"rien_n_a_declenche\"", "rien n'a d\xC3\xA9" "clench\xC3\xA9 en 0,050 s"},
        {"ports refused", {"-f", "json", "-n", "2", "ead1"}, "refus", 1, "\"echec\"", "\"ports_refuses\"",
         "acc\xC3\xA8s aux ports de la carte refus\xC3\xA9"},
        {"period too short", {"-f", "json", "-p", "0.5ms", "ead1"}, modele, 2, "\"echec\"", "\"periode_trop_courte\"",
         "p\xC3\xA9riode trop courte (0,500 ms)"},
        {"bad option before the format", {"--bavard", "--format=json", "ead1"}, modele, 2, "\"echec\"",
         "\"options_invalides\"", "option inconnue : \xC2\xAB --bavard \xC2\xBB"},
        {"bad input, grouped short options", {"-cfjson", "-o", "-", "ead9"}, modele, 2, "\"echec\"",
         "\"options_invalides\"", "entr\xC3\xA9" "e inconnue"},
    };
    for (const auto &c : cas) {
        run r = simule(c.args, c.carte);
        EXPECT_EQ(r.resultat.statut, c.statut) << c.quoi << ": " << r.resultat.erreurs;
        std::string b = bilan_de(r.resultat.sortie);
        EXPECT_EQ(champ(b, "fin"), c.fin) << c.quoi;
        EXPECT_EQ(champ(b, "genre"), c.genre) << c.quoi;
        if (c.dans_le_message == nullptr) {
            EXPECT_EQ(champ(b, "message"), "null") << c.quoi;
        } else {
            EXPECT_NE(champ(b, "message").find(c.dans_le_message), std::string::npos) << c.quoi << ": " << b;
            // The same sentence as standard error's.
            std::string message = champ(b, "message");
            EXPECT_NE(r.resultat.erreurs.find(message.substr(1, message.size() - 2)), std::string::npos) << c.quoi;
        }
        if (c.statut == 2) {
            // Refused before the card: the summary is the whole output.
            EXPECT_EQ(r.resultat.sortie, b + "\n") << c.quoi;
            EXPECT_EQ(r.trace, "") << c.quoi;
        }
    }
    // The counts and the end actions done, for a completed run.
    run r = simule(cas[0].args, cas[0].carte);
    std::string b = bilan_de(r.resultat.sortie);
    EXPECT_EQ(champ(b, "mesures"), "3");
    EXPECT_EQ(champ(b, "fronts"), "null");
    EXPECT_EQ(champ(b, "declencheur"), "null");
    EXPECT_EQ(champ(b, "lignes_perdues"), "0");
    EXPECT_TRUE(std::regex_match(champ(b, "priorite"),
                                 std::regex("\\{\"politique\":\"(fifo|ordinaire)\",\"niveau\":-?[0-9]+\\}")))
        << b;
    EXPECT_TRUE(std::regex_match(champ(b, "actions_fin"),
                                 std::regex("\\[\\{\"sortie\":\"sb0\",\"valeur\":0,\"temps\":0\\.[0-9]{6}\\}\\]")))
        << b;
    // A trigger that never fired: no time zero, so the end action has no time.
    run t = simule(cas[1].args, cas[1].carte);
    std::string bt = bilan_de(t.resultat.sortie);
    EXPECT_TRUE(std::regex_match(champ(bt, "declencheur"),
                                 std::regex("\\{\"declenche\":false,\"attente\":0\\.0[5-9][0-9]{4}\\}")))
        << bt;
    EXPECT_EQ(champ(bt, "actions_fin"), "[{\"sortie\":\"sad0\",\"valeur\":0,\"temps\":null}]");
}

TEST(Fin, PasDeBilanHorsDuJson)
{
    // A CSV, or JSON into a file, never gets it on standard output.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-p", "0.5ms", "ead1"}, {"-f", "json", "-o", "/nonexistent/x.json", "-x", "ead1"},
          {"-f", "csv", "--bavard", "ead1"}}) {
        run r = simule(args, "30D=02");
        refusee_sans_toucher_la_carte(r, "");
    }
}

TEST(Fin, ChronoEtArretParSignal)
{
    // Stopped by Ctrl-C: "arretee", with the watch's figures.
    dossier_modele d("eb0 = carre(1, 20)\n");
    en_cours p = demarrer({"-f", "json", "--chrono", "eb0"}, "", {"CARTE_SIMULEE=modele:" + d.modele});
    std::string sortie;
    char tampon[4096];
    while (std::count(sortie.begin(), sortie.end(), '\n') < 4) {
        ssize_t n = read(p.sortie, tampon, sizeof tampon);
        ASSERT_GT(n, 0);
        sortie.append(tampon, static_cast<std::size_t>(n));
    }
    kill(p.pid, SIGINT);
    sortie += lire_tout(p.sortie);
    EXPECT_EQ(attendre_au_plus(p.pid, 10), 0);
    std::string erreurs = lire_tout(p.erreurs);
    close(p.sortie);
    close(p.erreurs);
    std::string b = bilan_de(sortie);
    EXPECT_EQ(champ(b, "fin"), "\"arretee\"") << b;
    EXPECT_EQ(champ(b, "genre"), "null");
    long fronts = std::stol(champ(b, "fronts"));
    EXPECT_GE(fronts, 3);
    EXPECT_EQ(champ(b, "mesures"), champ(b, "fronts"));
    EXPECT_EQ(static_cast<long>(lignes(sortie).size()), fronts + 2) << sortie;  // first object, edges, summary
    EXPECT_TRUE(std::regex_match(champ(b, "incertitude_maximale"), std::regex("0\\.[0-9]{6}"))) << b;
    EXPECT_TRUE(std::regex_match(champ(b, "ecart_maximal"), std::regex("[0-9]+\\.[0-9]{6}"))) << b;
    EXPECT_GT(std::stol(champ(b, "passages_par_seconde")), 0) << b;
    EXPECT_EQ(champ(b, "resolution_demandee"), "null");
    EXPECT_NE(erreurs.find(" ; interrompue\n"), std::string::npos) << erreurs;
}

}  // namespace
