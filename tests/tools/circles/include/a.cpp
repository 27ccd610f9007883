// Fixture, module a.
#include "a.h"
#include "b.h"
int aScaled(int x) { return x * B_LIMIT; }
