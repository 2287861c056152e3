/*
 * End-to-end checks that run the travonel programs as child processes through lancer and compare
 * their output, exit status and the port trace written by the simulated card. simule sets each
 * child's environment so that it answers from the card description and writes its trace to a fresh
 * temporary file, which is read back after the run. Every expected trace starts with init_carte,
 * the accesses the program makes before it looks at its word. Failure texts carry a varying
 * address, so sans_adresse normalises it before they are compared with echec_texte.
 */
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "front/commandes.h"
#include "lancer.h"
#include "trace_init_carte.h"

namespace {

// The trace every simulated run writes before its word is handled; each expected trace below is
// this prefix plus what the word itself touches.
const std::string init_carte = trace_init_carte;

struct run {
    issue resultat;
    std::string trace;
};

// One run of the simulated travonel with a card answering `carte`.
run simule(std::vector<std::string> args, const std::string &carte = "",
           std::vector<std::string> env = {}, sortie_vers sortie = sortie_vers::tube,
           const std::string &programme = SIMULE_TRAVONEL)
{
    // Created before the launch so that its path can be passed to the child; it is read only after
    // lancer returns.
    fichier_temporaire trace;
    // env is taken by value, so these additions never reach the caller's vector. An empty carte
    // still sets the variable, to an empty value.
    env.push_back("CARTE_SIMULEE=" + carte);
    env.push_back("CARTE_SIMULEE_TRACE=" + trace.chemin);
    run r{lancer({programme, std::move(args), std::move(env), sortie, {}}), ""};
    r.trace = trace.contenu();
    return r;
}

// The two-line failure text, with its address checked and replaced by HHHHHHHH.
std::string sans_adresse(const std::string &sortie)
{
    // The first line of a failure ends with a space, one fixed byte, a space, eight uppercase hex
    // digits and a full stop before its LF.
    static const std::regex adresse(" \xE0 [0-9A-F]{8}\\.\n");
    EXPECT_TRUE(std::regex_search(sortie, adresse)) << sortie;
    // Only the first match is replaced, so a quoted argument that happens to look like an address
    // stays as it is.
    return std::regex_replace(sortie, adresse, " \xE0 HHHHHHHH.\n", std::regex_constants::format_first_only);
}

std::string echec_texte(const std::string &genre, const std::string &message,
                        const std::string &module = "travonel")
{
    // The first line ends in LF only, the message line in CRLF; module defaults to the plain
    // program's name.
    return "Exception " + genre + " dans le module " + module + " \xE0 HHHHHHHH.\n" + message + ".\r\n";
}

const std::string operation_incorrecte = "Op\xE9ration en virgule flottante incorrecte";
const std::string debordement = "D\xE9" "bordement en virgule flottante";
std::string conversion(const std::string &t) { return "'" + t + "' n'est pas une valeur en virgule flottante correcte"; }

// Bytes 0x02 and 0x00 give 512, printed divided by 1000 at full extended precision, which is why
// the closing digits are not zeros.
TEST(Travonel, EadUnExact)
{
    run r = simule({"ead", "1"}, "30D=02,30C=00");
    EXPECT_EQ(r.resultat.sortie, "0.512000000000000011\r\n");
    EXPECT_EQ(r.resultat.statut, 0);
    EXPECT_EQ(r.resultat.erreurs, "");
    EXPECT_EQ(r.trace, init_carte + "W 0x309 0x20\nP 1\nR 0x30D 0x02\nR 0x30C 0x00\n");
}

TEST(Travonel, LignesDeResultat)
{
    struct {
        std::vector<std::string> args;
        std::string carte, sortie, apres_init;
    } cas[] = {
        {{}, "", "", ""},
        {{"inconnu", "1", "2"}, "", "", ""},
        {{"EA"}, "", "", ""},
        {{"ea "}, "", "", ""},
        {{"eas"}, "", "", ""},
        {{"ea", "2.5"}, "30C=07", "7\r\n", "W 0x309 0x40\nP 1\nR 0x30D 0x00\nR 0x30C 0x07\n"},
        {{"ea", "3.5"}, "", "0\r\n", "W 0x309 0x80\nP 1\nR 0x30D 0x00\nR 0x30C 0x00\n"},
        {{"ea"}, "30D=FE,30C=34", "564\r\n", "W 0x309 0x60\nP 1\nR 0x30D 0xFE\nR 0x30C 0x34\n"},  // channel 11
        {{"ea", "1", "2", "3", "4"}, "", "0\r\n", "W 0x309 0x20\nP 1\nR 0x30D 0x00\nR 0x30C 0x00\n"},
        {{"", "ea", "", "3"}, "", "0\r\n", "W 0x309 0x60\nP 1\nR 0x30D 0x00\nR 0x30C 0x00\n"},
        {{"ea", "-0.5"}, "", "0\r\n", "W 0x309 0x00\nP 1\nR 0x30D 0x00\nR 0x30C 0x00\n"},
        {{"ea", "4294967307"}, "", "0\r\n", "W 0x309 0x60\nP 1\nR 0x30D 0x00\nR 0x30C 0x00\n"},
        {{"ea", "-9223372036854775808"}, "", "0\r\n", "W 0x309 0x00\nP 1\nR 0x30D 0x00\nR 0x30C 0x00\n"},
        {{"ead", "0"}, "30D=FF,30C=FF", "1.02299999999999991\r\n", "W 0x309 0x00\nP 1\nR 0x30D 0xFF\nR 0x30C 0xFF\n"},
        {{"ead", "0"}, "", "0\r\n", "W 0x309 0x00\nP 1\nR 0x30D 0x00\nR 0x30C 0x00\n"},
        {{"nea", "0"}, "", "Connecteur A, voie 0\r\n", ""},
        {{"nea", "3"}, "", "connecteur B, voie 1\r\n", ""},
        {{"nea", "7"}, "", "\r\n", ""},
        {{"nea", "4294967296"}, "", "Connecteur A, voie 0\r\n", ""},
        {{"nead", "1"}, "314=08", "connecteur A, voie 1\r\n", ""},
        {{"nead", "-1"}, "", "\r\n", ""},
        {{"nea", " 2 "}, "", "connecteur B, voie 0\r\n", ""},
    };
    // Empty arguments are skipped, so {"", "ea", "", "3"} acts as "ea 3". Half-way values round to
    // even: 2.5 selects 2 (0x40), 3.5 selects 4 (0x80) and -0.5 selects 0. 4294967307 keeps its
    // low 32 bits, 11, and so writes the same 0x60 as the default. The expected readings agree
    // with the two bytes combined and kept to their low ten bits: 0xFE34 gives 0x234, or 564, and
    // 0xFFFF gives 1023.
    for (const auto &c : cas) {
        run r = simule(c.args, c.carte);
        std::string quoi = c.args.empty() ? "(none)" : c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.resultat.sortie, c.sortie) << quoi;
        EXPECT_EQ(r.resultat.statut, 0) << quoi;
        EXPECT_EQ(r.resultat.erreurs, "") << quoi;
        EXPECT_EQ(r.trace, init_carte + c.apres_init) << quoi;
    }
}

