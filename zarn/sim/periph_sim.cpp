// The simulated chip behind periph.h, in virtual time, as any model of BCM_CHIPS: owns the chip's
// two records of sim_state.h and their reset, and the knobs and logs of periph_sim.h that span the
// models. The models lie below it: registers and clocks (sim_regs), the DMA engine (sim_dma),
// locked pages (sim_pages), VideoCore memory (sim_vcio), what lies around the chip (sim_host),
// meeting on the bus (sim_bus); the sinks hear of the clock (sim_sinks).
#include "periph_sim.h"
#include "sim_bus.h"
#include "sim_state.h"

#include <cerrno>
#include <csignal>
#include <new>
#include <unistd.h>

SimState sim;
SimStore &simStore = *new SimStore();

void simReset(void)
{
	simResetAs(&CHIP_BCM2835);
}

// The stores of a run that the log holds without growing.
static constexpr size_t SIM_REG_LOG_ROOM = 4096;

void simResetAs(const BcmChip *chip)
{
	simEnter();
	pagesFreeAll();
	if (sim.vc.fd >= 0)
		close(sim.vc.fd);
	simStore.~SimStore();
	new (&simStore) SimStore();
	// A fault's handler stores into registers (the carrier's stop) wherever the main path was, a
	// store of its own included: the log of stores has room from the start, so that a store
	// allocates nothing (a real chip's never does) but in a run of thousands.
	simStore.reg_log.reserve(SIM_REG_LOG_ROOM);
	sim = SimState();
	sim.chip = chip;
	sim.dma.start_ps = -1;
	sim.regs.pwm_rng1 = PWM_RNG1_RESET;
	sim.regs.pwm_rng2 = PWM_RNG2_RESET;
	sim.regs.fail_open = sim.regs.fail_map = -1;
	regsAttach();
	dmaAttach();
	pagesAttach();
	vcAttach();
	vcReset();
	simSetChip(chip);
	simSetEngineTiming(SIM_ENGINE_TIMING_DEFAULT);
	simLeave();
}

void simSetChip(const BcmChip *chip)
{
	simEnter();
	sim.chip = chip;
	sim.regs.bus_fifo = chip->periphBus + PWM_FIF1;
	sim.regs.bus_gp0div = chip->periphBus + CM_GP0DIV;
	sim.vc.phys = chip->dmaRamBytes - SIM_VC_BELOW_TOP;
	sim.dma.regs = dmaReg(chip->dmaChannel, DMA_CS);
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
	return sim.dma.started ? (double)sim.dma.start_ps * 1e-12 : -1.0;
}

const std::vector<SimRegWrite> &simRegWrites(void) { return simStore.reg_log; }
const std::vector<SimDivWrite> &simDivWrites(void) { return simStore.div_log; }
uint64_t simDivWriteCount(void) { return sim.regs.div_count; }
const std::vector<SimClockEdge> &simClockEdges(void) { return simStore.edges; }
bool simClockEnabled(void) { return sim.regs.clock_on; }
int simOpenCount(void) { return sim.regs.opens; }
int simMapCount(void) { return sim.regs.maps; }
void simFailOpen(int call_number) { sim.regs.fail_open = call_number; }
void simFailMap(int call_number) { sim.regs.fail_map = call_number; }
bool simBusFault(void) { return sim.dma.fault; }
void simSetBusFaultHandler(void (*handler)(void)) { sim.dma.fault_handler = handler; }

// The process itself is left as it is: the simulated run keeps the test's memory and scheduling.
int periphLockAll(void)
{
	sim.host.lock_alls++;
	if (sim.host.lock_all_err != 0) {
		errno = sim.host.lock_all_err;
		return -1;
	}
	return 0;
}

void simFailLockAll(int err) { sim.host.lock_all_err = err; }

int periphRealtime(void)
{
	sim.host.realtimes++;
	return 0;
}

int simLockAllCalls(void) { return sim.host.lock_alls; }
int simRealtimeCalls(void) { return sim.host.realtimes; }
