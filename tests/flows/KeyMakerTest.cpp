// The window programs' key maker over real files and the scripted dialogs.
#include "flows/KeyMaker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "flows/RunSelectedOperation.h"
#include "pad/PathText.h"
#include "pad/SystemPath.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// The box that ends each key made: the completion message with the note that one key serves one
// file.
const ServiceCall Done = Box(WithNote(MessageOf(MessageId::KeyDone), MessageId::OneKeyOneFile));

// A refusal of a handed file names it.
ServiceCall Refused(MessageId refusal, const fs::path& file) {
  // The note carries the file's path, so two refusals of the same kind for different files are
  // told apart.
  return Box(WithNote(MessageOf(refusal), MessageId::HandedFile, U16(file)));
}

// Each test starts with the scripted services reset and a fresh folder holding only a 3000-byte
// and a 10-byte source file.
class KeyMakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    WriteBytes(dir / "Bericht.pdf", PatternBytes(3000, 1));
    WriteBytes(dir / "Brief.txt", PatternBytes(10, 2));
  }

  // The save dialog proposes the file's own path with ".kelkey" appended, under the key maker's
  // save title.
  ServiceCall Save(const fs::path& file) const {
    return SaveDialog(std::u16string(KeyMakerSaveTitle), U16(file) + u".kelkey");
  }

  // Counts every entry of the folder, files and folders alike, so any key, partial file or
  // leftover left by a run makes this false.
  bool NothingButTheFilesIn() const {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Root())) ++entries;
    return entries == 2;
  }

  TempDir dir;
  const fs::path report = dir / "Bericht.pdf";
  const fs::path letter = dir / "Brief.txt";
};

TEST_F(KeyMakerTest, HandedFilesGetAKeyEachBesideThemOfTheirLengthAndThirtyTwoBytesMore) {
  // Each "=" answers one save dialog; the keys are then found under the proposed names beside
  // their files.
  Services.dialogAnswers = {u"=", u"="};

  RunKeyMaker(Services, {U16(report), U16(letter)});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{Save(report), Done, Save(letter), Done}));
  // A key is its file's length plus 32 bytes: 3000 + 32 = 3032 here, 10 + 32 = 42 below.
  ASSERT_EQ(fs::file_size(dir / "Bericht.pdf.kelkey"), 3032u);
  ASSERT_EQ(fs::file_size(dir / "Brief.txt.kelkey"), 42u);
  const Bytes first = ReadBytes(dir / "Bericht.pdf.kelkey");
  const Bytes second = ReadBytes(dir / "Brief.txt.kelkey");
  // The longer key's first 42 bytes differ from the whole shorter key: the two keys do not begin
  // alike.
  EXPECT_NE(Bytes(first.begin(), first.begin() + 42), second);
  EXPECT_EQ(Services.progressCaptions.size(), 2u);
}

TEST_F(KeyMakerTest, WithoutAHandedFileTheFileIsChosenFirst) {
  // The first answer goes to the file dialog, the second to the save dialog; the key lands under
  // the chosen name, still 3000 + 32 bytes.
  Services.dialogAnswers = {U16(report), U16(dir / "eigener Name.kelkey")};

  RunKeyMaker(Services, {});

  EXPECT_EQ(Services.calls,
            (std::vector<ServiceCall>{FileDialog(std::u16string(KeyMakerFileTitle), u"All files (*.*)|*.*"),
                                      Save(report), Done}));
  EXPECT_EQ(fs::file_size(dir / "eigener Name.kelkey"), 3032u);
}

