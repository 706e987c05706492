#include "flows/KeyMaker.h"

#include <memory>

#include "flows/Messages.h"
#include "flows/OutcomeMessages.h"
#include "flows/ProgressText.h"
#include "flows/RunSelectedOperation.h"
#include "pad/KeyFile.h"
#include "pad/PadFile.h"
#include "pad/Seal.h"
#include "services/DialogServices.h"

namespace kelvaris {
namespace {

// One file's key; false when the user ended it: the save dialog or the run cancelled.
bool MakeKeyFor(DialogServices& dialogs, std::u16string_view file, bool handed, bool isFile = true) {
  // Several files may be handed at once: a refusal names its file.
  const auto refuse = [&](MessageId refusal) {
    const Message message = MessageOf(refusal);
    dialogs.ShowMessageBox(handed ? WithNote(message, MessageId::HandedFile, file) : message);
  };
  PadFile source;
  if (!isFile || !source.OpenForReading(file)) {
    refuse(MessageId::SourceNotOpened);
    return true;
  }
  const std::int64_t length = source.Size();
  source.Close();
  if (length <= 0) {
    refuse(MessageId::EmptyFile);
    return true;
  }
  // A proposal that cannot be made is said before the dialog, not after it.
  const std::u16string proposed = std::u16string(file) + u"." + std::u16string(KeyFileSuffix);
  if (!NewFileFits(dialogs, proposed)) return true;
  const std::u16string key =
      dialogs.ShowSaveFileDialog(KeyMakerSaveTitle, u"Alle Dateien (*.kelkey)|*.kelkey", proposed);
  if (key.empty()) return false;
  if (!NewFileFits(dialogs, key)) return true;

  // The work may run on another thread: it gets its own copies, and its outcome comes back here.
  const auto made = std::make_shared<KeyOutcome>(KeyOutcome::Cancelled);
  dialogs.RunWithProgress(ProgressCaption(u"Schlüssel erzeugen", key),
                          [key, length, made](const PadProgressSink& progress) {
                            try {
                              *made = MakeKeyFile(key, length + static_cast<std::int64_t>(SealKeySize), progress);
                            } catch (...) {
                              *made = KeyOutcome::KeyIncomplete;
                            }
                            return *made == KeyOutcome::Cancelled ? PadOutcome::Cancelled : PadOutcome::Complete;
                          });
  if (*made == KeyOutcome::Complete) {
    dialogs.ShowMessageBox(WithNote(MessageOf(MessageId::KeyDone), MessageId::OneKeyOneFile));
  } else if (*made == KeyOutcome::Cancelled) {
    ShowAbortNotice(dialogs);
    return false;
  } else {
    ShowKeyOutcome(dialogs, *made);
  }
  return true;
}

}  // namespace

void RunKeyMaker(DialogServices& dialogs, const std::vector<HandedFile>& files) {
  if (files.empty()) {
    const std::u16string chosen = dialogs.ShowOpenFileDialog(KeyMakerFileTitle, u"All files (*.*)|*.*");
    if (!chosen.empty()) MakeKeyFor(dialogs, chosen, false);
    return;
  }
  for (const auto& [path, isFile] : files) {
    if (!MakeKeyFor(dialogs, path, true, isFile)) return;
  }
}

}  // namespace kelvaris
