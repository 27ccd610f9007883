// Fixture, module mid.
#pragma once
int midRun(int x);
