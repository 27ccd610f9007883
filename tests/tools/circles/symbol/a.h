// Fixture: a calls b, and b calls back into a through a declaration of its own (no include).
#pragma once
int aValue();
int aTwice();
