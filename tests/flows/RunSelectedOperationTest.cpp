/*
 * These tests drive RunSelectedOperation through the shared scripted Services object and check
 * what the user is shown and what lands on disk. Each run sets the operation mode, queues the
 * file-dialog answers and records every dialog, box and progress report in order. The order is
 * source dialog and its acknowledgement, key dialog and its acknowledgement, the question, then
 * the outcome. Per-message answers in boxAnswers override the scripted defaults. Each test checks
 * the recorded calls, the files under a temporary folder and whether the RunState selections were
 * cleared.
 */
#include "flows/RunSelectedOperation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "pad/FileCalls.h"
#include "pad/PathText.h"
#include "pad/SystemPath.h"
#include "services/DialogServices.h"
#include "support/RunDialogue.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

using Calls = std::vector<ServiceCall>;

class RunSelectedOperationTest : public ::testing::Test {
 protected:
  // Services is shared by every test, so Reset drops the calls and answers of earlier tests. The
  // key is 500 bytes longer than the 1000-byte source; FullEncryptionRun shows that a key of
  // exactly the source's length leaves no room for a seal.
  void SetUp() override {
    Services.Reset();
    source = PatternBytes(1000, 1);
    key = PatternBytes(1500, 2);
    WriteBytes(dir / "a.pdf", source);
    WriteBytes(dir / "p.kelkey", key);
  }

  // Dialog answers are consumed in order. An empty string stands for a cancelled dialog, and a
  // dialog with no answer left is also cancelled, as
  // CancelledKeyDialogEndsWithoutQuestionAndKeepsTheSource shows. state is not reset here, so any
  // clearing between runs is RunSelectedOperation's own work.
  void Run(Operation mode, std::initializer_list<std::u16string> dialogAnswers) {
    state.OperationMode = mode;
    Services.dialogAnswers = dialogAnswers;
    RunSelectedOperation(state, Services);
  }

  // Use this only after runs that reached the question; runs that ended earlier keep their
  // selections.
  void ExpectAllSelectionsClear() const {
    for (const std::u16string* path : {&state.SourcePath, &state.EncryptedSourcePath, &state.KeyPath}) {
      EXPECT_TRUE(path->empty());
    }
    for (const bool* flag : {&state.SourceConfirmed, &state.EncryptedSourceConfirmed, &state.KeyConfirmed}) {
      EXPECT_FALSE(*flag);
    }
  }

  // state lives across Run calls within one test, which lets SecondRunUsesNothingOfTheFirst see
  // what a first run left behind.
  RunState state;
  TempDir dir;
  Bytes source;
  Bytes key;
  // dir is declared before these members, so it is constructed first and the paths can be built
  // from it.
  const std::u16string sourcePath = U16(dir / "a.pdf");
  const std::u16string keyPath = U16(dir / "p.kelkey");
  const std::u16string encryptedPath = U16(dir / "a.pdf.kelvaris");
};

TEST_F(RunSelectedOperationTest, FullEncryptionRun) {
  Run(Operation::Encrypt, {sourcePath, keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog,
                                                      KeyAck(keyPath), EncryptQuestion, SealedEncryptDone(u"a.pdf")}));
  EXPECT_EQ(Services.messages.back().text,
            u"\n... verschlüsseln fertig.\n\nSenden Sie a.pdf.kelvaris und a.pdf.kelvaris.siegel zusammen. Den "
            u"Schlüssel p.kelkey geben Sie nie mit ihnen weiter, sondern auf einem anderen Weg.");
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), XorReference(source, key));
  EXPECT_EQ(ReadBytes(dir / "p.kelkey"), key);
  EXPECT_TRUE(fs::exists(dir / "a.pdf.kelvaris.siegel"));
  ExpectAllSelectionsClear();

  // A key without room for a seal: the file alone to send, and the key never with it.
  WriteBytes(dir / "p.kelkey", PatternBytes(source.size(), 2));
  Services.Reset();
  Run(Operation::Encrypt, {sourcePath, keyPath});
  EXPECT_EQ(Services.calls.back(), UnsealedEncryptDone(u"a.pdf"));
  EXPECT_EQ(Services.messages.back().text,
            u"\n... verschlüsseln fertig.\n\nSenden Sie a.pdf.kelvaris. Den Schlüssel p.kelkey geben Sie nie mit ihr "
            u"weiter, sondern auf einem anderen Weg.");
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris.siegel"));
}

