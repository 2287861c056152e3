// Faults around a run: an output that refuses the bytes, and too little
// memory. Every case ends with a known status; a run that ends with 0 has
// its whole line out, one that fails may leave a part of it, and no byte
// already in the output is ever removed.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "lancer.h"

namespace {

const std::string ligne_ead = "0.512000000000000011\r\n";
const std::string carte = "CARTE_SIMULEE=30D=02,30C=00";

issue simule(std::vector<std::string> args, sortie_vers sortie, const std::string &fichier = "",
             std::vector<std::string> avant = {})
{
    lancement l{SIMULE_TRAVONEL, std::move(args), {carte}, sortie, std::move(avant)};
    return sortie == sortie_vers::fichier ? lancer_vers_fichier(l, fichier) : lancer(l);
}

// The failure text of a kind, address and message aside.
bool texte_echec_de(const std::string &sortie, const std::string &genre)
{
    std::string debut = "Exception " + genre + " dans le module travonel \xE0 ";
    if (sortie.rfind(debut, 0) != 0) return false;
    std::size_t lf = sortie.find('\n');
    return lf == debut.size() + 9 && sortie.size() >= lf + 4 &&
           sortie.compare(sortie.size() - 3, 3, ".\r\n") == 0 &&
           sortie.find_first_of("\r\n", lf + 1) == sortie.size() - 2;
}

// A small tmpfs of its own, removed with the object; empty chemin where the
// system does not let the test mount one.
struct petit_tmpfs {
    std::string chemin;
    std::string raison;
    explicit petit_tmpfs(const char *taille)
    {
        char modele[] = "/tmp/travonel_plein_XXXXXX";
        if (mkdtemp(modele) == nullptr) {
            raison = "mkdtemp failed";
            return;
        }
        std::string options = std::string("size=") + taille;
        if (mount("tmpfs", modele, "tmpfs", 0, options.c_str()) != 0) {
            raison = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            rmdir(modele);
            return;
        }
        chemin = modele;
    }
    ~petit_tmpfs()
    {
        if (chemin.empty()) return;
        umount2(chemin.c_str(), MNT_DETACH);
        rmdir(chemin.c_str());
    }
    // Fills the file system with one file, leaving `libre` bytes in its last
    // page; returns false if it could not.
    bool remplir(const std::string &nom, std::size_t libre)
    {
        int fd = open((chemin + "/" + nom).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        std::string page(4096, 'x');
        std::size_t ecrit = 0;
        for (;;) {
            ssize_t n = write(fd, page.data(), page.size());
            if (n <= 0) break;
            ecrit += static_cast<std::size_t>(n);
        }
        if (libre > 0 && ecrit >= 4096 && ftruncate(fd, static_cast<off_t>(ecrit - libre)) != 0) {
            close(fd);
            return false;
        }
        close(fd);
        return ecrit > 0;
    }
};

std::string contenu(const std::string &chemin)
{
    std::string s;
    if (FILE *f = std::fopen(chemin.c_str(), "rb")) {
        char t[4096];
        std::size_t n;
        while ((n = std::fread(t, 1, sizeof t, f)) > 0) s.append(t, n);
        std::fclose(f);
    }
    return s;
}

// The file holds `avant` untouched, then exactly `ajout`; says what it holds
// otherwise, without the bytes of `avant`.
::testing::AssertionResult ajoute(const std::string &fichier, const std::string &avant, const std::string &ajout)
{
    if (fichier.size() >= avant.size() && fichier.compare(0, avant.size(), avant) == 0 &&
        fichier.substr(avant.size()) == ajout)
        return ::testing::AssertionSuccess();
    bool garde = fichier.compare(0, avant.size(), avant) == 0;
    return ::testing::AssertionFailure()
           << fichier.size() << " bytes for " << avant.size() << " before and [" << ajout << "] appended; "
           << (garde ? "then [" + fichier.substr(avant.size()) + "]" : std::string("the bytes before changed"));
}

TEST(Pannes, FichierSurSystemePlein)
{
    petit_tmpfs fs("16k");
    if (fs.chemin.empty()) GTEST_SKIP() << fs.raison;
    ASSERT_TRUE(fs.remplir("remplissage", 0));
    std::string sortie = fs.chemin + "/sortie";
    // No page left: the line fails with ENOSPC, the failure text too, and
    // the file stays empty; a word outside the table writes nothing at all.
    struct {
        std::vector<std::string> args;
        int statut;
    } cas[] = {{{"ead", "1"}, 1}, {{"titre"}, 1}, {{"ea", "abc"}, 1}, {{"inconnu", "1"}, 0}, {{}, 0}};
    for (const auto &c : cas) {
        unlink(sortie.c_str());
        issue r = simule(c.args, sortie_vers::fichier, sortie);
        EXPECT_EQ(r.statut, c.statut) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.erreurs, "");
        EXPECT_EQ(contenu(sortie), "") << (c.args.empty() ? "" : c.args[0]);
    }
}

TEST(Pannes, FichierPleinAuMilieuDeLaLigne)
{
    // Room for 10 bytes of the line in the file's last page: the system takes
    // them (a short write) and refuses the rest, so the run must not report
    // success. Those 10 bytes belong to the file now: nothing is removed,
    // nothing follows them (the failure text is refused too), and the line
    // went out in one write, with no ftruncate anywhere.
    petit_tmpfs fs("16k");
    if (fs.chemin.empty()) GTEST_SKIP() << fs.raison;
    ASSERT_TRUE(fs.remplir("sortie", 10));
    std::string sortie = fs.chemin + "/sortie";
    std::string avant = contenu(sortie);
    issue r = simule({"ead", "1"}, sortie_vers::fichier, sortie);
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.erreurs, "");
    EXPECT_TRUE(ajoute(contenu(sortie), avant, ligne_ead.substr(0, 10)));

    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace: the system calls are not checked";
    ASSERT_EQ(truncate(sortie.c_str(), static_cast<off_t>(avant.size())), 0);
    fichier_temporaire appels;
    r = simule({"ead", "1"}, sortie_vers::fichier, sortie,
               {"/usr/bin/strace", "-f", "-qq", "-e", "trace=write,ftruncate", "-o", appels.chemin});
    EXPECT_EQ(r.statut, 1) << r.erreurs;
    EXPECT_TRUE(ajoute(contenu(sortie), avant, ligne_ead.substr(0, 10)));
    std::string t = appels.contenu();
    EXPECT_EQ(t.find("ftruncate"), std::string::npos) << t;
    std::size_t w = t.find("write(1, ");
    ASSERT_NE(w, std::string::npos) << t;
    EXPECT_NE(t.find("\\r\\n\", 22) = 10\n", w), std::string::npos) << "the line in one write:\n" << t;
}

