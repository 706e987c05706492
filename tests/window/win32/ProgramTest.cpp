// The real Kelvaris.exe, started and driven from outside as a user would:
// clicks and keys as window messages, the real file dialog and message boxes,
// real files on disk.
#include <windows.h>

#include <gtest/gtest.h>
#include <oleacc.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "support/TestFiles.h"
#include "support/win32/AccessList.h"
#include "window/win32/ControlIds.h"
#include "window/win32/MainWindow.h"
#include "window/win32/ProgressWindow.h"

namespace kelvaris {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// The completion texts of a sealed encryption and of a decryption whose seal was checked.
std::wstring SealedEncryptionDone(const fs::path& source, const fs::path& key) {
  const std::wstring name = source.filename().wstring();
  return L"\n... verschlüsseln fertig.\n\nSenden Sie " + name + L".kelvaris und " + name +
         L".kelvaris.siegel zusammen. Den Schlüssel " + key.filename().wstring() +
         L" geben Sie nie mit ihnen weiter, sondern auf einem anderen Weg.";
}
const std::wstring CheckedDecryptionDone =
    L"\n... entschlüsseln fertig.\n\nSiegel geprüft: Schlüssel und Datei gehören zusammen, die Datei ist unverändert.";
const std::wstring NoSealQuestion =
    L"Die Datei hat kein Siegel. Ohne Siegel ist nicht geprüft, ob Schlüssel und Datei zusammengehören und die Datei "
    L"unverändert ist.\n\nTrotzdem entschlüsseln?";
const std::wstring UncheckedDecryptionDone =
    L"\n... entschlüsseln fertig.\n\nOhne Siegel: Nicht geprüft, ob Schlüssel und Datei zusammengehören und die "
    L"Datei unverändert ist.";

constexpr int FileNameBox = 0x47c;  // cmb13 of the common dialog
constexpr int MessageText = 0xFFFF;

struct Search {
  DWORD process;
  const wchar_t* windowClass;
  const std::wstring* title;
  HWND found = nullptr;
};

BOOL CALLBACK Matches(HWND window, LPARAM state) {
  auto* search = reinterpret_cast<Search*>(state);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != search->process || !IsWindowVisible(window)) return TRUE;
  if (test::ClassNameOf(window) != search->windowClass) return TRUE;
  if (search->title && test::TextOf(window) != *search->title) return TRUE;
  search->found = window;
  return FALSE;
}

// A command line's argument, quoted: backslashes right before the closing quote are doubled, or
// the quote would be taken as text.
std::wstring Argument(std::wstring text) {
  std::size_t trailing = 0;
  while (trailing < text.size() && text[text.size() - 1 - trailing] == L'\\') ++trailing;
  return L" \"" + text.append(trailing, L'\\') + L"\"";
}

class KelvarisProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { StartProgram(); }

  // Starts Kelvaris.exe with the files, each quoted, as the shell does for "Open with".
  void StartProgram(const std::vector<fs::path>& files = {}) {
    std::wstring program = test::WinePath(KELVARIS_EXE);
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const fs::path& file : files) commandLine += Argument(file.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process_));
    ASSERT_TRUE(test::WaitUntil([&] { return (mainWindow_ = Find(MainWindowClassName, nullptr)) != nullptr; }));
    ASSERT_EQ(test::TextOf(mainWindow_), L"Kelvaris - die perfekte Verschlüsselung");
  }

  void TearDown() override {
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
      PostMessageW(mainWindow_, WM_CLOSE, 0, 0);
      EXPECT_EQ(ExitCode(), 0u);
    }
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }

  HWND Find(const wchar_t* windowClass, const std::wstring* title) {
    Search search{process_.dwProcessId, windowClass, title};
    EnumWindows(Matches, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  HWND WaitForDialog(const std::wstring& title) {
    HWND dialog = nullptr;
    test::WaitUntil([&] { return (dialog = Find(L"#32770", &title)) != nullptr; });
    return dialog;
  }

  DWORD ExitCode() {
    if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }

  void Click(HWND control) {
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  }

  void ClickControl(int id) { Click(GetDlgItem(mainWindow_, id)); }

  // The dialog is modal: owned by the main window, which takes no input meanwhile. A dialog shows
  // itself while it is created, a moment before its loop disables the owner.
  void ExpectModal(HWND dialog) {
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), mainWindow_);
    EXPECT_TRUE(test::WaitUntil([&] { return !IsWindowEnabled(mainWindow_); }));
  }

  void TypePathAndPressEnter(const std::wstring& title, const fs::path& path) {
    const HWND dialog = WaitForDialog(title);
    ASSERT_TRUE(dialog) << "no file dialog " << fs::path(title).string();
    ExpectModal(dialog);
    TypeIntoAndPressEnter(dialog, path);
  }

  // Into the dialog's name field, key by key, as a user types.
  void TypeIntoAndPressEnter(HWND dialog, const fs::path& path) {
    const HWND field = test::FindDescendant(GetDlgItem(dialog, FileNameBox), L"Edit");
    ASSERT_TRUE(field);
    for (const wchar_t c : path.wstring()) PostMessageW(field, WM_CHAR, c, 1);
    ASSERT_TRUE(test::WaitUntil([&] { return test::TextOf(field) == path.wstring(); }));
    PostMessageW(field, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(field, WM_KEYUP, VK_RETURN, 0xC0000001);
    ASSERT_TRUE(test::WaitUntil([&] { return !IsWindow(dialog); }));
  }

  void AnswerBox(const std::wstring& title, const std::wstring& text, int button) {
    const HWND box = WaitForDialog(title);
    ASSERT_TRUE(box) << "no box " << fs::path(text).string();
    ExpectModal(box);
    ASSERT_EQ(test::TextOf(GetDlgItem(box, MessageText)), text);
    ASSERT_TRUE(GetDlgItem(box, button));
    Click(GetDlgItem(box, button));
    ASSERT_TRUE(test::WaitUntil([&] { return !IsWindow(box); }));
  }

  // The run is over once the main window takes input again and no dialog is left.
  void ExpectRunOver() {
    EXPECT_TRUE(test::WaitUntil([&] { return IsWindowEnabled(mainWindow_) && !Find(L"#32770", nullptr); }));
  }

  void Cancel(const std::wstring& title) {
    const HWND dialog = WaitForDialog(title);
    ASSERT_TRUE(dialog) << "no file dialog " << fs::path(title).string();
    Click(GetDlgItem(dialog, IDCANCEL));
    ASSERT_TRUE(test::WaitUntil([&] { return !IsWindow(dialog); }));
  }

  GUITHREADINFO ThreadState() {
    GUITHREADINFO state{};
    state.cbSize = sizeof state;
    GetGUIThreadInfo(process_.dwThreadId, &state);
    return state;
  }

  void ChooseKey(const fs::path& key) {
    TypePathAndPressEnter(L"Bitte wählen Sie einen privaten Schlüssel...", key);
    AnswerBox(L"Information (privater Schlüssel)", L"Sie haben den folgenden Schlüssel ausgewählt:\n" + key.wstring(),
              IDOK);
  }

  void Encrypt(const fs::path& source, const fs::path& key, int answer = IDYES) {
    ClickControl(RunButton);
    TypePathAndPressEnter(L"Bitte wählen Sie eine Datei zum Verschlüsseln ...", source);
    AnswerBox(L"Information (verschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + source.wstring(), IDOK);
    ChooseKey(key);
    AnswerBox(L"Information", L"Jetzt verschlüsseln?", answer);
  }

  test::TempDir folder_;
  PROCESS_INFORMATION process_{};
  HWND mainWindow_ = nullptr;
};

TEST_F(KelvarisProgramTest, EncryptsAndDecryptsRealFiles) {
  const fs::path source = folder_ / L"Prüfung 2026.pdf";
  const fs::path key = folder_ / L"pad.kelkey";
  const fs::path encrypted = folder_ / L"Prüfung 2026.pdf.kelvaris";
  const Bytes original = test::PatternBytes(300000, 1);
  const Bytes pad = test::PatternBytes(400000, 2);
  test::WriteBytes(source, original);
  test::WriteBytes(key, pad);

  Encrypt(source, key);
  AnswerBox(L"Information", SealedEncryptionDone(source, key), IDOK);
  ExpectRunOver();
  EXPECT_EQ(test::ReadBytes(encrypted), test::XorReference(original, pad));
  // After the dialogs the run button has the focus again.
  EXPECT_TRUE(test::WaitUntil([&] { return ThreadState().hwndFocus == GetDlgItem(mainWindow_, RunButton); }));

  fs::remove(source);
  ClickControl(DecryptOption);
  ClickControl(RunButton);
  TypePathAndPressEnter(L"Bitte wählen Sie eine Datei zum Entschlüsseln ...", encrypted);
  AnswerBox(L"Information (entschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + encrypted.wstring(), IDOK);
  ChooseKey(key);
  AnswerBox(L"Information", L"Jetzt entschlüsseln?", IDYES);
  AnswerBox(L"Information", CheckedDecryptionDone, IDOK);
  ExpectRunOver();
  EXPECT_EQ(test::ReadBytes(source), original);
  EXPECT_EQ(test::ReadBytes(key), pad);

  // Back to encryption: the next run asks for a source to encrypt.
  ClickControl(EncryptOption);
  ClickControl(RunButton);
  Cancel(L"Bitte wählen Sie eine Datei zum Verschlüsseln ...");
  Cancel(L"Bitte wählen Sie einen privaten Schlüssel...");
  ExpectRunOver();
}

// Started by "Open with", a double click or a drop on Kelvaris.exe: the files come first.
// "Kelvaris.exe /schluessel FILE ...": the key maker alone, without the main window.
class KelvarisKeyMakerTest : public KelvarisProgramTest {
 protected:
  void SetUp() override {}

  void StartKeyMaker(const std::vector<fs::path>& files) {
    if (process_.hProcess) {
      CloseHandle(process_.hThread);
      CloseHandle(process_.hProcess);
      process_ = {};
    }
    std::wstring program = test::WinePath(KELVARIS_EXE);
    std::wstring commandLine = L"\"" + program + L"\" /schluessel";
    for (const fs::path& file : files) commandLine += Argument(file.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process_));
  }

  // The save dialog proposes NAME.kelkey; Enter takes it.
  void TakeProposedName(const std::wstring& proposed) {
    const HWND dialog = WaitForDialog(L"Schlüssel speichern unter ...");
    ASSERT_TRUE(dialog) << "no save dialog";
    EXPECT_EQ(Find(MainWindowClassName, nullptr), nullptr);
    const HWND field = test::FindDescendant(GetDlgItem(dialog, FileNameBox), L"Edit");
    ASSERT_TRUE(field);
    EXPECT_EQ(test::TextOf(field), proposed);
    PostMessageW(field, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(field, WM_KEYUP, VK_RETURN, 0xC0000001);
    ASSERT_TRUE(test::WaitUntil([&] { return !IsWindow(dialog); }));
  }

  void Acknowledge(const std::wstring& text) {
    const HWND box = WaitForDialog(L"Information");
    ASSERT_TRUE(box) << "no box " << fs::path(text).string();
    EXPECT_EQ(test::TextOf(GetDlgItem(box, MessageText)), text);
    Click(GetDlgItem(box, IDOK));
    ASSERT_TRUE(test::WaitUntil([&] { return !IsWindow(box); }));
  }
};

const std::wstring KeyMakerDone =
    L"Die Schlüsseldatei wurde angelegt.\n\nEin Schlüssel, eine Datei: Geben Sie den Schlüssel auf einem "
    L"anderen Weg weiter als die verschlüsselte Datei.";

TEST_F(KelvarisKeyMakerTest, MakesAKeyBesideEachHandedFileAndNeverOverAnother) {
  const std::wstring& done = KeyMakerDone;
  test::WriteBytes(folder_ / L"Vertrag.pdf", test::PatternBytes(3000, 1));
  test::WriteBytes(folder_ / L"Brief.txt", test::PatternBytes(100, 2));

  StartKeyMaker({folder_ / L"Vertrag.pdf", folder_ / L"Brief.txt"});
  TakeProposedName(L"Vertrag.pdf.kelkey");
  Acknowledge(done);
  TakeProposedName(L"Brief.txt.kelkey");
  Acknowledge(done);
  ASSERT_EQ(ExitCode(), 0u);
  ASSERT_EQ(fs::file_size(folder_ / L"Vertrag.pdf.kelkey"), 3032u);
  ASSERT_EQ(fs::file_size(folder_ / L"Brief.txt.kelkey"), 132u);
  const Bytes first = test::ReadBytes(folder_ / L"Vertrag.pdf.kelkey");
  const Bytes brief = test::ReadBytes(folder_ / L"Brief.txt.kelkey");
  EXPECT_NE(Bytes(first.begin(), first.begin() + 132), brief);

  StartKeyMaker({folder_ / L"Brief.txt"});
  TakeProposedName(L"Brief.txt.kelkey");
  Acknowledge(L"Die Schlüsseldatei existiert bereits.");
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_EQ(test::ReadBytes(folder_ / L"Brief.txt.kelkey"), brief);

  test::WriteBytes(folder_ / L"Neu.txt", test::PatternBytes(10, 3));
  StartKeyMaker({folder_ / L"Neu.txt"});
  Cancel(L"Schlüssel speichern unter ...");
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_FALSE(fs::exists(folder_ / L"Neu.txt.kelkey"));

  // A large key shows the progress window; Esc cancels, and nothing is left.
  const fs::path film = folder_ / L"film.mkv";
  test::WriteBytes(film, {});
  fs::resize_file(film, std::uintmax_t{8} << 30);
  StartKeyMaker({film});
  TakeProposedName(L"film.mkv.kelkey");
  const std::wstring waiting = L"Bitte warten ...";
  HWND progress = nullptr;
  ASSERT_TRUE(test::WaitUntil([&] { return (progress = Find(ProgressWindowClassName, &waiting)) != nullptr; }));
  PostMessageW(GetDlgItem(progress, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  Acknowledge(L"ABBRUCH!");
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_FALSE(fs::exists(folder_ / L"film.mkv.kelkey"));
  EXPECT_EQ(test::TemporaryFilesIn(folder_.Root()), std::vector<std::string>{});
}

// Without a file the key maker first asks for one, in a dialog of its own, and makes its key
// beside it.
TEST_F(KelvarisKeyMakerTest, WithoutAFileAsksForOneAndMakesItsKeyBesideIt) {
  const fs::path source = folder_ / L"Vertrag März.pdf";
  test::WriteBytes(source, test::PatternBytes(3000, 4));

  StartKeyMaker({});
  const HWND dialog = WaitForDialog(L"Für welche Datei soll ein Schlüssel erzeugt werden?");
  ASSERT_TRUE(dialog) << "no file dialog";
  EXPECT_EQ(Find(MainWindowClassName, nullptr), nullptr);
  TypeIntoAndPressEnter(dialog, source);
  TakeProposedName(L"Vertrag März.pdf.kelkey");
  Acknowledge(KeyMakerDone);
  EXPECT_EQ(ExitCode(), 0u);
  // The pad, then the seal's one-time key.
  EXPECT_EQ(fs::file_size(folder_ / L"Vertrag März.pdf.kelkey"), 3000u + 32);
  EXPECT_EQ(test::ReadBytes(source), test::PatternBytes(3000, 4));

  // Cancelled, it makes nothing and asks nothing more.
  StartKeyMaker({});
  Cancel(L"Für welche Datei soll ein Schlüssel erzeugt werden?");
  EXPECT_EQ(ExitCode(), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Root()), fs::directory_iterator()), 2);
}

// What names no file handed to Kelvaris.exe (a drive, a folder, a name of dots, a pattern, a
// shortcut to a shell item or to nothing) is refused by name as a file that cannot be opened,
// and the window goes on; the key maker refuses it too. Nothing is written, nothing crashes
// (such paths once ran the path functions out of stack), and a pattern never stands for a
// file that it matches.
TEST_F(KelvarisKeyMakerTest, WhatNamesNoFileIsRefusedWithoutACrashAndNothingIsWritten) {
  fs::create_directory(folder_ / L"t3");
  test::WriteBytes(folder_ / L"0leer.txt", {});
  test::WriteBytes(folder_ / L"zbrief.txt", test::PatternBytes(100, 1));
  ASSERT_TRUE(test::SaveShortcutToNoFile(folder_ / L"Systemsteuerung.lnk", test::ShortcutTo::ControlPanel));
  ASSERT_TRUE(test::SaveShortcutToNoFile(folder_ / L"Leer.txt.lnk", test::ShortcutTo::Nothing));
  const std::wstring folder = folder_.Root().wstring();
  const std::wstring names[] = {L"C:\\",
                                folder + L"\\t3\\",
                                folder + L"\\...",
                                folder + L"\\*.txt",
                                folder + L"\\Systemsteuerung.lnk",
                                folder + L"\\Leer.txt.lnk"};
  const auto before = test::NamesIn(folder_.Root());
  const std::wstring notOpened = L"Die Quelldatei kann nicht geöffnet werden.";
  const auto ended = [this] {
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
    process_ = {};
  };
  for (const std::wstring& name : names) {
    SCOPED_TRACE(fs::path(name).string());
    StartProgram({name});
    AnswerBox(L"Information", notOpened + L"\n\nDatei: " + name, IDOK);
    ExpectRunOver();
    PostMessageW(mainWindow_, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCode(), 0u);
    ended();

    StartKeyMaker({name});
    Acknowledge(notOpened + L"\n\nDatei: " + name);
    EXPECT_EQ(ExitCode(), 0u);
    ended();
    EXPECT_EQ(test::NamesIn(folder_.Root()), before);
  }
}

// Who an access list lets in: the SID of each of its entries ("SY", "WD", "S-1-5-...").
std::set<std::wstring> GrantedIn(const std::wstring& list) {
  std::set<std::wstring> granted;
  for (std::size_t end = list.find(L')'); end != std::wstring::npos; end = list.find(L')', end + 1)) {
    const std::size_t sid = list.rfind(L';', end) + 1;
    granted.insert(list.substr(sid, end - sid));
  }
  return granted;
}

// A new key is its user's alone (and the system's), protected from what its folder hands down.
TEST_F(KelvarisKeyMakerTest, TheKeyIsPrivate) {
  const std::wstring user = test::UserSid();
  ASSERT_FALSE(user.empty());
  const std::set<std::wstring> private_ = {user, L"SY"};
  // A folder that hands everyone and the users read access to every new file.
  test::SetAccessList(folder_.Root(),
                      L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)(A;OICI;FR;;;WD)(A;OICI;FR;;;BU)");
  const fs::path source = folder_ / L"Brief.txt";
  test::WriteBytes(source, test::PatternBytes(100, 5));
  const std::wstring anyNewFile = test::AccessListOf(source);
  if (GrantedIn(anyNewFile) == private_) {
    GTEST_SKIP() << "every new file is private here (" << fs::path(anyNewFile).string()
                 << "): a private key could not be told from any other";
  }
  // Whether this drive keeps the access list a file is given, or only what Wine derives from it.
  test::WriteBytes(folder_ / L"Probe", {});
  const std::wstring protectedList = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)";
  const bool listsKept =
      test::SetAccessList(folder_ / L"Probe", protectedList) && test::AccessListOf(folder_ / L"Probe") == protectedList;
  fs::remove(folder_ / L"Probe");

  StartKeyMaker({source});
  TakeProposedName(L"Brief.txt.kelkey");
  Acknowledge(KeyMakerDone);
  ASSERT_EQ(ExitCode(), 0u);
  const std::wstring list = test::AccessListOf(folder_ / L"Brief.txt.kelkey");
  if (listsKept) {
    EXPECT_EQ(list, protectedList);
  } else {
    // Wine keeps no access lists on its drives: it sets the Unix mode from the list a file is
    // made with and shows a list made from that mode, never protected. Who gets in still shows.
    std::cout << "note: access lists are not kept here; only who may open the key is checked\n";
    EXPECT_EQ(GrantedIn(list), private_) << fs::path(list).string();
  }
}

class KelvarisWithFilesTest : public KelvarisProgramTest {
 protected:
  void SetUp() override {}
};

TEST_F(KelvarisWithFilesTest, EncryptsAndDecryptsFilesNamedOnTheCommandLine) {
  const fs::path source = folder_ / L"Bericht März 2026.pdf";
  const fs::path key = folder_ / L"pad.kelkey";
  const fs::path encrypted = folder_ / L"Bericht März 2026.pdf.kelvaris";
  const Bytes original = test::PatternBytes(30000, 5);
  const Bytes pad = test::PatternBytes(40000, 6);
  test::WriteBytes(source, original);
  test::WriteBytes(key, pad);

  StartProgram({source});
  AnswerBox(L"Information (verschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + source.wstring(), IDOK);
  ChooseKey(key);
  AnswerBox(L"Information", L"Jetzt verschlüsseln?", IDYES);
  AnswerBox(L"Information", SealedEncryptionDone(source, key), IDOK);
  ExpectRunOver();
  EXPECT_EQ(test::ReadBytes(encrypted), test::XorReference(original, pad));
  PostMessageW(mainWindow_, WM_CLOSE, 0, 0);
  EXPECT_EQ(ExitCode(), 0u);
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);

  fs::remove(source);
  StartProgram({encrypted});
  AnswerBox(L"Information (entschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + encrypted.wstring(), IDOK);
  // The option that fits the file is selected.
  EXPECT_EQ(SendMessageW(GetDlgItem(mainWindow_, DecryptOption), BM_GETCHECK, 0, 0), BST_CHECKED);
  ChooseKey(key);
  AnswerBox(L"Information", L"Jetzt entschlüsseln?", IDYES);
  AnswerBox(L"Information", CheckedDecryptionDone, IDOK);
  ExpectRunOver();
  EXPECT_EQ(test::ReadBytes(source), original);
}

TEST_F(KelvarisProgramTest, StartsActiveWithEncryptionSelectedAndNoControlFocused) {
  ASSERT_TRUE(test::WaitUntil([&] { return ThreadState().hwndActive == mainWindow_; }));
  const HWND focus = ThreadState().hwndFocus;
  EXPECT_TRUE(focus == nullptr || focus == mainWindow_);
  EXPECT_EQ(SendMessageW(GetDlgItem(mainWindow_, EncryptOption), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(GetDlgItem(mainWindow_, DecryptOption), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(KelvarisProgramTest, AKeyTooShortIsReportedAndNothingIsWritten) {
  const fs::path source = folder_ / L"a.txt";
  const fs::path key = folder_ / L"short.kelkey";
  test::WriteBytes(source, test::PatternBytes(5000, 3));
  test::WriteBytes(key, test::PatternBytes(4999, 4));

  Encrypt(source, key);
  // The completion message follows only a complete transform.
  AnswerBox(L"Information", L"Die Schlüsseldatei ist zu kurz.", IDOK);
  ExpectRunOver();
  EXPECT_FALSE(fs::exists(folder_ / L"a.txt.kelvaris"));
  EXPECT_EQ(test::ReadBytes(source), test::PatternBytes(5000, 3));
}

TEST_F(KelvarisProgramTest, AChangedFileIsRefusedByItsSealAndTheTargetStays) {
  const fs::path source = folder_ / L"Prüfung.pdf";
  const fs::path key = folder_ / L"pad.kelkey";
  const fs::path encrypted = folder_ / L"Prüfung.pdf.kelvaris";
  const Bytes original = test::PatternBytes(3000, 8);
  test::WriteBytes(source, original);
  test::WriteBytes(key, test::PatternBytes(3000 + 32, 9));
  Encrypt(source, key);
  AnswerBox(L"Information", SealedEncryptionDone(source, key), IDOK);
  ExpectRunOver();
  ASSERT_EQ(fs::file_size(folder_ / L"Prüfung.pdf.kelvaris.siegel"), 32u);

  Bytes changed = test::ReadBytes(encrypted);
  changed[1500] ^= 0x20;
  test::WriteBytes(encrypted, changed);
  const Bytes old = test::PatternBytes(10, 10);
  test::WriteBytes(source, old);
  ClickControl(DecryptOption);
  ClickControl(RunButton);
  TypePathAndPressEnter(L"Bitte wählen Sie eine Datei zum Entschlüsseln ...", encrypted);
  AnswerBox(L"Information (entschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + encrypted.wstring(), IDOK);
  ChooseKey(key);
  AnswerBox(L"Information", L"Jetzt entschlüsseln?", IDYES);
  // In place of the completion message.
  AnswerBox(L"Information",
            L"Der Schlüssel passt nicht zu dieser Datei, oder die Datei wurde verändert. Es wurde nichts geschrieben.",
            IDOK);
  ExpectRunOver();
  EXPECT_EQ(test::ReadBytes(source), old);
}

// The question about a missing seal has No as its default: Enter on it, pressed where the box
// has the focus, ends the run with nothing written; Yes decrypts and the completion says unchecked.
TEST_F(KelvarisProgramTest, AFileWithoutASealIsDecryptedOnlyAfterYesAndEnterOnTheQuestionSaysNo) {
  const fs::path encrypted = folder_ / L"Brief.txt.kelvaris";
  const fs::path key = folder_ / L"pad.kelkey";
  const Bytes original = test::PatternBytes(3000, 11);
  const Bytes pad = test::PatternBytes(3000 + 32, 12);
  test::WriteBytes(encrypted, test::XorReference(original, pad));
  test::WriteBytes(key, pad);
  ClickControl(DecryptOption);
  const auto upToTheNoSealQuestion = [&] {
    ClickControl(RunButton);
    TypePathAndPressEnter(L"Bitte wählen Sie eine Datei zum Entschlüsseln ...", encrypted);
    AnswerBox(L"Information (entschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + encrypted.wstring(),
              IDOK);
    ChooseKey(key);
    AnswerBox(L"Information", L"Jetzt entschlüsseln?", IDYES);
  };

  upToTheNoSealQuestion();
  const HWND question = WaitForDialog(L"Information");
  ASSERT_TRUE(question);
  ASSERT_EQ(test::TextOf(GetDlgItem(question, MessageText)), NoSealQuestion);
  EXPECT_EQ(test::DefaultButtonOf(question), IDNO);
  ASSERT_TRUE(test::PressEnterIn(question));
  ASSERT_TRUE(test::WaitUntil([&] { return !IsWindow(question); }));
  AnswerBox(L"Information", L"ABBRUCH!", IDOK);
  ExpectRunOver();
  EXPECT_FALSE(fs::exists(folder_ / L"Brief.txt"));

  upToTheNoSealQuestion();
  AnswerBox(L"Information", NoSealQuestion, IDYES);
  AnswerBox(L"Information", UncheckedDecryptionDone, IDOK);
  ExpectRunOver();
  EXPECT_EQ(test::ReadBytes(folder_ / L"Brief.txt"), original);
}

TEST_F(KelvarisProgramTest, AnsweringNoShowsTheAbortNoticeAndWritesNothing) {
  const fs::path source = folder_ / L"a.txt";
  const fs::path key = folder_ / L"pad.kelkey";
  test::WriteBytes(source, test::PatternBytes(100, 6));
  test::WriteBytes(key, test::PatternBytes(200, 7));

  Encrypt(source, key, IDNO);
  AnswerBox(L"Information", L"ABBRUCH!", IDOK);
  ExpectRunOver();
  EXPECT_FALSE(fs::exists(folder_ / L"a.txt.kelvaris"));
}

TEST_F(KelvarisProgramTest, AKeyFileIsRefusedAsSourceAndTheKeyIsStillAskedFor) {
  const fs::path key = folder_ / L"pad.kelkey";
  test::WriteBytes(key, test::PatternBytes(100, 5));

  ClickControl(RunButton);
  TypePathAndPressEnter(L"Bitte wählen Sie eine Datei zum Verschlüsseln ...", key);
  AnswerBox(L"Information", L"...falscher Dateityp (.kelkey)  //  Schlüsseldatei nicht erlaubt!  -  ABBRUCH!", IDOK);
  ChooseKey(key);
  ExpectRunOver();
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Root()), fs::directory_iterator()), 1);
  EXPECT_EQ(test::ReadBytes(key), test::PatternBytes(100, 5));
}

TEST_F(KelvarisProgramTest, ClosingAsksNothingAndExitsWithZero) {
  PostMessageW(mainWindow_, WM_CLOSE, 0, 0);
  EXPECT_EQ(ExitCode(), 0u);
}

// Alt+F4 needs the window to be active, which the window manager on the test display grants.
TEST_F(KelvarisProgramTest, AltF4ClosesTheActiveWindowAndExitsWithZero) {
  ASSERT_TRUE(test::WaitUntil([&] { return GetForegroundWindow() == mainWindow_; }));
  // Under load Wine may call the window active a moment before the X server gives it the
  // keyboard; a press lost then is pressed again while the window is still there.
  for (int tries = 0; tries < 5; ++tries) {
    test::SendKeys({{VK_MENU, false}, {VK_F4, false}, {VK_F4, true}, {VK_MENU, true}});
    if (WaitForSingleObject(process_.hProcess, 3000) == WAIT_OBJECT_0) break;
  }
  EXPECT_EQ(ExitCode(), 0u);
}

// As a screen reader asks, from another process: the object crosses by COM marshalling.
TEST_F(KelvarisProgramTest, AScreenReaderInAnotherProcessReadsTheImageButtonsNames) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  const std::pair<int, const wchar_t*> rows[] = {
      {KeysLinkButton, L"Downloadbereich für Schlüssel"},
      {HelpLinkButton, L"Funktionsweise von Kelvaris"},
  };
  for (const auto& [id, expected] : rows) {
    IAccessible* object = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(GetDlgItem(mainWindow_, id), OBJID_CLIENT, __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&object)),
              S_OK);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    EXPECT_EQ(object->get_accName(self, &name), S_OK);
    EXPECT_EQ(std::wstring(name ? name : L""), expected);
    SysFreeString(name);
    object->Release();
  }
  CoUninitialize();
}

class KelvarisLongRunTest : public KelvarisProgramTest {
 protected:
  void SetUp() override {
    KelvarisProgramTest::SetUp();
    // Sparse: large enough to outlast half a second, cheap to make.
    for (const fs::path& path : {source_, key_}) {
      test::WriteBytes(path, {});
      fs::resize_file(path, std::uintmax_t{16} << 30);
    }
    test::WriteBytes(target_, old_);
  }

  HWND StartRun() {
    Encrypt(source_, key_);
    const std::wstring title = L"Bitte warten ...";
    HWND progress = nullptr;
    test::WaitUntil([&] { return (progress = Find(ProgressWindowClassName, &title)) != nullptr; });
    return progress;
  }

  void ExpectTargetAsItWas() {
    EXPECT_EQ(test::ReadBytes(target_), old_);
    EXPECT_EQ(test::TemporaryFilesIn(folder_.Root()), std::vector<std::string>{});
  }

  const fs::path source_ = folder_ / L"film.mkv";
  const fs::path key_ = folder_ / L"pad.kelkey";
  const fs::path target_ = folder_ / L"film.mkv.kelvaris";
  const Bytes old_ = test::PatternBytes(99, 8);
};

TEST_F(KelvarisLongRunTest, ProgressWindowKeepsTheWindowAnsweringAndEscCancels) {
  const HWND progress = StartRun();
  ASSERT_TRUE(progress);
  ExpectModal(progress);
  EXPECT_EQ(test::TextOf(GetDlgItem(progress, ProgressCaptionLabel)), L"verschlüsseln: film.mkv");
  EXPECT_TRUE(test::WaitUntil([&] { return ThreadState().hwndFocus == GetDlgItem(progress, IDCANCEL); }));
  // Windows' own test for a hung window.
  DWORD_PTR result = 0;
  EXPECT_NE(SendMessageTimeoutW(mainWindow_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result), 0);

  PostMessageW(GetDlgItem(progress, IDCANCEL), WM_KEYDOWN, VK_ESCAPE, 0x00010001);
  AnswerBox(L"Information", L"ABBRUCH!", IDOK);
  ExpectRunOver();
  EXPECT_FALSE(IsWindow(progress));
  ExpectTargetAsItWas();
}

TEST_F(KelvarisLongRunTest, ClosingTheWindowDuringARunCancelsItAndExitsWithZero) {
  ASSERT_TRUE(StartRun());
  PostMessageW(mainWindow_, WM_CLOSE, 0, 0);
  EXPECT_EQ(ExitCode(), 0u);
  ExpectTargetAsItWas();
}

// The close request waits for the box; once it is answered, nothing more is asked or run.
TEST_F(KelvarisLongRunTest, CloseRequestDuringTheDialogueStartsNoRun) {
  ClickControl(RunButton);
  TypePathAndPressEnter(L"Bitte wählen Sie eine Datei zum Verschlüsseln ...", source_);
  AnswerBox(L"Information (verschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + source_.wstring(), IDOK);
  ChooseKey(key_);
  const HWND question = WaitForDialog(L"Information");
  ASSERT_TRUE(question);
  PostMessageW(mainWindow_, WM_CLOSE, 0, 0);
  Click(GetDlgItem(question, IDYES));
  EXPECT_EQ(ExitCode(), 0u);
  ExpectTargetAsItWas();
}

// Ended from outside, as the task manager or a crash ends it: the temporary file, marked
// for deletion from its creation, goes with the process. (Wine honours the mark when a
// process dies; it would not if the wineserver itself were killed.)
TEST_F(KelvarisLongRunTest, ProgramKilledDuringARunLeavesNoFile) {
  ASSERT_TRUE(StartRun());
  ASSERT_TRUE(test::WaitUntil([&] { return test::TemporaryBytesIn(folder_.Root()) > 0; }));
  ASSERT_TRUE(TerminateProcess(process_.hProcess, 9));
  ASSERT_EQ(WaitForSingleObject(process_.hProcess, 30000), WAIT_OBJECT_0);
  test::WaitUntil([&] { return test::TemporaryFilesIn(folder_.Root()).empty(); });
  ExpectTargetAsItWas();
}

// Wine's own end of the session: every window gets WM_QUERYENDSESSION and WM_ENDSESSION,
// and the program may be ended as soon as the latter returns.
TEST_F(KelvarisLongRunTest, EndOfTheSessionDuringARunRemovesTheTemporaryFile) {
  ASSERT_TRUE(StartRun());
  std::wstring command = L"wineboot.exe --end-session";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION wineboot{};
  ASSERT_TRUE(
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &wineboot));
  EXPECT_EQ(WaitForSingleObject(wineboot.hProcess, 60000), WAIT_OBJECT_0);
  CloseHandle(wineboot.hThread);
  CloseHandle(wineboot.hProcess);
  // Ended by the session or by itself: either way no box is left and nothing of the run.
  EXPECT_EQ(WaitForSingleObject(process_.hProcess, 30000), WAIT_OBJECT_0);
  ExpectTargetAsItWas();
}

}  // namespace
}  // namespace kelvaris