// A key the system could not take (a path over 259 characters on Windows, a name over 255 bytes
// on Linux) is refused with the reason instead of ending without a word: a proposal before the
// save dialog, a chosen name after it. Nothing is made.
TEST_F(KeyMakerTest, AKeyPathOrNameTooLongIsRefusedBeforeAndAfterTheSaveDialog) {
  // A longest created path of at most 4096 means a path limit of the program's own and backslash
  // folders; otherwise only names are limited, to 255 bytes.
  const bool pathLimit = LongestCreatedPath() <= 4096;
  const std::u16string folder = U16(dir.Root()) + (pathLimit ? u"\\" : u"/");
  // The file's own path and name fit; with ".kelkey" they do not.
  const std::size_t nameLength = pathLimit ? LongestCreatedPath() - folder.size() - 3 : 250;
  const std::u16string file = folder + std::u16string(nameLength, u'n');
  WriteBytes(fs::path(file), PatternBytes(10, 3));
  // With a limit, nameLength + 7 characters makes this as long as the file's path plus ".kelkey",
  // over the limit; without one, 256 'k' are one byte over 255.
  const std::u16string longKey = folder + std::u16string(pathLimit ? nameLength + 7 : 256, u'k');
  // For the handed file's proposal, 250 'n' plus ".kelkey" give a name of 257, so the box reads
  // "(257 Bytes, höchstens 255)".
  const auto tooLong = [pathLimit](const std::u16string& path) {
    if (pathLimit) return Box(MessageId::PathTooLong);
    const std::u16string name = fs::path(path).filename().u16string();
    return Box(MessageId::NameTooLong,
               name + u" (" + FromUtf8(std::to_string(name.size())) + u" Bytes, höchstens 255)");
  };

  // The proposal for the handed file already fails, so no save dialog is shown.
  RunKeyMaker(Services, {file});
  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{tooLong(file + u".kelkey")});

  Services.Reset();
  Services.dialogAnswers = {longKey};
  // Here the proposal fits and the dialog is shown; the name typed into it is refused afterwards.
  RunKeyMaker(Services, {U16(letter)});
  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{Save(letter), tooLong(longKey)}));

  fs::remove(fs::path(file));
  EXPECT_TRUE(NothingButTheFilesIn());
}

// The cancel row answers the first save dialog, then the cancelled run ends with the aborted box
// and the second file is never asked for; the last row refuses an existing file because its
// front-end flag says no file stands behind the name.
TEST_F(KeyMakerTest, RefusalsAndCancelsMakeNothing) {
  const struct {
    const char* name;
    std::vector<HandedFile> files;
    std::deque<std::u16string> answers;
    bool cancelWork;
    std::vector<ServiceCall> calls;
  } rows[] = {
      {"no file chosen", {}, {}, false, {FileDialog(std::u16string(KeyMakerFileTitle), u"All files (*.*)|*.*")}},
      {"save dialog cancelled: the next file is not asked for", {U16(report), U16(letter)}, {}, false, {Save(report)}},
      {"cancelled during the run", {U16(report), U16(letter)}, {u"="}, true, {Save(report), Box(MessageId::Aborted)}},
      {"a file that cannot be opened, then the next",
       {U16(dir / "fehlt.pdf"), U16(letter)},
       {},
       false,
       {Refused(MessageId::SourceNotOpened, dir / "fehlt.pdf"), Save(letter)}},
      {"a name that stands for no file, then the next",
       {{U16(report), false}, U16(letter)},
       {},
       false,
       {Refused(MessageId::SourceNotOpened, report), Save(letter)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Services.Reset();
    Services.dialogAnswers = row.answers;
    Services.cancelWork = row.cancelWork;

    RunKeyMaker(Services, row.files);

    EXPECT_EQ(Services.calls, row.calls);
    EXPECT_TRUE(NothingButTheFilesIn());
  }
}

// The existing key keeps its five bytes after the save dialog; the empty file is refused before a
// save dialog of its own.
TEST_F(KeyMakerTest, AnExistingFileIsNeverReplacedAndAnEmptyFileGetsNoKey) {
  WriteBytes(dir / "Bericht.pdf.kelkey", PatternBytes(5, 3));
  WriteBytes(dir / "leer.txt", {});
  Services.dialogAnswers = {u"="};

  RunKeyMaker(Services, {U16(report), U16(dir / "leer.txt")});

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{Save(report), Box(MessageId::KeyExists),
                                                      Refused(MessageId::EmptyFile, dir / "leer.txt")}));
  EXPECT_EQ(ReadBytes(dir / "Bericht.pdf.kelkey"), PatternBytes(5, 3));
  EXPECT_FALSE(fs::exists(dir / "leer.txt.kelkey"));
}

}  // namespace
}  // namespace kelvaris::test
