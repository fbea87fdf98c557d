// The record manager's entry: the handler of interrupt 7Bh, which serves
// requests sent with DS:DX addressing a 28-byte parameter block.
#pragma once

#include "common/record_manager_wire.h"
#include "pc/interrupts.h"

namespace recman {

// The offset at which the record manager's vector stands; the system tests it
// to know that the record manager is resident.
using rm::kVectorOffset;

// Installs the handler at interrupt 7Bh (offset 0x33), as loading the
// resident record manager does. The program's main calls this first.
void installRecordManager();

// The handler itself: reads the parameter block at DS:DX, serves it, writes
// the status word and the returned data length.
void recordManagerInterrupt(pc::Registers& regs);

}  // namespace recman