TEST(Travonel, EchecsDArguments)
{
    struct {
        std::vector<std::string> args;
        std::string genre, message;
    } cas[] = {
        {{"ea", "abc"}, "EConvertError", conversion("abc")},
        {{"ea", "12x"}, "EConvertError", conversion("12x")},
        {{"ea", " 1 2 "}, "EConvertError", conversion(" 1 2 ")},
        {{"ea", "3\t"}, "EConvertError", conversion("3\t")},
        {{"ea", "100%d%s"}, "EConvertError", conversion("100%d%s")},
        {{"ea", "\xE9t\xE9"}, "EConvertError", conversion("\xE9t\xE9")},
        {{"titre", "1", "x"}, "EConvertError", conversion("x")},
        {{"inconnu", "1", "x"}, "EConvertError", conversion("x")},
        {{"ea", "bad2", "bad3"}, "EConvertError", conversion("bad2")},
        {{"ea", "2,5"}, "EConvertError", conversion("2,5")},
        {{"ea", "1e400"}, "EOverflow", debordement},
        {{"inconnu", "1", "-1e400"}, "EOverflow", debordement},
        {{"ea", "1e400", "x"}, "EOverflow", debordement},
        {{"ea", "1E4999"}, "EConvertError", conversion("1E4999")},
        {{"ea", "1e19"}, "EInvalidOp", operation_incorrecte},
        {{"ea", "9223372036854775808"}, "EInvalidOp", operation_incorrecte},
        {{"nea", "-1e19"}, "EInvalidOp", operation_incorrecte},
    };
    // Each failure leaves the trace at init_carte, so arguments are parsed before any channel is
    // touched. All arguments are parsed even for titre and unknown words, and the first bad one
    // wins: "ea 1e400 x" reports the overflow, not x. 1e400 overflows, but 1E4999 is not a number
    // at all, and 1e19 and 2^63 are rejected only when rounded.
    for (const auto &c : cas) {
        run r = simule(c.args, "");
        EXPECT_EQ(sans_adresse(r.resultat.sortie), echec_texte(c.genre, c.message)) << c.args[1];
        EXPECT_EQ(r.resultat.statut, 1) << c.args[1];
        EXPECT_EQ(r.resultat.erreurs, "");
        EXPECT_EQ(r.trace, init_carte) << c.args[1];
    }
}