TEST_F(RunSelectedOperationTest, FullDecryptionRun) {
  Run(Operation::Encrypt, {sourcePath, keyPath});
  fs::rename(dir / "a.pdf", dir / "original.pdf");
  Services.Reset();

  Run(Operation::Decrypt, {encryptedPath, keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{DecryptSourceDialog, DecryptSourceAck(encryptedPath), KeyDialog,
                                                      KeyAck(keyPath), DecryptQuestion, CheckedDecryptDone}));
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
  ExpectAllSelectionsClear();
}

// Without its seal a file is decrypted only when the user says so after a question whose
// default is No, and the completion says that nothing was checked.
TEST_F(RunSelectedOperationTest, DecryptionWithoutASealAsksFirstAndSaysSoAtTheEnd) {
  Run(Operation::Encrypt, {sourcePath, keyPath});
  fs::remove(dir / "a.pdf.kelvaris.siegel");
  fs::remove(dir / "a.pdf");
  const Calls before = {DecryptSourceDialog, DecryptSourceAck(encryptedPath),
                        KeyDialog,           KeyAck(keyPath),
                        DecryptQuestion,     NoSealQuestion};
  EXPECT_EQ(NoSealQuestion.style, MessageKind::Caution);

  // None stands for a box that could not be shown. It ends the run as silently as the question
  // does, while No adds the abort notice; neither writes a.pdf, and both clear every selection.
  for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::None}) {
    Services.Reset();
    Services.boxAnswers[MessageId::NoSealQuestion] = answer;
    Run(Operation::Decrypt, {encryptedPath, keyPath});
    Calls expected = before;
    if (answer == MessageAnswer::No) expected.push_back(AbortNotice);
    EXPECT_EQ(Services.calls, expected);
    EXPECT_FALSE(fs::exists(dir / "a.pdf"));
    ExpectAllSelectionsClear();
  }

  // After Reset no override is set, and the scripted default answer to the no-seal question lets
  // decryption go ahead.
  Services.Reset();
  Run(Operation::Decrypt, {encryptedPath, keyPath});
  Calls expected = before;
  expected.push_back(UncheckedDecryptDone);
  EXPECT_EQ(Services.calls, expected);
  EXPECT_EQ(ReadBytes(dir / "a.pdf"), source);
}

// A carrier who renames a pair cannot have it decrypted over a key, an encrypted file or a seal.
TEST_F(RunSelectedOperationTest, DecryptionTargetNamedAsAKeyAnEncryptedFileOrASealIsRefused) {
  Run(Operation::Encrypt, {sourcePath, keyPath});
  const Bytes encrypted = ReadBytes(dir / "a.pdf.kelvaris");
  const Bytes seal = ReadBytes(dir / "a.pdf.kelvaris.siegel");
  // Upper-case variants are refused too, unlike the case-sensitive checks on encryption sources in
  // SuffixChecksAreExactAndCaseSensitive.
  for (const char* target :
       {"brief.kelkey", "brief.KelKey", "alt.kelvaris", "alt.pdf.KELVARIS", "x.kelvaris.siegel", "x.SIEGEL"}) {
    SCOPED_TRACE(target);
    const std::string renamed = std::string(target) + ".kelvaris";
    WriteBytes(dir / renamed, encrypted);
    WriteBytes(dir / (renamed + ".siegel"), seal);
    const Bytes mine = PatternBytes(1000, 9);
    WriteBytes(dir / target, mine);
    Services.Reset();

    Run(Operation::Decrypt, {U16(dir / renamed), keyPath});

    // The refusal box takes the place of the acknowledgement, the key dialog still follows, and no
    // question is asked.
    EXPECT_EQ(Services.calls, (Calls{DecryptSourceDialog, Box(MessageId::TargetNameRefused, U16(fs::path(target))),
                                     KeyDialog, KeyAck(keyPath)}));
    EXPECT_EQ(ReadBytes(dir / target), mine);
    EXPECT_TRUE(state.EncryptedSourcePath.empty());
    EXPECT_FALSE(state.EncryptedSourceConfirmed);
    fs::remove(dir / target);
  }
  // Only a whole .kelkey suffix counts here: k.kelkey.txt and mykelkey are not refused as
  // decryption targets, although mykelkey is refused as an encryption source.
  EXPECT_TRUE(IsRefusedDecryptionTarget(u"k.kelkey"));
  EXPECT_FALSE(IsRefusedDecryptionTarget(u"k.kelkey.txt"));
  EXPECT_FALSE(IsRefusedDecryptionTarget(u"mykelkey"));
}

