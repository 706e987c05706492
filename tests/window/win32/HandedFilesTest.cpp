// Files dropped on the real MainWindow as the shell drops them (a DROPFILES block sent as
// WM_DROPFILES) and named on the command line: each runs the sequence that fits it, through
// the real dialogs and boxes, answered from inside their modal loops.
#include <windows.h>

#include <gtest/gtest.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "flows/RunSelectedOperation.h"
#include "support/TestFiles.h"
#include "support/win32/ZoneMarks.h"
#include "window/ButtonPicture.h"
#include "window/win32/EventLoop.h"
#include "window/win32/MainWindow.h"

namespace kelvaris {
namespace {

namespace fs = std::filesystem;

constexpr int FileNameBox = 0x47c;   // cmb13 of the common dialog
constexpr int FileNameEdit = 0x480;  // edt1, where there is no combo box
constexpr int MessageText = 0xFFFF;

// A box's icon as the MB_ICON... bits of its style; none for a file dialog.
constexpr UINT NoIcon = 0;
constexpr UINT QuestionIcon = MB_ICONQUESTION;
constexpr UINT WarningIcon = MB_ICONWARNING;
constexpr UINT InformationIcon = MB_ICONINFORMATION;

// What a dialog or box showed, and which option MainWindow had selected meanwhile.
struct Shown {
  std::wstring title;
  std::wstring text;
  bool decryptSelected;
  UINT icon = NoIcon;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
  *out << "{" << fs::path(shown.title).string() << " | " << fs::path(shown.text).string() << " | "
       << (shown.decryptSelected ? "Entschlüsseln" : "Verschlüsseln") << " | icon 0x" << std::hex << shown.icon
       << std::dec << "}";
}

// The icon a message box shows, told by the system icon its icon control holds: the box keeps
// no style of its own to read.
UINT IconOf(HWND box) {
  HWND icon = nullptr;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM found) {
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if (test::ClassNameOf(child) != L"Static" || (style & SS_TYPEMASK) != SS_ICON || !(style & WS_VISIBLE)) {
          return TRUE;
        }
        *reinterpret_cast<HWND*>(found) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&icon));
  if (!icon) return NoIcon;
  const auto shown = reinterpret_cast<HICON>(SendMessageW(icon, STM_GETICON, 0, 0));
  const std::pair<LPCWSTR, UINT> kinds[] = {{IDI_ERROR, MB_ICONERROR},
                                            {IDI_QUESTION, QuestionIcon},
                                            {IDI_WARNING, WarningIcon},
                                            {IDI_INFORMATION, InformationIcon}};
  for (const auto& [id, style] : kinds) {
    if (shown == LoadIconW(nullptr, id)) return style;
  }
  return MB_ICONMASK;  // an icon, but none of the system's
}

// A drop as the shell hands it over: DROPFILES, then the wide paths, each ended by a
// zero, and one more zero. The receiver frees it with DragFinish.
HDROP MakeDrop(const std::vector<std::wstring>& paths) {
  std::size_t characters = 1;
  for (const auto& path : paths) characters += path.size() + 1;
  const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + characters * sizeof(wchar_t));
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = TRUE;
  auto* text = reinterpret_cast<wchar_t*>(drop + 1);
  for (const auto& path : paths) {
    std::copy(path.begin(), path.end(), text);
    text += path.size() + 1;
  }
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

class HandedFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { PrepareDisplay(); }

  void SetUp() override {
    window_ = CreateMainWindow(nullptr, nullptr);
    ASSERT_TRUE(window_.mainWindow);
    AttachEventLoop(window_);
    test::WriteBytes(key_, test::PatternBytes(5000, 2));
    Script = this;
  }

  void TearDown() override {
    test::StopWaitingForDialogs();
    // A mark left by a failed check would stall the folder's removal.
    test::RemoveZoneMark(key_);
    DestroyTooltips();
    DestroyMainWindow();
    DeleteFonts();
    test::Pump();
    Script = nullptr;
  }

  void Drop(const std::vector<std::wstring>& paths) {
    SendMessageW(window_.mainWindow, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
  }

  // Answers every dialog and box until the sequences are over: file dialogs with the next
  // of `keys` (cancelled when none is left), questions with `answer`, other boxes with OK.
  void AnswerUntilDone(std::deque<std::wstring> keys, int answer = IDYES) {
    keys_ = std::move(keys);
    answer_ = answer;
    test::WhenDialogOpens(Handle);
    EXPECT_TRUE(test::WaitUntil([] { return !SequenceUnderWay(); }));
    test::StopWaitingForDialogs();
  }

  bool Checked(HWND option) const { return SendMessageW(option, BM_GETCHECK, 0, 0) == BST_CHECKED; }
  bool AcceptsDrops() const { return GetWindowLongW(window_.mainWindow, GWL_EXSTYLE) & WS_EX_ACCEPTFILES; }

  std::vector<Shown> KeySteps() const { return KeyStepsFor(key_); }

 public:
  static std::vector<Shown> KeyStepsFor(const fs::path& key) {
    return {{L"Bitte wählen Sie einen privaten Schlüssel...", L"", false},
            {L"Information (privater Schlüssel)", L"Sie haben den folgenden Schlüssel ausgewählt:\n" + key.wstring(),
             false, InformationIcon}};
  }

 protected:
  static HandedFilesTest* Script;

  static void Handle(HWND dialog) {
    auto& self = *Script;
    // The last one may still be closing.
    if (dialog == self.last_) return test::WhenDialogOpens(Handle);
    self.last_ = dialog;
    const HWND nameBox = GetDlgItem(dialog, FileNameBox);
    const HWND nameField = nameBox ? test::FindDescendant(nameBox, L"Edit") : GetDlgItem(dialog, FileNameEdit);
    self.shown_.push_back({test::TextOf(dialog), test::TextOf(GetDlgItem(dialog, MessageText)),
                           self.Checked(self.window_.decryptOption), nameField ? NoIcon : IconOf(dialog)});
    if (self.whileOpen_) self.whileOpen_();
    const bool question = GetDlgItem(dialog, IDYES) != nullptr;
    if (question) self.defaultOf_[self.shown_.back().text] = test::DefaultButtonOf(dialog);
    if (nameField) {
      if (self.keys_.empty()) {
        test::PressDialogButton(dialog, IDCANCEL);
      } else {
        SetWindowTextW(nameField, self.keys_.front().c_str());
        self.keys_.pop_front();
        test::PressDialogButton(dialog, IDOK);
      }
    } else if (!question) {
      test::PressDialogButton(dialog, IDOK);
    } else {
      const auto own = self.answerTo_.find(self.shown_.back().text);
      test::PressDialogButton(dialog, own != self.answerTo_.end() ? own->second : self.answer_);
    }
    test::WhenDialogOpens(Handle);
  }

  test::TempDir folder_;
  const fs::path key_ = folder_ / L"p.kelkey";
  MainWindowHandles window_;
  std::deque<std::wstring> keys_;
  int answer_ = IDYES;
  HWND last_ = nullptr;
  std::vector<Shown> shown_;
  // Answers to particular questions, by their text, in place of `answer`; and the default button
  // each question had.
  std::map<std::wstring, int> answerTo_;
  std::map<std::wstring, int> defaultOf_;
  std::function<void()> whileOpen_;
};

HandedFilesTest* HandedFilesTest::Script = nullptr;

