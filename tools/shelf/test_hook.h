// Pause points for the tests of two processes at once. A build with tests
// compiles them in; in it, SHELF_TEST_PAUSE=POINT:PATH makes the process
// stop when it reaches the point named POINT: it makes the file
// PATH.reached and goes on once PATH exists (after two minutes at most).
// A test then runs a second process against the first while it stands
// still at a known step. SHELF_TEST_FAULT=NAME,NAME... turns on the named
// faults, for paths a test machine cannot reach otherwise ("cross-device":
// every hard link fails as between two file systems). Other builds never
// read the variables.
#pragma once

namespace shelf {

void pausePoint(const char* point);
bool testFault(const char* name);

}  // namespace shelf
