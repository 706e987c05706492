// Power cuts for the tests: a run on the power-cut file system (PowerCutFs.cpp),
// cut after its first call, then after its second, and so on until a run ends
// before the power goes; after each cut, the folder as it comes back.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/TestFiles.h"

namespace kelvaris::test {

// Empty when the power-cut file system can be mounted here; otherwise why not.
std::string PowerCutUnavailable();

// Empty when the power-cut file system gives out files without a name
// (open with O_TMPFILE); otherwise the error it answers with.
std::string UnnamedFilesRefused(const std::filesystem::path& work);

// What one run left after the cut.
struct AfterCut {
  long cutAfter = 0;                   // the calls carried out before the power went
  bool duringRun = false;              // false: the run ended first, and the power went afterwards
  std::string lastCall;                // the last call carried out, as the file system logged it
  int status = 0;                      // the run's
  std::map<std::string, Bytes> files;  // the folder as it came back
  std::map<std::string, Bytes> live;   // per file that came back: its data as the run had left it
};

struct CutSeries {
  std::vector<AfterCut> cuts;
  std::vector<std::string> callsOfFullRun;  // the run that the power outlasted, one call a line
  std::string failure;                      // the harness's own, empty when all went well
};

// Fills the folder, before each run, with what the run starts from.
using Preparation = std::function<void(const std::filesystem::path& folder)>;
// Works in the mounted folder; returns its status, 0 for success.
using Writer = std::function<int(const std::filesystem::path& folder)>;

CutSeries CutAfterEveryCall(const std::filesystem::path& work, const Preparation& setup, const Writer& run);

// The promise of a writer: at every cut the target is its old content (or
// absent, when there was none) or the complete new result, and no other file
// of the run is there; once the run has ended with success, the result is on
// the disk.
struct Promise {
  std::string target;
  std::optional<Bytes> before;  // none: there was no target
  std::optional<Bytes> result;  // the complete new target, where the test knows it
  std::size_t resultSize = 0;   // otherwise its length; then it must hold all the run wrote to it
  std::map<std::string, Bytes> untouched;
};

// One line per cut and fault, saying after which call it happened.
std::vector<std::string> BrokenPromises(const CutSeries& series, const Promise& promise);

}  // namespace kelvaris::test
