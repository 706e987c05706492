// The scripted fake at the dialog seam: the test says what the user picks and
// answers; every call is recorded in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "flows/Messages.h"
#include "pad/PadTransform.h"
#include "services/DialogServices.h"

namespace kelvaris {
void PrintTo(PadOutcome outcome, std::ostream* out);
}

namespace kelvaris::test {

struct ServiceCall {
  enum class Kind { FileDialog, MessageBox, SaveDialog };
  Kind kind;
  std::u16string title;  // dialog or box title
  std::u16string text;   // dialog filter or box text; a save dialog's proposed path
  MessageKind style = MessageKind::Plain;
  bool operator==(const ServiceCall&) const = default;
};

ServiceCall FileDialog(std::u16string title, std::u16string filter);
// The box of a message as the table has it, `filling` in the place of "%1".
ServiceCall Box(MessageId id, std::u16string_view filling = {});
ServiceCall Box(const Message& message);
ServiceCall SaveDialog(std::u16string title, std::u16string proposedPath);

void PrintTo(const ServiceCall& call, std::ostream* out);

struct ScriptedServices final : DialogServices {
  std::u16string ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) override;
  std::u16string ShowSaveFileDialog(std::u16string_view title, std::u16string_view filter,
                                    std::u16string_view proposedPath) override;
  MessageAnswer ShowMessageBox(const Message& message) override;
  PadOutcome RunWithProgress(std::u16string_view caption, const ProgressWork& work) override;

  // Answers for the file dialogs, save dialogs included, in order; none left means the user
  // cancels. A save dialog answered with "=" takes the proposed path.
  std::deque<std::u16string> dialogAnswers;
  // Answers for boxes by their message; otherwise OK boxes give Ok and questions Yes.
  std::map<MessageId, MessageAnswer> boxAnswers;
  std::vector<ServiceCall> calls;
  // Every message shown, as the flows handed it over.
  std::vector<Message> messages;
  // The caption of every run of the long work, and what the work reported.
  std::vector<std::u16string> progressCaptions;
  std::vector<std::pair<std::int64_t, std::int64_t>> progressReports;
  // The user cancels as soon as the work starts.
  bool cancelWork = false;
  // Called while each dialog or box is open and while the work runs, after the call was recorded.
  std::function<void()> whileOpen;

  void Reset();
  std::vector<ServiceCall> Boxes() const;
};

extern ScriptedServices Services;

}  // namespace kelvaris::test
