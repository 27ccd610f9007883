// Fixture, module base.
#pragma once
int baseCount(int x);
inline int baseInline(int x) { return x > 0 ? baseCount(x - 1) : 0; }
