// The BCM283x peripherals that zarn drives and the simulated chip models: register offsets from the
// peripheral base, the fields of the words written to them, the layout of a DMA control block, and
// one record per chip of what differs between the chips (addresses, clock rates, DMA channels).
// Shared by zarn's transmitter, the real backend and the simulated chip; all of it constant data.
#pragma once

#include <cstdint>

// --- Register offsets from the peripheral base (bus address = BcmChip::periphBus + offset) ---

// DMA channel n (0 to 14) at 0x7000 + 0x100 n; registers within a channel.
constexpr uint32_t DMA_BASE = 0x007000;
constexpr uint32_t DMA_CHANNEL_STRIDE = 0x100;
constexpr uint32_t DMA_CS = 0x00;          // control and status
constexpr uint32_t DMA_CONBLK_AD = 0x04;   // bus address of the current control block
constexpr uint32_t DMA_TI = 0x08;          // transfer information of the current block
constexpr uint32_t DMA_SOURCE_AD = 0x0C;
constexpr uint32_t DMA_DEST_AD = 0x10;
constexpr uint32_t DMA_TXFR_LEN = 0x14;
constexpr uint32_t DMA_STRIDE = 0x18;
constexpr uint32_t DMA_NEXTCONBK = 0x1C;
constexpr uint32_t DMA_DEBUG = 0x20;
// Global enable bits of channels 0 to 14, one bit each.
constexpr uint32_t DMA_ENABLE = 0x007FF0;

constexpr uint32_t dmaReg(int channel, uint32_t reg)
{
	return DMA_BASE + DMA_CHANNEL_STRIDE * (uint32_t)channel + reg;
}

constexpr uint32_t DMA0_CS = dmaReg(0, DMA_CS);
constexpr uint32_t DMA0_CONBLK_AD = dmaReg(0, DMA_CONBLK_AD);
constexpr uint32_t DMA0_TI = dmaReg(0, DMA_TI);
constexpr uint32_t DMA0_SOURCE_AD = dmaReg(0, DMA_SOURCE_AD);
constexpr uint32_t DMA0_DEST_AD = dmaReg(0, DMA_DEST_AD);
constexpr uint32_t DMA0_TXFR_LEN = dmaReg(0, DMA_TXFR_LEN);
constexpr uint32_t DMA0_STRIDE = dmaReg(0, DMA_STRIDE);
constexpr uint32_t DMA0_NEXTCONBK = dmaReg(0, DMA_NEXTCONBK);
constexpr uint32_t DMA0_DEBUG = dmaReg(0, DMA_DEBUG);

// Clock manager: general-purpose clock 0 and the PWM clock.
constexpr uint32_t CM_GP0CTL = 0x101070;
constexpr uint32_t CM_GP0DIV = 0x101074;
constexpr uint32_t CM_PWMCTL = 0x1010A0;
constexpr uint32_t CM_PWMDIV = 0x1010A4;

// GPIO function select of GPIO 0 to 9, three bits a pin; GPFSEL2 holds GPIO 20 to 29.
constexpr uint32_t GPFSEL0 = 0x200000;
constexpr uint32_t GPFSEL2 = 0x200008;
// GPIO output set and clear of GPIO 0 to 31: a 1 sets or clears its pin's output, a 0 does nothing.
constexpr uint32_t GPSET0 = 0x20001C;
constexpr uint32_t GPCLR0 = 0x200028;

// System timer: a free-running 64-bit count of microseconds from the crystal the PLLs run from.
constexpr uint32_t ST_CS = 0x003000;
constexpr uint32_t ST_CLO = 0x003004;
constexpr uint32_t ST_CHI = 0x003008;

// PWM unit.
constexpr uint32_t PWM_CTL = 0x20C000;
constexpr uint32_t PWM_STA = 0x20C004;
constexpr uint32_t PWM_DMAC = 0x20C008;
constexpr uint32_t PWM_RNG1 = 0x20C010;
constexpr uint32_t PWM_DAT1 = 0x20C014;
constexpr uint32_t PWM_FIF1 = 0x20C018;
constexpr uint32_t PWM_RNG2 = 0x20C020;
constexpr uint32_t PWM_DAT2 = 0x20C024;

