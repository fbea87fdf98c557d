// DOS paths on the host. Both '\' and '/' separate components. A drive prefix
// "X:" maps to the host directory named by the environment variable
// DOS_DRIVE_X (DOS_DRIVE_C=/srv/bbs); a drive without a mapping maps to "/".
// A path that starts with a separator lies on the current drive, C:. Other
// paths are relative to the current directory. Each component is matched
// exactly first and otherwise without regard to ASCII case, as DOS would; a
// file that is being created keeps the case it was given.
#pragma once

#include <cstdio>
#include <string>

namespace pc {

// The host path that DOS path `dosPath` names. With `creating`, a last
// component that matches nothing keeps its own spelling; so does any
// component that matches nothing (the host open then fails as DOS would).
std::string hostPath(const char* dosPath, bool creating = false);

// fopen of a DOS path. Modes with 'w' or 'a' create as above. A 't' in the
// mode (text mode on DOS) is accepted and ignored: the host's line ends are
// used.
FILE* dosOpenStream(const char* dosPath, const char* mode);

// remove() of a DOS path: 0 on success, -1 otherwise with the reason in
// errno (EISDIR for a directory). Removes a symbolic link itself, never what
// it points at; never removes a directory.
int dosRemove(const char* dosPath);

// True when both DOS paths name one existing file (same device and inode).
bool dosSameFile(const char* dosPathA, const char* dosPathB);

// Removals that wait for the database. A file whose records were just
// deleted must not go before that deletion is on the disk, or a power loss
// could bring back records whose file is gone. So a queued removal is carried
// out only after the durability barrier (which the record manager sets) has
// made every database change so far durable; then the queued files go in the
// order they were queued. The queue is carried out once it holds
// kRemovalQueueLimit files or its first has waited kRemovalQueueWait, when the
// record manager asks (a close, its own barrier interval), and at the end of
// the process. A crash can thus leave at most one queue of files whose
// records are gone, never a record whose file is gone.
constexpr size_t kRemovalQueueLimit = 256;
constexpr int kRemovalQueueWaitMs = 250;

// Makes every database change so far durable; false when it could not.
using DurabilityBarrier = bool (*)();
void setDurabilityBarrier(DurabilityBarrier barrier);

// Told of each queued removal that fails, when it is carried out: the owner
// text queued with it, the DOS path and why (the system's error text, or that
// the barrier failed and the file was kept).
using RemovalFailureReport = void (*)(const char* owner, const char* dosPath, const char* reason);
void setRemovalFailureReport(RemovalFailureReport report);

// Queues the removal of `dosPath` (as dosRemove does it), with `owner`, a
// short text handed back with a failure (the library the file belongs to).
void dosRemoveQueued(const char* dosPath, const char* owner);

// Runs the barrier, then the queued removals. When the barrier fails the
// queue waits for the next attempt; at the end of the process its files are
// then kept and each is reported as failed.
void carryOutRemovals();

// Test steering: the number of removals waiting, and a smaller queue.
size_t queuedRemovals();
void setRemovalQueueLimitForTest(size_t limit);

}  // namespace pc