// Whoever delivered a downloaded key can read and seal anything made with it: the user is told
// where it came from, right after choosing it, and No is the default.
TEST_F(RunSelectedOperationTest, KeyFromTheInternetIsNamedBeforeItIsUsed) {
  // The download mark carries the address that the caution box repeats.
  ASSERT_TRUE(MarkAsDownloaded(dir / "p.kelkey", "https://example.com/p.kelkey"));
  const ServiceCall named = KeyFromInternet(u"https://example.com/p.kelkey");
  EXPECT_EQ(named.style, MessageKind::Caution);

  // No at the download box aborts before the encryption question is reached.
  Services.boxAnswers[MessageId::KeyFromInternet] = MessageAnswer::No;
  Run(Operation::Encrypt, {sourcePath, keyPath});
  EXPECT_EQ(Services.calls,
            (Calls{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog, KeyAck(keyPath), named, AbortNotice}));
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
  ExpectAllSelectionsClear();

  Services.Reset();
  Run(Operation::Encrypt, {sourcePath, keyPath});
  EXPECT_EQ(Services.calls, (Calls{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog, KeyAck(keyPath), named,
                                   EncryptQuestion, SealedEncryptDone(u"a.pdf")}));

  // Decryption asks the same; a key without the mark asks nothing.
  fs::remove(dir / "a.pdf");
  Services.Reset();
  Run(Operation::Decrypt, {encryptedPath, keyPath});
  EXPECT_EQ(Services.calls, (Calls{DecryptSourceDialog, DecryptSourceAck(encryptedPath), KeyDialog, KeyAck(keyPath),
                                   named, DecryptQuestion, CheckedDecryptDone}));
  WriteBytes(dir / "clean.kelkey", key);
  fs::remove(dir / "a.pdf");
  Services.Reset();
  Run(Operation::Decrypt, {encryptedPath, U16(dir / "clean.kelkey")});
  // Six calls means no download box: clean.kelkey was written fresh and carries no mark.
  EXPECT_EQ(Services.calls.size(), 6u);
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

    Run(Operation::Encrypt, {U16(dir / row.name), keyPath});

    // The warning replaces the acknowledgement and leaves the source unconfirmed, so after the key
    // is chosen no question is asked.
    EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, row.warning, KeyDialog, KeyAck(keyPath)}));
    EXPECT_TRUE(state.SourcePath.empty());
    EXPECT_FALSE(state.SourceConfirmed);
    EXPECT_FALSE(fs::exists(dir / (std::string(row.name) + ".kelvaris")));
  }
}

TEST_F(RunSelectedOperationTest, SuffixChecksAreExactAndCaseSensitive) {
  for (const char* name : {"pad.KELKEY", "pad.kelkey.txt", "a.KELVARIS", "kelvaris"}) {
    SCOPED_TRACE(name);
    Services.Reset();
    WriteBytes(dir / name, PatternBytes(10, 4));

    Run(Operation::Encrypt, {U16(dir / name), keyPath});

    EXPECT_EQ(Services.calls.at(1), EncryptSourceAck(U16(dir / name)));
    // The completion names the file by its name alone, not its full path.
    EXPECT_EQ(Services.calls.back(), SealedEncryptDone(fs::path(name).u16string()));
    EXPECT_TRUE(fs::exists(dir / (std::string(name) + ".kelvaris")));
  }
}

TEST_F(RunSelectedOperationTest, CancelledSourceDialogStillAsksForTheKey) {
  // An empty answer cancels the source dialog, but the key is still chosen and stays confirmed.
  Run(Operation::Encrypt, {u"", keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, KeyDialog, KeyAck(keyPath)}));
  // Nothing is cleared at the end of a run that never reached the question.
  EXPECT_EQ(state.KeyPath, keyPath);
  EXPECT_TRUE(state.KeyConfirmed);
}

