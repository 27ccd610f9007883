// The real transmitter: zarn over the chip's peripherals through /dev/mem (the real backend behind
// the seam, zarn/hw).
#include "zarn.h"

int main(int argc, char **argv) { return zarnMain(argc, argv); }
