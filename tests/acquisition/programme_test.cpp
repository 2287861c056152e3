// travonel_acquisition end to end against the simulated card: the bytes of
// the output, the status, the messages and the port trace. No time is
// asserted: rows are checked for order and for the schedule's lower bound
// (a scan never starts before its slot), never for a speed.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/lancee.h"

namespace {

// Rows of `valeurs` after the time, times increasing and each at or after
// its slot k * periode; last, the row's bound: avant at or before its time,
// then 0 or 1.
void verifier_lignes(const std::vector<std::string> &l, std::size_t debut, const std::string &valeurs,
                     char separateur, long long periode_us)
{
    long long avant = -1;
    for (std::size_t i = debut; i < l.size(); ++i) {
        std::size_t s = l[i].find(separateur);
        ASSERT_NE(s, std::string::npos) << l[i];
        std::size_t d = l[i].rfind(separateur);
        std::size_t b = l[i].rfind(separateur, d - 1);
        ASSERT_LT(s, b) << l[i];
        EXPECT_EQ(l[i].substr(s + 1, b - s - 1), valeurs) << "row " << i;
        std::string douteuse = l[i].substr(d + 1);
        EXPECT_TRUE(douteuse == "0" || douteuse == "1") << l[i];
        long long t = microsecondes(l[i].substr(0, s));
        EXPECT_LE(microsecondes(l[i].substr(b + 1, d - b - 1)), t) << l[i];
        EXPECT_GT(t, avant) << "row " << i;
        EXPECT_GE(t, static_cast<long long>(i - debut) * periode_us) << "row " << i;
        avant = t;
    }
}

const std::regex bilan("travonel_acquisition : ([0-9]+) mesures? en [0-9]+,[0-9]{3} s ; ([0-9]+) en retard "
                       "\\(retard maximal [0-9]+,[0-9]{3} ms\\)( ; ([0-9]+) cr\xC3\xA9neaux? saut\xC3\xA9s?)?"
                       "( ; interrompue)?\n"
                       // The scheduling the run had, on a line of its own.
                       "(?:travonel_acquisition : priorit\xC3\xA9 [^\n]*\n)?");

TEST(Acquisition, CentMesuresDUneEntree)
{
    run r = simule({"-p", "10ms", "-n", "100", "ead1"}, "30D=02,30C=00");
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 101u);
    EXPECT_EQ(l[0], "temps (s),ead1 (V),avant (s),douteuse");
    verifier_lignes(l, 1, "0.512", ',', 10'000);
    std::string scans;
    for (int i = 0; i < 100; ++i) scans += "W 0x309 0x20\nP 1\nR 0x30D 0x02\nR 0x30C 0x00\n";
    EXPECT_EQ(r.trace, init_carte + scans);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.resultat.erreurs, m, bilan)) << r.resultat.erreurs;
    EXPECT_EQ(m[1], "100");
    EXPECT_FALSE(m[5].matched);
}

TEST(Acquisition, TroisColonnesDansLOrdre)
{
    // ead0 reads 300, ead3 the same ports, eb9 bit 1 of 0x314.
    run r = simule({"-p", "20ms", "-n", "3", "ead0", "ead3", "eb9"}, "30D=01,30C=2C,314=02");
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "temps (s),ead0 (V),ead3 (V),eb9,avant (s),douteuse");
    verifier_lignes(l, 1, "0.3,0.3,1", ',', 20'000);
    std::string scan = "W 0x309 0x00\nP 1\nR 0x30D 0x01\nR 0x30C 0x2C\n"
                       "W 0x309 0x60\nP 1\nR 0x30D 0x01\nR 0x30C 0x2C\nR 0x314 0x02\n";
    EXPECT_EQ(r.trace, init_carte + scan + scan + scan);
}

TEST(Acquisition, BrutLogiqueEtEchelle)
{
    // 0xFE at 0x30D keeps two bits: raw 564; eb0 reads bit 0 of 0x304.
    run r = simule({"-p", "10ms", "-n", "2", "ea5", "eb0", "ead1", "-e", "ead1:100:-50:\xC2\xB0" "C"},
                   "30D=FE,30C=34,304=01");
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "temps (s),ea5,eb0,ead1 (\xC2\xB0" "C),avant (s),douteuse");
    verifier_lignes(l, 1, "564,1,6.4", ',', 10'000);
}

