// Fixture, module base.
#include "base.h"
int baseCount(int x) { return x > 0 ? 1 + baseInline(x - 1) : 0; }
