#include "flows/RunSelectedOperation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "pad/FileCalls.h"
#include "pad/PathText.h"
#include "services/DialogServices.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

const ServiceCall EncryptSourceDialog =
    FileDialog(u"Bitte wählen Sie eine Datei zum Verschlüsseln ...", u"All files (*.*)|*.*");
const ServiceCall DecryptSourceDialog =
    FileDialog(u"Bitte wählen Sie eine Datei zum Entschlüsseln ...", u"Alle Dateien (*.kelvaris)|*.kelvaris");
const ServiceCall KeyDialog =
    FileDialog(u"Bitte wählen Sie einen privaten Schlüssel...", u"Alle Dateien (*.kelkey)|*.kelkey");
const ServiceCall EncryptQuestion = Box(u"Information", u"Jetzt verschlüsseln?", 0x24);
const ServiceCall DecryptQuestion = Box(u"Information", u"Jetzt entschlüsseln?", 0x24);
const ServiceCall EncryptDone = Box(u"Information", u"\n... verschlüsseln fertig.", 0x40);
const ServiceCall DecryptDone = Box(u"Information", u"\n... entschlüsseln fertig.", 0x40);
// A key with room for a seal: the completion names the seal to pass on, or says it was checked.
ServiceCall SealedEncryptDone(const std::u16string& name) {
  return Box(u"Information",
             u"\n... verschlüsseln fertig.\n\nZur Datei gehört ihr Siegel " + name +
                 u".kelvaris.siegel. Geben Sie beide Dateien zusammen weiter.",
             0x40);
}
const ServiceCall CheckedDecryptDone = Box(u"Information",
                                           u"\n... entschlüsseln fertig.\n\nSiegel geprüft: Schlüssel und Datei "
                                           u"gehören zusammen, die Datei ist unverändert.",
                                           0x40);
const ServiceCall AbortNotice = Box(u"Information", u"ABBRUCH!", 0x30);
const ServiceCall KeyTooShort = Box(u"Information", u"Die Schlüsseldatei ist zu kurz.", 0);
const ServiceCall KeyFileWarning =
    Box(u"Information", u"...falscher Dateityp (.kelkey)  //  Schlüsseldatei nicht erlaubt!  -  ABBRUCH!", 0x30);
const ServiceCall EncryptedFileWarning =
    Box(u"Information", u"...falscher Dateityp (.kelvaris)  //  verschlüsselte Datei nicht erlaubt  -  ABBRUCH!", 0x30);

ServiceCall EncryptSourceAck(const std::u16string& path) {
  return Box(u"Information (verschlüsseln)", u"Sie haben die folgende Datei ausgewählt:\n" + path, 0x40);
}
ServiceCall DecryptSourceAck(const std::u16string& path) {
  return Box(u"Information (entschlüsseln)", u"Sie haben die folgende Datei ausgewählt:\n" + path, 0x40);
}
ServiceCall KeyAck(const std::u16string& path) {
  return Box(u"Information (privater Schlüssel)", u"Sie haben den folgenden Schlüssel ausgewählt:\n" + path, 0x40);
}

class RunSelectedOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    ResetRunState();
    source = PatternBytes(1000, 1);
    key = PatternBytes(1500, 2);
    WriteBytes(dir / "a.pdf", source);
    WriteBytes(dir / "p.kelkey", key);
  }

  void Run(int mode, std::initializer_list<std::u16string> dialogAnswers) {
    OperationMode = mode;
    Services.dialogAnswers = dialogAnswers;
    RunSelectedOperation();
  }

  static void ExpectAllSelectionsClear() {
    for (const std::u16string* variable :
         {&SourcePath, &SourceConfirmed, &EncryptedSourcePath, &EncryptedSourceConfirmed, &KeyPath, &KeyConfirmed}) {
      EXPECT_TRUE(variable->empty());
    }
  }

  TempDir dir;
  Bytes source;
  Bytes key;
  const std::u16string sourcePath = U16(dir / "a.pdf");
  const std::u16string keyPath = U16(dir / "p.kelkey");
  const std::u16string encryptedPath = U16(dir / "a.pdf.kelvaris");
};