TEST_F(RunSelectedOperationTest, CancelledKeyDialogEndsWithoutQuestionAndKeepsTheSource) {
  // Only one answer is given, so the key dialog finds none and counts as cancelled.
  Run(Operation::Decrypt, {sourcePath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{DecryptSourceDialog, DecryptSourceAck(sourcePath), KeyDialog}));
  EXPECT_EQ(state.EncryptedSourcePath, sourcePath);
  EXPECT_TRUE(state.EncryptedSourceConfirmed);
  EXPECT_TRUE(state.KeyPath.empty());
}

TEST_F(RunSelectedOperationTest, NoShowsAbortNoticeWritesNothingAndClearsAll) {
  Services.boxAnswers[MessageId::EncryptionQuestion] = MessageAnswer::No;

  Run(Operation::Encrypt, {sourcePath, keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog,
                                                      KeyAck(keyPath), EncryptQuestion, AbortNotice}));
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
  ExpectAllSelectionsClear();
}

TEST_F(RunSelectedOperationTest, QuestionThatCannotBeShownDoesNothingButClearsAll) {
  Services.boxAnswers[MessageId::DecryptionQuestion] = MessageAnswer::None;

  Run(Operation::Decrypt, {sourcePath, keyPath});

  EXPECT_EQ(Services.calls.back(), DecryptQuestion);
  EXPECT_FALSE(fs::exists(dir / "a"));
  ExpectAllSelectionsClear();
}

// Each row makes one acknowledgement box unshowable. That selection's flag then stays false while
// the other flag is set.
TEST_F(RunSelectedOperationTest, AcknowledgementThatCannotBeShownLeavesItsFlagClear) {
  struct Row {
    Operation mode;
    MessageId failingBox;
    bool sourceConfirmed;
    bool keyConfirmed;
  };
  const Row rows[] = {{Operation::Encrypt, MessageId::EncryptionSourceChosen, false, true},
                      {Operation::Encrypt, MessageId::KeyChosen, true, false},
                      {Operation::Decrypt, MessageId::DecryptionSourceChosen, false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToUtf8(MessageOf(row.failingBox).title));
    Services.Reset();
    Services.boxAnswers[row.failingBox] = MessageAnswer::None;

    Run(row.mode, {sourcePath, keyPath});

    // Four calls are the two dialogs and the two acknowledgements. With a flag still clear, the
    // run stops before the question.
    EXPECT_EQ(Services.calls.size(), 4u) << "no question follows";
    const bool sourceFlag = row.mode == Operation::Encrypt ? state.SourceConfirmed : state.EncryptedSourceConfirmed;
    EXPECT_EQ(sourceFlag, row.sourceConfirmed);
    EXPECT_EQ(state.KeyConfirmed, row.keyConfirmed);
  }
}

// An old seal that cannot be taken away would stand beside a new file it does not fit: the run
// refuses with its warning before anything is placed, whether an older result is there or not.
TEST_F(RunSelectedOperationTest, OldSealThatCannotBeRemovedIsRefusedAndNothingIsWritten) {
  for (const bool olderResult : {false, true}) {
    SCOPED_TRACE(olderResult ? "beside an older result" : "no older result");
    Services.Reset();
    fs::remove_all(dir / "a.pdf.kelvaris");
    if (olderResult) WriteBytes(dir / "a.pdf.kelvaris", PatternBytes(10, 3));
    // A folder, not empty, at the seal's name.
    fs::create_directories(dir / "a.pdf.kelvaris.siegel" / "innen");
    const auto before = Snapshot(dir.Root());

    Run(Operation::Encrypt, {sourcePath, keyPath});

    // The refusal comes after the encryption question, so this check happens only once the user
    // has agreed.
    const ServiceCall refusal{ServiceCall::Kind::MessageBox, u"Information",
                              u"Das alte Siegel neben der Zieldatei kann nicht entfernt werden. Es wurde nichts "
                              u"geschrieben.",
                              MessageKind::Warning};
    EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog,
                                                        KeyAck(keyPath), EncryptQuestion, refusal}));
    // Comparing whole-folder snapshots shows that no file, not even a temporary one, was added or
    // changed.
    EXPECT_EQ(Snapshot(dir.Root()), before);
    ExpectAllSelectionsClear();
  }
}

