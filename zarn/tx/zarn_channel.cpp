// zarn's claim on its DMA channel: the kernel's view through the seam (periphDmaChannelOwner) and
// the channel's own registers, read before anything is written. A ring writing the PWM FIFO or the
// clock divider is a transmitter's, left behind: it is reset. Called by the lifecycle's set-up.
#include "zarn_channel.h"

#include "periph.h"
#include "zarn_pin.h"
#include "zarn_ring.h"

#include <cstdio>

bool dmaChannelClaim(void)
{
	int ch = Chip->dmaChannel;
	uint32_t cs = periphRead(allof7e, dmaReg(ch, DMA_CS));
	uint32_t block = periphRead(allof7e, dmaReg(ch, DMA_CONBLK_AD));
	uint32_t dest = periphRead(allof7e, dmaReg(ch, DMA_DEST_AD));
	// The channel is idle only when it holds no block; ACTIVE alone says little.
	bool running = (cs & DMA_CS_ACTIVE) != 0 || block != 0;
	bool transmitter = running && (dest == Chip->periphBus + PWM_FIF1 || dest == Chip->periphBus + CM_GP0DIV);
	if (transmitter) {
		ringStop();
		clockOff();
		fprintf(stderr, "Reset DMA channel %d: it was still running a transmitter's ring (a zarn that "
		                "was killed?), and the carrier with it\n", ch);
		pinRecover(allof7e);  // and the pin that ring's run took, where its record says
	}
	switch (periphDmaChannelOwner(ch)) {
	case PERIPH_DMA_FREE:
		break;
	case PERIPH_DMA_FRAMEBUFFER:
		printf("DMA channel %d belongs to the kernel's legacy frame-buffer driver (bcm2708_fb), which "
		       "takes it when the KMS display driver is off: add dtoverlay=vc4-kms-v3d to config.txt, "
		       "reboot, and run zarn again\n", ch);
		return false;
	case PERIPH_DMA_KERNEL:
		printf("DMA channel %d is one that Linux's DMA engine driver hands out to its drivers "
		       "(brcm,dma-channel-mask): zarn can't take it on this system\n", ch);
		return false;
	case PERIPH_DMA_FIRMWARE:
		printf("DMA channel %d is not among the channels the firmware leaves to Linux "
		       "(brcm,dma-channel-mask): the firmware uses it, and zarn can't take it on this system\n", ch);
		return false;
	}
	if (running && !transmitter) {
		printf("DMA channel %d is busy with a transfer to bus address 0x%08X that is not a "
		       "transmitter's: another driver or program is using it; stop it (or reboot) and run zarn "
		       "again\n", ch, (unsigned)dest);
		return false;
	}
	return true;
}
