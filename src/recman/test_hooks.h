// Test steering of the record manager engine: timings that the tests
// shorten or turn off. Never called by the programs.
#pragma once

#include <cstdint>

namespace recman {

// Test steering: the barrier interval (default 500 ms; 0 turns the timed
// barrier off, leaving the barriers to closes and the removal queue).
void setBarrierIntervalForTest(int ms);

// Test steering: the schema version of the files create makes from now on
// (2: every record stored whole, as files made before version 3; anything
// else outside 2-3 means the newest). Files of every version keep theirs.
void setNewFileVersionForTest(uint32_t version);

// Test steering: how long a walk's read snapshot may be held (default 100
// ms) and how long it may wait without a request on its file (default 20
// ms) before it is given up. Set before the walk it is to apply to.
void setReadLimitsForTest(int holdMs, int idleMs);

}  // namespace recman
