// The simulated BCM2835 behind the peripheral seam: what it shows to its tests and to the zarn-sim
// program. Time is virtual: it advances only inside periphSleepUs, and DMA channel 0 runs forward
// during each sleep. Everything here is in-process state of the simulation.
#pragma once

#include <cstdint>
#include <vector>

// Register offsets from the window base (bus address 0x7E000000 + offset).
constexpr uint32_t SIM_DMA0_CS = 0x007000;
constexpr uint32_t SIM_DMA0_CONBLK_AD = 0x007004;
constexpr uint32_t SIM_DMA0_TI = 0x007008;
constexpr uint32_t SIM_CM_GP0CTL = 0x101070;
constexpr uint32_t SIM_CM_GP0DIV = 0x101074;
constexpr uint32_t SIM_CM_PWMCTL = 0x1010A0;
constexpr uint32_t SIM_CM_PWMDIV = 0x1010A4;
constexpr uint32_t SIM_GPFSEL0 = 0x200000;
constexpr uint32_t SIM_PWM_CTL = 0x20C000;
constexpr uint32_t SIM_PWM_STA = 0x20C004;
constexpr uint32_t SIM_PWM_DMAC = 0x20C008;
constexpr uint32_t SIM_PWM_RNG1 = 0x20C010;
constexpr uint32_t SIM_PWM_FIF1 = 0x20C018;

// One store by the program through periphWrite, in program order.
struct SimRegWrite {
	double t;        // virtual seconds since simReset
	uint32_t offset;
	uint32_t value;
};

// One word that the DMA engine wrote into CM_GP0DIV.
struct SimDivWrite {
	double t;
	uint32_t value;
};

// A change of general-purpose clock 0 between enabled and disabled.
struct SimClockEdge {
	double t;
	bool enabled;
};

// A way for the n-th locked page to fail, for tests of the page set-up.
enum SimPageFault {
	SIM_PAGE_OK,
	SIM_PAGE_NO_ALLOC,      // periphAllocPage gives nullptr
	SIM_PAGE_NO_LOCK,       // periphLockPage fails (ENOMEM)
	SIM_PAGE_NO_ENTRY,      // periphPageEntry fails (EIO)
	SIM_PAGE_ZERO_FRAME,    // the entry reads as 0, as for an unprivileged process
	SIM_PAGE_NOT_PRESENT,   // the entry has the present flag clear
};

// A fresh chip at time 0: registers at their reset values, no pages, no logs, engine idle.
void simReset(void);
// Virtual seconds since simReset.
double simNow(void);
// Virtual time at which DMA channel 0 was first set ACTIVE, or -1 if never.
double simDmaStartTime(void);

// Current value of a register, and a preset that is not logged (GPFSEL0 before a test, say).
uint32_t simReg(uint32_t offset);
void simSetReg(uint32_t offset, uint32_t value);

const std::vector<SimRegWrite> &simRegWrites(void);
const std::vector<SimDivWrite> &simDivWrites(void);
const std::vector<SimClockEdge> &simClockEdges(void);
bool simClockEnabled(void);
// Number of periphOpen and periphMap calls since simReset.
int simOpenCount(void);
int simMapCount(void);

// Runs the engine forward by the given virtual time, as a sleep would.
void simAdvance(double seconds);
// True once the engine hit a transfer to an address that is neither a page nor a register; the
// engine then stays stopped.
bool simBusFault(void);

// Makes the page with the given number (0 for the first page taken since simReset) fail.
void simInjectPageFault(int page_number, SimPageFault fault);
// Bus address of a page from periphAllocPage, 0 if unknown.
uint32_t simPageBusAddress(const void *virt);
