#pragma once

// SIGINT, SIGTERM and SIGHUP end a series cleanly: they only ask for the
// end, which the series sees between two scans (or while it waits for a
// reader or a trigger). A write that cannot proceed then (a reader alive but
// no longer reading: a paused terminal, a stopped process) is given a short
// grace, then abandoned; a second signal ends the grace at once. Either way
// the end actions are done before the program exits. Installed first thing,
// before the options are read, so that a signal at any moment gives that
// ending. SIGPIPE and SIGXFSZ are ignored, so that a vanished reader or a
// file-size limit is a write error with a message, not a silent death.
void installer_signaux();
bool arret_demande();

// The grace is over (a second signal, or delai_de_grace_s after the first):
// a write that would block is abandoned.
bool arret_presse();

inline constexpr unsigned delai_de_grace_s = 1;