TEST(Pannes, LimiteDeTailleDeFichier)
{
    // A file-size limit is an output error like a full disk, never a death
    // by SIGXFSZ: a limit of 0 leaves the file empty; three bytes short of
    // the limit, the file gets those three bytes and nothing more.
    fichier_temporaire f;
    issue r = simule({"ead", "1"}, sortie_vers::fichier, f.chemin, {"/bin/sh", "-c", "ulimit -f 0; exec \"$0\" \"$@\""});
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.erreurs, "");
    EXPECT_EQ(f.contenu(), "");

    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit: no limit in bytes";
    std::string avant(4093, 'x');
    {
        FILE *e = std::fopen(f.chemin.c_str(), "wb");
        ASSERT_NE(e, nullptr);
        std::fwrite(avant.data(), 1, avant.size(), e);
        std::fclose(e);
    }
    r = simule({"ead", "1"}, sortie_vers::fichier, f.chemin, {"/usr/bin/prlimit", "--fsize=4096"});
    EXPECT_EQ(r.statut, 1);
    EXPECT_EQ(r.erreurs, "");
    EXPECT_TRUE(ajoute(f.contenu(), avant, ligne_ead.substr(0, 3)));
}

TEST(Pannes, FichierAvecDeLaPlace)
{
    petit_tmpfs fs("16k");
    if (fs.chemin.empty()) GTEST_SKIP() << fs.raison;
    std::string sortie = fs.chemin + "/sortie";
    issue r = simule({"ead", "1"}, sortie_vers::fichier, sortie);
    EXPECT_EQ(r.statut, 0);
    EXPECT_EQ(contenu(sortie), ligne_ead);
    unlink(sortie.c_str());
    r = simule({"ea", "1e400"}, sortie_vers::fichier, sortie);
    EXPECT_EQ(r.statut, 1);
    EXPECT_TRUE(texte_echec_de(contenu(sortie), "EOverflow")) << contenu(sortie);
}

