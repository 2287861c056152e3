#pragma once

#include "acquisition/options.h"

// A whole series after its command line was accepted: the card initialised
// once, the names read once, the header, then one row per scan on the
// schedule until the count, the duration or a signal ends it; the summary on
// standard error. Returns the exit status: 0 done (signal included), 1 when
// the card or the output failed.
int executer_serie(options &o);

// A message on standard error: "travonel_acquisition : " then the text and a
// line end, in one write.
void dire(const std::string &texte);

// A text on standard error as it is, in as few writes as the system allows.
void ecrire_erreurs(const std::string &s);

// The failure of the card, in words a user can act on.
struct echec;
void signaler_echec(const echec &e);
