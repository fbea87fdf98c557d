// Syslog priorities for the journal. When systemd runs shelf with standard
// error connected to the journal (JOURNAL_STREAM names that stream's device
// and inode), each line written there begins with its priority, so that
// `journalctl -p warning` lists what went wrong: <3> a failure, <4> a
// refusal or a warning (every line not marked otherwise). Standard output,
// when it is the journal's stream too, gets <6> on each line (the summary).
// Anywhere else the lines stay as they are.
#pragma once

#include <string>

namespace shelf {

enum class Priority { kError = 3, kWarning = 4, kInfo = 6 };

// Whether descriptor `fd` is the stream JOURNAL_STREAM ("DEV:INODE") names.
bool isJournalStream(int fd, const char* journalStream);

// Puts the prefixes in front of the lines of standard error and standard
// output where they are the journal. Called once, before anything is written.
void useJournalPriorities();

// The priority of the next line written to standard error; after that line
// the priority is a warning's again.
void nextLineAt(Priority priority);

}  // namespace shelf