TEST(Pannes, SortiesInutilisables)
{
    // The result line reaches the system before the output test: a failed
    // write is reported, never a silent success. What the caller can see of
    // these is the status and an empty stderr.
    struct {
        sortie_vers sortie;
        std::vector<std::string> args;
        int statut;
    } cas[] = {
        {sortie_vers::dev_full, {"ead", "1"}, 1},
        {sortie_vers::dev_full, {"titre"}, 1},
        {sortie_vers::dev_full, {"ea", "1", "x"}, 1},
        {sortie_vers::dev_full, {"nea", "7"}, 1},  // the empty text still has its line end
        {sortie_vers::dev_full, {"ea", "abc"}, 1},   // failure text lost, status kept
        {sortie_vers::dev_full, {"inconnu"}, 0},     // nothing to write
        {sortie_vers::fermee, {"ea", "0"}, 1},
        {sortie_vers::fermee, {"nea", "7"}, 1},
        {sortie_vers::fermee, {"ea", "abc"}, 1},
        {sortie_vers::fermee, {"inconnu", "1", "2"}, 0},
        {sortie_vers::fermee, {}, 0},                // nothing to write
        {sortie_vers::tube_sans_lecteur, {"ead", "1"}, 1},
        {sortie_vers::tube_sans_lecteur, {"nea", "0"}, 1},
        {sortie_vers::tube_sans_lecteur, {"ea", "abc"}, 1},
        {sortie_vers::tube_sans_lecteur, {"inconnu"}, 0},
        {sortie_vers::tube_sans_lecteur, {}, 0},
    };
    for (const auto &c : cas) {
        issue r = simule(c.args, c.sortie);
        std::string nom = std::to_string(static_cast<int>(c.sortie)) + (c.args.empty() ? "" : " " + c.args[0]);
        EXPECT_EQ(r.statut, c.statut) << nom;
        EXPECT_EQ(r.erreurs, "") << nom;
    }
}

// The ead line for a raw converter value, as the simulated card gives it.
std::string carte_brute(int brut)
{
    char t[40];
    std::snprintf(t, sizeof t, "CARTE_SIMULEE=30D=%02X,30C=%02X", brut >> 8, brut & 0xFF);
    return t;
}

std::size_t occurrences(const std::string &dans, const std::string &quoi)
{
    std::size_t n = 0;
    for (std::size_t p = dans.find(quoi); p != std::string::npos; p = dans.find(quoi, p + quoi.size())) ++n;
    return n;
}

TEST(Pannes, AjoutsConcurrentsSurDisqueQuiSeRemplit)
{
    // Two loops of runs append to one log with >>, beside a writer of its own
    // records, on a file system that a third thread keeps full, freeing a
    // page and taking it back. That writer adds a record at once after any
    // other writer's bytes, and brings the log near the end of its page so
    // that the runs' lines keep meeting a full disk half way; every other run
    // also meets a file-size limit of its own half way while the others still
    // have room. Afterwards: every run that ended with 0 has its whole line in
    // the log, in one piece; every record the writer saw accepted whole is
    // there too, so nothing was cut away.
    petit_tmpfs fs("16m");
    if (fs.chemin.empty()) GTEST_SKIP() << fs.raison;
    const std::string journal = fs.chemin + "/journal";
    std::atomic<bool> fini{false};

    std::thread remplisseur([&] {
        std::string page(4096, 'x');
        int fd = open((fs.chemin + "/bouchon").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        off_t taille = 0;
        for (unsigned tour = 0; !fini; ++tour) {
            ssize_t n;
            while ((n = write(fd, page.data(), page.size())) > 0) taille += n;
            // Mostly a page freed and at once taken back; now and then
            // freed for a while.
            if (tour % 64 == 0) usleep(500);
            if (taille >= 4096 && ftruncate(fd, taille - 4096) == 0) taille -= 4096;
            lseek(fd, taille, SEEK_SET);
            if (tour % 64 == 0) usleep(500);
        }
        close(fd);
    });

    std::vector<std::string> acceptes;  // records written whole
    std::thread temoin([&] {
        int fd = open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) return;
        off_t vu = 0;  // the size after this writer's own last record
        for (unsigned numero = 0; !fini; ++numero) {
            struct stat st;
            if (fstat(fd, &st) != 0) break;
            std::size_t reste = 4096 - static_cast<std::size_t>(st.st_size % 4096);
            std::size_t longueur;
            if (st.st_size != vu && reste > 40)
                longueur = 20;  // at once after another writer's bytes
            else if (reste > 64)
                longueur = reste - 40;  // to near the end of the page
            else {
                usleep(50);  // the crossing of the page end is left to the runs
                continue;
            }
            char tete[16];
            std::snprintf(tete, sizeof tete, "T%08u:", numero);
            std::string r = tete + std::string(longueur - 11, '-') + "\n";
            ssize_t n = write(fd, r.data(), r.size());
            if (n == static_cast<ssize_t>(r.size())) acceptes.push_back(r);
            vu = st.st_size + (n > 0 ? n : 0);
        }
        close(fd);
    });

    // Each loop reads its own 64 raw values: lines of different runs differ,
    // except for the same loop's, which never run at once.
    struct bilan {
        std::map<int, int> reussies;  // raw value -> runs that ended with 0
        int echecs = 0;
        std::vector<std::string> fautes;
    };
    bilan bilans[2];
    const bool prlimit_present = access("/usr/bin/prlimit", X_OK) == 0;
    auto boucle = [&](int k) {
        auto debut = std::chrono::steady_clock::now();
        for (int i = 0; i < 2500 && std::chrono::steady_clock::now() - debut < std::chrono::seconds(20); ++i) {
            int brut = 512 * k + i % 64;
            lancement l{SIMULE_TRAVONEL, {"ead", "1"}, {carte_brute(brut)}, sortie_vers::fichier, {}};
            // Every other run also under a file-size limit a few bytes past
            // the log's end: a short write of its own while the other
            // writers still have room.
            struct stat st;
            if (i % 2 == 1 && prlimit_present && stat(journal.c_str(), &st) == 0)
                l.avant = {"/usr/bin/prlimit", "--fsize=" + std::to_string(st.st_size + i % 29)};
            issue r = lancer_vers_fichier(l, journal);
            if (r.statut == 0)
                ++bilans[k].reussies[brut];
            else if (r.statut == 1)
                ++bilans[k].echecs;
            if ((r.statut != 0 && r.statut != 1) || !r.erreurs.empty())
                bilans[k].fautes.push_back("raw " + std::to_string(brut) + ": status " + std::to_string(r.statut) +
                                           ", stderr [" + r.erreurs + "]");
        }
    };
    std::thread b0(boucle, 0), b1(boucle, 1);
    b0.join();
    b1.join();
    fini = true;
    temoin.join();
    remplisseur.join();

    // Each raw value's line, as a successful run of the same card prints it.
    std::string log = contenu(journal);
    int reussies = 0, echecs = 0;
    for (auto &b : bilans) {
        for (const auto &f : b.fautes) ADD_FAILURE() << f;
        echecs += b.echecs;
        for (const auto &[brut, nombre] : b.reussies) {
            issue r = lancer({SIMULE_TRAVONEL, {"ead", "1"}, {carte_brute(brut)}, sortie_vers::tube, {}});
            ASSERT_EQ(r.statut, 0);
            EXPECT_GE(occurrences(log, r.sortie), static_cast<std::size_t>(nombre))
                << "raw " << brut << ": " << nombre << " runs ended with 0, fewer whole lines in the log";
            reussies += nombre;
        }
    }
    std::size_t perdus = 0;
    for (const auto &r : acceptes) perdus += occurrences(log, r) == 1 ? 0 : 1;
    EXPECT_EQ(perdus, 0u) << "of " << acceptes.size() << " records written whole";
    // Both outcomes were met and the other writer wrote, or the test proved nothing.
    EXPECT_GT(acceptes.size(), 0u);
    EXPECT_GT(reussies, 0);
    EXPECT_GT(echecs, 0);
    std::printf("%d runs ended with 0, %d with 1; %zu records of the other writer; log of %zu bytes\n", reussies,
                echecs, acceptes.size(), log.size());
}

