// The Win32 dialog services, shown for real and answered from inside their
// own modal loops: owner, modality, flags, filter and results.
#include "window/win32/Win32DialogServices.h"

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "support/TestFiles.h"

namespace kelvaris {
namespace {

constexpr int FileNameBox = 0x47c;       // cmb13 of the common dialog
constexpr int FileNameEdit = 0x480;      // edt1, where there is no combo box
constexpr int FileTypeList = 0x470;      // cmb1
constexpr int ReadOnlyCheckBox = 0x410;  // chx1

// The name field is the edit inside the combo box cmb13 when the dialog has one, and edt1
// otherwise.
HWND FileNameField(HWND dialog) {
  const HWND box = GetDlgItem(dialog, FileNameBox);
  return box ? test::FindDescendant(box, L"Edit") : GetDlgItem(dialog, FileNameEdit);
}

void TypeAndOpen(HWND dialog, const std::wstring& path) {
  SetWindowTextW(FileNameField(dialog), path.c_str());
  // Pressing OK after setting the text submits the typed name the way a user's typing would.
  test::PressDialogButton(dialog, IDOK);
}

// These are plain ownerless popups, used only to watch enabling and the topmost flag while a
// dialog is open.
HWND TopLevel(const wchar_t* title, DWORD style, DWORD exStyle = 0) {
  return CreateWindowExW(exStyle, L"Static", title, WS_POPUP | WS_CAPTION | style, 10, 10, 120, 80, nullptr, nullptr,
                         nullptr, nullptr);
}

bool IsTopmost(HWND window) { return GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST; }

class DialogServicesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Waiting stops first, so a dialog callback that never ran cannot act on the windows destroyed
    // below.
    test::StopWaitingForDialogs();
    for (HWND window : {owner_, other_, hidden_, disabled_, topmost_}) {
      if (window) DestroyWindow(window);
    }
    test::Pump();
  }

  void MakeWindows() {
    // The four other windows come first, so that the owner, shown last, becomes the foreground
    // window.
    other_ = TopLevel(L"other", WS_VISIBLE);
    hidden_ = TopLevel(L"hidden", 0);
    disabled_ = TopLevel(L"disabled", WS_VISIBLE | WS_DISABLED);
    topmost_ = TopLevel(L"topmost", WS_VISIBLE, WS_EX_TOPMOST);
    // Shown last, so it is the active window.
    owner_ = TopLevel(L"owner", WS_VISIBLE);
    ASSERT_TRUE(test::WaitUntil([&] { return GetForegroundWindow() == owner_; }));
  }

  HWND owner_ = nullptr, other_ = nullptr, hidden_ = nullptr, disabled_ = nullptr, topmost_ = nullptr;
};

// Each default is the opposite of what the tests expect. A callback that never ran therefore fails
// the checks instead of passing them.
struct SeenWhileOpen {
  HWND owner = nullptr;
  bool ownerEnabled = true, otherEnabled = true, hiddenEnabled = false, disabledEnabled = true;
  bool topmostEnabled = true, topmostIsTopmost = true;
};

TEST_F(DialogServicesTest, MessageBoxIsOwnedByTheForegroundWindowAndBlocksTheOthers) {
  MakeWindows();
  SeenWhileOpen seen;
  test::WhenDialogOpens([&](HWND box) {
    seen = {GetWindow(box, GW_OWNER),
            IsWindowEnabled(owner_) != 0,
            IsWindowEnabled(other_) != 0,
            IsWindowEnabled(hidden_) != 0,
            IsWindowEnabled(disabled_) != 0,
            IsWindowEnabled(topmost_) != 0,
            IsTopmost(topmost_)};
    test::PressDialogButton(box, IDOK);
  });
  EXPECT_EQ(Win32DialogServices().ShowMessageBox(MessageOf(MessageId::KeyDone)), MessageAnswer::Ok);

  // While the box is open, every visible enabled window of the thread is disabled, the topmost one
  // included, and it loses its topmost flag. The hidden window stays enabled, and only windows
  // that were enabled before are enabled again.
  EXPECT_EQ(seen.owner, owner_);
  EXPECT_FALSE(seen.ownerEnabled);
  EXPECT_FALSE(seen.otherEnabled);
  EXPECT_TRUE(seen.hiddenEnabled);
  EXPECT_FALSE(seen.disabledEnabled);
  EXPECT_FALSE(seen.topmostEnabled);
  EXPECT_FALSE(seen.topmostIsTopmost);

  // Exactly the windows that were enabled before are enabled again.
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_TRUE(IsWindowEnabled(other_));
  EXPECT_TRUE(IsWindowEnabled(hidden_));
  EXPECT_FALSE(IsWindowEnabled(disabled_));
  EXPECT_TRUE(IsWindowEnabled(topmost_));
  EXPECT_TRUE(IsTopmost(topmost_));
  EXPECT_TRUE(test::WaitUntil([&] { return GetActiveWindow() == owner_; }));
}

