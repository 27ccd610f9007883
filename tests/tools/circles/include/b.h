// Fixture, module b.
#pragma once
constexpr int B_LIMIT = 7;
int bStepped(int x);