std::vector<Shown> Joined(std::initializer_list<std::vector<Shown>> parts) {
  std::vector<Shown> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Shown> WithOption(std::vector<Shown> steps, bool decrypt) {
  for (auto& step : steps) step.decryptSelected = decrypt;
  return steps;
}

// The key of these tests has room for a seal: the completion names the two files to send and
// the key never to send with them.
// A refusal among handed files names its file.
Shown Refusal(const std::wstring& text, const fs::path& file) {
  return {L"Information", text + L"\n\nDatei: " + file.wstring(), false, WarningIcon};
}
// The last box of a batch in which a file was not done.
Shown Account(const std::wstring& text) { return {L"Information", text, false, WarningIcon}; }

std::vector<Shown> Encryption(const fs::path& source, const fs::path& key) {
  const std::wstring name = source.filename().wstring();
  return Joined({{{L"Information (verschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + source.wstring(),
                   false, InformationIcon}},
                 HandedFilesTest::KeyStepsFor(key),
                 {{L"Information", L"Jetzt verschlüsseln?", false, QuestionIcon},
                  {L"Information",
                   L"\n... verschlüsseln fertig.\n\nSenden Sie " + name + L".kelvaris und " + name +
                       L".kelvaris.siegel zusammen. Den Schlüssel " + key.filename().wstring() +
                       L" geben Sie nie mit ihnen weiter, sondern auf einem anderen Weg.",
                   false, InformationIcon}}});
}

const std::wstring NoSealQuestion =
    L"Die Datei hat kein Siegel. Ohne Siegel ist nicht geprüft, ob Schlüssel und Datei zusammengehören und die Datei "
    L"unverändert ist.\n\nTrotzdem entschlüsseln?";
const std::wstring UncheckedDecryptionDone =
    L"\n... entschlüsseln fertig.\n\nOhne Siegel: Nicht geprüft, ob Schlüssel und Datei zusammengehören und die "
    L"Datei unverändert ist.";
const std::wstring CheckedDecryptionDone =
    L"\n... entschlüsseln fertig.\n\nSiegel geprüft: Schlüssel und Datei gehören zusammen, die Datei ist unverändert.";

std::wstring KeyFromInternet(const std::wstring& address) {
  return L"Dieser Schlüssel wurde aus dem Internet geladen (" + address +
         L"). Wer ihn geliefert hat, kann alles lesen, was damit verschlüsselt ist, und ein Siegel dazu passend "
         L"machen.\n\nTrotzdem verwenden?";
}

// The decryption's steps up to its question, with the decryption option selected throughout.
std::vector<Shown> DecryptionUpToTheQuestion(const fs::path& encrypted, const std::vector<Shown>& keySteps) {
  return WithOption(
      Joined({{{L"Information (entschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + encrypted.wstring(),
                false, InformationIcon}},
              keySteps,
              {{L"Information", L"Jetzt entschlüsseln?", false, QuestionIcon}}}),
      true);
}

TEST_F(HandedFilesTest, ADroppedFileIsEncryptedWithoutTheSourceDialog) {
  const fs::path source = folder_ / L"Bericht März 2026.pdf";
  test::WriteBytes(source, test::PatternBytes(3000, 1));
  ASSERT_TRUE(AcceptsDrops());

  Drop({source.wstring()});
  AnswerUntilDone({key_.wstring()});

  EXPECT_EQ(shown_, Encryption(source, key_));
  EXPECT_EQ(test::ReadBytes(folder_ / L"Bericht März 2026.pdf.kelvaris"),
            test::XorReference(test::PatternBytes(3000, 1), test::PatternBytes(5000, 2)));
  EXPECT_TRUE(Checked(window_.encryptOption));
  EXPECT_TRUE(AcceptsDrops());
}

TEST_F(HandedFilesTest, TwoDroppedFilesRunInTurnEachWithItsOptionSelected) {
  const fs::path encrypted = folder_ / L"a.pdf.kelvaris";
  const fs::path plain = folder_ / L"b.txt";
  test::WriteBytes(encrypted, test::PatternBytes(300, 3));
  test::WriteBytes(plain, test::PatternBytes(200, 4));

  Drop({encrypted.wstring(), plain.wstring()});
  AnswerUntilDone({key_.wstring(), key_.wstring()});

  // The encrypted file has no seal: decrypted after the question about it, and said so.
  EXPECT_EQ(shown_, Joined({DecryptionUpToTheQuestion(encrypted, KeySteps()),
                            {{L"Information", NoSealQuestion, true, QuestionIcon},
                             {L"Information", UncheckedDecryptionDone, true, InformationIcon}},
                            Encryption(plain, key_)}));
  EXPECT_EQ(test::ReadBytes(folder_ / L"a.pdf"),
            test::XorReference(test::PatternBytes(300, 3), test::PatternBytes(5000, 2)));
  EXPECT_TRUE(fs::exists(folder_ / L"b.txt.kelvaris"));
}

// Windows names are not case-sensitive, and neither is the association: such a file is decrypted.
TEST_F(HandedFilesTest, ADroppedFileWhoseSuffixIsInCapitalsIsDecrypted) {
  for (const wchar_t* name : {L"a.pdf.KELVARIS", L"b.pdf.Kelvaris"}) {
    const fs::path encrypted = folder_ / name;
    test::WriteBytes(encrypted, test::PatternBytes(300, 7));
    shown_.clear();

    Drop({encrypted.wstring()});
    AnswerUntilDone({key_.wstring()});

    ASSERT_FALSE(shown_.empty());
    EXPECT_EQ(shown_.front(),
              (Shown{L"Information (entschlüsseln)",
                     L"Sie haben die folgende Datei ausgewählt:\n" + encrypted.wstring(), true, InformationIcon}));
    const fs::path plain = fs::path(encrypted).replace_extension();
    EXPECT_EQ(test::ReadBytes(plain), test::XorReference(test::PatternBytes(300, 7), test::PatternBytes(5000, 2)));
    EXPECT_FALSE(fs::exists(encrypted.wstring() + L".kelvaris"));
  }
}

// The short 8.3 alias of an encrypted file is decrypted to the long name, and its seal found.
TEST_F(HandedFilesTest, AShortNameIsHandedAsTheLongOneAndFindsItsSeal) {
  const fs::path source = folder_ / L"Bericht über März.pdf";
  const fs::path encrypted = folder_ / L"Bericht über März.pdf.kelvaris";
  const test::Bytes plain = test::PatternBytes(400, 8);
  test::WriteBytes(source, plain);
  Drop({source.wstring()});
  AnswerUntilDone({key_.wstring()});
  ASSERT_TRUE(fs::exists(fs::path(encrypted.wstring() + L".siegel")));
  fs::remove(source);
  wchar_t shortName[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(encrypted.c_str(), shortName, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || encrypted.wstring() == shortName) {
    GTEST_SKIP() << "this file system gives the file no short name";
  }
  shown_.clear();

  Drop({shortName});
  AnswerUntilDone({key_.wstring()});

  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_.front().text, L"Sie haben die folgende Datei ausgewählt:\n" + encrypted.wstring());
  EXPECT_EQ(shown_.back().text,
            L"\n... entschlüsseln fertig.\n\nSiegel geprüft: Schlüssel und Datei gehören "
            L"zusammen, die Datei ist unverändert.");
  EXPECT_EQ(test::ReadBytes(source), plain);
}

// A shortcut stands for the file it points to, as in the file dialog; one whose file is
// gone, and one that points to no file path (a shell item, nothing), is a file that cannot be
// opened, never a file to encrypt itself.
TEST_F(HandedFilesTest, AShortcutIsHandedAsTheFileItPointsTo) {
  const fs::path source = folder_ / L"Vertrag.pdf";
  test::WriteBytes(source, test::PatternBytes(300, 9));
  const auto shortcut = [&](const fs::path& at, const fs::path& target) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellLinkW* link = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&link))));
    link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    EXPECT_TRUE(SUCCEEDED(file->Save(at.c_str(), TRUE)));
    file->Release();
    link->Release();
    CoUninitialize();
  };
  shortcut(folder_ / L"Vertrag.pdf.lnk", source);
  shortcut(folder_ / L"Weg.pdf.lnk", folder_ / L"Weg.pdf");
  ASSERT_TRUE(test::SaveShortcutToNoFile(folder_ / L"Systemsteuerung.lnk", test::ShortcutTo::ControlPanel));
  ASSERT_TRUE(test::SaveShortcutToNoFile(folder_ / L"Leer.txt.lnk", test::ShortcutTo::Nothing));

  Drop({(folder_ / L"Vertrag.pdf.lnk").wstring(), (folder_ / L"Weg.pdf.lnk").wstring(),
        (folder_ / L"Systemsteuerung.lnk").wstring(), (folder_ / L"Leer.txt.lnk").wstring()});
  AnswerUntilDone({key_.wstring()});

  const std::wstring notOpened = L"Die Quelldatei kann nicht geöffnet werden.";
  EXPECT_EQ(shown_,
            Joined({Encryption(source, key_),
                    {Refusal(notOpened, folder_ / L"Weg.pdf"), Refusal(notOpened, folder_ / L"Systemsteuerung.lnk"),
                     Refusal(notOpened, folder_ / L"Leer.txt.lnk"),
                     Account(L"Von 4 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: Weg.pdf (nicht "
                             L"lesbar), Systemsteuerung.lnk (nicht lesbar), Leer.txt.lnk (nicht lesbar).")}}));
  EXPECT_EQ(test::ReadBytes(folder_ / L"Vertrag.pdf.kelvaris"),
            test::XorReference(test::PatternBytes(300, 9), test::PatternBytes(5000, 2)));
  for (const wchar_t* name : {L"Vertrag.pdf.lnk", L"Weg.pdf.lnk", L"Systemsteuerung.lnk", L"Leer.txt.lnk"}) {
    EXPECT_FALSE(fs::exists(folder_ / (std::wstring(name) + L".kelvaris"))) << fs::path(name).string();
  }
}