TEST_F(RunSelectedOperationTest, FullEncryptionRun) {
  Run(EncryptMode, {sourcePath, keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog,
                                                      KeyAck(keyPath), EncryptQuestion, SealedEncryptDone(u"a.pdf")}));
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), XorReference(source, key));
  EXPECT_EQ(ReadBytes(dir / "p.kelkey"), key);
  EXPECT_TRUE(fs::exists(dir / "a.pdf.kelvaris.siegel"));
  ExpectAllSelectionsClear();

  // A key without room for a seal: the completion alone.
  WriteBytes(dir / "p.kelkey", PatternBytes(source.size(), 2));
  Services.Reset();
  Run(EncryptMode, {sourcePath, keyPath});
  EXPECT_EQ(Services.calls.back(), EncryptDone);
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris.siegel"));
}

TEST_F(RunSelectedOperationTest, FullDecryptionRun) {
  Run(EncryptMode, {sourcePath, keyPath});
  fs::rename(dir / "a.pdf", dir / "original.pdf");
  Services.Reset();

  Run(DecryptMode, {encryptedPath, keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{DecryptSourceDialog, DecryptSourceAck(encryptedPath), KeyDialog,
                                                      KeyAck(keyPath), DecryptQuestion, CheckedDecryptDone}));
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
  ExpectAllSelectionsClear();

  // Without its seal the file is decrypted unchecked, and the completion does not claim a check.
  fs::remove(dir / "a.pdf.kelvaris.siegel");
  fs::remove(dir / "a.pdf");
  Services.Reset();
  Run(DecryptMode, {encryptedPath, keyPath});
  EXPECT_EQ(Services.calls.back(), DecryptDone);
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
}

TEST_F(RunSelectedOperationTest, RefusedEncryptionSourcesStillAskForTheKeyButNeverAsk) {
  struct Row {
    const char* name;
    ServiceCall warning;
  };
  const Row rows[] = {{"pad.kelkey", KeyFileWarning},
                      {"mykelkey", KeyFileWarning},
                      {"a.kelvaris", EncryptedFileWarning},
                      {"x.kelkey.kelvaris", EncryptedFileWarning}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Services.Reset();
    WriteBytes(dir / row.name, PatternBytes(10, 3));

    Run(EncryptMode, {U16(dir / row.name), keyPath});

    EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, row.warning, KeyDialog, KeyAck(keyPath)}));
    EXPECT_TRUE(SourcePath.empty());
    EXPECT_TRUE(SourceConfirmed.empty());
    EXPECT_FALSE(fs::exists(dir / (std::string(row.name) + ".kelvaris")));
  }
}

TEST_F(RunSelectedOperationTest, SuffixChecksAreExactAndCaseSensitive) {
  for (const char* name : {"pad.KELKEY", "pad.kelkey.txt", "a.KELVARIS", "kelvaris"}) {
    SCOPED_TRACE(name);
    Services.Reset();
    WriteBytes(dir / name, PatternBytes(10, 4));

    Run(EncryptMode, {U16(dir / name), keyPath});

    EXPECT_EQ(Services.calls.at(1), EncryptSourceAck(U16(dir / name)));
    EXPECT_EQ(Services.calls.back(), SealedEncryptDone(fs::path(name).u16string()));
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".kelvaris")));
  }
}

TEST_F(RunSelectedOperationTest, CancelledSourceDialogStillAsksForTheKey) {
  Run(EncryptMode, {u"", keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, KeyDialog, KeyAck(keyPath)}));
  // Nothing is cleared at the end of a run that never reached the question.
  EXPECT_EQ(KeyPath, keyPath);
  EXPECT_EQ(KeyConfirmed, u"ok");
}

