// Software interrupts of the PC: a table of 256 vectors, each a far address and
// a handler. Raising an interrupt calls the handler with the register set, as
// an INT instruction would. The BIOS and DOS services of this folder (10h
// video, 16h keyboard, 21h DOS) are installed in the table at start-up; the
// record manager installs itself at 7Bh.
#pragma once

#include <cstdint>

#include "pc/far_memory.h"

namespace pc {

// The registers a service reads and writes. Helpers give the 8-bit halves.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, ds = 0, es = 0;
  uint16_t flags = 0;  // bit 0 is the carry flag

  static uint8_t high(uint16_t r) { return static_cast<uint8_t>(r >> 8); }
  static uint8_t low(uint16_t r) { return static_cast<uint8_t>(r & 0xFF); }
  static uint16_t make(uint8_t high, uint8_t low) {
    return static_cast<uint16_t>((high << 8) | low);
  }
};

using InterruptHandler = void (*)(Registers& regs);

// Stores vector `number`: the far address DOS reports for it and the handler
// that runs when it is raised. A null handler makes the vector inert.
void setInterruptVector(uint8_t number, FarAddress address, InterruptHandler handler);

// Raises interrupt `number` (the INT instruction). A vector without a handler
// does nothing and leaves the registers as they are.
void raiseInterrupt(uint8_t number, Registers& regs);

// DOS get-interrupt-vector (interrupt 21h, function 35h): the stored far
// address of vector `number`; 0000:0000 for a vector never set.
FarAddress getInterruptVector(uint8_t number);

// Test steering: puts the table back to its start-up state (the BIOS and DOS
// services present, nothing at 7Bh).
void resetInterruptVectorsForTest();

}  // namespace pc
