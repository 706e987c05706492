/*
 * Each dialog or box call is first appended to `calls` as a ServiceCall, then the `whileOpen` hook
 * runs, and only after that is the answer taken: open and save dialogs pop the next entry of
 * `dialogAnswers`, while boxes look up `boxAnswers`. RunWithProgress raises PadCancelRequested
 * when `cancelWork` is set and lowers it once the work returns. A single global `Services` object
 * holds all of this state, and Reset brings it back to the defaults. The PrintTo overloads give
 * gtest readable names for failures.
 */
#include "support/ScriptedServices.h"

#include "pad/PathText.h"
#include "services/DialogServices.h"

namespace kelvaris {

// The names are indexed by the enum value, so their order must match the order in which PadOutcome
// is declared.
void PrintTo(PadOutcome outcome, std::ostream* out) {
  static const char* const names[] = {
      "Complete",      "SourceNotOpened",  "KeyNotUsable", "OutOfMemory",    "TargetNotCreated", "TargetIncomplete",
      "Cancelled",     "PlacedNotFlushed", "SealMismatch", "SealNotWritten", "SealMissing",      "SealOutdated",
      "StaleSealKept", "OriginNotCarried", "DiskFull",     "TargetSwapped",  "SourceEmpty"};
  *out << names[static_cast<int>(outcome)];
}

namespace test {

// Its state lasts from one test to the next until Reset is called.
ScriptedServices Services;

ServiceCall FileDialog(std::u16string title, std::u16string filter) {
  return {ServiceCall::Kind::FileDialog, std::move(title), std::move(filter)};
}
// The text is resolved through MessageOf, so the expected call is built exactly as the flows build
// the box they show.
ServiceCall Box(MessageId id, std::u16string_view filling) { return Box(MessageOf(id, filling)); }
ServiceCall Box(const Message& message) {
  // Only the title, text and kind are kept, not the id, so two messages with the same wording
  // compare equal.
  return {ServiceCall::Kind::MessageBox, message.title, message.text, message.kind};
}
ServiceCall SaveDialog(std::u16string title, std::u16string proposedPath) {
  return {ServiceCall::Kind::SaveDialog, std::move(title), std::move(proposedPath)};
}

void PrintTo(const ServiceCall& call, std::ostream* out) {
  // Both arrays are indexed by enum value and must follow the order of Kind and of MessageKind.
  static const char* const kinds[] = {"FileDialog", "MessageBox", "SaveDialog"};
  static const char* const styles[] = {"Plain", "Question", "Caution", "Warning", "Information", "Error"};
  *out << kinds[static_cast<int>(call.kind)] << "(\"" << ToUtf8(call.title) << "\", \"" << ToUtf8(call.text) << "\", "
       << styles[static_cast<int>(call.style)] << ")";
}

void ScriptedServices::Reset() {
  dialogAnswers.clear();
  boxAnswers.clear();
  calls.clear();
  messages.clear();
  progressCaptions.clear();
  progressReports.clear();
  cancelWork = false;
  whileOpen = nullptr;
}

std::vector<ServiceCall> ScriptedServices::Boxes() const {
  std::vector<ServiceCall> boxes;
  for (const auto& call : calls) {
    if (call.kind == ServiceCall::Kind::MessageBox) boxes.push_back(call);
  }
  return boxes;
}

}  // namespace test

std::u16string test::ScriptedServices::ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) {
  auto& services = *this;
  services.calls.push_back(test::FileDialog(std::u16string(title), std::u16string(filter)));
  // The hook runs before the answer is taken, so it can still add answers to the queue.
  if (services.whileOpen) services.whileOpen();
  // An empty string is what the flows receive when the user cancels.
  if (services.dialogAnswers.empty()) return {};
  std::u16string answer = std::move(services.dialogAnswers.front());
  services.dialogAnswers.pop_front();
  return answer;
}

std::u16string test::ScriptedServices::ShowSaveFileDialog(std::u16string_view title, std::u16string_view,
                                                          std::u16string_view proposedPath) {
  auto& services = *this;
  services.calls.push_back(test::SaveDialog(std::u16string(title), std::u16string(proposedPath)));
  if (services.whileOpen) services.whileOpen();
  if (services.dialogAnswers.empty()) return {};
  std::u16string answer = std::move(services.dialogAnswers.front());
  services.dialogAnswers.pop_front();
  // With a proposed path of "x.kelvaris", an answer of "=" returns "x.kelvaris"; any other answer
  // is returned unchanged.
  return answer == u"=" ? std::u16string(proposedPath) : answer;
}

MessageAnswer test::ScriptedServices::ShowMessageBox(const Message& message) {
  auto& services = *this;
  services.calls.push_back(test::Box(message));
  services.messages.push_back(message);
  if (services.whileOpen) services.whileOpen();
  // Without a scripted answer, question kinds return Yes and all other kinds return Ok.
  const auto answer = services.boxAnswers.find(message.id);
  if (answer != services.boxAnswers.end()) return answer->second;
  return IsQuestion(message.kind) ? MessageAnswer::Yes : MessageAnswer::Ok;
}

PadOutcome test::ScriptedServices::RunWithProgress(std::u16string_view caption, const ProgressWork& work) {
  auto& services = *this;
  services.progressCaptions.emplace_back(caption);
  // The flag is raised before the work starts, so the first cancel check inside the work already
  // sees it.
  if (services.cancelWork) PadCancelRequested = true;
  if (services.whileOpen) services.whileOpen();
  const PadOutcome outcome =
      work([&](std::int64_t done, std::int64_t total) { services.progressReports.emplace_back(done, total); });
  // Lowered once the work returns, so the next run does not inherit the cancel.
  PadCancelRequested = false;
  return outcome;
}

}  // namespace kelvaris
