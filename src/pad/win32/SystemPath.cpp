/*
 * Turns a path into its full, long form through GetFullPathNameW and GetLongPathNameW, but keeps a
 * last part's trailing dots and blanks as given. It also gives the longest path that may be
 * created, a path's last part, and a name's length with its limit.
 */
#include "pad/SystemPath.h"

#include <windows.h>

namespace kelvaris {
namespace {

// The first call asks for the size. The result is empty when the path does not exist or a call
// fails.
std::wstring LongForm(const std::wstring& path) {
  const DWORD length = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (length == 0) return {};
  std::wstring longPath(length, L'\0');
  const DWORD written = GetLongPathNameW(path.c_str(), longPath.data(), length);
  // A result at or above the size means the path changed between the two calls, and that counts as
  // failure.
  if (written == 0 || written >= length) return {};
  longPath.resize(written);
  return longPath;
}

std::wstring FullForm(const std::wstring& name) {
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  // On failure, the name is returned as given.
  if (length == 0) return name;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return name;
  full.resize(written);
  return full;
}

}  // namespace

std::u16string SystemPath(std::u16string_view path) {
  if (path.empty()) return {};
  // Windows would drop a last part's trailing dots and blanks and name another file: they stay,
  // so that the run refuses the name instead of working on that file.
  const std::size_t slash = path.find_last_of(u"\\/");
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  // A folder, a drive or a share ("C:\t3\", "D:\", "\\server\share\") is no file: opening it fails.
  if (name.empty()) return std::u16string(path);
  if (name != u"." && name != u"..") {
    const std::size_t kept = name.find_last_not_of(u". ");
    // For example, "a.txt. " keeps index 4 ('t'), so dropped is 7 - 4 - 1 = 2.
    const std::size_t dropped = kept == std::u16string_view::npos ? name.size() : name.size() - kept - 1;
    // A name made only of dots and blanks, such as "..." or " ", resolves its folder and appends
    // the name verbatim.
    if (dropped == name.size()) {
      std::u16string folder = SystemPath(slash == std::u16string_view::npos ? u"." : path.substr(0, slash + 1));
      if (!folder.ends_with(u'\\')) folder += u'\\';
      return folder + std::u16string(name);
    }
    if (dropped > 0) {
      // "C:\t3\a.txt. " resolves as SystemPath("C:\t3\a.txt") followed by ". ".
      return SystemPath(path.substr(0, path.size() - dropped)) + std::u16string(path.substr(path.size() - dropped));
    }
  }
  const std::wstring full = FullForm(std::wstring(path.begin(), path.end()));
  std::wstring result = LongForm(full);
  // The long form fails for a file that does not exist yet. In that case the folder's long form is
  // joined with the last part from the full form.
  if (result.empty()) {
    const std::size_t slash = full.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : LongForm(full.substr(0, slash + 1));
    result = folder.empty() ? full : (folder.ends_with(L'\\') ? folder : folder + L'\\') + full.substr(slash + 1);
  }
  return std::u16string(result.begin(), result.end());
}

// MAX_PATH less one, that is, 259.
std::size_t LongestCreatedPath() { return MAX_PATH - 1; }

std::u16string_view NameOf(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// The folder is ignored, and every name is limited to 255 UTF-16 units.
NameLength NameLengthIn(std::u16string_view, std::u16string_view name) { return {name.size(), 255, u"Zeichen"}; }

}  // namespace kelvaris