// --- Clock manager words ---
// Control:  31..24 PASSWD  10..9 MASH  7 BUSY  5 KILL  4 ENAB  3..0 SRC
// Divider:  31..24 PASSWD  23..12 DIVI  11..0 DIVF   (low 24 bits: the divider in 1/4096)
// A write without the password is ignored by the chip.
constexpr uint32_t CM_PASSWD = 0x5Au << 24;
constexpr uint32_t CM_PASSWD_MASK = 0xFFu << 24;
constexpr uint32_t CM_CTL_ENAB = 1u << 4;
constexpr uint32_t CM_CTL_KILL = 1u << 5;
constexpr uint32_t CM_CTL_BUSY = 1u << 7;
constexpr uint32_t CM_CTL_MASH(uint32_t n) { return (n & 3u) << 9; }
constexpr uint32_t CM_CTL_SRC(uint32_t n) { return n & 0xFu; }
constexpr uint32_t CM_CTL_SRC_MASK = 0xFu;
constexpr uint32_t CM_CTL_SRC_OSC = CM_CTL_SRC(1);
constexpr uint32_t CM_CTL_SRC_PLLD = CM_CTL_SRC(6);
constexpr uint32_t CM_DIV_DIVI(uint32_t n) { return (n & 0xFFFu) << 12; }
constexpr uint32_t CM_DIV_DIVF(uint32_t n) { return n & 0xFFFu; }
constexpr uint32_t CM_DIV_MASK = 0xFFFFFFu;   // DIVI and DIVF together
constexpr uint32_t CM_DIV_ONE = 1u << 12;     // a divider of 1 in units of 1/4096

// --- GPIO ---
// Field of GPIO 4 in GPFSEL0 (bits 14..12); 0b100 is alternate function 0, general-purpose clock 0.
constexpr uint32_t GPFSEL0_GPIO4_BIT2 = 1u << 14;
constexpr uint32_t GPFSEL0_GPIO4_BIT1 = 1u << 13;
constexpr uint32_t GPFSEL0_GPIO4_BIT0 = 1u << 12;
// A pin's function in its three bits: input, output, or one of the alternate functions.
constexpr uint32_t GPIO_FN_INPUT = 0;
constexpr uint32_t GPIO_FN_OUTPUT = 1;
constexpr uint32_t GPIO_FN_ALT0 = 4;
constexpr uint32_t GPIO_FN_ALT5 = 2;
constexpr uint32_t GPIO_FN_MASK = 7;
// The functions by the value of their field.
constexpr const char *GPIO_FN_NAMES[8] = {"input", "output", "alt5", "alt4", "alt0", "alt1", "alt2", "alt3"};
// The header's pins that general-purpose clock 0 can drive on every chip of the family: GPIO 4
// (alternate function 0, header pin 7 on every board) and GPIO 20 (alternate function 5, header
// pin 38 on the boards with the 40-pin header). The register and the first bit of the pin's
// field, and the function that puts the clock on the pin.
struct BcmClockPin {
	int gpio;
	uint32_t fsel;
	int shift;
	uint32_t clockFn;
};
constexpr BcmClockPin CLOCK_PINS[] = {
	{4, GPFSEL0, 12, GPIO_FN_ALT0},
	{20, GPFSEL2, 0, GPIO_FN_ALT5},
};
// The clock pin with that number, or nullptr when clock 0 has none there.
constexpr const BcmClockPin *clockPin(int gpio)
{
	for (const BcmClockPin &p : CLOCK_PINS)
		if (p.gpio == gpio)
			return &p;
	return nullptr;
}

