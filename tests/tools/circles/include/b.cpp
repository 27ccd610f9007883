// Fixture, module b.
#include "b.h"
#include "a.h"
int bStepped(int x) { return x + A_STEP; }
