// Fixture, module a.
#include "a.h"
#include "low/b.h"
int aValue() { return 1; }
int aTwice() { return 2 * bValue(); }
