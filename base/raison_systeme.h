#pragma once

// A system error number in French words, for messages to users; the C
// library's own texts depend on the locale and are English in most.

#include <string>

std::string raison_systeme(int code);