TEST_F(DialogServicesTest, MessageBoxWithoutAWindowOfThisProgramInFrontHasNoOwner) {
  // A non-null starting value makes the check fail unless the callback actually ran and read a
  // null owner.
  HWND owner = reinterpret_cast<HWND>(1);
  test::WhenDialogOpens([&](HWND box) {
    owner = GetWindow(box, GW_OWNER);
    test::PressDialogButton(box, IDOK);
  });
  Win32DialogServices().ShowMessageBox(MessageOf(MessageId::Aborted));
  EXPECT_EQ(owner, nullptr);
}

TEST_F(DialogServicesTest, MessageBoxShowsTitleTextAndTheButtonsOfItsStyle) {
  struct Row {
    MessageKind kind;
    int button;
    MessageAnswer answer;
    bool yesNo;
  } rows[] = {{MessageKind::Question, IDYES, MessageAnswer::Yes, true},
              {MessageKind::Question, IDNO, MessageAnswer::No, true},
              {MessageKind::Caution, IDYES, MessageAnswer::Yes, true},
              {MessageKind::Caution, IDNO, MessageAnswer::No, true},
              {MessageKind::Information, IDOK, MessageAnswer::Ok, false},
              {MessageKind::Warning, IDOK, MessageAnswer::Ok, false},
              {MessageKind::Plain, IDOK, MessageAnswer::Ok, false},
              {MessageKind::Error, IDOK, MessageAnswer::Ok, false}};
  // Question and Caution must offer Yes and No without OK. Every other kind offers OK alone, and
  // each button maps to its own answer.
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    std::wstring title, text;
    bool hasYes = false, hasNo = false, hasOk = false;
    test::WhenDialogOpens([&](HWND box) {
      title = test::TextOf(box);
      text = test::TextOf(GetDlgItem(box, 0xFFFF));
      hasYes = GetDlgItem(box, IDYES);
      hasNo = GetDlgItem(box, IDNO);
      hasOk = GetDlgItem(box, IDOK);
      test::PressDialogButton(box, row.button);
    });
    Message message = MessageOf(MessageId::EncryptionDone);
    message.title = u"Information (privater Schlüssel)";
    message.kind = row.kind;
    EXPECT_EQ(Win32DialogServices().ShowMessageBox(message), row.answer);
    EXPECT_EQ(title, L"Information (privater Schlüssel)");
    // The text comes from MessageId::EncryptionDone. Only the title and the kind are replaced, so
    // the text must stay the same for every kind.
    EXPECT_EQ(text, L"\n... verschlüsseln fertig.");
    EXPECT_EQ(hasYes, row.yesNo);
    EXPECT_EQ(hasNo, row.yesNo);
    EXPECT_EQ(hasOk, !row.yesNo);
  }
}

// Going on is a risk after a caution: its default is No, so Enter alone never says Yes. Enter
// reaches the box as the keyboard sends it, to the focused control, through the box's own loop.
TEST_F(DialogServicesTest, EnterAnswersAQuestionYesAndACautionNo) {
  const struct {
    MessageKind kind;
    int defaultButton;
    MessageAnswer answer;
  } rows[] = {{MessageKind::Question, IDYES, MessageAnswer::Yes}, {MessageKind::Caution, IDNO, MessageAnswer::No}};
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    int defaultButton = 0;
    bool entered = false;
    test::WhenDialogOpens([&](HWND box) {
      defaultButton = test::DefaultButtonOf(box);
      entered = test::PressEnterIn(box);
      // If Enter could not be delivered, the box is cancelled so that ShowMessageBox returns, and
      // `entered` then fails the test.
      if (!entered) test::PressDialogButton(box, IDCANCEL);
    });
    Message message = MessageOf(MessageId::NoSealQuestion);
    message.kind = row.kind;
    EXPECT_EQ(Win32DialogServices().ShowMessageBox(message), row.answer);
    EXPECT_TRUE(entered);
    EXPECT_EQ(defaultButton, row.defaultButton);
  }
}