TEST_F(HandedFilesTest, OneKeyEncryptsOnlyTheFirstOfThreeDroppedFiles) {
  std::vector<std::wstring> sources;
  for (const wchar_t* name : {L"eins.txt", L"zwei.txt", L"drei.txt"}) {
    sources.push_back((folder_ / name).wstring());
    test::WriteBytes(folder_ / name, test::PatternBytes(200, 5));
  }

  Drop(sources);
  AnswerUntilDone({key_.wstring(), key_.wstring(), key_.wstring()});

  const auto refused = [&](const std::wstring& source) {
    return Joined({{{L"Information (verschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + source, false,
                     InformationIcon}},
                   KeySteps(),
                   {Refusal(L"Dieser Schlüssel wurde eben schon für eine andere Datei verwendet. Ein Schlüssel darf "
                            L"nur eine Datei verschlüsseln.",
                            source)}});
  };
  // The last box says what was not done and why, so that no skipped file goes unnoticed.
  EXPECT_EQ(shown_, Joined({Encryption(sources[0], key_),
                            refused(sources[1]),
                            refused(sources[2]),
                            {Account(L"Von 3 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: zwei.txt (Schlüssel "
                                     L"schon verwendet), drei.txt (Schlüssel schon verwendet).")}}));
  EXPECT_TRUE(fs::exists(folder_ / L"eins.txt.kelvaris"));
  EXPECT_FALSE(fs::exists(folder_ / L"zwei.txt.kelvaris"));
  EXPECT_FALSE(fs::exists(folder_ / L"drei.txt.kelvaris"));
}

