// Fixture, module b.
#pragma once
int bValue();
