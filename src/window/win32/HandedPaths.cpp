#include "window/win32/HandedPaths.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

namespace kelvaris {
namespace {

std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }
std::u16string U16(std::wstring_view text) { return {text.begin(), text.end()}; }

std::wstring LongForm(const std::wstring& path) {
  const DWORD length = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (length == 0) return {};
  std::wstring longPath(length, L'\0');
  const DWORD written = GetLongPathNameW(path.c_str(), longPath.data(), length);
  if (written == 0 || written >= length) return {};
  longPath.resize(written);
  return longPath;
}

std::wstring FullForm(const std::wstring& name) {
  const DWORD length = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (length == 0) return name;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return name;
  full.resize(written);
  return full;
}

bool IsShortcut(const std::wstring& path) {
  if (path.size() < 4) return false;
  std::wstring end = path.substr(path.size() - 4);
  for (wchar_t& c : end) c = static_cast<wchar_t>(towlower(c));
  return end == L".lnk";
}

// Where the shortcut points, also when that file is gone; empty when it is no shortcut.
std::wstring ShortcutTarget(const std::wstring& path) {
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring target;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      wchar_t found[MAX_PATH] = {};
      if (SUCCEEDED(file->Load(path.c_str(), STGM_READ)) &&
          link->GetPath(found, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) {
        target = found;
      }
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(initialised)) CoUninitialize();
  return target;
}

}  // namespace

std::u16string LongPath(std::u16string_view fullPath) {
  const std::wstring path = Wide(fullPath);
  if (path.empty()) return {};
  if (std::wstring longPath = LongForm(path); !longPath.empty()) return U16(longPath);
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return U16(path);
  const std::wstring folder = LongForm(path.substr(0, slash + 1));
  return folder.empty() ? U16(path) : U16((folder.ends_with(L'\\') ? folder : folder + L'\\') + path.substr(slash + 1));
}

std::u16string HandedPath(std::u16string_view name) {
  if (name.empty()) return {};
  std::wstring path = FullForm(Wide(name));
  if (IsShortcut(path)) {
    if (const std::wstring target = ShortcutTarget(path); !target.empty()) path = FullForm(target);
  }
  return LongPath(U16(path));
}

}  // namespace kelvaris
