#include "flows/HandedFiles.h"

#include "flows/RunSelectedOperation.h"

namespace kelvaris {

// The file manager and the Windows association match the suffix in any case, so the
// direction follows them; ASCII letters only, as Windows compares names.
int ModeForHandedFile(std::u16string_view path) {
  if (path.size() < EncryptedFileSuffix.size()) return EncryptMode;
  const std::u16string_view end = path.substr(path.size() - EncryptedFileSuffix.size());
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (lower(end[i]) != EncryptedFileSuffix[i]) return EncryptMode;
  }
  return DecryptMode;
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