// --- DMA channel words ---
// CS:  31 RESET  23..20 PANIC_PRIORITY  19..16 PRIORITY  8 ERROR  2 INT  1 END  0 ACTIVE
constexpr uint32_t DMA_CS_ACTIVE = 1u << 0;
constexpr uint32_t DMA_CS_END = 1u << 1;
constexpr uint32_t DMA_CS_INT = 1u << 2;
constexpr uint32_t DMA_CS_ERROR = 1u << 8;
constexpr uint32_t DMA_CS_RESET = 1u << 31;
constexpr uint32_t DMA_CS_PRIORITY(uint32_t n) { return (n & 0xFu) << 16; }
constexpr uint32_t DMA_CS_PANIC_PRIORITY(uint32_t n) { return (n & 0xFu) << 20; }
// TI:  26 NO_WIDE_BURSTS  20..16 PERMAP  8 S_INC  6 D_DREQ  4 D_INC
constexpr uint32_t DMA_TI_D_INC = 1u << 4;
constexpr uint32_t DMA_TI_D_DREQ = 1u << 6;
constexpr uint32_t DMA_TI_S_INC = 1u << 8;
constexpr uint32_t DMA_TI_PERMAP(uint32_t n) { return (n & 0x1Fu) << 16; }
constexpr uint32_t DMA_TI_PERMAP_MASK = 0x1Fu << 16;
constexpr uint32_t DMA_TI_NO_WIDE_BURSTS = 1u << 26;
// TXFR_LEN: bits 29..0 hold the length in bytes of a one-dimensional transfer.
constexpr uint32_t DMA_TXFR_LEN_MASK = 0x3FFFFFFFu;
// DEBUG: 28 LITE, set on the lite channels.
constexpr uint32_t DMA_DEBUG_LITE = 1u << 28;
// The peripheral whose data requests pace a transfer: the PWM.
constexpr uint32_t DREQ_PWM = 5;

// Control block, eight 32-bit words, 32-byte aligned:
//   word 0 TI  1 SOURCE_AD  2 DEST_AD  3 TXFR_LEN  4 STRIDE  5 NEXTCONBK  6, 7 reserved (0)
constexpr int CB_TI = 0;
constexpr int CB_SOURCE_AD = 1;
constexpr int CB_DEST_AD = 2;
constexpr int CB_TXFR_LEN = 3;
constexpr int CB_STRIDE = 4;
constexpr int CB_NEXTCONBK = 5;
constexpr int CB_RESERVED0 = 6;
constexpr int CB_RESERVED1 = 7;
constexpr int CB_WORDS = 8;
constexpr uint32_t CB_BYTES = 4 * CB_WORDS;

// Transfer information of zarn's ring's two kinds of block: a delay block writes one word into the
// PWM FIFO as the PWM asks for data, a divider block copies one word into CM_GP0DIV at once.
constexpr uint32_t TI_RING_DELAY = DMA_TI_NO_WIDE_BURSTS | DMA_TI_PERMAP(DREQ_PWM) | DMA_TI_D_DREQ;
constexpr uint32_t TI_RING_DIVIDER = DMA_TI_NO_WIDE_BURSTS;

// --- PWM words ---
// CTL:  15 MSEN2 .. 8 PWEN2 (channel 2)  7 MSEN1  6 CLRF1  5 USEF1  4 POLA1  3 SBIT1  2 RPTL1
//       1 MODE1  0 PWEN1
constexpr uint32_t PWM_CTL_PWEN1 = 1u << 0;
constexpr uint32_t PWM_CTL_USEF1 = 1u << 5;
constexpr uint32_t PWM_CTL_CLRF1 = 1u << 6;
constexpr uint32_t PWM_CTL_ALL = 0xFFFFFFFFu;  // every control bit set, as the pacer is started
// STA:  9 STA1  8 BERR  4 GAPO1  3 RERR1  2 WERR1  1 EMPT1  0 FULL1; a 1 written clears a flag.
// GAPO1: channel 1 wanted a word the FIFO did not have (a word slot lost); WERR1: a word was
// written into a full FIFO (and lost).
constexpr uint32_t PWM_STA_WERR1 = 1u << 2;
constexpr uint32_t PWM_STA_GAPO1 = 1u << 4;
constexpr uint32_t PWM_STA_CLEAR_ALL = 0xFFFFFFFFu;
// DMAC:  31 ENAB  15..8 PANIC  7..0 DREQ (FIFO thresholds); reset value 0x707.
constexpr uint32_t PWM_DMAC_ENAB = 1u << 31;
constexpr uint32_t PWM_DMAC_PANIC(uint32_t n) { return (n & 0xFFu) << 8; }
constexpr uint32_t PWM_DMAC_DREQ(uint32_t n) { return n & 0xFFu; }
constexpr uint32_t PWM_DMAC_RESET = PWM_DMAC_PANIC(7) | PWM_DMAC_DREQ(7);
// RNG1: the channel's range; 32 bits a sample at reset.
constexpr uint32_t PWM_RNG1_RESET = 32;

