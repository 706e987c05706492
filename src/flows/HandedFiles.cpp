#include "flows/HandedFiles.h"

#include "flows/Messages.h"
#include "flows/RunSelectedOperation.h"
#include "pad/SystemPath.h"
#include "services/DialogServices.h"

namespace kelvaris {

// The file manager and the Windows association match the suffix in any case, so the
// direction follows them.
Operation ModeForHandedFile(std::u16string_view path) {
  return EndsWithEncryptedSuffixInAnyCase(path) ? Operation::Decrypt : Operation::Encrypt;
}

namespace {

std::u16string Number(std::size_t number) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + number % 10));
    number /= 10;
  } while (number > 0);
  return digits;
}

// "Von 3 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: preise.txt (Schlüssel schon verwendet)."
std::u16string Account(std::size_t total, std::size_t done, std::u16string_view verb, std::u16string_view notDone) {
  std::u16string text = u"Von " + Number(total) + u" Dateien " + (done == 1 ? u"wurde " : u"wurden ") + Number(done);
  text += u" ";
  text += verb;
  text += u". Nicht ";
  text += verb;
  text += u": ";
  text += notDone;
  return text + u".";
}

}  // namespace

void RunHandedFiles(RunState& state, DialogServices& dialogs, const std::vector<HandedFile>& files,
                    const std::function<void(Operation mode, std::u16string_view path)>& selectOption) {
  // Nothing is kept beyond the batch.
  KeysUsed keysUsed;
  std::size_t total = 0;
  std::size_t done = 0;
  bool encryptions = false;
  bool decryptions = false;
  std::u16string notDone;
  bool ended = false;
  for (const auto& [path, isFile] : files) {
    if (path.empty()) continue;
    ++total;
    const Operation mode = ModeForHandedFile(path);
    (mode == Operation::Encrypt ? encryptions : decryptions) = true;
    HandedRun run;
    if (ended) {
      run.why = u"nicht begonnen";
    } else {
      state.OperationMode = mode;
      if (selectOption) selectOption(state.OperationMode, path);
      run = isFile ? RunSelectedOperationOn(state, dialogs, path, &keysUsed) : RefuseHandedNonFile(dialogs, path);
      ended = !run.goOn;
    }
    if (run.done) {
      ++done;
    } else {
      if (!notDone.empty()) notDone += u", ";
      // A folder or a drive handed as "D:\" has no name of its own: its path stands for it.
      notDone += NameOf(path).empty() ? std::u16string(path) : std::u16string(NameOf(path));
      notDone += u" (" + (run.why.empty() ? std::u16string(u"nicht erledigt") : run.why) + u")";
    }
  }
  // One file speaks for itself; several end with their account where any was not done.
  if (total < 2 || done == total) return;
  const std::u16string_view verb = !decryptions   ? u"verschlüsselt"
                                   : !encryptions ? u"entschlüsselt"
                                                  : u"ver- oder entschlüsselt";
  dialogs.ShowMessageBox(MessageOf(MessageId::BatchAccount, Account(total, done, verb, notDone)));
}

}  // namespace kelvaris
