// Files handed to the program on its command line or by a drop: each takes the source
// dialog's place in the sequence that fits it, over real files and the scripted dialogs.
#include "flows/HandedFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "flows/RunSelectedOperation.h"
#include "pad/SystemPath.h"
#include "services/DialogServices.h"
#include "support/RunDialogue.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// The keys here have room for a seal: the completion names the seal to pass on.
ServiceCall SealedEncryptDoneOf(const std::u16string& path, const std::u16string& keyPath) {
  return SealedEncryptDone(fs::path(path).filename().u16string(), fs::path(keyPath).filename().u16string());
}
// A refusal among handed files names its file.
ServiceCall Named(MessageId refusal, const std::u16string& path) {
  return Box(WithNote(MessageOf(refusal), MessageId::HandedFile, path));
}
// The last box of a batch in which a file was not done.
ServiceCall Account(const std::u16string& text) { return Box(MessageId::BatchAccount, text); }

using Calls = std::vector<ServiceCall>;

Calls Joined(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class HandedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    WriteBytes(dir / "a b ü.pdf", source);
    WriteBytes(dir / "p.kelkey", key);
    WriteBytes(dir / "q.kelkey", PatternBytes(1500, 3));
    WriteBytes(dir / "r.kelkey", PatternBytes(1500, 4));
  }

  // Runs the handed files with the key dialog answered by `keys`, in order.
  void Hand(const std::vector<HandedFile>& paths, std::initializer_list<std::u16string> keys) {
    Services.dialogAnswers = keys;
    RunHandedFiles(state, Services, paths, [this](Operation mode, std::u16string_view) { shownModes.push_back(mode); });
  }

  Calls EncryptionOf(const std::u16string& path, const std::u16string& keyPath) const {
    return {EncryptSourceAck(path), KeyDialog, KeyAck(keyPath), EncryptQuestion, SealedEncryptDoneOf(path, keyPath)};
  }

  TempDir dir;
  const Bytes source = PatternBytes(1000, 1);
  const Bytes key = PatternBytes(1500, 2);
  const std::u16string plain = U16(dir / "a b ü.pdf");
  // As the file system has it: the narrow literal is taken in the platform's code page.
  const std::u16string plainName = fs::path(plain).filename().u16string();
  const std::u16string encrypted = U16(dir / "a b ü.pdf.kelvaris");
  const std::u16string keyPath = U16(dir / "p.kelkey");
  const std::u16string otherKeyPath = U16(dir / "q.kelkey");
  std::vector<Operation> shownModes;
  RunState state;
};

TEST_F(HandedFilesTest, APlainFileIsEncryptedWithoutTheSourceDialog) {
  Hand({plain}, {keyPath});

  EXPECT_EQ(Services.calls, EncryptionOf(plain, keyPath));
  EXPECT_EQ(ReadBytes(dir / "a b ü.pdf.kelvaris"), XorReference(source, key));
  EXPECT_EQ(shownModes, std::vector<Operation>{Operation::Encrypt});
  EXPECT_TRUE(state.SourcePath.empty() && state.KeyPath.empty());
}

// "Öffnen mit" and the Windows association match the suffix in any case: such a file is
// decrypted, never encrypted again with its own key.
TEST_F(HandedFilesTest, AnEncryptedFileWhoseSuffixIsInCapitalsIsDecrypted) {
  const std::u16string capitals = U16(dir / "a b ü.pdf.KELVARIS");
  WriteBytes(dir / "a b ü.pdf.KELVARIS", XorReference(source, key));
  fs::remove(dir / "a b ü.pdf");

  Hand({capitals}, {keyPath});

  EXPECT_EQ(Services.calls, (Calls{DecryptSourceAck(capitals), KeyDialog, KeyAck(keyPath), DecryptQuestion,
                                   NoSealQuestion, UncheckedDecryptDone}));
  EXPECT_EQ(ReadBytes(dir / "a b ü.pdf"), source);
  EXPECT_FALSE(fs::exists(dir / "a b ü.pdf.KELVARIS.kelvaris"));
}