TEST(Travonel, ArgumentLongCoupeA1023)
{
    // 1001 bytes: 1000 sevens and a final x that makes the conversion fail and the argument be
    // quoted in the message.
    std::string long_(1000, '7');
    long_ += "x";
    run r = simule({"ea", long_});
    const std::string &s = r.resultat.sortie;
    EXPECT_EQ(r.resultat.statut, 1);
    // Everything before the final CRLF is capped at 1023 bytes, so the output is 1025 bytes long
    // whatever the length of the argument.
    ASSERT_EQ(s.size(), 1025u);
    EXPECT_EQ(s.substr(1023), "\r\n");
    EXPECT_EQ(s[1022], '7');  // the rest of the message and the full stop are cut
}

TEST(Travonel, PortsRefusesAvantLesArguments)
{
    // A card set to "refus" fails with EPrivilege before any argument is read, so "abc" and 1e400
    // make no difference, and the trace stays empty.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {"ea", "abc"}, {"nea", "1e400"}}) {
        run r = simule(args, "refus");
        EXPECT_EQ(sans_adresse(r.resultat.sortie),
                  echec_texte("EPrivilege", "Instruction privil\xE9gi\xE9" "e"));
        EXPECT_EQ(r.resultat.statut, 1);
        EXPECT_EQ(r.trace, "");
    }
}

TEST(Travonel, PlaintesDeLaCarteSimulee)
{
    // The test double's own complaints: status 2, a message, no output. A
    // trace that cannot be written is one too, never a silently short trace,
    // and the system's reason is given in French.
    const struct {
        std::vector<std::string> env;
        const char *raison;
    } cas[] = {
        {{"CARTE_SIMULEE=30D=zz"}, ""},
        {{"CARTE_SIMULEE=30D=02", "CARTE_SIMULEE_TRACE=/dev/full"}, " : plus de place sur le disque\n"},
        {{"CARTE_SIMULEE=30D=02", "CARTE_SIMULEE_TRACE=/"}, " : c'est un dossier\n"},
    };
    for (const auto &c : cas) {
        // The variable under test is always the last entry, and its name, the text before '=',
        // must be quoted in the complaint.
        const std::vector<std::string> &env = c.env;
        issue r = lancer({SIMULE_TRAVONEL, {"ead", "1"}, env, sortie_vers::tube, {}});
        EXPECT_EQ(r.statut, 2) << env.back();
        EXPECT_EQ(r.sortie, "") << env.back();
        EXPECT_NE(r.erreurs.find(env.back().substr(0, env.back().find('='))), std::string::npos)
            << env.back() << ": " << r.erreurs;
        // The first case expects no particular reason, since every string ends with the empty one.
        EXPECT_TRUE(r.erreurs.ends_with(c.raison)) << env.back() << ": " << r.erreurs;
    }
}

