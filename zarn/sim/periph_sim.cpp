// The simulated chip behind periph.h, in virtual time, as any model of BCM_CHIPS: owns the chip's two records of
// sim_state.h, their reset, the sections that keep signals out while they are half updated, and
// the event sink and the logs of periph_sim.h. The models live beside it: registers and clocks
// (sim_regs), the DMA engine (sim_dma), locked pages (sim_pages), VideoCore memory (sim_vcio) and
// the receiver (sim_air).
// Callers are zarn.cpp, zarn-sim and the tests.
#include "periph_sim.h"
#include "sim_state.h"
#include "vcio.h"

#include <cerrno>
#include <csignal>
#include <new>
#include <unistd.h>

SimState sim;
SimStore &simStore = *new SimStore();

static int maskDepth;
static sigset_t savedMask;

// Every signal but the faults, which can't wait.
static sigset_t heldSignals(void)
{
	sigset_t block;
	sigfillset(&block);
	for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS})
		sigdelset(&block, fault);
	return block;
}

// The program's signal handlers may end the process from any point: keep them out while the
// simulation's state is half updated (they run when the outermost section ends).
void simEnter(void)
{
	static const sigset_t held = heldSignals();
	if (maskDepth++ == 0)
		sigprocmask(SIG_BLOCK, &held, &savedMask);
}

void simLeave(void)
{
	if (--maskDepth == 0)
		sigprocmask(SIG_SETMASK, &savedMask, nullptr);
}

void simEmit(SimEventKind kind, uint32_t value, uint32_t count)
{
	if (sim.sink == nullptr)
		return;
	SimEvent ev{kind, simNowSeconds(), value, count};
	sim.sink(&ev);
}

void simReset(void)
{
	simResetAs(&CHIP_BCM2835);
}

void simResetAs(const BcmChip *chip)
{
	simEnter();
	vcioReleaseAll();  // what the program still holds goes back through the mailbox first
	pagesFreeAll();
	if (sim.vcio_fd >= 0)
		close(sim.vcio_fd);
	simStore.~SimStore();
	new (&simStore) SimStore();
	sim = SimState();
	sim.chip = chip;
	sim.dma_start_ps = -1;
	sim.pwm_rng1 = PWM_RNG1_RESET;
	sim.pwm_rng2 = PWM_RNG2_RESET;
	sim.fail_open = sim.fail_map = -1;
	vcReset();
	simSetChip(chip);
	simLeave();
}

void simSetChip(const BcmChip *chip)
{
	simEnter();
	sim.chip = chip;
	sim.bus_fifo = chip->periphBus + PWM_FIF1;
	sim.bus_gp0div = chip->periphBus + CM_GP0DIV;
	sim.vc_phys = chip->dmaRamBytes - SIM_VC_BELOW_TOP;
	sim.dma_regs = dmaReg(chip->dmaChannel, DMA_CS);
	regUpdatePacing();
	simLeave();
}

const BcmChip *periphChip(void)
{
	return sim.chip;
}

double simNow(void)
{
	return simNowSeconds();
}

double simDmaStartTime(void)
{
	return sim.dma_started ? (double)sim.dma_start_ps * 1e-12 : -1.0;
}

const std::vector<SimRegWrite> &simRegWrites(void) { return simStore.reg_log; }
const std::vector<SimDivWrite> &simDivWrites(void) { return simStore.div_log; }
uint64_t simDivWriteCount(void) { return sim.div_count; }
const std::vector<SimClockEdge> &simClockEdges(void) { return simStore.edges; }
bool simClockEnabled(void) { return sim.clock_on; }
int simOpenCount(void) { return sim.opens; }
int simMapCount(void) { return sim.maps; }
void simFailOpen(int call_number) { sim.fail_open = call_number; }
void simFailMap(int call_number) { sim.fail_map = call_number; }
bool simBusFault(void) { return sim.fault; }
void simSetBusFaultHandler(void (*handler)(void)) { sim.fault_handler = handler; }

// The process itself is left as it is: the simulated run keeps the test's memory and scheduling.
int periphLockAll(void)
{
	sim.lock_alls++;
	if (sim.lock_all_err != 0) {
		errno = sim.lock_all_err;
		return -1;
	}
	return 0;
}

void simFailLockAll(int err) { sim.lock_all_err = err; }

int periphRealtime(void)
{
	sim.realtimes++;
	return 0;
}

int simLockAllCalls(void) { return sim.lock_alls; }
int simRealtimeCalls(void) { return sim.realtimes; }

void simSetEventSink(void (*sink)(const SimEvent *ev))
{
	sim.sink = sink;
}

void simSetDividerSink(void (*sink)(double t, uint32_t word))
{
	sim.divider_sink = sink;
}