TEST(Acquisition, NomsDesCapteurs)
{
    // Read once, after the card's initialisation, before the first scan.
    run r = simule({"-c", "-p", "10ms", "-n", "1", "ead0", "ea3", "ead6"}, "314=08,315=1F");
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 2u);
    // No sensor on connector B ("aucun"): the input word, not a fragment.
    EXPECT_EQ(l[0], "temps (s),voltm\xC3\xA8tre voie0 (V),ea3,ead6 (V),avant (s),douteuse");
    EXPECT_EQ(r.trace.substr(0, init_carte.size() + 26), init_carte + "R 0x314 0x08\nR 0x315 0x1F\n");
}

TEST(Acquisition, JsonLines)
{
    run r = simule({"-f", "json", "-p", "10ms", "-n", "3", "ead1", "eb9"}, "30D=02,30C=00,314=02");
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 5u);
    EXPECT_TRUE(std::regex_match(
        l[0], std::regex("\\{\"colonnes\":\\[\\{\"entree\":\"ead1\",\"nom\":\"ead1\",\"unite\":\"V\",\"connecteur\":"
                         "\"connecteur A, voie 1\",\"capteur\":null\\},\\{\"entree\":\"eb9\",\"nom\":\"eb9\",\"unite\":\"\","
                         "\"connecteur\":\"entr\xC3\xA9" "e logique 9\",\"capteur\":null\\}\\],\"periode\":0\\.01,"
                         "\"date\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}[+-][0-9]{2}:[0-9]{2}\","
                         "\"declencheur\":null,\"actions\":\\[\\],\"fin\":\\[\\],\"chrono\":null,\"carte\":\"simulee\","
                         "\"modele\":null,\"version\":\"[0-9]+\\.[0-9]+\\.[0-9]+\"\\}")))
        << l[0];
    // Each row with the bound of its sampling: avant <= temps.
    static const std::regex ligne("\\{\"temps\":([0-9]+\\.[0-9]{6}),\"avant\":([0-9]+\\.[0-9]{6}),"
                                  "\"valeurs\":\\[0\\.512,1\\]\\}");
    for (std::size_t i = 1; i < 4; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, ligne)) << l[i];
        EXPECT_LE(microsecondes(m[2]), microsecondes(m[1])) << l[i];
    }
    EXPECT_EQ(l[4].rfind("{\"bilan\":{\"fin\":\"terminee\",\"genre\":null,\"message\":null,\"mesures\":3,", 0), 0u) << l[4];
}

// A comma locale, made by CI with localedef; skipped where none exists.
bool locale_virgule()
{
    run r = simule({"-n", "1", "ead1"}, "30D=02", {"LC_ALL=fr_FR.UTF-8"});
    return r.resultat.sortie.find("0,512") != std::string::npos;
}

TEST(Acquisition, VirguleDecimaleEtPointVirgule)
{
    run c = simule({"-p", "10ms", "-n", "2", "ead1"}, "30D=02", {"LC_ALL=C"});
    EXPECT_EQ(lignes(c.resultat.sortie)[0], "temps (s),ead1 (V),avant (s),douteuse");
    if (!locale_virgule()) GTEST_SKIP() << "no comma locale (fr_FR.UTF-8) on this machine";
    run r = simule({"-p", "10ms", "-n", "3", "ead1", "eb0"}, "30D=02,30C=00", {"LC_ALL=fr_FR.UTF-8"});
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0], "temps (s);ead1 (V);eb0;avant (s);douteuse");
    verifier_lignes(l, 1, "0,512;0", ';', 10'000);
    // JSON keeps its full stop whatever the locale.
    run j = simule({"-f", "json", "-n", "1", "ead1"}, "30D=02", {"LC_ALL=fr_FR.UTF-8"});
    EXPECT_NE(j.resultat.sortie.find("\"valeurs\":[0.512]"), std::string::npos) << j.resultat.sortie;
}

