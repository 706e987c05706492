// The scripted fake at the dialog seam: the test says what the user picks and
// answers; every call is recorded in order. File queries act on the real files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pad/PadTransform.h"

namespace kelvaris {
void PrintTo(PadOutcome outcome, std::ostream* out);
}

namespace kelvaris::test {

struct ServiceCall {
  enum class Kind { FileDialog, MessageBox, FileSize, SaveDialog };
  Kind kind;
  std::u16string title;  // dialog or box title; the path for FileSize
  std::u16string text;   // dialog filter or box text; a save dialog's proposed path
  unsigned style = 0;
  bool operator==(const ServiceCall&) const = default;
};

ServiceCall FileDialog(std::u16string title, std::u16string filter);
ServiceCall Box(std::u16string title, std::u16string text, unsigned style);
ServiceCall SizeQuery(std::u16string path);
ServiceCall SaveDialog(std::u16string title, std::u16string proposedPath);

void PrintTo(const ServiceCall& call, std::ostream* out);

struct ScriptedServices {
  // Answers for the file dialogs, save dialogs included, in order; none left means the user
  // cancels. A save dialog answered with "=" takes the proposed path.
  std::deque<std::u16string> dialogAnswers;
  // Answers for boxes by their text; otherwise OK boxes give 1 and questions 6.
  std::map<std::u16string, int> boxAnswers;
  std::vector<ServiceCall> calls;
  // The caption of every run of the long work, and what the work reported.
  std::vector<std::u16string> progressCaptions;
  std::vector<std::pair<std::int64_t, std::int64_t>> progressReports;
  // The user cancels as soon as the work starts.
  bool cancelWork = false;
  // Called while each dialog or box is open and while the work runs, after the call was recorded.
  std::function<void()> whileOpen;

  void Reset() { *this = ScriptedServices{}; }
  std::vector<ServiceCall> Boxes() const;
};

extern ScriptedServices Services;

}  // namespace kelvaris::test
