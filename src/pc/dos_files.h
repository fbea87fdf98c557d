// DOS paths on the host. Both '\' and '/' separate components. A drive prefix
// "X:" maps to the host directory named by the environment variable
// DOS_DRIVE_X (DOS_DRIVE_C=/srv/bbs); a drive without a mapping maps to "/".
// A path that starts with a separator lies on the current drive, C:. Other
// paths are relative to the current directory. Each component is matched
// exactly first and otherwise without regard to ASCII case, as DOS would; a
// file that is being created keeps the case it was given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// True when the DOS path names a regular file (symbolic links followed),
// which can be read without waiting for a writer as a named pipe would.
bool dosIsRegularFile(const char* dosPath);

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
constexpr size_t kRemovalQueueLimit = 512;
constexpr int kRemovalQueueWaitMs = 500;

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
// A file that is there is noted as it is now: it is removed only while it is
// still that file (one put there since under the same name stays, and is
// reported), and the note goes to the record manager's keeper, when one is
// set, to be kept with the deletion of the file's records.
void dosRemoveQueued(const char* dosPath, const char* owner);

// Which file a queued removal is for: where it is and what it was when it
// was queued. The record manager keeps such notes in the database file
// whose records were deleted, in the same transaction, so that a process
// that ends before carrying out its queue (a kill, a power loss) leaves the
// removal to the next process that opens that file for writing.
struct RemovalNote {
  std::string directory;  // absolute host path, symbolic links resolved
  uint64_t directoryDevice = 0;
  uint64_t directoryInode = 0;
  std::string name;  // the file's name in it, as the host spells it
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // modification time, nanoseconds since 1970
};

// Keeps a note with the database change that made the removal due; returns
// its id, or 0 when it could not be kept. Told the ids of the notes whose
// removals were carried out (whatever their outcome), so that they go.
using RemovalNoteKeeper = uint64_t (*)(const RemovalNote& note);
using RemovalNotesDone = void (*)(const std::vector<uint64_t>& ids);
void setRemovalNoteKeeper(RemovalNoteKeeper keep, RemovalNotesDone done);

// The note of the file at host path `path` as it is now; false when there is
// no such file (or it is a directory) or its directory cannot be resolved.
bool noteOfFile(const std::string& path, RemovalNote* note);

enum class NotedRemoval {
  kRemoved,
  kGone,        // no file of that name any more
  kOther,       // another file, or a directory, stands there now, or
                // another directory at the directory's path: left alone
  kNotReached,  // the directory or the name cannot be reached or changed
};

// Removes the file `note` names if it is still that file: its directory is
// opened and must be the noted one (a path now leading elsewhere, through a
// symbolic link or not, is never followed), the name must be a plain name
// in it, never followed as a link, and the entry must have the noted
// device, inode, size and modification time, and belong to user `owner`
// when that is not -1. `error` holds the errno of kNotReached.
NotedRemoval removeNotedFile(const RemovalNote& note, int64_t owner, int* error);

// Syncs a directory, so that the names removed from it stay removed after a
// power loss. False when it cannot be opened or synced.
bool syncDirectory(const std::string& path);

// Runs the barrier, then the queued removals. When the barrier fails the
// queue waits for the next attempt; at the end of the process its files are
// then kept and each is reported as failed.
void carryOutRemovals();

// Test steering: the number of removals waiting, a smaller queue, and its
// wait (0: no limit in time).
size_t queuedRemovals();
void setRemovalQueueLimitForTest(size_t limit);
void setRemovalQueueWaitForTest(int ms);
// Test steering: forgets the queued removals without carrying them out, as
// a process killed at this moment would.
void dropQueuedRemovalsForTest();

}  // namespace pc