TEST(Acquisition, DureeBornee)
{
    // 100 ms at 20 ms: the slots 0 to 80 ms, each a row unless a stall made
    // the schedule skip it (then the summary says so).
    run r = simule({"-p", "20ms", "-d", "100ms", "ead1"}, "30D=02");
    EXPECT_EQ(r.resultat.statut, 0) << r.resultat.erreurs;
    std::vector<std::string> l = lignes(r.resultat.sortie);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.resultat.erreurs, m, bilan)) << r.resultat.erreurs;
    unsigned long sautes = m[4].matched ? std::stoul(m[4]) : 0;
    EXPECT_EQ(std::stoul(m[1]), l.size() - 1);
    // A stall across the run's end counts slots past it as skipped too.
    EXPECT_LE(l.size() - 1, 5u);
    EXPECT_GE(l.size() - 1 + sautes, 5u);
    // -n and -d together: the first reached.
    run n = simule({"-p", "10ms", "-d", "1h", "-n", "3", "ead1"}, "30D=02");
    EXPECT_EQ(lignes(n.resultat.sortie).size(), 4u);
}

TEST(Acquisition, LigneDeCommandeRefuseeSansToucherLaCarte)
{
    struct {
        std::vector<std::string> args;
        const char *dans_le_message;
    } cas[] = {
        {{"-p", "0.5ms", "ead1"}, "p\xC3\xA9riode trop courte (0,500 ms) : la plus courte possible pour ces entr\xC3\xA9" "es est 1,045 ms"},
        {{"-p", "1ms", "ead1", "ead2"}, "p\xC3\xA9riode trop courte"},
        {{"-p", "0", "eb1"}, "p\xC3\xA9riode trop courte"},
        {{"-p", "10ms", "ead9"}, "entr\xC3\xA9" "e inconnue : \xC2\xAB ead9 \xC2\xBB"},
        {{"-p", "10ms", "ead1", "eb16"}, "entr\xC3\xA9" "e inconnue"},
        {{"-p", "10", "-d", "2jours", "ead1"}, "dur\xC3\xA9" "e incorrecte : \xC2\xAB 2jours \xC2\xBB"},
        {{"-p", "10qs", "ead1"}, "p\xC3\xA9riode incorrecte"},
        {{"-n", "-3", "ead1"}, "nombre de mesures incorrect"},
        {{"--bavard", "ead1"}, "option inconnue"},
        {{}, "aucune entr\xC3\xA9" "e"},
    };
    for (const auto &c : cas) {
        run r = simule(c.args, "30D=02");
        refusee_sans_toucher_la_carte(r, c.dans_le_message);
        EXPECT_NE(r.resultat.erreurs.find("--help"), std::string::npos);
    }
}

TEST(Acquisition, AideEtVersionSansCarte)
{
    // The real program too, on a machine that refuses it the ports.
    for (const char *programme : {SIMULE_ACQUISITION, REEL_ACQUISITION}) {
        std::vector<std::string> avant;
        if (access("/usr/bin/setpriv", X_OK) == 0)
            avant = {"/usr/bin/setpriv", "--bounding-set=-sys_rawio", "--inh-caps=-all", "--"};
        issue h = lancer({programme, {"ead1", "--help"}, {"CARTE_SIMULEE=refus"}, sortie_vers::tube, avant});
        EXPECT_EQ(h.statut, 0);
        EXPECT_EQ(h.sortie.rfind("Usage : travonel_acquisition [OPTIONS] ENTREE...\n", 0), 0u) << h.sortie;
        EXPECT_EQ(h.erreurs, "");
        issue v = lancer({programme, {"-V"}, {"CARTE_SIMULEE=refus"}, sortie_vers::tube, avant});
        EXPECT_EQ(v.statut, 0);
        EXPECT_TRUE(std::regex_match(v.sortie, std::regex("travonel_acquisition [0-9]+\\.[0-9]+\\.[0-9]+\n")));
        issue e = lancer({programme, {"eadx"}, {"CARTE_SIMULEE=refus"}, sortie_vers::tube, avant});
        EXPECT_EQ(e.statut, 2);
        // The series itself needs the ports: refused, status 1, nothing written.
        issue s = lancer({programme, {"-n", "2", "ead1"}, {"CARTE_SIMULEE=refus"}, sortie_vers::tube, avant});
        EXPECT_EQ(s.statut, 1);
        EXPECT_EQ(s.sortie, "");
        EXPECT_EQ(s.erreurs.rfind("travonel_acquisition : acc\xC3\xA8s aux ports de la carte refus\xC3\xA9", 0), 0u)
            << s.erreurs;
    }
}

