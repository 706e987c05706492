// kelvaris-cli.exe under Wine: the key command of the real program, with the
// real generator, on real files.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() { Close(); }
  void Close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE* Put() { return &handle_; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

struct CliResult {
  DWORD status = STILL_ACTIVE;
  std::string err;  // standard output and error together, without carriage returns
};

std::wstring WinePath(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (const char c : unixPath) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return path;
}

CliResult RunCli(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  OwnedHandle readEnd;
  OwnedHandle writeEnd;
  if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &inherited, 0)) return {};
  SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = WinePath(KELVARIS_CLI_PATH);
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd.Get();
  startup.hStdError = writeEnd.Get();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return {};
  }
  const OwnedHandle process(started.hProcess);
  CloseHandle(started.hThread);
  // Only the child may hold the writing end, or the reading never ends.
  writeEnd.Close();

  CliResult result;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) result.err.append(buffer, got);
  std::erase(result.err, '\r');
  WaitForSingleObject(process.Get(), 60000);
  GetExitCodeProcess(process.Get(), &result.status);
  return result;
}

std::wstring Quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

class CliKeyTest : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path key = dir / L"Schlüssel.kelkey";
};

TEST_F(CliKeyTest, MakesAKeyOfTheAskedSizeAndNeverReplacesOne) {
  const CliResult made = RunCli(L"key " + Quoted(key) + L" 300K");
  EXPECT_EQ(made.status, 0u);
  EXPECT_EQ(made.err, "Information: Die Schlüsseldatei wurde angelegt.\n");
  ASSERT_EQ(fs::file_size(key), 300u << 10);
  const Bytes bytes = ReadBytes(key);

  const CliResult again = RunCli(L"key " + Quoted(key) + L" 10");
  EXPECT_EQ(again.status, 1u);
  EXPECT_EQ(again.err, "Information: Die Schlüsseldatei existiert bereits.\n");
  EXPECT_EQ(ReadBytes(key), bytes);

  EXPECT_EQ(RunCli(L"key " + Quoted(dir / "other") + L" 1.5M").status, 2u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 1);
}

TEST_F(CliKeyTest, GeneratedKeyEncryptsAndSealsAFileAndDecryptsItBackUnlessChanged) {
  const fs::path source = dir / L"Bericht.pdf";
  const fs::path encrypted = dir / L"Bericht.pdf.kelvaris";
  const Bytes original = PatternBytes(70'000, 1);
  WriteBytes(source, original);

  ASSERT_EQ(RunCli(L"key " + Quoted(key) + L" --for " + Quoted(source)).status, 0u);
  // The pad, then the seal's one-time key.
  EXPECT_EQ(fs::file_size(key), original.size() + 32);
  ASSERT_EQ(RunCli(L"encrypt " + Quoted(source) + L" " + Quoted(key)).status, 0u);
  EXPECT_EQ(ReadBytes(encrypted), XorReference(original, ReadBytes(key)));
  EXPECT_EQ(fs::file_size(dir / L"Bericht.pdf.kelvaris.siegel"), 32u);

  fs::remove(source);
  ASSERT_EQ(RunCli(L"decrypt " + Quoted(encrypted) + L" " + Quoted(key)).status, 0u);
  EXPECT_EQ(ReadBytes(source), original);

  Bytes changed = ReadBytes(encrypted);
  changed[35'000] ^= 0x04;
  WriteBytes(encrypted, changed);
  const CliResult refused = RunCli(L"decrypt " + Quoted(encrypted) + L" " + Quoted(key));
  EXPECT_EQ(refused.status, 1u);
  EXPECT_NE(refused.err.find("Information: Der Schlüssel passt nicht zu dieser Datei, oder die Datei wurde verändert. "
                             "Es wurde nichts geschrieben.\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadBytes(source), original);
}

}  // namespace
}  // namespace kelvaris::test