TEST(Pannes, MemoireLimitee)
{
    if (std::string pourquoi = limite_de_memoire_impossible(); !pourquoi.empty()) GTEST_SKIP() << pourquoi;
    // From plenty down to a limit below the program's own image. Each run
    // either writes its whole line with status 0, or its whole failure text
    // with status 1, or never starts (execve refused: prlimit says so, or the
    // kernel kills the half-made process), and writes nothing.
    bool vu_reussite = false, vu_refus = false;
    for (long kio = 65536; kio >= 16; kio /= 2) {
        for (const auto &args : std::vector<std::vector<std::string>>{{"ead", "1"}, {"ea", "abc"}}) {
            issue r = simule(args, sortie_vers::tube, "", limite_de_memoire(kio * 1024));
            std::string nom = std::to_string(kio) + " KiB " + args[0];
            bool ligne = args[0] == "ead" && r.sortie == ligne_ead && r.statut == 0;
            bool echec = texte_echec_de(r.sortie, args[0] == "ead" ? "EOutOfMemory" : "EConvertError") &&
                         r.statut == 1;
            bool pas_lance = r.sortie.empty() &&
                             ((r.statut == 1 && r.erreurs.rfind("prlimit:", 0) == 0) || r.statut == 128 + 9 ||
                              r.statut == 128 + 11);
            EXPECT_TRUE(ligne || echec || pas_lance)
                << nom << ": status " << r.statut << ", stdout [" << r.sortie << "], stderr [" << r.erreurs << "]";
            if (!pas_lance) {
                EXPECT_EQ(r.erreurs, "") << nom;
            }
            vu_reussite |= ligne;
            vu_refus |= pas_lance;
        }
    }
    EXPECT_TRUE(vu_reussite);
    EXPECT_TRUE(vu_refus) << "even 16 KiB of address space let the program start";
}

}  // namespace
