// I/O ports of the PC speaker and its timer channel:
//   61h  bit 0 gates timer channel 2, bit 1 connects the speaker; reads back
//        what was written
//   42h  channel 2 count: write low byte then high byte to load a divisor;
//        reads give the current count, low byte then high byte, counting down
//        from the divisor at 1,193,182 Hz of real time
//   43h  mode/command register of the timer
// While gate and speaker are on and a count is loaded, the host sounds a tone
// of 1,193,182 / count Hz: the Linux console's tone where the terminal is a
// virtual console, otherwise one BEL to the terminal per tone start.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

constexpr uint32_t kTimerClockHz = 1193182;

void outp(uint16_t port, uint8_t value);
uint8_t inp(uint16_t port);

// Test observation: the divisor of each tone started since the last reset.
std::vector<uint16_t> tonesStartedForTest();
void resetPortsForTest();

// Test steering: with `mute`, tones are still recorded but the host sounds
// nothing. Fixing the timer holds the tick count (ticks of the timer clock
// since the first reading) at `ticks` until it is released.
void muteSpeakerForTest(bool mute);
void fixTimerTicksForTest(uint64_t ticks);
void releaseTimerForTest();

}  // namespace pc
