// Fixture, module b.
#include "b.h"
int aValue(); // declared here, not included: only the symbol ties b to a
int bValue() { return aValue() + 1; }
