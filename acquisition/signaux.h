#pragma once

// SIGINT, SIGTERM and SIGHUP end a series cleanly: they only ask for the
// end, which the series sees between two scans (or while it waits for a
// reader or a trigger); a second one ends the program at once. Installed
// first thing, before the options are read, so that a signal at any moment
// gives that ending. SIGPIPE and SIGXFSZ are ignored, so that a vanished
// reader or a file-size limit is a write error with a message, not a silent
// death.
void installer_signaux();
bool arret_demande();
