// Who hears of the simulated chip's clock 0: the event sink of periph_sim.h (every event, for the
// tests) and the clock sinks of sim_sink.h (the instruments), told of the program's first start of
// the DMA channel and of every clock edge here (the sinks: of the clock as its antenna hears it), of the control word's changes, and of the divider's changes inline (sim_state.h).
#include "periph_sim.h"
#include "sim_state.h"

void simEmit(SimEventKind kind, uint32_t value, uint32_t count)
{
	if (sim.sinks.event == nullptr)
		return;
	SimEvent ev{kind, simNowSeconds(), value, count};
	sim.sinks.event(&ev);
}

void reportStart(uint32_t carrier)
{
	SimSinks &s = sim.sinks;
	SimClockStart start{simNowSeconds(), carrier, sim.regs.gp0div, sim.regs.antenna_on, sim.chip->plldHz,
			    sim.regs.gp0ctl};
	s.begun = true;
	for (int i = 0; i < s.count; i++)
		s.list[i].start(s.list[i].ctx, &start);
	simEmit(SIM_EV_DMA_START, carrier, 0);
}

void reportAntenna(bool on)
{
	const SimSinks &s = sim.sinks;
	if (s.begun) {
		double t = simNowSeconds();
		for (int i = 0; i < s.count; i++)
			s.list[i].clock(s.list[i].ctx, t, on);
	}
}

void reportControl(uint32_t value)
{
	const SimSinks &s = sim.sinks;
	if (!s.begun || value == sim.regs.gp0ctl)
		return;
	double t = simNowSeconds();
	for (int i = 0; i < s.count; i++)
		if (s.list[i].control != nullptr)
			s.list[i].control(s.list[i].ctx, t, value);
}

void reportClock(bool on)
{
	simStore.edges.push_back(SimClockEdge{simNowSeconds(), on});
	simEmit(SIM_EV_CLOCK, on ? 1 : 0, 0);
}

void simSetEventSink(void (*sink)(const SimEvent *ev))
{
	sim.sinks.event = sink;
}

bool simAddClockSink(const SimClockSink *sink)
{
	SimSinks &s = sim.sinks;
	if (s.count == SIM_MAX_CLOCK_SINKS)
		return false;
	s.list[s.count++] = *sink;
	return true;
}
