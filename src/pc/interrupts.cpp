// The interrupt vector table and the DOS services of interrupt 21h that this
// system uses: 35h get vector, 2Ah get date, 2Ch get time. The BIOS video and
// keyboard services and DOS sit in the table from start-up, at addresses in
// the BIOS ROM and the DOS kernel segment as a real PC would report them.
#include "pc/interrupts.h"

#include <array>

#include "pc/dos_clock.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace pc {
namespace {

struct Vector {
  FarAddress address;
  InterruptHandler handler = nullptr;
};

constexpr uint16_t kCarryFlag = 0x0001;

void dosInterrupt(Registers& regs);

std::array<Vector, 256> startupTable() {
  std::array<Vector, 256> table{};
  table[0x10] = {{0xF065, 0xF000}, videoInterrupt};
  table[0x16] = {{0xE82E, 0xF000}, keyboardInterrupt};
  table[0x21] = {{0x40F8, 0x0070}, dosInterrupt};
  return table;
}

std::array<Vector, 256>& table() {
  static std::array<Vector, 256> vectors = startupTable();
  return vectors;
}

// AH=35h: ES:BX = vector AL.
void getVector(Registers& regs) {
  const FarAddress address = table()[Registers::low(regs.ax)].address;
  regs.es = address.segment;
  regs.bx = address.offset;
}

// AH=2Ah: CX = year, DH = month, DL = day, AL = day of the week.
void getDate(Registers& regs) {
  const DosDate date = dosGetDate();
  regs.cx = date.year;
  regs.dx = Registers::make(date.month, date.day);
  regs.ax = Registers::make(Registers::high(regs.ax), date.dayOfWeek);
}

// AH=2Ch: CH = hour, CL = minute, DH = second, DL = hundredths.
void getTime(Registers& regs) {
  const DosTime time = dosGetTime();
  regs.cx = Registers::make(time.hour, time.minute);
  regs.dx = Registers::make(time.second, time.hundredths);
}

void dosInterrupt(Registers& regs) {
  switch (Registers::high(regs.ax)) {
    case 0x35: getVector(regs); break;
    case 0x2A: getDate(regs); break;
    case 0x2C: getTime(regs); break;
    default:
      // Functions this system never asks for: "invalid function", carry set.
      regs.ax = 0x0001;
      regs.flags = static_cast<uint16_t>(regs.flags | kCarryFlag);
      break;
  }
}

}  // namespace

void setInterruptVector(uint8_t number, FarAddress address, InterruptHandler handler) {
  table()[number] = {address, handler};
}

void raiseInterrupt(uint8_t number, Registers& regs) {
  const InterruptHandler handler = table()[number].handler;
  if (handler != nullptr) handler(regs);
}

FarAddress getInterruptVector(uint8_t number) {
  Registers regs;
  regs.ax = Registers::make(0x35, number);
  raiseInterrupt(0x21, regs);
  return FarAddress{regs.bx, regs.es};
}

void resetInterruptVectorsForTest() { table() = startupTable(); }

}  // namespace pc