TEST_F(HandedFilesTest, AnEncryptedFileIsDecryptedWithDecryptionSelected) {
  WriteBytes(dir / "a b ü.pdf.kelvaris", XorReference(source, key));
  fs::remove(dir / "a b ü.pdf");

  Hand({encrypted}, {keyPath});

  EXPECT_EQ(Services.calls, (Calls{DecryptSourceAck(encrypted), KeyDialog, KeyAck(keyPath), DecryptQuestion,
                                   NoSealQuestion, UncheckedDecryptDone}));
  EXPECT_EQ(ReadBytes(dir / "a b ü.pdf"), source);
  EXPECT_EQ(shownModes, std::vector<Operation>{Operation::Decrypt});
  EXPECT_EQ(state.OperationMode, Operation::Decrypt);
}

TEST_F(HandedFilesTest, SeveralFilesRunOneAfterAnotherEachWithItsOwnKey) {
  WriteBytes(dir / "b.txt", PatternBytes(700, 4));
  WriteBytes(dir / "c.kelvaris", PatternBytes(300, 5));
  const std::u16string second = U16(dir / "c.kelvaris");
  const std::u16string third = U16(dir / "b.txt");

  const std::u16string thirdKeyPath = U16(dir / "r.kelkey");

  Hand({plain, second, third}, {keyPath, otherKeyPath, thirdKeyPath});

  EXPECT_EQ(Services.calls, Joined({EncryptionOf(plain, keyPath),
                                    {DecryptSourceAck(second), KeyDialog, KeyAck(otherKeyPath), DecryptQuestion,
                                     NoSealQuestion, UncheckedDecryptDone},
                                    EncryptionOf(third, thirdKeyPath)}));
  EXPECT_EQ(shownModes, (std::vector<Operation>{Operation::Encrypt, Operation::Decrypt, Operation::Encrypt}));
  EXPECT_EQ(ReadBytes(dir / "c"), XorReference(PatternBytes(300, 5), ReadBytes(dir / "q.kelkey")));
  EXPECT_EQ(ReadBytes(dir / "b.txt.kelvaris"), XorReference(PatternBytes(700, 4), ReadBytes(dir / "r.kelkey")));
}

// Handed, a key is refused whatever the case of its ending, as .kelvaris is read in any case.
TEST_F(HandedFilesTest, ARefusedKeyFileGetsItsWarningAndNoKeyDialogAndTheNextFileFollows) {
  WriteBytes(dir / "e.KELKEY", key);
  WriteBytes(dir / "f.KelKey", key);
  Hand({keyPath, U16(dir / "e.KELKEY"), U16(dir / "f.KelKey"), plain}, {keyPath});

  EXPECT_EQ(Services.calls,
            Joined({{Named(MessageId::KeyFileRefused, keyPath), Named(MessageId::KeyFileRefused, U16(dir / "e.KELKEY")),
                     Named(MessageId::KeyFileRefused, U16(dir / "f.KelKey"))},
                    EncryptionOf(plain, keyPath),
                    {Account(u"Von 4 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: p.kelkey (Schlüsseldatei), "
                             u"e.KELKEY (Schlüsseldatei), f.KelKey (Schlüsseldatei).")}}));
  EXPECT_EQ(shownModes, std::vector<Operation>(4, Operation::Encrypt));
  EXPECT_FALSE(fs::exists(dir / "e.KELKEY.kelvaris"));
}

TEST_F(HandedFilesTest, WhatCannotBeOpenedIsRefusedBeforeAnyBoxOfItsSequenceAndTheNextFileFollows) {
  fs::create_directory(dir / "Ordner");
  fs::create_directory(dir / "Mappe.kelvaris");
  // A readable file, but the front-end found no file behind the name (a shortcut to no file path).
  WriteBytes(dir / "Systemsteuerung.lnk", PatternBytes(100, 5));
  const HandedFile notFiles[] = {U16(dir / "Ordner"),
                                 U16(dir / "fehlt.pdf"),
                                 U16(dir / "Mappe.kelvaris"),
                                 U16(dir / "fehlt.pdf.kelvaris"),
                                 {U16(dir / "Systemsteuerung.lnk"), false},
                                 // A folder as a drive is handed, with its separator: no name of its own.
                                 U16(dir / "Ordner") + char16_t(fs::path::preferred_separator)};
  for (const auto& [notFile, isFile] : notFiles) {
    SCOPED_TRACE(fs::path(notFile).string());
    Services.Reset();

    Hand({{notFile, isFile}, plain}, {keyPath});

    // Each refusal names its file, so that three alike are told apart, and so does the account.
    const bool decrypts = notFile.ends_with(u".kelvaris");
    const std::u16string name =
        fs::path(notFile).filename().empty() ? notFile : fs::path(notFile).filename().u16string();
    EXPECT_EQ(Services.calls,
              Joined({{Named(MessageId::SourceNotOpened, notFile)},
                      EncryptionOf(plain, keyPath),
                      {Account(u"Von 2 Dateien wurde 1 " +
                               std::u16string(decrypts ? u"ver- oder entschlüsselt" : u"verschlüsselt") + u". Nicht " +
                               std::u16string(decrypts ? u"ver- oder entschlüsselt" : u"verschlüsselt") + u": " + name +
                               u" (nicht lesbar).")}}));
    EXPECT_FALSE(fs::exists(fs::path(notFile + u".kelvaris")));
    EXPECT_FALSE(fs::exists(dir / "Mappe"));
    fs::remove(dir / "a b ü.pdf.kelvaris");
    fs::remove(dir / "a b ü.pdf.kelvaris.siegel");
  }
}