// Where the file system limits a name (255 bytes), every name an encryption creates must fit
// it: the result's as soon as the source is chosen, the seal's once the key shows that there
// will be one. Nothing is written, and the refusal says which name and how long.
TEST_F(RunSelectedOperationTest, EncryptionWhoseResultOrSealNameWouldNotFitIsRefusedWithItsLength) {
  if (LongestCreatedPath() <= 4096) GTEST_SKIP() << "the program's own path limit comes first here";
  const auto tooLong = [](const std::string& name) {
    return Box(MessageId::NameTooLong,
               FromUtf8(name) + u" (" + FromUtf8(std::to_string(name.size())) + u" Bytes, höchstens 255)");
  };
  // The result adds 9 bytes (.kelvaris) and the seal adds 16 (.kelvaris.siegel). At 239 both fit,
  // since 239+16 = 255. From 240 to 246 only the seal is too long, with 240+16 = 256 and 246+9 =
  // 255. From 247 on the result itself is too long, since 247+9 = 256.
  for (const std::size_t length : {239, 240, 246, 247, 255}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const std::u16string path = U16(dir / name);
    WriteBytes(dir / name, PatternBytes(100, 5));
    Services.Reset();

    Run(Operation::Encrypt, {path, keyPath});

    if (length <= 239) {
      EXPECT_EQ(Services.calls, (Calls{EncryptSourceDialog, EncryptSourceAck(path), KeyDialog, KeyAck(keyPath),
                                       EncryptQuestion, SealedEncryptDone(FromUtf8(name))}));
    } else if (length <= 246) {
      EXPECT_EQ(Services.calls, (Calls{EncryptSourceDialog, EncryptSourceAck(path), KeyDialog, KeyAck(keyPath),
                                       tooLong(name + ".kelvaris.siegel")}));
    } else {
      // A result name that is too long is refused as soon as the source is chosen, in place of the
      // acknowledgement; the key is still asked for, but no question follows.
      EXPECT_EQ(Services.calls, (Calls{EncryptSourceDialog, tooLong(name + ".kelvaris"), KeyDialog, KeyAck(keyPath)}));
    }
    // The error_code overloads keep a name the file system rejects from throwing during the checks
    // and the cleanup.
    std::error_code ignored;
    EXPECT_EQ(fs::exists(dir / (name + ".kelvaris"), ignored), length <= 239);
    for (const char* suffix : {"", ".kelvaris", ".kelvaris.siegel"}) fs::remove(dir / (name + suffix), ignored);
  }
}

TEST_F(RunSelectedOperationTest, KeyTooShortShowsOnlyItsMessageAndNoCompletion) {
  // The key is 999 bytes, one byte short of the 1000-byte source.
  WriteBytes(dir / "short.kelkey", PatternBytes(999, 5));

  Run(Operation::Encrypt, {sourcePath, U16(dir / "short.kelkey")});

  const auto boxes = Services.Boxes();
  // The length check comes after the question and shows only its own box, with no completion after
  // it.
  EXPECT_EQ(boxes.back(), KeyTooShort);
  EXPECT_EQ(boxes.at(boxes.size() - 2), EncryptQuestion);
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
  ExpectAllSelectionsClear();
}

TEST_F(RunSelectedOperationTest, TransformRunsAsLongWorkNamedByDirectionAndFile) {
  Run(Operation::Encrypt, {sourcePath, keyPath});
  fs::rename(dir / "a.pdf", dir / "original.pdf");
  // There is no Reset between the two runs, so the captions and reports of both runs accumulate.
  // Each run reports 0 and then the total, which is 1000 bytes for both directions.
  Run(Operation::Decrypt, {encryptedPath, keyPath});

  EXPECT_EQ(Services.progressCaptions,
            (std::vector<std::u16string>{u"verschlüsseln: a.pdf", u"entschlüsseln: a.pdf.kelvaris"}));
  const auto total = static_cast<std::int64_t>(source.size());
  using Report = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(Services.progressReports, (std::vector<Report>{{0, total}, {total, total}, {0, total}, {total, total}}));
}

