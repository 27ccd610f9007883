// How a step of zarn that can't go on tells the lifecycle (zarn.cpp), which alone prints the line
// and chooses the exit status (zarnReport). The step has done what can't wait by then: stopped the
// carrier, and during the transmission the ring, with every signal held back from then on.
// Returned by the window's mapping and the ring's set-up and checks (zarn_ring.cpp) and by the
// sample loop (zarn_play.cpp).
#pragma once

enum ZarnFailKind {
	ZARN_OK,          // nothing failed
	ZARN_FAIL_CHIP,   // the peripherals, the ring's set-up or a hazard on the air: status 255, the
	                  // line on standard output
	ZARN_FAIL_INPUT,  // the input can't be opened or read: status 1, the line on standard error
};

struct ZarnFailure {
	ZarnFailKind kind;
	char line[512];  // without its newline; empty when there is nothing (more) to say
};
