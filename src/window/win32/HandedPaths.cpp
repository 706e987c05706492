#include "window/win32/HandedPaths.h"

#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "pad/SystemPath.h"

namespace kelvaris {
namespace {

std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }
std::u16string U16(std::wstring_view text) { return {text.begin(), text.end()}; }

bool IsShortcut(const std::wstring& path) {
  if (path.size() < 4) return false;
  std::wstring end = path.substr(path.size() - 4);
  for (wchar_t& c : end) c = static_cast<wchar_t>(towlower(c));
  return end == L".lnk";
}

// Where the shortcut points, also when that file is gone; empty when it points to no file path
// (a shell item, nothing) or is no shortcut.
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

HandedFile HandedPath(std::u16string_view name) {
  const std::u16string path = SystemPath(name);
  if (!IsShortcut(Wide(path))) return path;
  const std::wstring target = ShortcutTarget(Wide(path));
  // Never the shortcut itself in its target's place.
  if (target.empty()) return {path, false};
  return SystemPath(U16(target));
}

}  // namespace kelvaris
