// How a run ends, as data: the summary object that closes every JSON output
// (completed, stopped, failed, refused), checked end to end against the
// simulated card.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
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
    std::smatch m;
    std::string declencheur = champ(bt, "declencheur");
    ASSERT_TRUE(std::regex_match(declencheur, m, std::regex("\\{\"declenche\":false,\"attente\":([0-9]+\\.[0-9]{6})\\}"))) << bt;
    EXPECT_GE(std::stod(m[1]), 0.05) << bt;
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

std::string lire_fichier(const std::string &chemin)
{
    std::ifstream f(chemin, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// How many times the trace holds a line.
std::size_t occurrences(const std::string &texte, const std::string &ligne)
{
    std::size_t n = 0;
    for (std::size_t i = texte.find(ligne); i != std::string::npos; i = texte.find(ligne, i + ligne.size())) ++n;
    return n;
}

TEST(Fin, LecteurQuiNeLitPlus)
{
    // The rows on a small pipe that the test never reads: a reader alive
    // but stalled, as a paused terminal or a stopped process. The series
    // goes on into its queue; a stop then cannot wait for the reader: what
    // is queued is abandoned (after the grace, or at once on a second
    // signal), every row not written counted, and the end action done
    // before the exit, with an honest status.
    struct {
        const char *quoi;
        std::vector<int> signaux;
        std::vector<std::string> format;
    } cas[] = {
        {"one SIGINT", {SIGINT}, {}},
        {"SIGINT then SIGINT", {SIGINT, SIGINT}, {}},
        {"SIGTERM, JSON", {SIGTERM}, {"-f", "json"}},
    };
    for (const auto &c : cas) {
        fichier_temporaire trace;
        std::vector<std::string> args{"-p", "1ms", "-a", "sb0=1", "--fin", "sb0=0", "eb0"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        en_cours p = demarrer(args, "", {"CARTE_SIMULEE=304=01", "CARTE_SIMULEE_TRACE=" + trace.chemin});
        ASSERT_GT(fcntl(p.sortie, F_SETPIPE_SZ, 4096), 0);
        // Full (no room for one more row: rows are under 40 bytes, and a
        // write that small goes whole or waits), and no byte more since the
        // last look: the program is surely waiting in its write, however
        // slowly a busy machine runs it.
        int en_attente = 0;
        for (int i = 0; i < 1000; ++i) {
            usleep(20'000);
            int n = 0;
            ioctl(p.sortie, FIONREAD, &n);
            if (n == en_attente && n >= 4096 - 40) break;
            en_attente = n;
        }
        ASSERT_GE(en_attente, 4096 - 40) << c.quoi;
        ASSERT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << c.quoi;
        for (int signal : c.signaux) {
            kill(p.pid, signal);
            usleep(50'000);
        }
        EXPECT_EQ(attendre_au_plus(p.pid, 10), 1) << c.quoi;
        std::string erreurs = lire_tout(p.erreurs);
        std::string sortie = lire_tout(p.sortie);
        close(p.sortie);
        close(p.erreurs);
        EXPECT_NE(erreurs.find("le lecteur de la sortie ne lit plus, \xC3\xA9" "criture abandonn\xC3\xA9" "e"),
                  std::string::npos)
            << c.quoi << ": " << erreurs;
        // Every scan (one read of inputs 0-7 each) is a row the pipe holds
        // or a row counted lost, the header or first object aside.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(erreurs, m, std::regex(" ; ([0-9]+) lignes? perdues?\n"))) << c.quoi << erreurs;
        const std::size_t perdues = std::stoul(m[1]);
        EXPECT_GE(perdues, 1u) << c.quoi;
        const std::string t = lire_fichier(trace.chemin);
        const std::size_t scans = occurrences(t, "R 0x304 ") - occurrences(init_carte, "R 0x304 ");
        EXPECT_EQ(lignes(sortie).size() - 1 + perdues, scans) << c.quoi << ": " << erreurs;
        EXPECT_NE(erreurs.find("actions de fin : sb0=0 \xC3\xA0 "), std::string::npos) << c.quoi << ": " << erreurs;
        // Line 0 set at time zero, cleared as the last access.
        EXPECT_NE(t.find("W 0x311 0x01\n"), std::string::npos) << c.quoi;
        EXPECT_TRUE(t.ends_with("W 0x311 0x00\n")) << c.quoi;
    }
}

TEST(Fin, FinAuTempsPrevuSansLecteur)
{
    // A reader that takes nothing (a stopped process, a paused terminal)
    // until the end actions are done: they come on the run's schedule,
    // the rows wait in the queue and all come, in order, once it reads
    // again; with a small queue, the rows that did not fit are counted lost,
    // here and on standard error, and the run still ends as planned.
    struct {
        const char *quoi;
        std::vector<std::string> options;
        bool tout;  // every row kept
    } cas[] = {
        {"2000 rows, the default queue", {"-n", "2000"}, true},
        {"2 s, a queue of 4096 bytes", {"-d", "2s", "--tampon", "4096"}, false},
    };
    for (const auto &c : cas) {
        fichier_temporaire trace;
        std::vector<std::string> args{"-f", "json", "-p", "1ms", "-a", "sb0=1", "-a", "sad0=2", "--fin", "sb0=0",
                                      "--fin", "sad0=0"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        for (int i = 0; i < 16; ++i) args.push_back("eb" + std::to_string(i));
        en_cours p = demarrer(args, "", {"CARTE_SIMULEE=304=01", "CARTE_SIMULEE_TRACE=" + trace.chemin});
        ASSERT_GT(fcntl(p.sortie, F_SETPIPE_SZ, 4096), 0);
        // Nothing read until the outputs are set back: line 0 then the
        // analog output, the last two accesses.
        std::string t;
        for (int i = 0; i < 6000 && !t.ends_with("W 0x311 0x00\nW 0x310 0x00\n"); ++i) {
            usleep(10'000);
            t = lire_fichier(trace.chemin);
        }
        if (!t.ends_with("W 0x311 0x00\nW 0x310 0x00\n")) {
            kill(p.pid, SIGKILL);  // left waiting on its pipe: never past the test
            attendre(p.pid);
            close(p.sortie);
            close(p.erreurs);
            FAIL() << c.quoi << ": the outputs are still on, the trace ends with "
                   << t.substr(t.size() > 200 ? t.size() - 200 : 0);
        }
        EXPECT_NE(t.find("W 0x311 0x01\nW 0x310 0x32\n"), std::string::npos) << c.quoi;
        // Far more rows than the pipe holds: the program still waits to
        // hand them over.
        if (c.tout) {
            EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << c.quoi;
        }
        std::string sortie = lire_tout(p.sortie);
        EXPECT_EQ(attendre_au_plus(p.pid, 60), 0) << c.quoi;
        std::string erreurs = lire_tout(p.erreurs);
        close(p.sortie);
        close(p.erreurs);
        std::vector<std::string> l = lignes(sortie);
        ASSERT_GE(l.size(), 2u) << c.quoi;
        std::string b = bilan_de(sortie);
        EXPECT_EQ(champ(b, "fin"), "\"terminee\"") << b;
        const long mesures = std::stol(champ(b, "mesures"));
        const long perdues = std::stol(champ(b, "lignes_perdues"));
        // The rows between the first object and the summary, in order.
        long long precedent = -1;
        for (std::size_t i = 1; i + 1 < l.size(); ++i) {
            ASSERT_EQ(l[i].rfind("{\"temps\":", 0), 0u) << c.quoi << ": " << l[i];
            long long us = microsecondes(l[i].substr(9, l[i].find(',') - 9));
            EXPECT_GT(us, precedent) << c.quoi << ": " << l[i];
            precedent = us;
        }
        const long recues = static_cast<long>(l.size()) - 2;
        EXPECT_EQ(recues + perdues, mesures) << c.quoi << ": " << b;
        // The scans the card saw (eight reads of inputs 0-7 each) are the
        // rows counted.
        EXPECT_EQ(static_cast<long>(occurrences(t, "R 0x304 ") - occurrences(init_carte, "R 0x304 ")), 8 * mesures)
            << c.quoi;
        if (c.tout) {
            EXPECT_EQ(mesures, 2000) << b;
            EXPECT_EQ(perdues, 0) << b;
            EXPECT_EQ(erreurs.find("perdue"), std::string::npos) << erreurs;
        } else {
            EXPECT_GT(perdues, 0) << b;
            const std::string dit = "travonel_acquisition : " + std::to_string(perdues) +
                                    " lignes perdues : le lecteur de la sortie ne les a pas prises et le tampon "
                                    "de 4096 octets \xC3\xA9tait plein (voir --tampon)\n";
            EXPECT_NE(erreurs.find(dit), std::string::npos) << erreurs;
        }
        EXPECT_NE(erreurs.find("actions de fin : sb0=0 \xC3\xA0 "), std::string::npos) << erreurs;
    }
}

TEST(Fin, DeuxSignauxSansBlocage)
{
    // Read as it comes: two quick Ctrl-C end the series cleanly, status 0,
    // the end action done (a second signal no longer kills the program).
    fichier_temporaire trace;
    dossier_modele d("eb0 = carre(1, 20)\n");
    std::string sortie = d.chemin + "/lignes.csv";
    en_cours p = demarrer({"-p", "5ms", "--fin", "sb1=0", "-o", sortie, "eb0"}, "",
                          {"CARTE_SIMULEE=modele:" + d.modele, "CARTE_SIMULEE_TRACE=" + trace.chemin});
    for (int i = 0; i < 500 && lignes(lire_fichier(sortie)).size() < 4; ++i) usleep(10'000);
    kill(p.pid, SIGINT);
    kill(p.pid, SIGINT);
    EXPECT_EQ(attendre_au_plus(p.pid, 10), 0);
    std::string erreurs = lire_tout(p.erreurs);
    close(p.sortie);
    close(p.erreurs);
    EXPECT_NE(erreurs.find(" ; interrompue\n"), std::string::npos) << erreurs;
    EXPECT_NE(erreurs.find("actions de fin : sb1=0 \xC3\xA0 "), std::string::npos) << erreurs;
    EXPECT_TRUE(lire_fichier(trace.chemin).ends_with("W 0x311 0x00\n"));
}

}  // namespace
