#pragma once

#include "acquisition/options.h"

// --relire: a run this program wrote in JSON Lines (-f json, as the lab
// server keeps it) written again through the CSV sink, byte for byte what
// the run would have written live in CSV with the same decimal mark: the
// header, then each scan or edge; the standby lines and the summary have no
// place in a table. No card is touched; the file is read a line at a time.
// Returns 0, 1 when the output failed, 2 when the file cannot be read or is
// not such a run (what comes before the faulty line is written).
int relire_serie(const options &reglages);
