#ifndef PARCELO_OAUTH_STATE_FILE_H_
#define PARCELO_OAUTH_STATE_FILE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "base/file_system.h"
#include "base/unique_fd.h"

namespace parcelo::oauth {

// What the state file keeps between runs.
struct State {
  std::string owner;  // a digest of the settings the tokens belong to
  std::string access_token;
  int64_t expires_at = 0;  // seconds since the epoch
  std::string refresh_token;
  std::string seed_sha256;  // the refresh-token file's content last read
};

// Reads the state at `path`; a missing file is an empty state.
Error ReadState(FileSystem& fs, const std::string& path, State* state);

// Replaces the state at `path` as one step: a new file beside it
// (".NAME.XXXXXX", mode 0600, the owner of the file it replaces or of the
// folder), flushed to disk, renamed over the old one, the folder flushed.
// On failure the old state stays whole and no new file is left.
Error WriteState(Env& env, const std::string& path, const State& state);

// Waits up to `wait` for the lock beside `path` ("PATH.lock", made when
// missing, with the folder's owner) and holds it while `lock` lives. Runs
// that share a state file take it in turn, so that one fetch serves them
// all.
Error LockState(Env& env, const std::string& path,
                std::chrono::milliseconds wait, UniqueFd* lock);

// Removes the new files WriteState() left beside `path` when it was killed
// midway, those last changed before `since` (seconds since the epoch);
// `removed` gets their names. Call it holding the lock: no other run then
// writes.
Error RemoveStaleTemporaries(FileSystem& fs, const std::string& path,
                             int64_t since, std::vector<std::string>* removed);

// What to do when the state file or its lock cannot be made: names the
// folder, the user the run is and the two fixes.
std::string StateFileFix(const std::string& path);

// SHA-256 of `data` in lower-case hex.
std::string Sha256Hex(std::string_view data);

}  // namespace parcelo::oauth

#endif  // PARCELO_OAUTH_STATE_FILE_H_
