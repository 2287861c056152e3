#pragma once

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG), or
// the full stop when it cannot be read. Leaves LC_NUMERIC set to that locale.
char lire_separateur();
