// The BBS's own files: what lies in the BBS directory beside the libraries
// and must never be removed or moved as a library's file, whatever a record
// names. They are the three databases and SQLite's journals of each
// ("-journal", "-wal", "-shm" after the name), shelf's lock and policy
// (shelf.lock, shelf.toml), the fatal report's log CATASTRO.TXT and the help
// text SH_SW.TXT. Whatever lies inside one of shelf's quarantines is kept
// out of a removal as well (the end of this file).
//
// A record names one of them when its disk file's identity (pc/dos_names.h)
// is in the BBS directory and its name is one of these without regard to
// ASCII case, as the record manager and DOS would open it: so through any
// case, "..", or symbolic link to the folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos_names.h"

// The three databases, as DOS names them.
inline constexpr const char* kDatabaseNames[] = {"GALFILF.DAT", "GALFILL.DAT", "GALFILK.DAT"};

// The canonical name of the BBS file `hostName` is (for a message:
// "GALFILK.DAT", "GALFILF.DAT-journal", "shelf.lock"), or null when the name
// is none of them. Compared without regard to ASCII case.
const char* bbsOwnFileName(std::string_view hostName);

// The canonical name of the database or journal `hostName` is, or null: the
// part of bbsOwnFileName that holds records.
const char* bbsDatabaseFileName(std::string_view hostName);

// The BBS directory, resolved once, against which identities are checked.
class BbsOwnFiles {
 public:
  // `bbsDirectory` is a host path ("" or "." for the current directory).
  explicit BbsOwnFiles(const std::string& bbsDirectory);

  // False when the directory could not be reached; then nothing matches.
  bool known() const { return known_; }

  // The canonical name of the BBS file that `identity` is, or null.
  const char* match(const pc::FileIdentity& identity) const;
  // The same for the databases and their journals alone.
  const char* matchDatabase(const pc::FileIdentity& identity) const;

 private:
  bool inDirectory(const pc::FileIdentity& identity) const;
  bool known_ = false;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// One check without keeping the directory: the canonical name of the BBS
// file in `bbsDirectory` that `identity` is, or null.
const char* bbsOwnFile(const std::string& bbsDirectory, const pc::FileIdentity& identity);

// Shelf's quarantine runs: a folder named by its stamp (YYYYMMDD-HHMMSS,
// optionally -N) that holds the run's manifest or its record copies. What
// lies in a run, or in a quarantine folder that holds runs, belongs to the
// quarantine, never to a library: its removal would lose what a restore
// puts back.
inline constexpr char kRunManifestName[] = "manifest.json";
inline constexpr char kRunFileCopiesName[] = "GALFILF.seq";

// Whether `name` is a run's stamp.
bool isQuarantineRunName(std::string_view name);
// Whether host path `path` is a run's folder.
bool isQuarantineRun(const std::string& path);
// Whether host directory `hostDirectory` ("" the current one) is a run's
// folder or lies inside one, through any symbolic link or "..".
bool insideQuarantineRun(const std::string& hostDirectory);
// Whether host directory `hostDirectory` is inside a run or is a
// quarantine, one holding a run folder (listed once).
bool liesInQuarantine(const std::string& hostDirectory);
