// The real transmitter: zarn over the BCM2835 peripherals through /dev/mem.
#include "zarn.h"

int main(int argc, char **argv) { return zarnMain(argc, argv); }