TEST(Travonel, ErreurDeSortieSurFichierPlein)
{
    // The failure text itself then goes to the same full output: seen only
    // through a pipe in front of a failing writer is impossible, so check the
    // code through a file system that is full when one is at hand.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Output goes to the full device, so the failure text is lost too, and only the status shows
    // that the write failed.
    run r = simule({"ead", "1"}, "", {}, sortie_vers::dev_full);
    EXPECT_EQ(r.resultat.sortie, "");
    EXPECT_EQ(r.resultat.statut, 1);
}

// A comma locale, made by CI with localedef; skipped where none exists.
bool locale_virgule()
{
    // Both probes must pass: the locale must exist, and it must accept a comma in "0,0".
    run r = simule({"nea", "0"}, "", {"LC_ALL=fr_FR.UTF-8"});
    run s = simule({"ea", "0,0"}, "", {"LC_ALL=fr_FR.UTF-8"});
    return r.resultat.statut == 0 && s.resultat.statut == 0;
}

TEST(Travonel, SeparateurDecimalDeLaLocale)
{
    // Under the C locale only the point is accepted, both when reading arguments and when printing
    // results.
    run point = simule({"ea", "2,5"}, "", {"LC_ALL=C"});
    EXPECT_EQ(point.resultat.statut, 1);
    run point2 = simule({"ead", "2.5"}, "30C=01", {"LC_ALL=C"});
    EXPECT_EQ(point2.resultat.sortie, "0.00100000000000000002\r\n");
    if (!locale_virgule()) GTEST_SKIP() << "no comma locale (fr_FR.UTF-8) on this machine";
    // Under the comma locale 2,5 is read as 2.5, so it selects 2 and writes 0x40, while "2.5"
    // becomes a conversion failure and results are printed with a comma.
    run v = simule({"ea", "2,5"}, "", {"LC_ALL=fr_FR.UTF-8"});
    EXPECT_EQ(v.resultat.statut, 0);
    EXPECT_EQ(v.trace, init_carte + "W 0x309 0x40\nP 1\nR 0x30D 0x00\nR 0x30C 0x00\n");
    run p = simule({"ea", "2.5"}, "", {"LC_ALL=fr_FR.UTF-8"});
    EXPECT_EQ(sans_adresse(p.resultat.sortie), echec_texte("EConvertError", conversion("2.5")));
    run d = simule({"ead", "1"}, "30D=02", {"LC_ALL=fr_FR.UTF-8"});
    EXPECT_EQ(d.resultat.sortie, "0,512000000000000011\r\n");
}

// Without CAP_SYS_RAWIO in the bounding set ioperm is refused on any kernel,
// so the outcome of a real program does not depend on the machine.
std::vector<std::string> sans_acces_aux_ports()
{
    // Without setpriv the real program is run unchanged.
    if (access("/usr/bin/setpriv", X_OK) != 0) return {};
    // Drops sys_rawio from the bounding set and clears the inheritable capabilities before the
    // program is executed.
    return {"/usr/bin/setpriv", "--bounding-set=-sys_rawio", "--inh-caps=-all", "--"};
}

TEST(TravonelReel, PortsRefusesParLeNoyau)
{
    std::vector<std::string> avant = sans_acces_aux_ports();
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {"ead", "1"}, {"ea", "abc"}}) {
        // CARTE_SIMULEE is set but the real program must still fail on the ports, whatever the
        // arguments.
        issue r = lancer({REEL_TRAVONEL, args, {"CARTE_SIMULEE=30D=02"}, sortie_vers::tube, avant});
        EXPECT_EQ(sans_adresse(r.sortie), echec_texte("EPrivilege", "Instruction privil\xE9gi\xE9" "e"));
        EXPECT_EQ(r.statut, 1);
        EXPECT_EQ(r.erreurs, "");
    }
}