TEST(Acquisition, SortiePleine)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    run r = simule({"-p", "10ms", "-n", "3", "ead1"}, "30D=02", {}, sortie_vers::dev_full);
    EXPECT_EQ(r.resultat.statut, 1);
    EXPECT_NE(r.resultat.erreurs.find("plus de place sur le disque"), std::string::npos) << r.resultat.erreurs;
    fichier_temporaire f;
    run o = simule({"-p", "10ms", "-n", "3", "-o", "/dev/full", "ead1"}, "30D=02");
    EXPECT_EQ(o.resultat.statut, 1);
    EXPECT_NE(o.resultat.erreurs.find("\xC2\xAB /dev/full \xC2\xBB : plus de place"), std::string::npos)
        << o.resultat.erreurs;
}

TEST(Acquisition, FichierImpossibleAOuvrir)
{
    run r = simule({"-p", "10ms", "-n", "3", "-o", "/nonexistent/mesures.csv", "ead1"}, "30D=02");
    EXPECT_EQ(r.resultat.statut, 1);
    EXPECT_EQ(r.resultat.sortie, "");
    EXPECT_EQ(r.resultat.erreurs, "travonel_acquisition : impossible d'ouvrir \xC2\xAB /nonexistent/mesures.csv "
                                  "\xC2\xBB : dossier introuvable\n");
}

TEST(Acquisition, ProgressionSurUnTerminal)
{
    // Standard error on a terminal (script's), the rows in a file: at least
    // one progress line in a series of 0.3 s, erased before the summary.
    if (access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1)";
    fichier_temporaire f;
    std::string commande = std::string(SIMULE_ACQUISITION) + " -p 100ms -n 4 -o " + f.chemin + " ead1";
    issue r = lancer({"/usr/bin/script", {"-qec", commande, "/dev/null"}, {"CARTE_SIMULEE=30D=02"}, sortie_vers::tube, {}});
    EXPECT_EQ(r.statut, 0) << r.sortie;
    EXPECT_TRUE(std::regex_search(r.sortie, std::regex("\r3 / 4 mesures, [0-9]+,[0-9] s, [0-9]+ en retard\033\\[K")))
        << r.sortie;
    EXPECT_NE(r.sortie.find("\r\033[Ktravonel_acquisition : 4 mesures en "), std::string::npos) << r.sortie;
    EXPECT_EQ(lignes(f.contenu()).size(), 5u);
}