const ServiceCall PathTooLong = Box(MessageId::PathTooLong);  // a dialog's; a handed file's is named

TEST_F(HandedFilesTest, APathLongerThanTheDialogsTakeIsRefusedAtOnceAndAnEmptyOneLeftOut) {
  const std::u16string tooLong = U16(dir.Root()) + u"/" + std::u16string(MaxPathCharacters, u'x');
  ASSERT_GT(tooLong.size(), MaxPathCharacters);

  Hand({std::u16string(), tooLong, plain}, {keyPath});

  EXPECT_EQ(Services.calls, Joined({{Named(MessageId::PathTooLong, tooLong)},
                                    EncryptionOf(plain, keyPath),
                                    {Account(u"Von 2 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: " +
                                             std::u16string(MaxPathCharacters, u'x') + u" (Pfad zu lang).")}}));
}

// Where the system limits a path, an encryption runs only where its result and seal both fit:
// the whole result with its seal, or a refusal before the first box with nothing written.
TEST_F(HandedFilesTest, AnEncryptionWhoseResultOrSealWouldNotFitIsRefusedBeforeAnyBox) {
  const std::size_t limit = LongestCreatedPath();
  if (limit > 4096) GTEST_SKIP() << "no path limit of the program's own here: the file system sets its limits";
  const std::u16string folder = U16(dir.Root()) + u"\\";
  for (const std::size_t length : {limit - 16, limit - 15, limit - 10}) {
    SCOPED_TRACE(length);
    const std::u16string source = folder + std::u16string(length - folder.size(), u'q');
    WriteBytes(fs::path(source), PatternBytes(100, 5));
    Services.Reset();

    Hand({source}, {keyPath});

    const bool fits = length <= limit - 16;
    EXPECT_EQ(Services.calls, fits ? EncryptionOf(source, keyPath) : Calls{Named(MessageId::PathTooLong, source)});
    EXPECT_EQ(fs::exists(fs::path(source + u".kelvaris")), fits);
    EXPECT_EQ(fs::exists(fs::path(source + u".kelvaris.siegel")), fits);
    fs::remove(fs::path(source));
  }
}

struct EndingCase {
  const char* name;
  std::map<MessageId, MessageAnswer> boxAnswers;
  bool cancelWork;
  std::initializer_list<std::u16string> keys;  // none left: the key dialog is cancelled
  Calls firstFileCalls;
  std::u16string why;  // as the account gives it
};

TEST_F(HandedFilesTest, NoToTheQuestionACancelledKeyDialogOrRunEndTheRest) {
  const std::u16string secondKey = otherKeyPath;
  const EndingCase cases[] = {
      {"Nein",
       {{MessageId::EncryptionQuestion, MessageAnswer::No}},
       false,
       {keyPath},
       {EncryptSourceAck(plain), KeyDialog, KeyAck(keyPath), EncryptQuestion, AbortNotice},
       u"abgebrochen"},
      {"question not shown",
       {{MessageId::EncryptionQuestion, MessageAnswer::None}},
       false,
       {keyPath},
       {EncryptSourceAck(plain), KeyDialog, KeyAck(keyPath), EncryptQuestion},
       u"abgebrochen"},
      {"key dialog cancelled", {}, false, {}, {EncryptSourceAck(plain), KeyDialog}, u"kein Schlüssel gewählt"},
      {"run cancelled",
       {},
       true,
       {keyPath},
       {EncryptSourceAck(plain), KeyDialog, KeyAck(keyPath), EncryptQuestion, AbortNotice},
       u"abgebrochen"},
  };
  WriteBytes(dir / "zwei.txt", PatternBytes(10, 6));
  for (const EndingCase& ending : cases) {
    SCOPED_TRACE(ending.name);
    Services.Reset();
    Services.boxAnswers = ending.boxAnswers;
    Services.cancelWork = ending.cancelWork;

    Hand({plain, U16(dir / "zwei.txt")}, ending.keys);

    // The account names the file not begun too.
    EXPECT_EQ(Services.calls, Joined({ending.firstFileCalls,
                                      {Account(u"Von 2 Dateien wurden 0 verschlüsselt. Nicht verschlüsselt: " +
                                               plainName + u" (" + ending.why + u"), zwei.txt (nicht begonnen).")}}));
    EXPECT_FALSE(fs::exists(dir / "zwei.txt.kelvaris"));
  }
}

