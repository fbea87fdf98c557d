// Where the tests step in. A pause point holds the process still at a known
// step, so that a test can run a second process against it; a fault turns a
// path on that a test machine cannot reach otherwise ("cross-device": every
// hard link fails as between two file systems). The code calls pausePoint()
// and testFault(); they ask the hooks set by setTestHooks(), and without
// any do nothing. Only a program that the tests build for themselves sets
// hooks (tests/shelf/shelf_hooked.cpp); the shelf that is installed has
// none, and nothing in it reads a setting of theirs.
#pragma once

namespace shelf {

class TestHooks {
 public:
  virtual ~TestHooks() = default;
  // Called at the point named `point`; returns when the process may go on.
  virtual void pause(const char* point) = 0;
  // Whether the fault named `name` is on.
  virtual bool fault(const char* name) = 0;
};

// Sets the hooks of the process (nullptr: none), before a command runs.
void setTestHooks(TestHooks* hooks);

void pausePoint(const char* point);
bool testFault(const char* name);

}  // namespace shelf