// --- One record per chip: what differs between the members of the family ---
struct BcmChip {
	const char *name;         // "BCM2835"
	uint32_t periphPhys;      // physical address of the peripheral base, as the ARM sees it
	uint32_t periphBytes;     // size of the window zarn maps
	uint32_t periphBus;       // the same base as the DMA engine sees it
	uint32_t ramBusAlias;     // added to a physical RAM address to give the DMA's bus address
	uint32_t dmaRamBytes;     // RAM below this physical address is reachable by the DMA
	double plldHz;            // PLLD_PER, clock source 6
	double oscHz;             // the crystal oscillator, clock source 1
	int dmaChannel;           // the channel zarn uses
	const char *compatible;   // the chip's entry in the device tree's compatible list
	uint32_t kernelDmaMask;   // channels Linux may use, one bit each (brcm,dma-channel-mask)
	uint32_t firmwareDmaMask; // channels the VideoCore firmware keeps for itself
	uint32_t liteDmaMask;     // lite channels: at most 65532 bytes a block, no 2D transfers
	uint32_t dma4DmaMask;     // DMA4 channels, whose registers and control blocks differ
	bool needsVcMem;          // the DMA must read VideoCore (mailbox) memory, not user pages
};

// DMA channels of the BCM2835, BCM2836 and BCM2837, one bit each:
//   Linux may use        0, 2, 4, 5, 8-14   (brcm,dma-channel-mask 0x7F35)
//   the firmware's       1, 3, 6, 7, 15
//   lite                 7-14 (some sources say 8-14: both are kept clear of)
// The kernel's mask is the firmware's grant (it can be read from the firmware's mailbox too), so
// no channel lies outside both. Of the mask, Linux's DMA engine driver hands out every channel but
// 0, which it keeps for its legacy interface, whose one user is the old frame-buffer driver; the
// KMS display driver of current systems replaces that, and channel 0 then stays idle. zarn takes
// channel 0: the one normal channel that neither the firmware nor a driver of Linux asks for on
// demand (SPI, I2S and the SD card draw on the others).
constexpr uint32_t DMA_MASK_BCM283X_KERNEL = 0x7F35u;
constexpr uint32_t DMA_MASK_BCM283X_FIRMWARE = 0x80CAu;
constexpr uint32_t DMA_MASK_BCM283X_LITE = 0x7F80u;
// The channel Linux keeps out of its DMA engine driver's pool, for its legacy interface.
constexpr int DMA_CHANNEL_LEGACY = 0;

// The records' fields, each with the source of its value: [DT] the kernel's device-tree includes
// of the chips (ranges, dma-ranges, brcm,dma-channel-mask), [DTS] the boards' device trees (the
// compatible string), [DMA] the kernel's DMA engine driver, [LEG] its legacy DMA interface, [FB]
// the legacy frame-buffer driver, [BIND] the DMA controller's device-tree binding, [I24] [I7126]
// [PR7259] the kernel's issues and pull request on the channels and the clocks, [TRM] the
// ARM1176's reference manual, [C7] the kernel's ARMv7 cache code. (zarn) marks zarn's own choice
// where the sources give a wider or different value; UNCONF what no source confirmed.

// Pi 1, Zero, Zero W. zarn hands the DMA engine a page's physical address as its bus address,
// with no alias added: alias 0, the view of RAM through the L1 and L2 caches.
// Its ARM1176 pages serve the DMA once cleaned from the cache, so no VideoCore memory is needed.
inline constexpr BcmChip CHIP_BCM2835 = {
	.name = "BCM2835",                             // [DTS]
	.periphPhys = 0x20000000u,                     // [DT] ranges
	.periphBytes = 0x1000000u,                     // (zarn) 16 MiB hold every register zarn
	                                               //   uses; the window is 32 MiB [DT]
	.periphBus = 0x7E000000u,                      // [DT] ranges
	.ramBusAlias = 0x00000000u,                    // (zarn) the cached view; [DT] dma-ranges
	                                               //   give 0x40000000, the L2-cached alias
	.dmaRamBytes = 512u << 20,                     // [DT] dma-ranges
	.plldHz = 500e6,                               // [I7126] [PR7259]
	.oscHz = 19.2e6,                               // [I7126] [PR7259]
	.dmaChannel = 0,                               // (zarn) the legacy channel [LEG] [FB]
	.compatible = "brcm,bcm2835",                  // [DTS]
	.kernelDmaMask = DMA_MASK_BCM283X_KERNEL,      // [DT] brcm,dma-channel-mask
	.firmwareDmaMask = DMA_MASK_BCM283X_FIRMWARE,  // [BIND] 1, 3, 6, 7; [I24] 15
	.liteDmaMask = DMA_MASK_BCM283X_LITE,          // (zarn) 7-14; [LEG] 8-14
	.dma4DmaMask = 0,                              // [DMA] DMA4 is the BCM2711's
	.needsVcMem = false,                           // [TRM] write-back L1, cleaned to RAM
};

