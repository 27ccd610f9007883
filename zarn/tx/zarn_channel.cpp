// zarn's claim on its DMA channel: the kernel's view through the seam (periphDmaChannelOwner) and
// the channel's own registers, read before anything is written. A ring writing the PWM FIFO or the
// clock divider on a channel that no one else holds is a transmitter's, left behind: it is reset.
// On a channel that is not zarn's to take, only a transmitter's carrier left on is stopped. Called
// by the lifecycle's set-up.
#include "zarn_channel.h"

#include "periph.h"
#include "zarn_pin.h"
#include "zarn_ring.h"

#include <cstdio>

// General-purpose clock 0 as a transmitter leaves it: enabled, from PLLD with one-stage noise
// shaping, routed to one of its pins (GPIO 4 or 20), that is, a carrier on the air: the pin, or 0.
// A clock set otherwise, or with neither pin routed to it, is whoever set it's.
static int carrierLeftOn(void)
{
	uint32_t ctl = periphRead(allof7e, CM_GP0CTL);
	uint32_t kept = CM_CTL_ENAB | CM_CTL_MASH_MASK | CM_CTL_SRC_MASK;
	if ((ctl & kept) != (CM_CTL_ENAB | CM_CTL_MASH(1) | CM_CTL_SRC_PLLD))
		return 0;
	for (const BcmClockPin &p : CLOCK_PINS)
		if ((periphRead(allof7e, p.fsel) >> p.shift & GPIO_FN_MASK) == p.clockFn)
			return p.gpio;
	return 0;
}

// The channel is not zarn's: its registers are left alone, but a carrier that a killed transmitter
// left on is zarn's to stop.
static bool refuse(int ch)
{
	if (int gpio = carrierLeftOn(); gpio != 0) {
		clockOff();
		fprintf(stderr, "Stopped general-purpose clock 0: a transmitter's carrier was still on GPIO %d (a "
				"zarn that was killed?); DMA channel %d is left to its owner\n", gpio, ch);
	}
	return false;
}

bool dmaChannelClaim(void)
{
	int ch = Chip->dmaChannel;
	uint32_t cs = periphRead(allof7e, dmaReg(ch, DMA_CS));
	uint32_t block = periphRead(allof7e, dmaReg(ch, DMA_CONBLK_AD));
	uint32_t dest = periphRead(allof7e, dmaReg(ch, DMA_DEST_AD));
	// The channel is idle only when it holds no block; ACTIVE alone says little.
	bool running = (cs & DMA_CS_ACTIVE) != 0 || block != 0;
	bool transmitter = running && (dest == Chip->periphBus + PWM_FIF1 || dest == Chip->periphBus + CM_GP0DIV);
	// Who holds the channel comes first: nothing of another's is touched.
	switch (periphDmaChannelOwner(ch)) {
	case PERIPH_DMA_FREE:
		break;
	case PERIPH_DMA_FRAMEBUFFER:
		refuse(ch);
		printf("DMA channel %d belongs to the kernel's legacy frame-buffer driver (bcm2708_fb), which "
		       "takes it when the KMS display driver is off: add dtoverlay=vc4-kms-v3d to config.txt, "
		       "reboot, and run zarn again\n", ch);
		return false;
	case PERIPH_DMA_KERNEL:
		refuse(ch);
		printf("DMA channel %d is one that Linux's DMA engine driver hands out to its drivers "
		       "(brcm,dma-channel-mask): zarn can't take it on this system\n", ch);
		return false;
	case PERIPH_DMA_FIRMWARE:
		refuse(ch);
		printf("DMA channel %d is not among the channels the firmware leaves to Linux "
		       "(brcm,dma-channel-mask): the firmware uses it, and zarn can't take it on this system\n", ch);
		return false;
	}
	if (running && !transmitter) {
		refuse(ch);
		printf("DMA channel %d is busy with a transfer to bus address 0x%08X that is not a "
		       "transmitter's: another driver or program is using it; stop it (or reboot) and run zarn "
		       "again\n", ch, (unsigned)dest);
		return false;
	}
	if (transmitter) {
		ringStop();
		clockOff();
		fprintf(stderr, "Reset DMA channel %d: it was still running a transmitter's ring (a zarn that "
		                "was killed?), and the carrier with it\n", ch);
		pinRecover(allof7e);  // and the pin that ring's run took, where its record says
	}
	return true;
}
