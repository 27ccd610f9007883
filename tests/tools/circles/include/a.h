// Fixture: a and b read each other's constants; no symbol ties them.
#pragma once
constexpr int A_STEP = 3;
int aScaled(int x);