TEST_F(DialogServicesTest, FileDialogShowsTitleAndTheOneFilterEntryAndNoReadOnlyBox) {
  MakeWindows();
  std::wstring title, entry;
  LRESULT entries = 0, selected = -1;
  bool readOnlyShown = true;
  SeenWhileOpen seen;
  test::WhenDialogOpens([&](HWND dialog) {
    title = test::TextOf(dialog);
    const HWND types = GetDlgItem(dialog, FileTypeList);
    // The filter "Alle Dateien (*.kelkey)|*.kelkey" must give exactly one entry, selected, whose
    // shown text is the part before the bar.
    entries = SendMessageW(types, CB_GETCOUNT, 0, 0);
    selected = SendMessageW(types, CB_GETCURSEL, 0, 0);
    entry = test::TextOf(types);
    const HWND readOnly = GetDlgItem(dialog, ReadOnlyCheckBox);
    // A read-only box that is missing and one that is hidden both count as not shown.
    readOnlyShown = readOnly && IsWindowVisible(readOnly);
    seen.owner = GetWindow(dialog, GW_OWNER);
    seen.otherEnabled = IsWindowEnabled(other_);
    seen.topmostIsTopmost = IsTopmost(topmost_);
    test::PressDialogButton(dialog, IDCANCEL);
  });
  EXPECT_EQ(Win32DialogServices().ShowOpenFileDialog(u"Bitte wählen Sie einen privaten Schlüssel...",
                                                     u"Alle Dateien (*.kelkey)|*.kelkey"),
            u"");
  EXPECT_EQ(title, L"Bitte wählen Sie einen privaten Schlüssel...");
  EXPECT_EQ(entries, 1);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(entry, L"Alle Dateien (*.kelkey)");
  EXPECT_FALSE(readOnlyShown);
  EXPECT_EQ(seen.owner, owner_);
  EXPECT_FALSE(seen.otherEnabled);
  EXPECT_FALSE(seen.topmostIsTopmost);
  EXPECT_TRUE(IsWindowEnabled(other_));
  EXPECT_TRUE(IsTopmost(topmost_));
}

class FileDialogPathTest : public ::testing::Test {
 protected:
  std::u16string Choose(const std::wstring& typed) {
    // The typed path is captured by value, since the callback runs later, inside the dialog's
    // loop.
    test::WhenDialogOpens([typed](HWND dialog) { TypeAndOpen(dialog, typed); });
    return Win32DialogServices().ShowOpenFileDialog(u"Bitte wählen Sie eine Datei zum Verschlüsseln ...",
                                                    u"All files (*.*)|*.*");
  }
  void TearDown() override { test::StopWaitingForDialogs(); }
  test::TempDir folder_;
};

TEST_F(FileDialogPathTest, ReturnsTheFullPathAndLeavesTheCurrentDirectory) {
  std::filesystem::create_directory(folder_ / L"Prüfung");
  const auto chosen = folder_ / L"Prüfung" / L"Bericht.pdf";
  test::WriteBytes(chosen, test::PatternBytes(10, 1));
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);

  // The result must be the full path, non-ASCII folder name included, and the process's current
  // directory must be the same afterwards.
  EXPECT_EQ(Choose(chosen.wstring()), chosen.u16string());
  wchar_t after[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_EQ(std::wstring(after), std::wstring(before));
}

TEST_F(FileDialogPathTest, ThePatternSelectsTheEntriesListed) {
  test::WriteBytes(folder_ / L"pad.kelkey", test::PatternBytes(10, 1));
  test::WriteBytes(folder_ / L"brief.txt", test::PatternBytes(10, 2));
  test::WriteBytes(folder_ / L"bild.kelkey.png", test::PatternBytes(10, 3));
  // No folder is passed: the dialog starts in the current directory.
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);
  // The current directory is set only around the dialog and restored afterwards, so no later test
  // starts elsewhere.
  SetCurrentDirectoryW(folder_.Root().c_str());
  std::vector<std::wstring> listed;
  test::WhenDialogOpens([&](HWND dialog) {
    const HWND list = test::FindDescendant(dialog, L"SysListView32");
    const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      wchar_t name[MAX_PATH] = {};
      LVITEMW item{};
      item.iSubItem = 0;
      item.pszText = name;
      item.cchTextMax = MAX_PATH;
      SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
      listed.emplace_back(name);
    }
    test::PressDialogButton(dialog, IDCANCEL);
  });
  Win32DialogServices().ShowOpenFileDialog(u"Bitte wählen Sie einen privaten Schlüssel...",
                                           u"Alle Dateien (*.kelkey)|*.kelkey");
  SetCurrentDirectoryW(before);
  ASSERT_EQ(listed.size(), 1u);
  // Only pad.kelkey ends in .kelkey, while bild.kelkey.png and brief.txt do not. The name is
  // checked only for its start, since the list may show it without its extension.
  EXPECT_EQ(listed[0].rfind(L"pad", 0), 0u);
}

