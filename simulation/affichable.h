#pragma once

#include <string>
#include <string_view>

// A message as a terminal may show it: valid UTF-8 kept, control bytes and
// bytes of no UTF-8 character written \xNN, so that a NUL or an escape
// sequence out of a model file neither cuts the message nor acts on the
// terminal.
std::string affichable(std::string_view texte);
