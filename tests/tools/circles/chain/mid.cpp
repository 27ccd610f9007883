// Fixture, module mid.
#include "mid.h"
#include "base.h"
int midRun(int x) { return baseCount(x) + baseInline(x); }
