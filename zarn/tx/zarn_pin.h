// zarn's clock pin: which of general-purpose clock 0's pins it drives (GPIO 4 or 20), whether the
// kernel says a driver holds that line, the pin's function before zarn took it, given back on
// every way out, and the record of that function in the run folder (zarn_rundir.h) that lets the
// next run give it back after this one is killed. Defined in zarn_pin.cpp; used by the ring's
// clock switches (zarn_ring.cpp), the lifecycle's set-up (zarn.cpp) and the DMA channel's claim
// (zarn_channel.cpp). Works on the window it is handed; calls nothing but the seam and the run
// folder's checks.
#pragma once

#include "bcm283x.h"
#include "zarn_failure.h"

#include <cstdint>

// The name of the pin's record in the run folder.
constexpr const char *PIN_RECORD_NAME = "clock-pin";

// The pin the next pinTake takes: GPIO 4 until told otherwise; a number that is none of clock 0's
// pins (clockPin) is ignored.
void pinChoose(int gpio);
int pinChosen(void);

// Nothing to say when the kernel says the chosen line is free, or can't tell; else the refusal,
// naming the driver (its consumer) that holds it. Touches no register.
ZarnFailure pinFree(void);

// Gives back a pin that a run killed before its end left on the clock: the function that its
// record names, the record removed, and a line on standard error. False, nothing touched, when
// there is no record, or one that this program did not write (not a regular file of the user
// zarn runs as, writable by no one else, in a folder of that user, of exactly the record's form).
bool pinRecover(volatile uint32_t *window);

// Takes the chosen pin for the clock: gives back what a killed run left (pinRecover), reads the
// pin's function, records it (when there is a run folder), then sets the clock's function, one
// read-modify-write store a bit of the field, from the highest. Taken already, it only routes.
void pinTake(volatile uint32_t *window);

// Gives the pin taken back its function from before, and removes the record: one register store
// and unlink, safe in a signal or fault handler and again after it has run. Nothing when no pin is
// taken.
void pinGiveBack(volatile uint32_t *window);