// Pi 2. The DMA sees RAM through the uncached alias 0xC0000000, up to 1008 MiB (the device tree's
// dma-ranges). The Cortex-A7's caches keep what a user page holds from the DMA: VideoCore memory.
inline constexpr BcmChip CHIP_BCM2836 = {
	.name = "BCM2836",                             // [DTS]
	.periphPhys = 0x3F000000u,                     // [DT] ranges
	.periphBytes = 0x1000000u,                     // [DT] ranges
	.periphBus = 0x7E000000u,                      // [DT] ranges
	.ramBusAlias = 0xC0000000u,                    // [DT] dma-ranges
	.dmaRamBytes = 1008u << 20,                    // [DT] dma-ranges
	.plldHz = 500e6,                               // [I7126] [PR7259]
	.oscHz = 19.2e6,                               // [I7126] [PR7259]
	.dmaChannel = 0,                               // (zarn) the legacy channel [LEG] [FB]
	.compatible = "brcm,bcm2836",                  // [DTS]
	.kernelDmaMask = DMA_MASK_BCM283X_KERNEL,      // [DT] brcm,dma-channel-mask
	.firmwareDmaMask = DMA_MASK_BCM283X_FIRMWARE,  // [BIND] 1, 3, 6, 7; [I24] 15
	.liteDmaMask = DMA_MASK_BCM283X_LITE,          // (zarn) 7-14; [LEG] 8-14
	.dma4DmaMask = 0,                              // [DMA] DMA4 is the BCM2711's
	.needsVcMem = true,                            // [C7] a clean reaches the point of
	                                               //   unification only (UNCONF)
};

// Pi 2 v1.2, 3, 3+, Zero 2 W: to zarn the same as the BCM2836 (Cortex-A53 cores).
inline constexpr BcmChip CHIP_BCM2837 = {
	.name = "BCM2837",                             // [DTS]
	.periphPhys = 0x3F000000u,                     // [DT] ranges
	.periphBytes = 0x1000000u,                     // [DT] ranges
	.periphBus = 0x7E000000u,                      // [DT] ranges
	.ramBusAlias = 0xC0000000u,                    // [DT] dma-ranges
	.dmaRamBytes = 1008u << 20,                    // [DT] dma-ranges
	.plldHz = 500e6,                               // [I7126] [PR7259]
	.oscHz = 19.2e6,                               // [I7126] [PR7259]
	.dmaChannel = 0,                               // (zarn) the legacy channel [LEG] [FB]
	.compatible = "brcm,bcm2837",                  // [DTS]
	.kernelDmaMask = DMA_MASK_BCM283X_KERNEL,      // [DT] brcm,dma-channel-mask
	.firmwareDmaMask = DMA_MASK_BCM283X_FIRMWARE,  // [BIND] 1, 3, 6, 7; [I24] 15
	.liteDmaMask = DMA_MASK_BCM283X_LITE,          // (zarn) 7-14; [LEG] 8-14
	.dma4DmaMask = 0,                              // [DMA] DMA4 is the BCM2711's
	.needsVcMem = true,                            // [C7] as the BCM2836 (UNCONF)
};

