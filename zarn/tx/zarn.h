// zarn, the FM transmitter as its callers see it: the lifecycle (the set-up of the clock pin and
// the ring with the exit handler, the stop of the RF output, and zarnMain, the whole program), and
// the headers of its parts, for the two program entries (zarn_main.cpp, zarn_sim_main.cpp), the
// tests and the benchmark. Defined in zarn.cpp. No module of the transmitter includes this header:
// the lifecycle calls down into its parts, none calls back up.
#pragma once

#include "zarn_chain.h"
#include "zarn_failure.h"
#include "zarn_input.h"
#include "zarn_leftover.h"
#include "zarn_play.h"
#include "zarn_ring.h"
#include "zarn_settings.h"
#include "zarn_signals.h"

// Says what a failure leaves to say (its line on standard output for the chip, on standard error
// for the input) and returns the exit status: 255 for the chip, 1 for the input, 0 when nothing
// failed. The one place where a failure becomes zarn's status and message.
int zarnReport(const ZarnFailure &f);

// Opens and maps the peripheral window, checks the record of the VideoCore memory that a killed run
// left (leftoverCheck: a record whose owner still runs is refused), claims the DMA channel
// (dmaChannelClaim), gives that memory back (leftoverRelease), routes GPIO 4 to general-purpose
// clock 0 and enables that clock. A failure ends the process (zarnReport): "can't open /dev/mem ",
// the refusal's line or no message, status 255.
void setup_fm(void);
// Maps the peripheral window afresh, routes GPIO 4 to general-purpose clock 0 and disables that
// clock, leaving the low 4 bits of source as its source; a failure ends the process as setup_fm's.
void STOP_rf_output(int source);

// Registers the exit handler, installs handSig for the signals that end the run, and builds and
// starts the ring for the carrier freq in MHz. A ring that can't be built ends the process with
// its reason and status 255 (zarnReport).
void setupDMA(float freq);
// Exit handler: prints "exiting", stops the ring, then the carrier, and gives back the ring's
// VideoCore memory (ringTeardown).
void unSetupDMA(void);

// One locked page (ringLockPage): its address in the process through virt_out, its bus address
// through phys_out; a page that can't be used ends the process (zarnReport). freeRealMemPage
// unlocks and frees such a page. Kept on purpose though zarn itself calls neither (its ring takes
// its own pages): they are the transmitter's interface for a single locked page.
void getRealMemPage(void **virt_out, void **phys_out);
void freeRealMemPage(void *virt);

// The whole program: --help or --version alone (the usage, or "zarn VERSION", on standard output,
// status 0, nothing opened), the named options (zarn_options.h; refused with status 1, an unknown
// one with the usage), then zarnRun with the positional arguments. Returns the exit status.
int zarnMain(int argc, char **argv);
// The program after its named options, argv[1..] the positional arguments: banner, usage (without
// them), refusals (an option among them, the settings, standard input a terminal), set-up,
// transmission, stop. Off a Pi, as run by zarnMain, it says how to rehearse the same transmission
// with zarn-sim. Returns the exit status.
int zarnRun(const ZarnOptions &options, int argc, char **argv);
// A transmission's set-up, as zarnRun makes it once the settings are usable: the clock pin and
// the DMA channel taken with the clock off, the settings applied, the exit handler and handSig
// in place, the ring's memory taken, the pacer started, the DMA engine measured on that memory
// (engineMeasure) and the ring sized from it, then the clock on and the channel started. A rate
// the engine can't keep is refused before the clock starts (nothing transmitted).
ZarnFailure zarnSetUp(const ZarnSettings &s);
// zarn --measure [freq [sampling]] (argv[1..] those two, argv[0] the program's name): the DMA
// engine timed on the ring's memory with the clock off (no carrier), and one line on standard
// output saying what was measured and what the ring would be at that carrier and rate; status 0,
// or the failure's. Off a Pi, the refusal of /dev/mem with the rehearsal's line.
int zarnMeasure(const ZarnOptions &options, int argc, char **argv);
