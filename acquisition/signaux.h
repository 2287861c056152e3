#pragma once

// SIGINT and SIGTERM end a series cleanly: they only ask for the end, which
// the series sees between two scans; a second one ends the program at once. SIGPIPE and SIGXFSZ are ignored, so that
// a vanished reader or a file-size limit is a write error with a message,
// not a silent death.
void installer_signaux();
bool arret_demande();