// Pi 4, 400, CM4: 24 MiB of peripherals at 0xFE000000, PLLD at 750 MHz, a 54 MHz oscillator. The
// legacy DMA channels (0-10) reach the first GiB of RAM through the alias 0xC0000000.
//   Linux may use        0, 2, 4-10 (mask 0x07F5), and the DMA4 channels 12-14 (mask 0x7000)
//   the firmware's       11 ("VPU firmware uses DMA channel 11"); 1, 3 and 15 lie outside both
//                        masks, which the firmware grants, and are counted as its own
//   lite                 7-10;  DMA4: 11-14
// Channel 0 for the same reason as on the other chips.
inline constexpr BcmChip CHIP_BCM2711 = {
	.name = "BCM2711",                             // [DTS]
	.periphPhys = 0xFE000000u,                     // [DT] ranges
	.periphBytes = 0x1800000u,                     // [DT] ranges
	.periphBus = 0x7E000000u,                      // [DT] ranges
	.ramBusAlias = 0xC0000000u,                    // [DT] dma-ranges, legacy channels
	.dmaRamBytes = 1024u << 20,                    // [DT] ZONE_DMA's first GiB
	.plldHz = 750e6,                               // [I7126] [PR7259]
	.oscHz = 54e6,                                 // [I7126] [PR7259]
	.dmaChannel = 0,                               // (zarn) the legacy channel [LEG] [FB]
	.compatible = "brcm,bcm2711",                  // [DTS]
	.kernelDmaMask = 0x77F5u,                      // [DT] 0x07F5 and dma40's 0x7000
	.firmwareDmaMask = 0x880Au,                    // [DT] 11; (zarn) 1, 3, 15: in no mask
	.liteDmaMask = 0x0780u,                        // [DT] "DMA lite 7 - 10"
	.dma4DmaMask = 0x7800u,                        // [DMA] 11-14
	.needsVcMem = true,                            // [C7] as the BCM2836 (UNCONF)
};

// Every chip zarn drives, oldest first.
inline constexpr const BcmChip *BCM_CHIPS[] = {
	&CHIP_BCM2835, &CHIP_BCM2836, &CHIP_BCM2837, &CHIP_BCM2711,
};

// A channel zarn may take on the chip: one of the fifteen at 0x7000, neither lite nor DMA4 nor the
// firmware's, and of Linux's only the one kept from its DMA engine driver.
constexpr bool bcmChannelIsFree(const BcmChip &chip, int channel)
{
	if (channel < 0 || channel > 14)
		return false;
	uint32_t bit = 1u << channel;
	if (bit & (chip.firmwareDmaMask | chip.liteDmaMask | chip.dma4DmaMask))
		return false;
	return !(bit & chip.kernelDmaMask) || channel == DMA_CHANNEL_LEGACY;
}
static_assert(bcmChannelIsFree(CHIP_BCM2835, CHIP_BCM2835.dmaChannel));
static_assert(bcmChannelIsFree(CHIP_BCM2836, CHIP_BCM2836.dmaChannel));
static_assert(bcmChannelIsFree(CHIP_BCM2837, CHIP_BCM2837.dmaChannel));
static_assert(bcmChannelIsFree(CHIP_BCM2711, CHIP_BCM2711.dmaChannel));

// --- Further fields, for the simulated chip's model of the same registers ---
// Clock manager: the other clock sources, and masks of the MASH field and of DIVI and DIVF.
constexpr uint32_t CM_CTL_SRC_PLLC = CM_CTL_SRC(5);
constexpr uint32_t CM_CTL_SRC_HDMIAUX = CM_CTL_SRC(7);
constexpr uint32_t CM_CTL_MASH_MASK = CM_CTL_MASH(3);
constexpr uint32_t CM_DIV_DIVI_MASK = CM_DIV_DIVI(0xFFF);
constexpr uint32_t CM_DIV_DIVF_MASK = CM_DIV_DIVF(0xFFF);
// DMA CS:  30 ABORT (the current block)  29 DISDEBUG  28 WAIT_FOR_OUTSTANDING_WRITES
constexpr uint32_t DMA_CS_ABORT = 1u << 30;
constexpr uint32_t DMA_CS_DISDEBUG = 1u << 29;
constexpr uint32_t DMA_CS_WAIT_FOR_OUTSTANDING_WRITES = 1u << 28;
// DMA TI:  11 SRC_IGNORE  10 SRC_DREQ  7 DEST_IGNORE
constexpr uint32_t DMA_TI_D_IGNORE = 1u << 7;
constexpr uint32_t DMA_TI_S_DREQ = 1u << 10;
constexpr uint32_t DMA_TI_S_IGNORE = 1u << 11;
// RNG2: channel 2's range, 32 at reset as RNG1's.
constexpr uint32_t PWM_RNG2_RESET = 32;