TEST_F(HandedFilesTest, AKeyTooShortEndsOnlyItsOwnFile) {
  WriteBytes(dir / "kurz.kelkey", PatternBytes(10, 7));
  const std::u16string shortKey = U16(dir / "kurz.kelkey");

  Hand({plain, plain}, {shortKey, keyPath});

  EXPECT_EQ(Services.calls,
            Joined({{EncryptSourceAck(plain), KeyDialog, KeyAck(shortKey), EncryptQuestion, KeyTooShort},
                    EncryptionOf(plain, keyPath),
                    {Account(u"Von 2 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: " + plainName +
                             u" (Schlüssel zu kurz).")}}));
}

// One key, one file: a key that encrypted a file of the batch is refused for the others,
// whatever name it is chosen by, and they are skipped while the rest goes on.
TEST_F(HandedFilesTest, AKeyThatEncryptedAFileOfTheBatchIsRefusedForTheOthers) {
  WriteBytes(dir / "b.txt", PatternBytes(700, 4));
  WriteBytes(dir / "c.txt", PatternBytes(800, 5));
  WriteBytes(dir / "d.kelvaris", PatternBytes(300, 6));
  fs::create_hard_link(dir / "p.kelkey", dir / "same.kelkey");
  const std::u16string b = U16(dir / "b.txt");
  const std::u16string c = U16(dir / "c.txt");
  const std::u16string d = U16(dir / "d.kelvaris");
  const std::u16string sameKey = U16(dir / "same.kelkey");
  Hand({plain, b, d, c}, {keyPath, sameKey, keyPath, keyPath});

  // Each refusal names its file, and the account names both.
  EXPECT_EQ(
      Services.calls,
      Joined({EncryptionOf(plain, keyPath),
              {EncryptSourceAck(b), KeyDialog, KeyAck(sameKey), Named(MessageId::KeyUsedInBatch, b)},
              // Decryption with it stays allowed.
              {DecryptSourceAck(d), KeyDialog, KeyAck(keyPath), DecryptQuestion, NoSealQuestion, UncheckedDecryptDone},
              {EncryptSourceAck(c), KeyDialog, KeyAck(keyPath), Named(MessageId::KeyUsedInBatch, c)},
              {Account(u"Von 4 Dateien wurden 2 ver- oder entschlüsselt. Nicht ver- oder entschlüsselt: b.txt "
                       u"(Schlüssel schon verwendet), c.txt (Schlüssel schon verwendet).")}}));
  EXPECT_FALSE(fs::exists(dir / "b.txt.kelvaris"));
  EXPECT_FALSE(fs::exists(dir / "c.txt.kelvaris"));
  EXPECT_TRUE(fs::exists(dir / "d"));
  EXPECT_TRUE(state.SourcePath.empty() && state.KeyPath.empty());

  // A new batch knows nothing of the last one.
  Services.Reset();
  Hand({b}, {keyPath});
  EXPECT_EQ(Services.calls, EncryptionOf(b, keyPath));
}