TEST(Acquisition, LimiteDeTailleDeFichier)
{
    // The limit falls in the middle of a row: the rows before stay whole,
    // the cut row is left as the system took it and the message says so.
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit";
    // No trace: the limit would reach the trace file first.
    fichier_temporaire f;
    run r{lancer({SIMULE_ACQUISITION, {"-p", "5ms", "-n", "50", "-o", f.chemin, "ead1"}, {"CARTE_SIMULEE=30D=02"},
                  sortie_vers::tube, {"/usr/bin/prlimit", "--fsize=100", "--"}}),
          ""};
    EXPECT_EQ(r.resultat.statut, 1);
    EXPECT_NE(r.resultat.erreurs.find("le fichier d\xC3\xA9passe la taille permise"), std::string::npos)
        << r.resultat.erreurs;
    EXPECT_NE(r.resultat.erreurs.find("la derni\xC3\xA8re ligne est incompl\xC3\xA8te"), std::string::npos)
        << r.resultat.erreurs;
    std::string contenu = f.contenu();
    EXPECT_EQ(contenu.size(), 100u);  // up to the limit: no byte removed
    std::string entieres = contenu.substr(0, contenu.rfind('\n') + 1);
    std::vector<std::string> l = lignes(entieres);
    ASSERT_GE(l.size(), 2u);
    verifier_lignes(l, 1, "0.512", ',', 5'000);
}

TEST(Acquisition, InterrompueProprement)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        fichier_temporaire f;
        en_cours p = demarrer({"-p", "5ms", "ead1", "ead1"}, f.chemin);
        // Wait for some rows, then interrupt an open-ended series.
        for (int i = 0; i < 500 && lignes(f.contenu()).size() < 6; ++i) usleep(10'000);
        kill(p.pid, signal);
        int statut = attendre(p.pid);
        std::string erreurs = lire_tout(p.erreurs);
        close(p.sortie);
        close(p.erreurs);
        EXPECT_EQ(statut, 0) << erreurs;
        std::vector<std::string> l = lignes(f.contenu());
        ASSERT_GE(l.size(), 6u);
        verifier_lignes(l, 1, "0.512,0.512", ',', 5'000);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(erreurs, m, bilan)) << erreurs;
        EXPECT_EQ(std::stoul(m[1]), l.size() - 1);
        EXPECT_TRUE(m[5].matched) << erreurs;
    }
}

TEST(Acquisition, LecteurQuiSEnVa)
{
    // Each read of the pipe gives whole rows: one write per row.
    en_cours p = demarrer({"-p", "5ms", "ead1"});
    std::string lu;
    char b[4096];
    while (std::count(lu.begin(), lu.end(), '\n') < 5) {
        ssize_t n = read(p.sortie, b, sizeof b);
        ASSERT_GT(n, 0);
        lu.append(b, static_cast<std::size_t>(n));
        EXPECT_EQ(lu.back(), '\n');
    }
    close(p.sortie);
    int statut = attendre(p.pid);
    std::string erreurs = lire_tout(p.erreurs);
    close(p.erreurs);
    EXPECT_EQ(statut, 1);
    EXPECT_NE(erreurs.find("le lecteur de la sortie est parti"), std::string::npos) << erreurs;
    verifier_lignes(lignes(lu), 1, "0.512", ',', 5'000);
}

TEST(Acquisition, SecondSignalImmediat)
{
    // A reader that reads nothing: once the pipe is full the program waits
    // in a write with its last row; the first SIGINT cannot finish that, the
    // second abandons it at once: the program ends by itself (its end
    // actions done), status 1 for the row it lost, never killed.
    en_cours p = demarrer({"-p", "0.1ms", "eb0", "eb1"});
    // Full means no room for one more row (rows of this series, their bound
    // included, are under 32 bytes, and a write that small goes whole or
    // waits): only then is the program surely waiting in its write, however
    // slowly a busy machine runs it. A row that does not fit at the end of
    // one of the pipe's pages starts the next, so each page may leave up to
    // a row's room unused.
    const int taille = fcntl(p.sortie, F_GETPIPE_SZ);
    const int plein = taille - taille / static_cast<int>(sysconf(_SC_PAGESIZE)) * 32;
    int en_attente = 0;
    for (int i = 0; i < 2000 && en_attente < plein; ++i) {
        usleep(10'000);
        ioctl(p.sortie, FIONREAD, &en_attente);
    }
    ASSERT_GE(en_attente, plein);
    usleep(50'000);
    kill(p.pid, SIGINT);
    usleep(50'000);
    kill(p.pid, SIGINT);
    // Not ended after 10 s: the second signal was ignored; end it for the
    // report rather than hang.
    int etat = 0;
    pid_t fini = 0;
    for (int i = 0; i < 1000 && (fini = waitpid(p.pid, &etat, WNOHANG)) == 0; ++i) usleep(10'000);
    if (fini == 0) {
        kill(p.pid, SIGKILL);
        attendre(p.pid);
        ADD_FAILURE() << "still running after the second SIGINT";
    } else {
        EXPECT_TRUE(WIFEXITED(etat) && WEXITSTATUS(etat) == 1) << etat;
    }
    close(p.sortie);
    close(p.erreurs);
}

}  // namespace
