#include "flows/HandedFiles.h"

#include "flows/RunSelectedOperation.h"

namespace kelvaris {

// The file manager and the Windows association match the suffix in any case, so the
// direction follows them.
int ModeForHandedFile(std::u16string_view path) {
  return EndsWithEncryptedSuffixInAnyCase(path) ? DecryptMode : EncryptMode;
}

void RunHandedFiles(const std::vector<std::u16string>& paths,
                    const std::function<void(int mode, std::u16string_view path)>& selectOption) {
  // Nothing is kept beyond the batch.
  KeysUsed keysUsed;
  for (const std::u16string& path : paths) {
    OperationMode = ModeForHandedFile(path);
    if (selectOption) selectOption(OperationMode, path);
    if (!RunSelectedOperationOn(path, &keysUsed)) return;
  }
}

}  // namespace kelvaris
