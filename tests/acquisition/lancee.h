#pragma once

// travonel_acquisition run against the simulated card, for the end-to-end
// tests: whole runs with their trace, and runs in the background that a test
// signals or whose reader it closes.
#include <string>
#include <sys/types.h>
#include <vector>

#include "lancer.h"
#include "trace_init_carte.h"

inline const std::string init_carte = trace_init_carte;

struct run {
    issue resultat;
    std::string trace;
};

// A whole run with CARTE_SIMULEE=carte and its port trace.
run simule(std::vector<std::string> args, const std::string &carte, std::vector<std::string> env = {},
           sortie_vers sortie = sortie_vers::tube, std::vector<std::string> avant = {});

// The same without the port trace, for runs whose every pass would be a
// line of it.
run simule_sans_trace(std::vector<std::string> args, const std::string &carte);

// A command line refused before any port access: status 2, nothing on
// standard output, a message naming the program that says `dans_le_message`.
void refusee_sans_toucher_la_carte(const run &execution, const std::string &dans_le_message);

// The lines of a text, each checked to end with its line end.
std::vector<std::string> lignes(const std::string &texte);

// The time of a row in microseconds, from "s.uuuuuu" or "-s.uuuuuu" (either
// mark).
long long microsecondes(const std::string &champ);

// A program started in the background: its standard output on a pipe the
// test reads (or a file), its standard error on another.
struct en_cours {
    pid_t pid = -1;
    int sortie = -1;
    int erreurs = -1;
};

en_cours demarrer(const std::vector<std::string> &args, const std::string &fichier_sortie = "",
                  std::vector<std::string> env = {"CARTE_SIMULEE=30D=02"});

std::string lire_tout(int fd);

// The exit status, or 128 + the signal.
int attendre(pid_t pid);

// The same, but a program still running after `secondes` is killed and
// reported as -1: a fault shows as a failure, never as a hung test.
int attendre_au_plus(pid_t pid, int secondes);
