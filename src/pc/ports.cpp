// The speaker port 61h and channel 2 of the timer (ports 42h and 43h). The
// channel counts down from its divisor at the timer clock in real time and
// starts over at the divisor, so a program can time itself by its readings.
// A tone sounds while the gate and the speaker bits of 61h are both on and a
// divisor is loaded.
#include "pc/ports.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "pc/tty.h"

namespace pc {
namespace {

constexpr uint8_t kGateBit = 0x01;
constexpr uint8_t kSpeakerBit = 0x02;

// Access modes of a control word (bits 5-4).
enum Access : uint8_t { kLatch = 0, kLowOnly = 1, kHighOnly = 2, kLowThenHigh = 3 };

struct Timer {
  uint8_t port61 = 0;
  Access access = kLowThenHigh;
  bool loaded = false;
  uint16_t divisor = 0;  // 0 stands for 65536
  uint8_t pendingLow = 0;
  bool writeHighNext = false;
  bool readHighNext = false;
  std::optional<uint16_t> latched;
  uint64_t loadedAtTick = 0;
  bool sounding = false;
  std::vector<uint16_t> tones;
};

Timer timer;
bool muted = false;
std::optional<uint64_t> fixedTicks;

uint64_t ticksNow() {
  if (fixedTicks) return *fixedTicks;
  static const auto start = std::chrono::steady_clock::now();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  const uint64_t seconds = static_cast<uint64_t>(ns) / 1000000000u;
  const uint64_t rest = static_cast<uint64_t>(ns) % 1000000000u;
  return seconds * kTimerClockHz + rest * kTimerClockHz / 1000000000u;
}

uint32_t period() { return timer.divisor == 0 ? 65536u : timer.divisor; }

// The count now: from the divisor down to 1, then the divisor again.
uint16_t currentCount() {
  if (!timer.loaded) return 0;
  const uint64_t elapsed = ticksNow() - timer.loadedAtTick;
  const uint32_t count = period() - static_cast<uint32_t>(elapsed % period());
  return static_cast<uint16_t>(count & 0xFFFFu);
}

// The host's tone: the console's tone generator on a virtual console, else
// one BEL per tone start.
bool isVirtualConsole(int fd) {
  int mode = 0;
  return ioctl(fd, KDGETMODE, &mode) == 0;
}

void hostToneOff() {
  const int fd = controllingTerminal();
  if (fd >= 0 && isVirtualConsole(fd)) ioctl(fd, KIOCSOUND, 0);
}

void hostToneOn(uint16_t divisor) {
  const int fd = controllingTerminal();
  if (fd < 0) return;
  if (isVirtualConsole(fd)) {
    static const bool hooked = std::atexit(hostToneOff) == 0;
    (void)hooked;
    ioctl(fd, KIOCSOUND, static_cast<unsigned long>(divisor == 0 ? 65535u : divisor));
    return;
  }
  writeTerminal("\a", 1);
}

// Starts or stops the tone after any change of the speaker's inputs.
void updateTone(bool reloaded) {
  const bool on = (timer.port61 & (kGateBit | kSpeakerBit)) == (kGateBit | kSpeakerBit) &&
                  timer.loaded;
  if (on && (!timer.sounding || reloaded)) {
    timer.tones.push_back(timer.divisor);
    if (!muted) hostToneOn(timer.divisor);
  } else if (!on && timer.sounding && !muted) {
    hostToneOff();
  }
  timer.sounding = on;
}

void loadDivisor(uint16_t divisor) {
  timer.divisor = divisor;
  timer.loaded = true;
  timer.loadedAtTick = ticksNow();
  updateTone(true);
}

void writeCount(uint8_t value) {
  switch (timer.access) {
    case kLowOnly: loadDivisor(value); break;
    case kHighOnly: loadDivisor(static_cast<uint16_t>(value << 8)); break;
    default:
      if (!timer.writeHighNext) {
        timer.pendingLow = value;
        timer.writeHighNext = true;
      } else {
        timer.writeHighNext = false;
        loadDivisor(static_cast<uint16_t>(timer.pendingLow | (value << 8)));
      }
      break;
  }
}

// Low byte then high byte of one count: the first read holds the count so
// that both bytes belong to the same moment.
uint8_t readCount() {
  if (timer.access == kLowOnly) return static_cast<uint8_t>(currentCount() & 0xFF);
  if (timer.access == kHighOnly) return static_cast<uint8_t>(currentCount() >> 8);
  if (!timer.latched) timer.latched = currentCount();
  const uint16_t count = *timer.latched;
  if (!timer.readHighNext) {
    timer.readHighNext = true;
    return static_cast<uint8_t>(count & 0xFF);
  }
  timer.readHighNext = false;
  timer.latched.reset();
  return static_cast<uint8_t>(count >> 8);
}

// Control word: bits 7-6 the channel (only channel 2 is present), bits 5-4
// the access mode (0 latches the count for the next reads), bits 3-1 the
// operating mode, which does not change how this channel counts.
void writeControl(uint8_t value) {
  if ((value >> 6) != 2) return;
  const Access access = static_cast<Access>((value >> 4) & 3);
  if (access == kLatch) {
    if (!timer.latched) timer.latched = currentCount();
    return;
  }
  timer.access = access;
  timer.writeHighNext = false;
  timer.readHighNext = false;
  timer.latched.reset();
}

}  // namespace

void outp(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x61:
      timer.port61 = value;
      updateTone(false);
      break;
    case 0x42: writeCount(value); break;
    case 0x43: writeControl(value); break;
    default: break;  // no device answers
  }
}

uint8_t inp(uint16_t port) {
  switch (port) {
    case 0x61: return timer.port61;
    case 0x42: return readCount();
    default: return 0xFF;  // an open bus reads all ones
  }
}

std::vector<uint16_t> tonesStartedForTest() { return timer.tones; }

void resetPortsForTest() {
  if (timer.sounding && !muted) hostToneOff();
  timer = Timer{};
}

void muteSpeakerForTest(bool mute) {
  if (mute && timer.sounding && !muted) hostToneOff();
  muted = mute;
}

void fixTimerTicksForTest(uint64_t ticks) { fixedTicks = ticks; }

void releaseTimerForTest() { fixedTicks.reset(); }

}  // namespace pc
