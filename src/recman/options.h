// The engine's settings, each default stated here once. The programs run
// with the defaults; a test starts the engine with options of its own
// (recman::start in recman/engine.h).
#pragma once

#include <chrono>
#include <cstdint>

namespace recman {

struct Options {
  // How long a request (and a backup) waits for a file another process
  // holds locked before it answers kFileLocked. Default: 3000 ms.
  std::chrono::milliseconds lockWait{3000};

  // The longest the requests on a file since the last barrier stay one open
  // transaction: other processes wait at most about this long for the
  // file, and see the changes at the latest this late. 0 turns the timed
  // barrier off, leaving the barriers to closes, the removal queue and the
  // end of the process. Default: 500 ms.
  std::chrono::milliseconds barrierInterval{500};

  // How long a walk's read snapshot may be held before the next request
  // gives it up: another process's writer waits at most about this long
  // for a reader of this one. Default: 100 ms.
  std::chrono::milliseconds readHoldLimit{100};

  // How long a snapshot, or a group due for its barrier, may wait without a
  // request on its file (the process busy elsewhere) before the idle watch
  // gives it up or commits it. Default: 20 ms.
  std::chrono::milliseconds readIdleLimit{20};

  // The schema version of the files create makes: 2 (every record stored
  // whole, as files made before version 3) or 3; anything else means the
  // newest. Files of every version keep theirs. Default: 0 (the newest, 3).
  uint32_t newFileVersion = 0;
};

}  // namespace recman