const std::string titre_texte = "ESAO3 (et ESAO4 ?)";
const std::string detail_texte =
    "pilote ex\xE9" "cutable pour Jeulin ESAO3 (et ESAO4 ?), par Vantorel, le 22 janvier 2003";

TEST(Travonel, SortiesEtLignesLogiques)
{
    struct {
        std::vector<std::string> args;
        std::string carte, sortie, apres_init;
    } cas[] = {
        {{"sa", "0", "300"}, "", "300\r\n", "W 0x310 0x2C\n"},
        {{"sa", "0"}, "", "22\r\n", "W 0x310 0x16\n"},
        {{"sa"}, "", "-777\r\n", ""},
        {{"sa", "0", "2147483648"}, "", "-2147483648\r\n", "W 0x310 0x00\n"},
        {{"sa", "0", "4294967295"}, "", "-1\r\n", "W 0x310 0xFF\n"},
        {{"sad", "0", "0.02"}, "", "0.0200000000000000004\r\n", "W 0x310 0x01\n"},
        {{"sad", "0", "2.5"}, "", "2.5\r\n", "W 0x310 0x3E\n"},
        {{"sad", "0", "2.54"}, "", "2.54000000000000004\r\n", "W 0x310 0x40\n"},
        {{"sad", "0", "1.1"}, "", "1.10000000000000009\r\n", "W 0x310 0x1C\n"},
        {{"sad", "1", "4e17"}, "", "-777\r\n", ""},
        {{"sad"}, "", "-777\r\n", ""},
        {{"rsa", "0"}, "", "0\r\n", ""},
        {{"rsad", "0"}, "", "0\r\n", ""},
        {{"rsa"}, "", "-777\r\n", ""},
        {{"rsad"}, "", "-777\r\n", ""},
        {{"nsa", "65536"}, "", "sortie analogique 0\r\n", ""},
        {{"nsa"}, "", "\r\n", ""},
        {{"nsad", "0"}, "", "sortie 0 (volts)\r\n", ""},
        {{"nsad"}, "", "\r\n", ""},
        {{"eb", "7"}, "304=80", "1\r\n", "R 0x304 0x80\n"},
        {{"eb"}, "314=08", "1\r\n", "R 0x314 0x08\n"},  // default 11: bit 3 of 0x314
        {{"eb", "16"}, "", "-777\r\n", ""},
        {{"eb", "-1"}, "", "-777\r\n", ""},
        {{"neb"}, "", "entr\xE9" "e logique 11\r\n", ""},
        {{"neb", "16"}, "", "\r\n", ""},
        {{"sb", "1", "1"}, "311=CD", "101\r\n", "R 0x311 0xCD\nW 0x311 0xCF\n"},
        {{"sb", "3", "2147483647"}, "311=FF", "-2147483349\r\n", "R 0x311 0xFF\nW 0x311 0xDF\n"},
        {{"sb"}, "", "-777\r\n", ""},
        {{"rsb", "0"}, "", "0\r\n", ""},
        {{"rsb"}, "", "-777\r\n", ""},
        {{"nsb", "7"}, "", "sortie logique 7\r\n", ""},
        {{"nsb"}, "", "\r\n", ""},
        {{"titre", "1e19"}, "", titre_texte + "\r\n", ""},
        {{"detail"}, "", detail_texte + "\r\n", ""},
        {{"stdsas", "0", "1.1"}, "", "1.10000002384185791\r\n", "W 0x310 0x1C\n"},
        {{"stdsas", "0", "2.54"}, "", "2.53999996185302734\r\n", "W 0x310 0x3F\n"},
        {{"stdsas", "1", "2.5"}, "", "-777\r\n", ""},
        {{"stdeas", "1"}, "30D=02", "0.512000024318695068\r\n", "W 0x309 0x20\nP 1\nR 0x30D 0x02\nR 0x30C 0x00\n"},
        {{"stdrsas", "0"}, "", "0\r\n", ""},
        {{"stdrsas", "1"}, "", "-777\r\n", ""},
    };
    // -777 is printed for a missing or out-of-range channel, and the trace then shows no port
    // access. sa writes the value's low byte: 300 becomes 0x2C and 4294967295 becomes 0xFF, while
    // the printed value is taken as 32-bit signed. The std words compute in single precision, so
    // 2.54 becomes 2.53999996... and writes 0x3F where sad writes 0x40. eb 7 reads bit 7 of 0x304,
    // and eb 11 reads bit 3 of 0x314.
    for (const auto &c : cas) {
        run r = simule(c.args, c.carte);
        std::string quoi;
        for (const auto &a : c.args) quoi += a + " ";
        EXPECT_EQ(r.resultat.sortie, c.sortie) << quoi;
        EXPECT_EQ(r.resultat.statut, 0) << quoi;
        EXPECT_EQ(r.trace, init_carte + c.apres_init) << quoi;
    }
}

