// What only a real Windows on NTFS can show, since Wine keeps a stream as a file of its
// own: the rules the Windows file layer relies on for the mark of origin. Run it there:
//   check-ntfs-stream-rule.exe FOLDER_ON_NTFS
// It prints one line per rule and exits with 0 when all hold.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "pad/PadTransform.h"

namespace {

const std::string Mark = "[ZoneTransfer]\r\nZoneId=3\r\n";

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  const bool written =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
  CloseHandle(file);
  return written;
}

bool HasMark(const std::wstring& path) {
  const HANDLE stream =
      CreateFileW((path + L":Zone.Identifier").c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return false;
  CloseHandle(stream);
  return true;
}

// NTFS opens no stream of a file that is to be deleted: so the mark must come first.
bool NoStreamOnAFileToBeDeleted(const std::wstring& folder) {
  const std::wstring name = folder + L"\\kelvaris-rule-1.tmp";
  const HANDLE file =
      CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_DISPOSITION_INFO disposition{TRUE};
  const bool marked = SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
  const HANDLE stream =
      CreateFileW((name + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  const bool refused = stream == INVALID_HANDLE_VALUE;
  if (!refused) CloseHandle(stream);
  CloseHandle(file);
  return marked && refused;
}

// The program's own run: whenever the result has its name, it has the source's mark.
bool ResultNeverNamedWithoutItsMark(const std::wstring& folder) {
  const std::wstring source = folder + L"\\kelvaris-rule-2.pdf";
  const std::wstring key = folder + L"\\kelvaris-rule-2.kelkey";
  const std::wstring target = source + L".kelvaris";
  const std::string content(8 << 20, 'x');
  if (!WriteFileBytes(source, content) || !WriteFileBytes(source + L":Zone.Identifier", Mark) ||
      !WriteFileBytes(key, std::string(content.size(), 'k'))) {
    return false;
  }
  bool held = true;
  for (int run = 0; run < 20 && held; ++run) {
    DeleteFileW(target.c_str());
    std::atomic<bool> done{false};
    std::thread worker([&] {
      kelvaris::TransformFiles(std::u16string(source.begin(), source.end()),
                               std::u16string(target.begin(), target.end()), std::u16string(key.begin(), key.end()));
      done = true;
    });
    while (!done) {
      if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES && !HasMark(target)) held = false;
    }
    worker.join();
    held = held && HasMark(target);
  }
  DeleteFileW(target.c_str());
  DeleteFileW(source.c_str());
  DeleteFileW(key.c_str());
  return held;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: check-ntfs-stream-rule.exe FOLDER_ON_NTFS\n", stderr);
    return 2;
  }
  const std::wstring folder = argv[1];
  const bool first = NoStreamOnAFileToBeDeleted(folder);
  std::printf("%s: no stream opens on a file that is to be deleted\n", first ? "holds" : "FAILS");
  const bool second = ResultNeverNamedWithoutItsMark(folder);
  std::printf("%s: the result never has its name without the source's mark\n", second ? "holds" : "FAILS");
  return first && second ? 0 : 1;
}