TEST_F(RunSelectedOperationTest, CancelledKeyDialogEndsWithoutQuestionAndKeepsTheSource) {
  Run(DecryptMode, {sourcePath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{DecryptSourceDialog, DecryptSourceAck(sourcePath), KeyDialog}));
  EXPECT_EQ(EncryptedSourcePath, sourcePath);
  EXPECT_EQ(EncryptedSourceConfirmed, u"ok");
  EXPECT_TRUE(KeyPath.empty());
}

TEST_F(RunSelectedOperationTest, NoShowsAbortNoticeWritesNothingAndClearsAll) {
  Services.boxAnswers[u"Jetzt verschlüsseln?"] = MessageResultNo;

  Run(EncryptMode, {sourcePath, keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog,
                                                      KeyAck(keyPath), EncryptQuestion, AbortNotice}));
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
  ExpectAllSelectionsClear();
}

TEST_F(RunSelectedOperationTest, QuestionThatCannotBeShownDoesNothingButClearsAll) {
  Services.boxAnswers[u"Jetzt entschlüsseln?"] = MessageResultNone;

  Run(DecryptMode, {sourcePath, keyPath});

  EXPECT_EQ(Services.calls.back(), DecryptQuestion);
  EXPECT_FALSE(fs::exists(dir / "a"));
  ExpectAllSelectionsClear();
}

TEST_F(RunSelectedOperationTest, AcknowledgementThatCannotBeShownLeavesItsFlagClear) {
  struct Row {
    int mode;
    ServiceCall failingBox;
    bool sourceConfirmed;
    bool keyConfirmed;
  };
  const Row rows[] = {{EncryptMode, EncryptSourceAck(sourcePath), false, true},
                      {EncryptMode, KeyAck(keyPath), true, false},
                      {DecryptMode, DecryptSourceAck(sourcePath), false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(row.failingBox.text));
    Services.Reset();
    Services.boxAnswers[row.failingBox.text] = MessageResultNone;

    Run(row.mode, {sourcePath, keyPath});

    EXPECT_EQ(Services.calls.size(), 4u) << "no question follows";
    const std::u16string& sourceFlag = row.mode == EncryptMode ? SourceConfirmed : EncryptedSourceConfirmed;
    EXPECT_EQ(sourceFlag.empty(), !row.sourceConfirmed);
    EXPECT_EQ(KeyConfirmed.empty(), !row.keyConfirmed);
  }
}

TEST_F(RunSelectedOperationTest, KeyTooShortShowsOnlyItsMessageAndNoCompletion) {
  WriteBytes(dir / "short.kelkey", PatternBytes(999, 5));

  Run(EncryptMode, {sourcePath, U16(dir / "short.kelkey")});

  const auto boxes = Services.Boxes();
  EXPECT_EQ(boxes.back(), KeyTooShort);
  EXPECT_EQ(boxes.at(boxes.size() - 2), EncryptQuestion);
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
  ExpectAllSelectionsClear();
}

TEST_F(RunSelectedOperationTest, TransformRunsAsLongWorkNamedByDirectionAndFile) {
  Run(EncryptMode, {sourcePath, keyPath});
  fs::rename(dir / "a.pdf", dir / "original.pdf");
  Run(DecryptMode, {encryptedPath, keyPath});

  EXPECT_EQ(Services.progressCaptions,
            (std::vector<std::u16string>{u"verschlüsseln: a.pdf", u"entschlüsseln: a.pdf.kelvaris"}));
  const auto total = static_cast<std::int64_t>(source.size());
  using Report = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(Services.progressReports, (std::vector<Report>{{0, total}, {total, total}, {0, total}, {total, total}}));
}

TEST_F(RunSelectedOperationTest, CancelledRunShowsTheAbortNoticeLeavesTheTargetAndClearsAll) {
  WriteBytes(dir / "a.pdf.kelvaris", PatternBytes(10, 3));
  Services.cancelWork = true;

  Run(EncryptMode, {sourcePath, keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog,
                                                      KeyAck(keyPath), EncryptQuestion, AbortNotice}));
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), PatternBytes(10, 3));
  EXPECT_FALSE(PadCancelRequested);
  ExpectAllSelectionsClear();
}