TEST(Travonel, EchecsDesValeursAvantLaVoie)
{
    struct {
        std::vector<std::string> args;
        std::string genre, message;
    } cas[] = {
        {{"sa", "0", "1e19"}, "EInvalidOp", operation_incorrecte},
        {{"sa", "1e19", "5"}, "EInvalidOp", operation_incorrecte},
        {{"sb", "0", "-1e19"}, "EInvalidOp", operation_incorrecte},
        {{"sad", "0", "4e17"}, "EInvalidOp", operation_incorrecte},
        {{"sad", "0", "1e30"}, "EInvalidOp", operation_incorrecte},
        {{"stdsas", "1", "1e39"}, "EOverflow", debordement},
        {{"stdsas", "1e19", "1e39"}, "EOverflow", debordement},
        {{"stdsas", "1e19", "1"}, "EInvalidOp", operation_incorrecte},
        {{"stdsa", "0", "1e19"}, "EInvalidOp", operation_incorrecte},
    };
    // Values are converted before the channel is checked: "sa 1e19 5" fails on the channel
    // argument itself, and "stdsas 1e19 1e39" reports the overflow of the value, not the channel.
    for (const auto &c : cas) {
        run r = simule(c.args);
        EXPECT_EQ(sans_adresse(r.resultat.sortie), echec_texte(c.genre, c.message)) << c.args[0];
        EXPECT_EQ(r.resultat.statut, 1);
        EXPECT_EQ(r.trace, init_carte) << c.args[0];  // nothing reached the card
    }
}

// Every std word prints exactly what its native word prints, in both programs.
TEST(Travonel, MotsStdCommeLesMotsNatifs)
{
    // The native words: those of the table without the prefix.
    std::vector<std::string> mots;
    // The word table ends with a null entry; words that start with "std" are left out, and exactly
    // 17 others must remain.
    for (unsigned long i = 0; mot_de_commande(i) != nullptr; ++i)
        if (std::string(mot_de_commande(i)).rfind("std", 0) != 0) mots.push_back(mot_de_commande(i));
    ASSERT_EQ(mots.size(), 17u);
    const std::vector<std::vector<std::string>> arguments = {
        {}, {"0"}, {"1"}, {"3"}, {"-1"}, {"65536"}, {"0", "1"}, {"0", "2.54"}, {"2", "1"}, {"15", "0"}};
    // One card description serves all words, so each reads non-zero bytes from the ports it uses.
    const std::string carte = "30D=03,30C=FF,304=55,314=1A,315=08,311=C3";
    for (const std::string programme : {SIMULE_TRAVONEL, SIMULE_TRAVONEL_IDENT}) {
        for (const std::string &mot : mots) {
            for (const auto &a : arguments) {
                std::vector<std::string> natif = {mot}, std_ = {"std" + mot};
                natif.insert(natif.end(), a.begin(), a.end());
                std_.insert(std_.end(), a.begin(), a.end());
                run n = simule(natif, carte, {}, sortie_vers::tube, programme);
                run s = simule(std_, carte, {}, sortie_vers::tube, programme);
                EXPECT_EQ(s.resultat.sortie, n.resultat.sortie) << std_[0] << " " << programme;
                EXPECT_EQ(s.resultat.statut, n.resultat.statut) << std_[0];
                EXPECT_EQ(s.trace, n.trace) << std_[0];
                // Every native word, with every argument set, must end its output with CRLF, even
                // when it prints nothing else or fails.
                EXPECT_EQ(n.resultat.sortie.substr(n.resultat.sortie.size() - 2), "\r\n") << mot;
            }
        }
    }
}