TEST_F(RunSelectedOperationTest, CancelledRunShowsTheAbortNoticeLeavesTheTargetAndClearsAll) {
  WriteBytes(dir / "a.pdf.kelvaris", PatternBytes(10, 3));
  Services.cancelWork = true;

  Run(Operation::Encrypt, {sourcePath, keyPath});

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
  // The hook throws on every write, so the transform fails while writing the result.
  StartFileCallRecord(0, false, [](FileCall call) {
    if (call == FileCall::Write) throw std::bad_alloc();
  });

  Run(Operation::Encrypt, {sourcePath, keyPath});
  StopFileCallRecord();

  EXPECT_EQ(Services.calls,
            (std::vector<ServiceCall>{EncryptSourceDialog, EncryptSourceAck(sourcePath), KeyDialog, KeyAck(keyPath),
                                      EncryptQuestion, Box(MessageId::TargetIncomplete)}));
  EXPECT_EQ(ReadBytes(dir / "a.pdf.kelvaris"), PatternBytes(10, 3));
  // Three entries remain: a.pdf, p.kelkey and the old a.pdf.kelvaris. No temporary file is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 3);
  ExpectAllSelectionsClear();
}

TEST_F(RunSelectedOperationTest, EmptyTargetIsRemovedAfterEncryptionOnly) {
  WriteBytes(dir / "empty", {});

  Run(Operation::Encrypt, {U16(dir / "empty"), keyPath});
  // An empty source gets the plain completion, neither sealed nor unsealed, and leaves no
  // encrypted file.
  EXPECT_EQ(Services.calls.back(), EncryptDone);
  EXPECT_FALSE(fs::exists(dir / "empty.kelvaris"));

  WriteBytes(dir / "empty.kelvaris", {});
  Services.Reset();
  Run(Operation::Decrypt, {U16(dir / "empty.kelvaris"), keyPath});
  // Decrypting an empty file does create the empty target, and the completion says that nothing
  // was checked.
  EXPECT_EQ(Services.calls.back(), UncheckedDecryptDone);
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST_F(RunSelectedOperationTest, KeyNamedByTheTargetStaysIntact) {
  // Decrypting x.kelvaris with the key x: the target would be the key itself.
  WriteBytes(dir / "x", key);
  WriteBytes(dir / "x.kelvaris", source);

  // Dropping the nine-character suffix from x.kelvaris gives x, the chosen key, so the run refuses
  // to create the target instead of overwriting the key.
  Run(Operation::Decrypt, {U16(dir / "x.kelvaris"), U16(dir / "x")});

  EXPECT_EQ(Services.Boxes().back(), Box(MessageId::TargetNotCreated));
  EXPECT_EQ(ReadBytes(dir / "x"), key);
}

TEST_F(RunSelectedOperationTest, DecryptionDropsTheLastNineCharactersWhateverTheyAre) {
  WriteBytes(dir / "report.pdf", source);

  // report.pdf is 10 characters, so its target is r. Because decryption XORs with the key, the
  // result equals XorReference of the source and key.
  Run(Operation::Decrypt, {U16(dir / "report.pdf"), keyPath});

  EXPECT_EQ(Services.calls.back(), UncheckedDecryptDone);
  EXPECT_EQ(ReadBytes(dir / "r"), XorReference(source, key));
}

TEST_F(RunSelectedOperationTest, SecondRunUsesNothingOfTheFirst) {
  Run(Operation::Encrypt, {sourcePath});  // key dialog cancelled: the source stays confirmed
  Services.Reset();

  // The source confirmed by the first run must not carry over. With this source dialog cancelled,
  // the run stops after the key, and nothing is encrypted.
  Run(Operation::Encrypt, {u"", keyPath});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{EncryptSourceDialog, KeyDialog, KeyAck(keyPath)}));
  EXPECT_TRUE(state.SourcePath.empty());
  EXPECT_FALSE(fs::exists(dir / "a.pdf.kelvaris"));
}

TEST(TargetNamingTest, EncryptionAppendsAndDecryptionCutsNineCharacters) {
  EXPECT_EQ(EncryptionTargetFor(u"D:\\x\\a"), u"D:\\x\\a.kelvaris");
  // An empty path still gets the suffix, so the result is just .kelvaris.
  EXPECT_EQ(EncryptionTargetFor(u""), u".kelvaris");
  // Decryption cuts nine UTF-16 units with no check of what they are. Paths of 8 or 9 units become
  // empty, and 10 units leave one. The key emoji takes two units, which survive because only the
  // nine-unit suffix is cut.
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
