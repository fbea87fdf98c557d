// A power-loss model for the engine's files: an SQLite VFS over the default
// one that keeps what was synced apart from what was only written. Every
// write reaches the real file, so the program runs as usual; a file's
// durable image is its content at its last sync (a file never synced does
// not exist durably; a delete is durable only when SQLite asks for the
// directory to be synced). Cutting the power writes each file's durable
// image back over it (or removes it) and ends the process at once, as if the
// disk had lost every unsynced write.
//
// Operations that change the disk (write, truncate, sync, delete) are
// counted; the power can be cut just before the N-th one.
#pragma once

#include <cstdint>

namespace reliability {

constexpr int kPowerCutExitCode = 99;

// Registers the model as SQLite's default VFS. With `cutAt` > 0 the power
// is cut just before the cutAt-th counted operation (the process then ends
// with kPowerCutExitCode). Call before any database is opened.
void installPowerLossVfs(uint64_t cutAt);

// Counted operations so far.
uint64_t powerLossOperations();

}  // namespace reliability