// Memory running out in the middle of the work ends the run as a failure: the old
// target stays, nothing of the result is left, and no completion is shown.
TEST_F(RunSelectedOperationTest, WorkThatThrowsEndsAsAFailureAndLeavesTheTargetAsItWas) {
  WriteBytes(dir / "a.pdf.kelvaris", PatternBytes(10, 3));
  StartFileCallRecord(0, false, [](FileCall call) {
    if (call == FileCall::Write) throw std::bad_alloc();
  });

  Run(EncryptMode, {sourcePath, keyPath});
  StopFileCallRecord();

  EXPECT_EQ(Services.calls,
            (std::vector<ServiceCall>{
                EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog, KeyAck(keyPath), EncryptQuestion,
                Box(u"Information", u"Die Zieldatei konnte nicht vollständig geschrieben werden.", 0x30)}));
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), PatternBytes(10, 3));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 3);
  ExpectAllSelectionsClear();
}

TEST_F(RunSelectedOperationTest, EmptyTargetIsRemovedAfterEncryptionOnly) {
  WriteBytes(dir / "empty", {});

  Run(EncryptMode, {U16(dir / "empty"), keyPath});
  EXPECT_EQ(Services.calls.back(), EncryptDone);
  EXPECT_FALSE(fs::exists(dir / "empty.kelvaris"));

  WriteBytes(dir / "empty.kelvaris", {});
  Services.Reset();
  Run(DecryptMode, {U16(dir / "empty.kelvaris"), keyPath});
  EXPECT_EQ(Services.calls.back(), DecryptDone);
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST_F(RunSelectedOperationTest, KeyNamedByTheTargetStaysIntact) {
  // Decrypting x.kelvaris with the key x: the target would be the key itself.
  WriteBytes(dir / "x", key);
  WriteBytes(dir / "x.kelvaris", source);

  Run(DecryptMode, {U16(dir / "x.kelvaris"), U16(dir / "x")});

  EXPECT_EQ(Services.Boxes().back(), Box(u"Information", u"Die Zieldatei kann nicht angelegt werden.", 0x30));
  EXPECT_EQ(ReadBytes(dir / "x"), key);
}

TEST_F(RunSelectedOperationTest, DecryptionDropsTheLastNineCharactersWhateverTheyAre) {
  WriteBytes(dir / "report.pdf", source);

  Run(DecryptMode, {U16(dir / "report.pdf"), keyPath});

  EXPECT_EQ(Services.calls.back(), DecryptDone);
  EXPECT_EQ(ReadBytes(dir / "r"), XorReference(source, key));
}

TEST_F(RunSelectedOperationTest, SecondRunUsesNothingOfTheFirst) {
  Run(EncryptMode, {sourcePath});  // key dialog cancelled: the source stays confirmed
  Services.Reset();

  Run(EncryptMode, {u"", keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, KeyDialog, KeyAck(keyPath)}));
  EXPECT_TRUE(SourcePath.empty());
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
}

TEST(TargetNamingTest, EncryptionAppendsAndDecryptionCutsNineCharacters) {
  EXPECT_EQ(EncryptionTargetFor(u"D:\\x\\a"), u"D:\\x\\a.kelvaris");
  EXPECT_EQ(EncryptionTargetFor(u""), u".kelvaris");
  const std::pair<std::u16string, std::u16string> rows[] = {
      {u"D:\\x\\a.kelvaris", u"D:\\x\\a"},
      {u"D:\\x\\report.pdf", u"D:\\x\\r"},
      {u"D:\\a.txt", u""},
      {u"D:\\ab.txt", u""},
      {u"D:\\abc.txt", u"D"},
      {u"", u""},
      {u"D:\\🔑.kelvaris", u"D:\\🔑"},
  };
  for (const auto& [path, target] : rows) EXPECT_EQ(DecryptionTargetFor(path), target);
}

}  // namespace
}  // namespace kelvaris::test