// The key maker proposes a key beside its file every time, with the same folder as the first
// time when the files lie together. Windows then opens the folder last used instead, unless the
// folder comes in lpstrFile. That rule is not Wine's; given no folder at all, Wine too opens
// the one last used, which this test catches.
TEST_F(FileDialogPathTest, TheSaveDialogOpensOnTheProposedFolderAndNameAfterAnotherFolderWasChosen) {
  const auto files = folder_ / L"Dateien";
  const auto elsewhere = folder_ / L"Schlüssel anderswo";
  std::filesystem::create_directory(files);
  std::filesystem::create_directory(elsewhere);
  const auto save = [](const std::filesystem::path& proposed) {
    return Win32DialogServices().ShowSaveFileDialog(u"Schlüssel speichern", u"Alle Dateien (*.kelkey)|*.kelkey",
                                                    proposed.u16string());
  };

  // The first save is answered in another folder, which the dialog may later reopen on its own.
  test::WhenDialogOpens([&](HWND dialog) { TypeAndOpen(dialog, (elsewhere / L"a.txt.kelkey").wstring()); });
  ASSERT_EQ(save(files / L"a.txt.kelkey"), (elsewhere / L"a.txt.kelkey").u16string());

  wchar_t folder[MAX_PATH] = {};
  wchar_t name[MAX_PATH] = {};
  test::WhenDialogOpens([&](HWND dialog) {
    SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
    GetWindowTextW(FileNameField(dialog), name, MAX_PATH);
    test::PressDialogButton(dialog, IDCANCEL);
  });
  // The second dialog is cancelled after reading its folder and name field, which must be the
  // proposed folder and name, not the folder chosen the first time.
  EXPECT_EQ(save(files / L"b.txt.kelkey"), u"");
  EXPECT_EQ(std::filesystem::path(folder), files);
  EXPECT_EQ(std::wstring(name), L"b.txt.kelkey");
}

TEST_F(FileDialogPathTest, ANewNameInAnExistingFolderIsReturnedLikeAChosenFile) {
  const auto typed = folder_ / L"noch-nicht-da.txt";
  EXPECT_EQ(Choose(typed.wstring()), typed.u16string());
  // The name is returned without the file being created.
  EXPECT_FALSE(std::filesystem::exists(typed));
}

// A short 8.3 name typed into the dialog, the whole path or the file's name in its long folder,
// comes back as the file's long name, from which the names of the results follow.
TEST_F(FileDialogPathTest, AShortNameTypedComesBackAsTheLongName) {
  const auto file = folder_ / L"x.pdf.kelvaris";
  test::WriteBytes(file, test::PatternBytes(10, 1));
  wchar_t shortPath[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(file.c_str(), shortPath, MAX_PATH);
  // Without 8.3 names there is nothing to type, so the test is skipped rather than failed.
  if (length == 0 || length >= MAX_PATH || file.wstring() == shortPath) {
    GTEST_SKIP() << "this file system gives the file no short name";
  }
  const std::wstring shortName = std::filesystem::path(shortPath).filename().wstring();
  ASSERT_NE(shortName, L"x.pdf.kelvaris");

  // Both the whole short path and the short name inside the long folder must come back as the long
  // path.
  for (const std::wstring& typed : {std::wstring(shortPath), (folder_.Root() / shortName).wstring()}) {
    SCOPED_TRACE(std::filesystem::path(typed).string());
    EXPECT_EQ(Choose(typed), file.u16string());
  }
}

TEST_F(FileDialogPathTest, APathOf259CharactersFitsAndOneOf260DoesNot) {
  // A folder deep enough that only the file name decides the length.
  auto deep = folder_.Root();
  while (deep.wstring().size() < 200) deep /= L"abcdefghij";
  std::filesystem::create_directories(deep);
  // The 1 counts the separator. For a folder of 205 characters, the fitting name is 259 - 206 = 53
  // characters long, and the whole path is 205 + 1 + 53 = 259.
  const std::size_t folderLength = deep.wstring().size() + 1;
  const auto fitting = deep / std::wstring(259 - folderLength, L'f');
  const auto tooLong = deep / std::wstring(260 - folderLength, L'g');
  ASSERT_EQ(fitting.wstring().size(), 259u);

  EXPECT_EQ(Choose(fitting.wstring()), fitting.u16string());
  // Should the dialog complain about the name first, that box and the dialog are cancelled.
  test::WhenDialogOpens([&](HWND dialog) {
    TypeAndOpen(dialog, tooLong.wstring());
    // Whatever opens after the too-long name has been typed, such as a box complaining about it,
    // is cancelled, and the dialog is then expected to return an empty string.
    test::WhenDialogOpens(test::CancelEveryDialog);
  });
  EXPECT_EQ(Win32DialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), u"");
}

}  // namespace
}  // namespace kelvaris
