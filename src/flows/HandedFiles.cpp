#include "flows/HandedFiles.h"

#include "flows/RunSelectedOperation.h"

namespace kelvaris {

// The file manager and the Windows association match the suffix in any case, so the
// direction follows them.
Operation ModeForHandedFile(std::u16string_view path) {
  return EndsWithEncryptedSuffixInAnyCase(path) ? Operation::Decrypt : Operation::Encrypt;
}

void RunHandedFiles(RunState& state, const std::vector<std::u16string>& paths,
                    const std::function<void(Operation mode, std::u16string_view path)>& selectOption) {
  // Nothing is kept beyond the batch.
  KeysUsed keysUsed;
  for (const std::u16string& path : paths) {
    state.OperationMode = ModeForHandedFile(path);
    if (selectOption) selectOption(state.OperationMode, path);
    if (!RunSelectedOperationOn(state, path, &keysUsed)) return;
  }
}

}  // namespace kelvaris
