// A test seam in the file layer and the system's random generator: the calls
// whose results the layer acts on are counted, and a test can make one of them
// fail as the system would. Outside a recording the cost is one test of a flag
// per call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kelvaris {

// Place puts a new file in place without replacing anything; Link is its
// fallback on POSIX file systems that cannot rename that way. Random is one
// request to the system's random generator. Folder opens the target's folder,
// Rights copies the old target's access list, Identity checks that the
// target's name still holds the file the run began with. ReadLink reads a
// link's text on the way along a path. Unnamed creates a result without a
// name (POSIX); when it fails, a named temporary file takes its place.
// Attributes is the last step of taking over the rights: the result's mode is
// set (POSIX), or its hidden and system attributes (Windows).
// Mark writes or removes a mark of origin (Windows: the Zone.Identifier stream);
// DeletionMark marks the new temporary file for deletion (Windows).
enum class FileCall {
  Open,
  Lock,
  Read,
  Write,
  Attributes,
  Flush,
  Replace,
  Delete,
  Place,
  Link,
  Random,
  Folder,
  Rights,
  Identity,
  ReadLink,
  Unnamed,
  Mark,
  DeletionMark
};

// Starts a fresh record. Call number `failingCall` (counted from 1; 0 for
// none) fails, and so does every deletion when `failDeletions` is set.
// `beforeCall`, when given, sees each call just before it is made.
void StartFileCallRecord(std::int64_t failingCall = 0, bool failDeletions = false,
                         std::function<void(FileCall)> beforeCall = {});

// While set, every Unnamed call fails, recorded or not: the file system then
// looks like one that cannot create a file without a name.
void RefuseUnnamedFiles(bool refuse);

// POSIX: the error a failing call reports from now on, in place of the one the
// file layer picks for it (0 restores that). StopFileCallRecord restores it too.
void SetFailingCallError(int error);
int FailingCallError();

// The next temporary names' random parts, one per Random call that does not fail, in
// place of the generator's, so that a test can make names collide; empty: the generator's.
void ScriptNonces(std::vector<std::uint32_t> nonces);

// Called by the file layer after a Random call: false while no scripted nonce is left.
bool TakeScriptedNonce(std::uint32_t& nonce);

// Ends the record and returns the calls made since it started, in order.
std::vector<FileCall> StopFileCallRecord();

// Called by the file layer before each counted call; true means act as if it failed.
bool FileCallFails(FileCall call);

const char* FileCallName(FileCall call);

}  // namespace kelvaris
