// Fixture: a clean chain, top -> mid -> base, by includes and by symbols, with inline code of a
// lower header compiled into the modules above it (weak copies tie nothing upwards).
#include "mid.h"
#include "base.h"
int main() { return midRun(baseInline(2)) == 0; }