// A key counts as used in a batch by its content: a copy of it under another name is refused
// for the second file, another key is not.
TEST_F(HandedFilesTest, ACopyOfTheFirstFilesKeyIsRefusedForTheSecondDroppedFile) {
  const fs::path copy = folder_ / L"Kopie.kelkey";
  const fs::path other = folder_ / L"anderer.kelkey";
  test::WriteBytes(copy, test::PatternBytes(5000, 2));
  test::WriteBytes(other, test::PatternBytes(5000, 3));
  const struct {
    const wchar_t* name;
    fs::path secondKey;
    bool refused;
  } rows[] = {{L"a copy", copy, true}, {L"another key", other, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(fs::path(row.name).string());
    const fs::path first = folder_ / (std::wstring(row.name) + L" eins.txt");
    const fs::path second = folder_ / (std::wstring(row.name) + L" zwei.txt");
    test::WriteBytes(first, test::PatternBytes(200, 5));
    test::WriteBytes(second, test::PatternBytes(200, 6));
    shown_.clear();

    Drop({first.wstring(), second.wstring()});
    AnswerUntilDone({key_.wstring(), row.secondKey.wstring()});

    const std::vector<Shown> refusal = {
        {L"Information (verschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + second.wstring(), false,
         InformationIcon},
        KeyStepsFor(row.secondKey)[0],
        KeyStepsFor(row.secondKey)[1],
        Refusal(L"Dieser Schlüssel wurde eben schon für eine andere Datei verwendet. Ein Schlüssel darf nur eine "
                L"Datei verschlüsseln.",
                second),
        Account(L"Von 2 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: " + second.filename().wstring() +
                L" (Schlüssel schon verwendet).")};
    EXPECT_EQ(shown_, Joined({Encryption(first, key_), row.refused ? refusal : Encryption(second, row.secondKey)}));
    EXPECT_TRUE(fs::exists(first.wstring() + L".kelvaris"));
    EXPECT_EQ(fs::exists(second.wstring() + L".kelvaris"), !row.refused);
  }
}

// Without a seal beside it a file is decrypted only after Yes to a second question, whose default
// is No, and its completion says it was not checked; a sealed one is checked without it.
TEST_F(HandedFilesTest, AFileWithoutASealIsDecryptedOnlyAfterYesToTheQuestionAboutIt) {
  const test::Bytes plain = test::PatternBytes(400, 9);
  const struct {
    const wchar_t* name;
    bool sealed;
    int answer;
    std::vector<Shown> after;
    bool decrypted;
  } rows[] = {
      {L"versiegelt.pdf", true, IDYES, {{L"Information", CheckedDecryptionDone, true, InformationIcon}}, true},
      {L"ohne Siegel, Ja.pdf",
       false,
       IDYES,
       {{L"Information", NoSealQuestion, true, QuestionIcon},
        {L"Information", UncheckedDecryptionDone, true, InformationIcon}},
       true},
      {L"ohne Siegel, Nein.pdf",
       false,
       IDNO,
       {{L"Information", NoSealQuestion, true, QuestionIcon}, {L"Information", L"ABBRUCH!", true, WarningIcon}},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(fs::path(row.name).string());
    const fs::path source = folder_ / row.name;
    const fs::path encrypted = source.wstring() + L".kelvaris";
    if (row.sealed) {
      test::WriteBytes(source, plain);
      Drop({source.wstring()});
      AnswerUntilDone({key_.wstring()});
      ASSERT_TRUE(fs::exists(encrypted.wstring() + L".siegel"));
      fs::remove(source);
    } else {
      test::WriteBytes(encrypted, test::XorReference(plain, test::PatternBytes(5000, 2)));
    }
    shown_.clear();
    defaultOf_.clear();
    answerTo_ = {{NoSealQuestion, row.answer}};

    Drop({encrypted.wstring()});
    AnswerUntilDone({key_.wstring()});

    EXPECT_EQ(shown_, Joined({DecryptionUpToTheQuestion(encrypted, KeySteps()), row.after}));
    EXPECT_EQ(defaultOf_[L"Jetzt entschlüsseln?"], IDYES);
    if (!row.sealed) {
      EXPECT_EQ(defaultOf_[NoSealQuestion], IDNO);
    }
    if (row.decrypted) {
      EXPECT_EQ(test::ReadBytes(source), plain);
    } else {
      EXPECT_FALSE(fs::exists(source));
      EXPECT_FALSE(test::AnythingTemporaryIn(folder_.Root()));
    }
  }
}

// A key whose Zone.Identifier says it came from the Internet or Restricted Sites zone is used
// only after Yes to a question naming where from (No the default); one from a trusted zone is not
// asked about.
TEST_F(HandedFilesTest, AKeyMarkedAsDownloadedIsUsedOnlyAfterYesToTheQuestionAboutIt) {
  const std::wstring address = L"https://schluessel.example/p.kelkey";
  const struct {
    const wchar_t* name;
    int zone;
    std::string hostUrl;
    int answer;
    std::vector<Shown> asked;
    bool encrypted;
  } rows[] = {
      {L"Internet, Ja.txt",
       3,
       "https://schluessel.example/p.kelkey",
       IDYES,
       {{L"Information", KeyFromInternet(address), false, QuestionIcon}},
       true},
      {L"Internet, Nein.txt",
       3,
       "https://schluessel.example/p.kelkey",
       IDNO,
       {{L"Information", KeyFromInternet(address), false, QuestionIcon}},
       false},
      {L"eingeschränkt, ohne Adresse.txt",
       4,
       "",
       IDYES,
       {{L"Information", KeyFromInternet(L"Adresse unbekannt"), false, QuestionIcon}},
       true},
      {L"vertrauenswürdig.txt", 2, "https://vertraut.example/p.kelkey", IDNO, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(fs::path(row.name).string());
    const fs::path source = folder_ / row.name;
    test::WriteBytes(source, test::PatternBytes(300, 4));
    test::RemoveZoneMark(key_);
    ASSERT_TRUE(test::MarkAsDownloaded(key_, row.hostUrl, row.zone));
    shown_.clear();
    defaultOf_.clear();
    answerTo_.clear();
    if (!row.asked.empty()) answerTo_[row.asked[0].text] = row.answer;

    Drop({source.wstring()});
    AnswerUntilDone({key_.wstring()});

    const std::vector<Shown> start =
        Joined({{{L"Information (verschlüsseln)", L"Sie haben die folgende Datei ausgewählt:\n" + source.wstring(),
                  false, InformationIcon}},
                KeySteps(),
                row.asked});
    if (row.encrypted) {
      const std::vector<Shown> all = Encryption(source, key_);
      EXPECT_EQ(shown_, Joined({start, std::vector<Shown>(all.end() - 2, all.end())}));
      EXPECT_EQ(test::ReadBytes(source.wstring() + L".kelvaris"),
                test::XorReference(test::PatternBytes(300, 4), test::PatternBytes(5000, 2)));
    } else {
      EXPECT_EQ(shown_, Joined({start, {{L"Information", L"ABBRUCH!", false, WarningIcon}}}));
      EXPECT_FALSE(fs::exists(source.wstring() + L".kelvaris"));
      EXPECT_FALSE(test::AnythingTemporaryIn(folder_.Root()));
    }
    if (!row.asked.empty()) {
      EXPECT_EQ(defaultOf_[row.asked[0].text], IDNO);
    }
  }
}

TEST_F(HandedFilesTest, ADroppedFolderIsRefusedAtOnceAndTheNextFileFollows) {
  fs::create_directory(folder_ / L"Ordner");
  const fs::path source = folder_ / L"a.txt";
  test::WriteBytes(source, test::PatternBytes(100, 6));

  Drop({(folder_ / L"Ordner").wstring(), source.wstring()});
  AnswerUntilDone({key_.wstring()});

  EXPECT_EQ(shown_, Joined({{Refusal(L"Die Quelldatei kann nicht geöffnet werden.", folder_ / L"Ordner")},
                            Encryption(source, key_),
                            {Account(L"Von 2 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: Ordner (nicht "
                                     L"lesbar).")}}));
  EXPECT_FALSE(fs::exists(folder_ / L"Ordner.kelvaris"));
}

TEST_F(HandedFilesTest, APathLongerThanTheDialogsIsRefusedAndAKeyFileIsRefusedWithoutTheKeyDialog) {
  const std::wstring tooLong = (folder_ / std::wstring(MAX_PATH, L'x')).wstring();

  Drop({tooLong, key_.wstring()});
  AnswerUntilDone({key_.wstring()});

  EXPECT_EQ(shown_, (std::vector<Shown>{Refusal(L"Der Pfad ist länger als 259 Zeichen.", tooLong),
                                        Refusal(L"...falscher Dateityp (.kelkey)  //  Schlüsseldatei nicht erlaubt!  "
                                                L"-  ABBRUCH!",
                                                key_),
                                        Account(L"Von 2 Dateien wurden 0 verschlüsselt. Nicht verschlüsselt: " +
                                                std::wstring(MAX_PATH, L'x') + L" (Pfad zu lang), " +
                                                key_.filename().wstring() + L" (Schlüsseldatei).")}));
}

std::set<std::wstring> NamesIn(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().wstring());
  return names;
}

// A source of 240 to 260 characters gets its result and its seal, 16 characters longer than
// the source, or, where the seal's name would pass 259, a refusal before anything is written.
TEST_F(HandedFilesTest, ASourceOf240To260CharactersGetsResultAndSealOrARefusalWithNothingWritten) {
  // Deep enough for short names: Linux, under Wine, takes no name of more than 255 bytes.
  fs::path deep = folder_.Root();
  while (deep.wstring().size() < 200) deep /= L"Ordner ü";
  fs::create_directories(deep);
  const std::wstring folder = deep.wstring() + L"\\";
  for (std::size_t length = 240; length <= 260; ++length) {
    SCOPED_TRACE(length);
    // Umlauts: one character each, two bytes in UTF-8.
    const fs::path source = folder + L"Prüfung " + std::wstring(length - folder.size() - 12, L'ä') + L".pdf";
    ASSERT_EQ(source.wstring().size(), length);
    const test::Bytes plain = test::PatternBytes(100, static_cast<std::uint32_t>(length));
    test::WriteBytes(source, plain);
    const std::set<std::wstring> before = NamesIn(deep);
    shown_.clear();

    Drop({source.wstring()});
    AnswerUntilDone({key_.wstring()});

    const fs::path encrypted = source.wstring() + L".kelvaris";
    if (length + 16 <= MAX_PATH - 1) {
      EXPECT_EQ(shown_, Encryption(source, key_));
      EXPECT_EQ(test::ReadBytes(encrypted), test::XorReference(plain, test::PatternBytes(5000, 2)));
      EXPECT_EQ(fs::file_size(encrypted.wstring() + L".siegel"), 32u);
    } else {
      EXPECT_EQ(shown_, (std::vector<Shown>{Refusal(L"Der Pfad ist länger als 259 Zeichen.", source)}));
      EXPECT_EQ(NamesIn(deep), before);
    }
  }
}

TEST_F(HandedFilesTest, NoToTheQuestionEndsTheRest) {
  const fs::path first = folder_ / L"a.txt";
  const fs::path second = folder_ / L"b.txt";
  test::WriteBytes(first, test::PatternBytes(100, 5));
  test::WriteBytes(second, test::PatternBytes(100, 6));

  Drop({first.wstring(), second.wstring()});
  AnswerUntilDone({key_.wstring(), key_.wstring()}, IDNO);

  ASSERT_GE(shown_.size(), 2u);
  EXPECT_EQ(shown_[shown_.size() - 2], (Shown{L"Information", L"ABBRUCH!", false, WarningIcon}));
  EXPECT_EQ(shown_.back(), Account(L"Von 2 Dateien wurden 0 verschlüsselt. Nicht verschlüsselt: a.txt "
                                   L"(abgebrochen), b.txt (nicht begonnen)."));
  for (const Shown& shown : shown_) EXPECT_EQ(shown.text.find(second.wstring()), std::wstring::npos);
  EXPECT_FALSE(fs::exists(folder_ / L"a.txt.kelvaris"));
}

TEST_F(HandedFilesTest, ADropDuringASequenceIsRefused) {
  const fs::path source = folder_ / L"a.txt";
  const fs::path other = folder_ / L"b.txt";
  test::WriteBytes(source, test::PatternBytes(100, 7));
  test::WriteBytes(other, test::PatternBytes(100, 8));
  int acceptingWhileOpen = 0;
  whileOpen_ = [&] {
    acceptingWhileOpen += AcceptsDrops() ? 1 : 0;
    // Only during the first file's five steps: taken drops would otherwise drop again.
    if (shown_.size() <= 5) Drop({other.wstring()});
  };

  Drop({source.wstring()});
  AnswerUntilDone({key_.wstring()});

  EXPECT_EQ(shown_, Encryption(source, key_));
  EXPECT_EQ(acceptingWhileOpen, 0);
  EXPECT_TRUE(fs::exists(folder_ / L"a.txt.kelvaris"));
  EXPECT_FALSE(fs::exists(folder_ / L"b.txt.kelvaris"));
  test::Pump();
  EXPECT_FALSE(SequenceUnderWay());
  EXPECT_TRUE(AcceptsDrops());
}

TEST(FilesOnCommandLineTest, NamesAfterTheProgramBecomeFullPaths) {
  wchar_t folder[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, folder);
  const std::wstring here = fs::path(folder).wstring();
  const auto inHere = [&](const wchar_t* name) {
    const fs::path path = fs::path(here) / name;
    return path.u16string();
  };
  const struct {
    const wchar_t* commandLine;
    std::vector<HandedFile> files;
  } rows[] = {
      {L"Kelvaris.exe", {}},
      {L"\"C:\\Program Files\\Kelvaris\\Kelvaris.exe\" Z:\\x\\a.pdf", {{u"Z:\\x\\a.pdf"}}},
      {L"Kelvaris.exe \"Z:\\x\\Bericht März 2026.pdf\" Z:\\y\\b.kelvaris",
       {{u"Z:\\x\\Bericht März 2026.pdf"}, {u"Z:\\y\\b.kelvaris"}}},
      {L"Kelvaris.exe a.txt", {inHere(L"a.txt")}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(FilesOnCommandLine(row.commandLine), row.files) << fs::path(row.commandLine).string();
  }
}

}  // namespace
}  // namespace kelvaris
