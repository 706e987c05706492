/*
 * Keeps the test seam's state in file-scope variables: StartFileCallRecord arms a record,
 * FileCallFails appends each call the file layer makes and decides whether it fails, and
 * StopFileCallRecord hands the calls back and disarms. Scripted nonces are kept apart from the
 * record and are taken in order by TakeScriptedNonce until ScriptNonces replaces them.
 */
#include "pad/FileCalls.h"

#include <utility>

namespace kelvaris {
namespace {

bool Recording = false;
bool RefuseUnnamed = false;
// One-based number of the call that fails; 0 never matches, because a call is counted before the
// comparison.
std::int64_t FailingCall = 0;
int FailingError = 0;
bool FailDeletions = false;
std::vector<FileCall> Record;
std::function<void(FileCall)> BeforeCall;
std::vector<std::uint32_t> Nonces;
std::size_t NextNonce = 0;

}  // namespace

void StartFileCallRecord(std::int64_t failingCall, bool failDeletions, std::function<void(FileCall)> beforeCall) {
  Recording = true;
  BeforeCall = std::move(beforeCall);
  FailingCall = failingCall;
  FailDeletions = failDeletions;
  Record.clear();
}

std::vector<FileCall> StopFileCallRecord() {
  Recording = false;
  BeforeCall = nullptr;
  FailingError = 0;
  // StartFileCallRecord clears Record before the next use, so the vector left behind by this move
  // is never read.
  return std::move(Record);
}

void SetFailingCallError(int error) { FailingError = error; }

int FailingCallError() { return FailingError; }

void RefuseUnnamedFiles(bool refuse) { RefuseUnnamed = refuse; }

void ScriptNonces(std::vector<std::uint32_t> nonces) {
  Nonces = std::move(nonces);
  NextNonce = 0;
}

bool TakeScriptedNonce(std::uint32_t& nonce) {
  // Once the script runs out, false leaves the choice to the system's generator until ScriptNonces
  // sets a new script.
  if (NextNonce >= Nonces.size()) return false;
  nonce = Nonces[NextNonce++];
  return true;
}

bool FileCallFails(FileCall call) {
  // Outside a recording nothing is counted, and only the Unnamed refusal still holds, so
  // RefuseUnnamedFiles works on its own.
  if (!Recording) return call == FileCall::Unnamed && RefuseUnnamed;
  Record.push_back(call);
  if (BeforeCall) BeforeCall(call);
  // The size after the push is this call's number: with failingCall 3, the third recorded call
  // fails, whatever its kind.
  return static_cast<std::int64_t>(Record.size()) == FailingCall || (FailDeletions && call == FileCall::Delete) ||
         (RefuseUnnamed && call == FileCall::Unnamed);
}

const char* FileCallName(FileCall call) {
  static const char* const names[] = {"open",    "lock",     "read",      "write",   "attributes", "flush",
                                      "replace", "delete",   "place",     "link",    "random",     "folder",
                                      "rights",  "identity", "read link", "unnamed", "mark",       "deletion mark"};
  // Indexed by the enumerator's value, so the names must stay in FileCall's order.
  return names[static_cast<int>(call)];
}

}  // namespace kelvaris