TEST(TravonelIdent, NomsDesCapteurs)
{
    struct {
        std::vector<std::string> args;
        std::string carte, sortie, apres_init;
    } cas[] = {
        {{"nead", "1"}, "314=0E", "14  voie1\r\n", "R 0x314 0x0E\n"},
        {{"nead", "0"}, "314=08", "voltm\xE8tre voie0\r\n", "R 0x314 0x08\n"},
        {{"nead", "0"}, "314=C8", "C200 voie0\r\n", "R 0x314 0xC8\n"},
        {{"nead", "3"}, "315=1F", "aucun voie1\r\n", "R 0x315 0x1F\n"},
        {{"stdnead", "2"}, "315=1C", "pH-m\xE8tre voie0\r\n", "R 0x315 0x1C\n"},
        {{"nead", "4"}, "314=08", "\r\n", ""},
        {{"nead"}, "314=08", "\r\n", ""},
        {{"nea", "0"}, "314=08", "Connecteur A, voie 0\r\n", ""},
        {{"titre"}, "", titre_texte + "\r\n", ""},
        {{"eb", "8"}, "314=09", "1\r\n", "R 0x314 0x09\n"},  // the same byte as connector A's code
    };
    // The ident program reads 0x314 for nead 0 and 1 and 0x315 for 2 and 3, and turns the code it
    // reads into a sensor name; channels 4 and above, or no channel, print an empty line without
    // reading.
    for (const auto &c : cas) {
        run r = simule(c.args, c.carte, {}, sortie_vers::tube, SIMULE_TRAVONEL_IDENT);
        EXPECT_EQ(r.resultat.sortie, c.sortie) << c.args[0] << " " << c.carte;
        EXPECT_EQ(r.resultat.statut, 0);
        EXPECT_EQ(r.trace, init_carte + c.apres_init) << c.args[0];
    }
    // The plain program answers nead from a fixed text and reads no port.
    run fixe = simule({"nead", "1"}, "314=0E");
    EXPECT_EQ(fixe.resultat.sortie, "connecteur A, voie 1\r\n");
    EXPECT_EQ(fixe.trace, init_carte);
    run module = simule({"ea", "x"}, "", {}, sortie_vers::tube, SIMULE_TRAVONEL_IDENT);
    // Failures in the ident program name their own module.
    EXPECT_EQ(sans_adresse(module.resultat.sortie), echec_texte("EConvertError", conversion("x"), "travonel_ident"));
}

TEST(TravonelIdentReel, PortsRefusesParLeNoyau)
{
    std::vector<std::string> avant = sans_acces_aux_ports();
    // Without setpriv, avant is empty and the program is run directly.
    issue r = lancer({REEL_TRAVONEL_IDENT, {"nead", "0"}, {}, sortie_vers::tube, avant});
    EXPECT_EQ(sans_adresse(r.sortie), echec_texte("EPrivilege", "Instruction privil\xE9gi\xE9" "e", "travonel_ident"));
    EXPECT_EQ(r.statut, 1);
}

}  // namespace
