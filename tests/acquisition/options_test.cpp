// The command line: inputs, options in their spellings, and what is refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/declencheur.h"
#include "acquisition/options.h"
#include "table_cas.h"

namespace {

// Builds argv as main would receive it: program name first, then the words, then a null; the words
// stay owned by args for the whole call.
demande lire(std::vector<std::string> args, options &o, std::string &erreur)
{
    std::vector<char *> argv{const_cast<char *>("travonel_acquisition")};
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // argc leaves out the trailing null, as the C convention requires.
    return lire_options(static_cast<int>(argv.size()) - 1, argv.data(), o, erreur);
}

TEST(Options, EntreesDansLOrdre)
{
    options o;
    std::string e;
    // ead0 is given twice and both are kept, so a repeated input means a second column rather than
    // a merge.
    ASSERT_EQ(lire({"ead0", "ea7", "eb15", "eb9", "ead0"}, o, e), demande::acquerir) << e;
    ASSERT_EQ(o.entrees.size(), 5u);
    // An ead input carries the unit "V" and an ea input none, until a scale says otherwise.
    EXPECT_EQ(o.entrees[0].genre, genre_entree::ead);
    EXPECT_EQ(o.entrees[0].unite, "V");
    EXPECT_EQ(o.entrees[1].genre, genre_entree::ea);
    EXPECT_EQ(o.entrees[1].voie, 7);
    EXPECT_EQ(o.entrees[1].unite, "");
    EXPECT_EQ(o.entrees[2].genre, genre_entree::eb);
    EXPECT_EQ(o.entrees[2].voie, 15);
    // mot keeps the word exactly as it was typed.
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
    // Each spelling must give the same options: a short option with a separate or joined value, a
    // long one with a space or '=', the grouped "-cp" where p takes the next word, a repeated -p
    // where the last one wins, and "--" ending the options before an input.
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
    // A version request is still seen after an input.
    EXPECT_EQ(lire({"ead1", "-V"}, o, e), demande::version);
    EXPECT_EQ(lire({"--version"}, o, e), demande::version);
    // "-ch" groups -c with -h, and a help request is still recognised inside a group.
    EXPECT_EQ(lire({"-ch"}, o, e), demande::aide);
}

TEST(Options, Echelles)
{
    options o;
    std::string e;
    // A scale may come before its input and applies to every column of that input, entries 0 and 2
    // here; "0,5" is read with a comma mark.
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
    // Only the first colons split the argument, so the unit keeps its own colon, giving "m:s".
    ASSERT_EQ(lire({"-e", "ead3:2:0:m:s", "ead3"}, u, e), demande::acquerir) << e;
    EXPECT_EQ(u.entrees[0].unite, "m:s");
    // 16 characters, some of two bytes, is within the bound; a name may hold
    // these characters anywhere but at its start.
    options v;
    // The unit is three two-byte characters followed by ten letters: 16 characters in 19 bytes, so
    // the bound counts characters, not bytes. The name begins with a letter, so '-', '=' and '@'
    // are accepted further on.
    ASSERT_EQ(lire({"-e", "ead1:1:0:\xC2\xB0" "C\xC2\xB0" "C\xC2\xB0" "Cabcdefghij", "-N", "ead1=u-C=@2", "ead1"}, v, e),
              demande::acquerir)
        << e;
    EXPECT_EQ(v.entrees[0].nom, "u-C=@2");
}

TEST(Options, DeclencheurActionsNomsDecimale)
{
    options o;
    std::string e;
    // The threshold "0,25" uses a comma mark, and the scale for ead1 comes after the trigger yet
    // still reaches it.
    ASSERT_EQ(lire({"-t", "ead1:descendant:0,25", "--avant", "10", "--attente", "2s", "-a", "sb0=1", "-a",
                    "sad0=2.5", "--fin", "sb0=0", "--action=sa0=255", "-N", "ead1=u_C", "--decimal", "virgule",
                    "-e", "ead1:2:0:mV", "ead1", "eb3"},
                   o, e),
              demande::acquerir)
        << e;
    ASSERT_TRUE(o.declenche.actif);
    EXPECT_FALSE(o.declenche.montant);
    EXPECT_EQ(o.declenche.seuil, 0.25);
    // The trigger reads through its column's scale: the threshold is in mV.
    EXPECT_TRUE(o.declenche.e.echelle);
    EXPECT_EQ(o.declenche.e.unite, "mV");
    // --avant is a count and --attente a duration: "2s" becomes 2,000,000,000 ns.
    EXPECT_EQ(o.avant, 10u);
    EXPECT_EQ(o.attente_ns, 2'000'000'000);
    // The two -a and the --action fill actions in the order given, while --fin fills fin on its
    // own.
    ASSERT_EQ(o.actions.size(), 3u);
    EXPECT_EQ(o.actions[0].sortie, "sb0");
    EXPECT_EQ(o.actions[0].valeur, 1);
    EXPECT_EQ(o.actions[1].genre, genre_action::sad);
    EXPECT_EQ(o.actions[1].valeur, 2.5);
    EXPECT_EQ(o.actions[2].genre, genre_action::sa);
    EXPECT_EQ(o.actions[2].valeur, 255);
    ASSERT_EQ(o.fin.size(), 1u);
    EXPECT_EQ(o.fin[0].valeur, 0);
    // Only the named column is marked nomme; eb3 keeps no name.
    EXPECT_TRUE(o.entrees[0].nomme);
    EXPECT_EQ(o.entrees[0].nom, "u_C");
    EXPECT_FALSE(o.entrees[1].nomme);
    EXPECT_EQ(o.decimale, marque_decimale::virgule);
    // A digital trigger: threshold 0.5, the input need not be recorded.
    options d;
    // eb3 is not among the recorded inputs, only ead1, yet the trigger is accepted.
    ASSERT_EQ(lire({"-t", "eb3:montant", "ead1"}, d, e), demande::acquerir) << e;
    EXPECT_EQ(d.declenche.seuil, 0.5);
    EXPECT_EQ(d.declenche.e.mot, "eb3");
    options c;
    // "10us" becomes 10,000 ns.
    ASSERT_EQ(lire({"--chrono", "--resolution", "10us", "eb0", "eb1"}, c, e), demande::acquerir) << e;
    EXPECT_TRUE(c.chrono);
    EXPECT_EQ(c.resolution_ns, 10'000);
    // The queue for a stalled reader: 16 MiB unless given, in bytes.
    EXPECT_EQ(c.tampon, 16u * 1024 * 1024);
    // 4096 is the smallest size accepted; the refusals below reject 4095.
    options t;
    ASSERT_EQ(lire({"--tampon", "4096", "ead1"}, t, e), demande::acquerir) << e;
    EXPECT_EQ(t.tampon, 4096u);
    // The wait for the next edge of a count: 10 s unless given, 0 for none.
    EXPECT_EQ(c.attente_front_ns, 10'000'000'000);
    options f;
    // An attente-front of 0 turns the wait off; it is accepted only together with --chrono and -n.
    ASSERT_EQ(lire({"--chrono", "-n", "4", "--attente-front", "0", "eb0"}, f, e), demande::acquerir) << e;
    EXPECT_EQ(f.attente_front_ns, 0);
    options g;
    // The '=' form takes a duration like the others: "300ms" becomes 300,000,000 ns.
    ASSERT_EQ(lire({"--chrono", "-n", "4", "--attente-front=300ms", "eb0"}, g, e), demande::acquerir) << e;
    EXPECT_EQ(g.attente_front_ns, 300'000'000);
}

TEST(Options, AideFaiteDeLaTable)
{
    // Every option of the table, short and long, in --help with its argument.
    std::string aide = texte_aide();
    // For each table entry the help must contain "--longue ARG" and, when there is a short letter,
    // "-x, --longue"; a courte of 0 means the option has no short form.
    for (const description_option &o : table_options()) {
        // Appended piece by piece: GCC 12 at -O3 warns falsely on "x" + std::string(...).
        std::string longue = "--";
        longue += o.longue;
        if (!o.argument.empty()) {
            longue += ' ';
            longue += o.argument;
        }
        EXPECT_NE(aide.find(longue), std::string::npos) << longue;
        if (o.courte != 0) {
            EXPECT_NE(aide.find(std::string{'-', o.courte, ',', ' '} + "--" + std::string(o.longue)),
                      std::string::npos) << o.longue;
        }
        // Every option needs a handler, except help and version, which come back from lire_options
        // as demande::aide and demande::version.
        EXPECT_TRUE(o.appliquer != nullptr || o.longue == "help" || o.longue == "version") << o.longue;
    }
}

// The trigger's text and its refusals, word for word, shared with the Python
// package's declencheur=.
TEST(Options, DeclencheursDeLaTableCommune)
{
    // The cases come from a TSV file shared with the Python package; requiring more than ten shows
    // the file was found and read.
    auto cas = lire_cas(DECLENCHEURS_TSV);
    ASSERT_GT(cas.size(), 10u);
    for (const cas_table &k : cas) {
        SCOPED_TRACE("declencheurs.tsv:" + std::to_string(k.ligne));
        const auto &c = k.champs;
        ASSERT_GE(c.size(), 3u);
        declencheur d;
        // An empty reason means the trigger was accepted; a refusal row holds the exact expected
        // message in its third field.
        std::string raison = lire_declencheur(c[0], d);
        if (c[1] == "refus") {
            EXPECT_EQ(raison, c[2]);
            continue;
        }
        ASSERT_EQ(raison, "");
        // An accepted row has five fields: the text, the input word, the direction, and the
        // threshold, where "-" stands for the digital default of 0.5.
        ASSERT_EQ(c.size(), 5u);
        EXPECT_EQ(d.e.mot, c[2]);
        EXPECT_EQ(d.montant, c[3] == "montant");
        EXPECT_EQ(d.seuil, c[4] == "-" ? 0.5 : std::stod(c[4]));
    }
}

// Each case needs demande::erreur and a message containing the fragment, so a fragment may be only
// part of the full message.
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
        {{"--decimal", "comma", "ead1"}, "séparateur décimal inconnu : « comma »"},
        {{"-t", "ead1", "ead1"}, "ENTREE:SENS[:SEUIL]"},
        {{"-t", "ead9:montant:0.5", "ead1"}, "entrée inconnue : « ead9 »"},
        {{"-t", "ead1:haut:0.5", "ead1"}, "sens inconnu : « haut »"},
        {{"-t", "ead1:montant", "ead1"}, "il faut un seuil"},
        {{"-t", "ead1:montant:x", "ead1"}, "seuil incorrect : « x »"},
        {{"-t", "eb1:montant:0.5", "ead1"}, "une entrée logique n'a pas de seuil"},
        {{"--avant", "10", "ead1"}, "--avant ne sert qu'avec un déclencheur"},
        {{"--attente", "1s", "ead1"}, "--attente ne sert qu'avec un déclencheur"},
        {{"-t", "eb0:montant", "--avant", "-1", "ead1"}, "avant le déclenchement incorrect"},
        {{"-t", "eb0:montant", "--avant", "1000001", "ead1"}, "avant le déclenchement incorrect"},
        {{"-t", "eb0:montant", "--attente", "0", "ead1"}, "attente incorrecte"},
        {{"--attente-front", "1s", "ead1"}, "--attente-front ne sert qu'avec --chrono et un nombre de fronts (-n)"},
        {{"--chrono", "-d", "5s", "--attente-front", "1s", "eb0"}, "--attente-front ne sert qu'avec --chrono"},
        {{"--chrono", "-n", "4", "--attente-front", "-1s", "eb0"}, "attente d'un front incorrecte : « -1s »"},
        {{"-a", "sb0", "ead1"}, "SORTIE=VALEUR"},
        {{"-a", "sb4=1", "ead1"}, "sortie inconnue : « sb4 »"},
        {{"-a", "sb0=2", "ead1"}, "valeur incorrecte pour sb0 : « 2 » (0 ou 1)"},
        {{"-a", "sb0=", "ead1"}, "valeur incorrecte pour sb0"},
        {{"--fin", "sa0=256", "ead1"}, "action de fin « sa0=256 » : valeur incorrecte pour sa0"},
        {{"--fin", "sa0=-1", "ead1"}, "valeur incorrecte pour sa0"},
        {{"-a", "sad0=10.3", "ead1"}, "valeur incorrecte pour sad0"},
        {{"-a", "sad0=-0.1", "ead1"}, "valeur incorrecte pour sad0"},
        {{"-a", "sad0=nan", "ead1"}, "valeur incorrecte pour sad0"},
        {{"-N", "u_C", "ead1"}, "ENTREE=NOM"},
        {{"-N", "ead1=", "ead1"}, "le nom est vide"},
        {{"-N", "ead1=a,b", "ead1"}, "séparateur de CSV"},
        {{"-N", "ead1=a;b", "ead1"}, "séparateur de CSV"},
        {{"-N", "ead1=a\"", "ead1"}, "guillemet"},
        {{"-N", "ead1=a\tb", "ead1"}, "caractère de contrôle"},
        {{"-N", "ead1=\xE9t\xE9", "ead1"}, "pas du texte UTF-8"},
        {{"-N", "ead2=u", "ead1"}, "pas parmi les entrées"},
        {{"-N", "ead1=u", "-N", "ead1=v", "ead1"}, "deux noms pour ead1"},
        {{"--chrono", "eb0", "ead1"}, "--chrono ne surveille que des entrées logiques"},
        {{"--resolution", "10us", "ead1"}, "--resolution ne sert qu'avec --chrono"},
        {{"--tampon", "4095", "ead1"}, "taille du tampon incorrecte : « 4095 » (un nombre d'octets de 4096 à 1073741824)"},
        {{"--tampon", "1073741825", "ead1"}, "taille du tampon incorrecte"},
        {{"--tampon", "16M", "ead1"}, "taille du tampon incorrecte"},
        {{"--relire", "x.jsonl", "--tampon", "4096"}, "--relire ne mesure rien"},
        // The user's bytes are shown, escaped, never raw in a UTF-8 message.
        {{"ead\xFF"}, "entrée inconnue : « ead\\xFF »"},
        {{"-t", "ead1:\xFF:0.5", "ead1"}, "sens inconnu : « \\xFF »"},
        {{"-a", "sb0=\x1B[2J", "ead1"}, "valeur incorrecte pour sb0 : « \\x1B[2J »"},
        {{"-e", "\xFF:1:0", "ead1"}, "échelle pour une entrée inconnue : « \\xFF »"},
        {{"-e", "ead1:\xFF\x1B[2J:0", "ead1"}, "coefficient A incorrect : « \\xFF\\x1B[2J »"},
        {{"-e", "ead1:1:0\x07", "ead1"}, "coefficient B incorrect : « 0\\x07 »"},
        // Names and units a spreadsheet would read as a formula, or that
        // would break the header's line.
        {{"-N", "ead1==1+1", "ead1"}, "le nom commence par « = » : un tableur le lirait comme une formule"},
        {{"-N", "ead1=+A1", "ead1"}, "commence par « + »"},
        {{"-N", "ead1=-2+3", "ead1"}, "commence par « - »"},
        {{"-N", "ead1=@SUM(A1)", "ead1"}, "commence par « @ »"},
        {{"-N", "ead1=a\rb", "ead1"}, "caractère de contrôle"},
        {{"-e", "ead1:1:0:=1+1", "ead1"}, "l'unité commence par « = »"},
        {{"-e", "ead1:1:0:@x", "ead1"}, "l'unité commence par « @ »"},
        {{"-e", "ead1:1:0:m\ns", "ead1"}, "l'unité contient un caractère de contrôle"},
        {{"-e", "ead1:1:0:\tV", "ead1"}, "l'unité contient un caractère de contrôle"},
        {{"-e", "ead1:1:0:a,b", "ead1"}, "l'unité contient un séparateur de CSV"},
        {{"-e", "ead1:1:0:\"V", "ead1"}, "l'unité contient un guillemet"},
        {{"-e", "ead1:1:0:abcdefghijklmnopq", "ead1"}, "l'unité est trop longue (16 caractères au plus)"},
    };
    for (const auto &c : cas) {
        // o and e are fresh for each case, so no option carries over from one case to the next.
        options o;
        std::string e;
        EXPECT_EQ(lire(c.args, o, e), demande::erreur) << c.dans_le_message;
        EXPECT_NE(e.find(c.dans_le_message), std::string::npos) << e;
    }
}

}  // namespace

TEST(Options, SchemaFaitDeLaTable)
{
    // Each option of the table once, with its key and group; --schema wins
    // over what follows, as --help does, and stays out of --help's list.
    std::string schema = texte_schema();
    // The schema must be one JSON object naming the program, ending with a closed list and a line
    // end.
    ASSERT_TRUE(schema.starts_with("{\"programme\":\"travonel_acquisition\"")) << schema.substr(0, 60);
    ASSERT_TRUE(schema.ends_with("]}\n"));
    for (const description_option &o : table_options()) {
        std::string cle = "{\"longue\":\"";
        cle += o.longue;
        cle += '"';
        // The key includes the closing quote, so a long name that is a prefix of another, such as
        // "duree" and a longer one, cannot match the wrong entry.
        std::size_t ici = schema.find(cle);
        ASSERT_NE(ici, std::string::npos) << o.longue;
        // Searching again from one past the match catches a second entry for the same option.
        EXPECT_EQ(schema.find(cle, ici + 1), std::string::npos) << o.longue << " deux fois";
        // Group, key and kind must all be filled in for every option.
        EXPECT_FALSE(o.groupe.empty() || o.cle.empty() || o.genre.empty()) << o.longue;
        // A value-less option is a flag, and a flag takes no value.
        EXPECT_EQ(o.argument.empty(), o.genre == "drapeau") << o.longue;
    }
    options o;
    std::string e;
    // --schema after an input still returns schema, even though the "-x" that follows would
    // otherwise be refused as unknown.
    EXPECT_EQ(lire({"ead1", "--schema", "-x"}, o, e), demande::schema);
    // No indented "  --schema" entry may appear in the help text.
    EXPECT_EQ(texte_aide().find("  --schema"), std::string::npos);
}
