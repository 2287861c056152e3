#pragma once

#include <cstddef>

// Descriptors of the programs' own files, and writes that go out whole.

// A file opened while fd 0, 1 or 2 was closed takes that number, and then
// rows, results or messages meant for a standard stream would land in it.
// Returns fd moved to 3 or above (close-on-exec), fd itself when it is
// already there, or -1 with errno set (fd is closed then).
int hors_flux_standard(int fd);

// Writes all the bytes, retrying a write that a signal interrupted and
// waiting for room on a non-blocking descriptor inherited from the caller.
// Returns 0, or the system's error number of the failure (EIO when a write
// took nothing and named no error); ecrit tells how many bytes went out,
// which stay: the file may be shared with other writers.
int ecrire_tout(int fd, const char *octets, std::size_t longueur, std::size_t &ecrit);