// A copy counts as the key itself, and so do a cut copy and another slice of the same pad:
// keys are told apart by their first and their last 32 bytes, not by where they lie.
TEST_F(HandedFilesTest, ACopyOfAKeyThatEncryptedAFileOfTheBatchIsRefusedToo) {
  WriteBytes(dir / "b.txt", PatternBytes(700, 4));
  const std::u16string b = U16(dir / "b.txt");
  const ServiceCall refused = Named(MessageId::KeyUsedInBatch, b);
  const ServiceCall account =
      Account(u"Von 2 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: b.txt (Schlüssel schon verwendet).");
  const Bytes tail(key.begin() + 200, key.end());
  const struct {
    const char* what;
    Bytes bytes;
  } copies[] = {
      {"copy", key}, {"cut copy", Bytes(key.begin(), key.begin() + 1200)}, {"slice of the same pad's end", tail}};
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.what);
    Services.Reset();
    fs::remove(dir / "a b ü.pdf.kelvaris");
    WriteBytes(dir / "copy.kelkey", copy.bytes);
    const std::u16string copyPath = U16(dir / "copy.kelkey");

    Hand({plain, b}, {keyPath, copyPath});

    EXPECT_EQ(Services.calls, Joined({EncryptionOf(plain, keyPath),
                                      {EncryptSourceAck(b), KeyDialog, KeyAck(copyPath), refused, account}}));
    EXPECT_FALSE(fs::exists(dir / "b.txt.kelvaris"));
  }

  // A key of other bytes is another key.
  Services.Reset();
  fs::remove(dir / "a b ü.pdf.kelvaris");
  Hand({plain, b}, {keyPath, otherKeyPath});
  EXPECT_EQ(Services.calls, Joined({EncryptionOf(plain, keyPath), EncryptionOf(b, otherKeyPath)}));
}

// The result's name of a decryption is known as soon as the file is: a key, an encrypted file
// or a seal is never its target, and nothing of its run is asked.
TEST_F(HandedFilesTest, ADecryptionAimedAtAKeyAnEncryptedFileOrASealIsRefusedBeforeAnyBox) {
  const Bytes mine = PatternBytes(50, 7);
  WriteBytes(dir / "brief.kelkey", mine);
  WriteBytes(dir / "brief.kelkey.KELVARIS", PatternBytes(50, 8));
  const std::u16string aimed = U16(dir / "brief.kelkey.KELVARIS");

  Hand({aimed, plain}, {keyPath});

  EXPECT_EQ(Services.calls,
            Joined({{Box(MessageId::TargetNameRefused, u"brief.kelkey")},
                    EncryptionOf(plain, keyPath),
                    {Account(u"Von 2 Dateien wurde 1 ver- oder entschlüsselt. Nicht ver- oder entschlüsselt: "
                             u"brief.kelkey.KELVARIS (Zielname nicht erlaubt).")}}));
  EXPECT_EQ(ReadBytes(dir / "brief.kelkey"), mine);
}

// A key that did not encrypt (too short, refused, the run cancelled) is not spent.
TEST_F(HandedFilesTest, AKeyThatPlacedNothingMayEncryptTheNextFile) {
  WriteBytes(dir / "b.txt", PatternBytes(700, 4));
  WriteBytes(dir / "gross.bin", PatternBytes(2000, 8));
  const std::u16string b = U16(dir / "b.txt");
  const std::u16string big = U16(dir / "gross.bin");

  Hand({big, b}, {keyPath, keyPath});

  EXPECT_EQ(
      Services.calls,
      Joined({{EncryptSourceAck(big), KeyDialog, KeyAck(keyPath), EncryptQuestion, KeyTooShort},
              EncryptionOf(b, keyPath),
              {Account(u"Von 2 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt: gross.bin (Schlüssel zu kurz).")}}));
}

TEST(ModeForHandedFileTest, TheSuffixInAnyCaseOfItsAsciiLettersMeansDecryption) {
  constexpr Operation Encrypt = Operation::Encrypt;
  constexpr Operation Decrypt = Operation::Decrypt;
  const std::pair<std::u16string, Operation> rows[] = {
      {u"/x/a.pdf.kelvaris", Decrypt}, {u".kelvaris", Decrypt},      {u"/x/a.KELVARIS", Decrypt},
      {u"/x/a.Kelvaris", Decrypt},     {u"/x/a.kelvarİs", Encrypt},  {u"/x/a.kelvaris.txt", Encrypt},
      {u"/x/akelvaris", Encrypt},      {u"/x/a.kelkey", Encrypt},    {u"kelvaris", Encrypt},
      {u"C:\\x\\b.kelvaris", Decrypt}, {u"/x/a.kelvaris ", Encrypt},
  };
  for (const auto& [path, mode] : rows) EXPECT_EQ(ModeForHandedFile(path), mode) << fs::path(path).string();
}

}  // namespace
}  // namespace kelvaris::test
