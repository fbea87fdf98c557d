// The engine's state, shared by the files that make up the engine (internal
// to it): the handle table, with the open files and the options the engine
// was started with, and whether a removal's note is still to come. It is all
// guarded by the engine's lock (idle_watch.h): whoever touches it holds it.
//
// engine.cpp keeps the table and serves the API, engine_timing.cpp decides
// when what a file holds between requests is given up, engine_files.cpp
// creates, copies and checks files.
#pragma once

#include <memory>
#include <unordered_map>

#include "recman/internal/idle_watch.h"
#include "recman/internal/open_file.h"
#include "recman/options.h"
#include "recman/types.h"

namespace recman {

struct Engine {
  std::unordered_map<Handle, std::unique_ptr<OpenFile>> files;
  Handle nextHandle = 1;
  Options options;
  int lockWaitMs() const { return static_cast<int>(options.lockWait.count()); }
  // The file found last: a walk asks for one file again and again. Forgotten
  // whenever a file leaves the table.
  Handle foundHandle = 0;
  OpenFile* foundFile = nullptr;
  OpenFile* lookUp(Handle handle) {
    if (handle == foundHandle && foundFile != nullptr) return foundFile;
    auto it = files.find(handle);
    if (it == files.end()) return nullptr;
    foundHandle = handle;
    foundFile = it->second.get();
    return foundFile;
  }
  void forgetFound() { foundFile = nullptr; }
  // At the end of the process the idle watch lets go of the files first.
  ~Engine();
};


// The process's engine (inline: every request asks for it several times).
inline Engine& engine() {
  static Engine e;
  return e;
}

// Whether the idle watch is to leave the groups alone for a removal's note
// still to come (engine.cpp); `next` learns when that ends.
bool noteAwaited(Clock::time_point now, Clock::time_point* next);

}  // namespace recman
