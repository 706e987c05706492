#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/KeyFile.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/TemporaryName.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"
#include "support/win32/AccessList.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD HiddenAndSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD AttributesOf(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

// The "Mark of the Web" of a file, or none; what Office, SmartScreen and Explorer read.
std::optional<std::string> ZoneMarkOf(const fs::path& path) {
  const HANDLE stream = CreateFileW((path.wstring() + L":Zone.Identifier").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (stream == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string mark(4096, '\0');
  DWORD got = 0;
  ReadFile(stream, mark.data(), static_cast<DWORD>(mark.size()), &got, nullptr);
  CloseHandle(stream);
  mark.resize(got);
  return mark;
}

void SetZoneMark(const fs::path& path, const std::string& mark) {
  const HANDLE stream =
      CreateFileW((path.wstring() + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(stream, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  WriteFile(stream, mark.data(), static_cast<DWORD>(mark.size()), &put, nullptr);
  CloseHandle(stream);
}

void RemoveZoneMark(const fs::path& path) { DeleteFileW((path.wstring() + L":Zone.Identifier").c_str()); }

// Anything of a run's temporary file, a stream kept apart from it (Wine) included.
bool AnythingTemporaryIn(const fs::path& folder) {
  return std::any_of(fs::directory_iterator(folder), fs::directory_iterator(), [](const fs::directory_entry& entry) {
    return entry.path().filename().wstring().find(L".kelvaris-part") != std::wstring::npos;
  });
}

// What a virus scanner or sync client does: read, let others read, but not write or delete.
HANDLE HoldWithoutWriteSharing(const fs::path& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

class PadFileWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    Services.Reset();
    WriteBytes(dir / "a", source);
    WriteBytes(dir / "k", key);
  }
  PadOutcome Transform() { return PadTransform(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k")); }

  TempDir dir;
  const Bytes source = PatternBytes(33, 1);
  const Bytes key = PatternBytes(40, 2);
};

// A replaced target keeps its hidden and system attributes; a new or normal
// one looks like any newly written file. (Wine does not refuse CREATE_ALWAYS
// on hidden files as Windows does; the replacement does not depend on it.)
TEST_F(PadFileWin32Test, ReplacedTargetKeepsHiddenAndSystemAttributes) {
  const struct {
    const char* name;
    bool existing;
    DWORD attributes;
  } rows[] = {
      {"new", false, 0},
      {"normal", true, FILE_ATTRIBUTE_NORMAL},
      {"hidden", true, FILE_ATTRIBUTE_HIDDEN},
      {"hidden and system", true, HiddenAndSystem},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir / "a.kelvaris");
    if (row.existing) {
      WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
      SetFileAttributesW((dir / "a.kelvaris").c_str(), row.attributes);
    }

    EXPECT_EQ(Transform(), PadOutcome::Complete);

    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
    EXPECT_EQ(AttributesOf(dir / "a.kelvaris") & HiddenAndSystem, row.attributes & HiddenAndSystem);
    SetFileAttributesW((dir / "a.kelvaris").c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  EXPECT_TRUE(Services.calls.empty());
}

TEST_F(PadFileWin32Test, TemporaryFileIsHiddenWhileTheResultIsWritten) {
  DWORD temporaryAttributes = 0;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Write) return;
    for (const auto& entry : fs::directory_iterator(dir.Root())) {
      if (entry.path().filename().wstring().ends_with(L".kelvaris-part")) temporaryAttributes = AttributesOf(entry);
    }
  });
  EXPECT_EQ(Transform(), PadOutcome::Complete);
  StopFileCallRecord();
  EXPECT_NE(temporaryAttributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

// Whatever already has a temporary name is someone else's: the run takes the next name, never
// that file, and gives up after many collisions with the target unchanged. The names' random
// parts are scripted through the file layer's seam, as on POSIX.
TEST_F(PadFileWin32Test, TemporaryNameAlreadyTakenIsLeftAloneAndTheNextOneIsTaken) {
  const std::string planted = fs::path(TemporaryNameFor(u"a.kelvaris", 7, 64)).string();
  const std::string next = fs::path(TemporaryNameFor(u"a.kelvaris", 8, 64)).string();
  WriteBytes(dir / planted, PatternBytes(20, 4));
  for (const bool oldTarget : {false, true}) {
    SCOPED_TRACE(oldTarget ? "old target" : "new target");
    fs::remove(dir / "a.kelvaris");
    if (oldTarget) WriteBytes(dir / "a.kelvaris", PatternBytes(50, 3));
    Services.Reset();
    std::vector<std::string> whileWritten;
    ScriptNonces({7, 7, 8});
    StartFileCallRecord(0, false, [&](FileCall call) {
      if (call == FileCall::Write && whileWritten.empty()) whileWritten = TemporaryFilesIn(dir.Root());
    });
    EXPECT_EQ(Transform(), PadOutcome::Complete);
    const std::vector<FileCall> calls = StopFileCallRecord();
    ScriptNonces({});

    // Two draws gave the name that was taken, the third the next one, which the result was written under.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), FileCall::Random), 3);
    EXPECT_EQ(whileWritten, (std::vector<std::string>{planted, next}));
    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
    EXPECT_EQ(ReadBytes(dir / planted), PatternBytes(20, 4));
    EXPECT_EQ(TemporaryFilesIn(dir.Root()), std::vector<std::string>{planted});
    EXPECT_TRUE(Services.calls.empty());

    if (oldTarget) {
      WriteBytes(dir / "a.kelvaris", PatternBytes(50, 3));
    } else {
      fs::remove(dir / "a.kelvaris");
    }
    Services.Reset();
    ScriptNonces(std::vector<std::uint32_t>(1000, 7));
    EXPECT_EQ(Transform(), PadOutcome::TargetNotCreated);
    ScriptNonces({});
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{TargetMessage});
    EXPECT_EQ(fs::exists(dir / "a.kelvaris"), oldTarget);
    if (oldTarget) {
      EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(50, 3));
    }
    EXPECT_EQ(ReadBytes(dir / planted), PatternBytes(20, 4));
    EXPECT_EQ(TemporaryFilesIn(dir.Root()), std::vector<std::string>{planted});
  }
}

TEST_F(PadFileWin32Test, HeldAndReadOnlyTargetsAreRefusedAndKept) {
  const ServiceCall refusal = TargetMessage;
  WriteBytes(dir / "a.kelvaris", PatternBytes(7, 4));
  {
    ExclusiveHold otherProgram(dir / "a.kelvaris");
    ASSERT_TRUE(otherProgram.Held());
    EXPECT_EQ(Transform(), PadOutcome::TargetNotCreated);
  }
  MakeReadOnly(dir / "a.kelvaris");
  EXPECT_EQ(Transform(), PadOutcome::TargetNotCreated);

  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{refusal, refusal}));
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(7, 4));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Root()), fs::directory_iterator()), 3);
}

// Nobody but the user and the system is granted what a run writes before it is
// complete; the result gets the old target's list as it is at the end, so a
// list made narrower during a long run is kept. (Wine keeps no access lists: it
// stores what a list grants as the file's Unix mode and reads a list back from
// that, so the lists compared here are Wine's renderings.)
TEST_F(PadFileWin32Test, ResultGetsTheOldTargetsAccessListAsItIsAtTheEnd) {
  const std::wstring ownerOnly = L"D:P(A;;FA;;;" + UserSid() + L")";
  const std::wstring everyoneWrites = ownerOnly + L"(A;;FRFW;;;WD)";
  WriteBytes(dir / "a", PatternBytes(3 * PadBlockSize, 1));
  WriteBytes(dir / "k", PatternBytes(3 * PadBlockSize, 2));
  const struct {
    const char* name;
    std::wstring atStart;
    std::wstring duringTheRun;  // empty: unchanged
  } rows[] = {
      {"as it was", everyoneWrites, L""},
      {"narrowed during the run", everyoneWrites, ownerOnly},
      {"widened during the run", ownerOnly, everyoneWrites},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir / "a.kelvaris");
    WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
    const std::wstring anyNewFile = AccessListOf(dir / "a");
    ASSERT_TRUE(SetAccessList(dir / "a.kelvaris", row.atStart));
    std::wstring expected = AccessListOf(dir / "a.kelvaris");
    ASSERT_NE(expected, anyNewFile) << "the test cannot tell the two apart here";

    std::vector<std::wstring> whileWritten;
    StartFileCallRecord(0, false, [&](FileCall call) {
      if (call != FileCall::Write) return;
      whileWritten.push_back(AccessListOf(dir / TemporaryFilesIn(dir.Root()).at(0)));
      if (whileWritten.size() == 2 && !row.duringTheRun.empty()) {
        ASSERT_TRUE(SetAccessList(dir / "a.kelvaris", row.duringTheRun));
        expected = AccessListOf(dir / "a.kelvaris");
      }
    });
    EXPECT_EQ(Transform(), PadOutcome::Complete);
    StopFileCallRecord();

    ASSERT_EQ(whileWritten.size(), 3u);
    for (const std::wstring& list : whileWritten) {
      EXPECT_NE(list.find(L"(A;;FA;;;" + UserSid() + L")"), std::wstring::npos) << list;
      // Everyone, the users, the signed-in users and the guests get nothing.
      for (const wchar_t* others : {L";WD)", L";BU)", L";AU)", L";BG)"}) {
        EXPECT_EQ(list.find(others), std::wstring::npos) << list;
      }
    }
    EXPECT_EQ(AccessListOf(dir / "a.kelvaris"), expected);
    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"),
              XorReference(PatternBytes(3 * PadBlockSize, 1), PatternBytes(3 * PadBlockSize, 2)));
    SetAccessList(dir / "a.kelvaris", ownerOnly);
  }
}

TEST_F(PadFileWin32Test, KeyIsReadableByItsUserAndTheSystemOnlyFromItsFirstByte) {
  std::wstring whileWritten;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call == FileCall::Write && whileWritten.empty())
      whileWritten = AccessListOf(dir / TemporaryFilesIn(dir.Root()).at(0));
  });
  ASSERT_EQ(MakeKeyFile(U16(dir / "p.kelkey"), 1000), KeyOutcome::Complete);
  StopFileCallRecord();

  const std::wstring list = AccessListOf(dir / "p.kelkey");
  EXPECT_NE(list.find(L"(A;;FA;;;" + UserSid() + L")"), std::wstring::npos) << list;
  // Everyone, the users, the signed-in users and the guests get nothing.
  for (const wchar_t* others : {L";WD)", L";BU)", L";AU)", L";BG)"}) {
    EXPECT_EQ(list.find(others), std::wstring::npos) << list;
  }
  EXPECT_EQ(whileWritten, list);
}

// The fixed part of a temporary name is 24 characters: a target of 259
// characters with a long name still has room, and the temporary path never
// passes the limit.
TEST_F(PadFileWin32Test, TargetsOfUpTo259CharactersAreWrittenAndTheTemporaryPathStaysInside) {
  fs::path folder = dir.Root();
  while (folder.wstring().size() < 180) folder /= L"abcdefghij";
  fs::create_directories(folder);
  const std::size_t nameLength = 259 - folder.wstring().size() - 1;
  const fs::path target = folder / std::wstring(nameLength, L'n');
  ASSERT_EQ(target.wstring().size(), 259u);

  std::size_t longestTemporary = 0;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Write) return;
    for (const std::string& temporary : TemporaryFilesIn(folder)) {
      longestTemporary = std::max(longestTemporary, (folder / temporary).wstring().size());
    }
  });
  EXPECT_EQ(PadTransform(U16(dir / "a"), U16(target), U16(dir / "k")), PadOutcome::Complete);
  StopFileCallRecord();

  EXPECT_EQ(ReadBytes(target), XorReference(source, key));
  EXPECT_GT(longestTemporary, 0u);
  EXPECT_LE(longestTemporary, 259u);
}

// The old target is let go just before the move, and a virus scanner or indexer
// that opens it then delays the move; it does not fail it.
TEST_F(PadFileWin32Test, MoveRefusedWhileAnotherProgramHoldsTheOldTargetIsTriedAgain) {
  WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
  // The scanner holds the old target for the first two tries of the move and lets go before the third.
  HANDLE held = INVALID_HANDLE_VALUE;
  int tries = 0;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Replace) return;
    ++tries;
    if (tries == 1) held = HoldWithoutWriteSharing(dir / "a.kelvaris");
    if (tries == 3) CloseHandle(held);
  });
  const PadOutcome outcome = Transform();
  StopFileCallRecord();

  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(outcome, PadOutcome::Complete);
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
}

// Held for the whole time the move is tried, also where no file could be
// deleted by its name (a folder that lets the user write but not delete): the
// result goes through its own handle, and the old target stays.
TEST_F(PadFileWin32Test, MoveRefusedToTheEndLeavesNothingEvenWhereNoNameCanBeDeleted) {
  WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
  HANDLE scanner = INVALID_HANDLE_VALUE;
  StartFileCallRecord(0, true, [&](FileCall call) {
    if (call == FileCall::Replace && scanner == INVALID_HANDLE_VALUE) {
      scanner = HoldWithoutWriteSharing(dir / "a.kelvaris");
    }
  });
  const PadOutcome outcome = Transform();
  StopFileCallRecord();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  CloseHandle(scanner);

  EXPECT_EQ(outcome, PadOutcome::TargetIncomplete);
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(500, 3));
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
}

// Another program saves at the target's name while the move waits for a
// scanner: the name is checked again before every try, and what was saved stays.
TEST_F(PadFileWin32Test, FileSavedAtTheTargetsNameDuringTheRetriesIsKept) {
  WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
  WriteBytes(dir / "saved", PatternBytes(12, 5));
  HANDLE scanner = INVALID_HANDLE_VALUE;
  int checks = 0;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Identity) return;
    if (++checks == 1) {
      scanner = HoldWithoutWriteSharing(dir / "a.kelvaris");
    } else if (checks == 2) {
      CloseHandle(scanner);
      ASSERT_TRUE(MoveFileExW((dir / "saved").c_str(), (dir / "a.kelvaris").c_str(), MOVEFILE_REPLACE_EXISTING));
    }
  });
  const PadOutcome outcome = Transform();
  StopFileCallRecord();

  EXPECT_GE(checks, 2);
  EXPECT_NE(outcome, PadOutcome::Complete);
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(12, 5));
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
}

// A folder and a target whose access lists let the user write but not delete: the
// replacement would be refused at the end, so the run is refused before any work.
TEST_F(PadFileWin32Test, TargetThatMayNotBeReplacedIsRefusedBeforeAnyWork) {
  const fs::path folder = dir / "shared";
  const fs::path target = folder / "a.kelvaris";
  fs::create_directory(folder);
  WriteBytes(target, PatternBytes(500, 3));
  // Read, write and traverse, but neither DELETE nor FILE_DELETE_CHILD.
  const std::wstring writeButNotDelete = L"(A;;0x1201bf;;;" + UserSid() + L")(A;;FA;;;SY)";
  const std::wstring fullControl = L"D:P(A;OICI;FA;;;" + UserSid() + L")(A;OICI;FA;;;SY)";
  ASSERT_TRUE(SetAccessList(folder, L"D:P(A;OICI;0x1201bf;;;" + UserSid() + L")(A;OICI;FA;;;SY)"));
  ASSERT_TRUE(SetAccessList(target, L"D:P" + writeButNotDelete));
  const HANDLE probe = CreateFileW(target.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    SetAccessList(target, fullControl);
    SetAccessList(folder, fullControl);
    GTEST_SKIP() << "DELETE is granted against the access lists here: Wine keeps no lists and checks only the "
                    "Unix rights, where a folder that lets a user create files also lets them delete theirs";
  }

  StartFileCallRecord();
  const PadOutcome outcome = PadTransform(U16(dir / "a"), U16(target), U16(dir / "k"));
  const std::vector<FileCall> calls = StopFileCallRecord();
  SetAccessList(target, fullControl);
  SetAccessList(folder, fullControl);

  EXPECT_EQ(outcome, PadOutcome::TargetNotCreated);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), FileCall::Write), 0);
  EXPECT_EQ(ReadBytes(target), PatternBytes(500, 3));
  EXPECT_TRUE(TemporaryFilesIn(folder).empty());
}

// A scanner or sync client that opens the fresh result, without letting others
// write, turns no good result into a failure, and a good key is never taken back.
TEST_F(PadFileWin32Test, ResultHeldWithoutWriteSharingAfterItsPlacementIsNoFailure) {
  const struct {
    const char* name;
    fs::path result;
    bool oldTarget;
    bool makeKey;
  } rows[] = {
      {"replacement", dir / "a.kelvaris", true, false},
      {"new target", dir / "a.kelvaris", false, false},
      {"key", dir / "p.kelkey", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(row.result);
    if (row.oldTarget) WriteBytes(row.result, PatternBytes(500, 3));
    bool placed = false;
    std::vector<HANDLE> scanners;
    StartFileCallRecord(0, false, [&](FileCall call) {
      if (call == FileCall::Replace || call == FileCall::Place) {
        placed = true;
      } else if (placed) {
        if (const HANDLE held = HoldWithoutWriteSharing(row.result); held != INVALID_HANDLE_VALUE) {
          scanners.push_back(held);
        }
      }
    });
    bool complete = false;
    if (row.makeKey) {
      complete = MakeKeyFile(U16(row.result), 1000) == KeyOutcome::Complete;
    } else {
      complete = Transform() == PadOutcome::Complete;
    }
    StopFileCallRecord();
    for (const HANDLE held : scanners) CloseHandle(held);

    EXPECT_TRUE(placed);
    EXPECT_TRUE(complete);
    if (row.makeKey) {
      EXPECT_EQ(fs::file_size(row.result), 1000u);
    } else {
      EXPECT_EQ(ReadBytes(row.result), XorReference(source, key));
    }
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  }
}

// A flush that fails once the key is at its name leaves the complete key there.
TEST_F(PadFileWin32Test, PlacedKeyIsNeverDeleted) {
  StartFileCallRecord();
  ASSERT_EQ(MakeKeyFile(U16(dir / "clean.kelkey"), 1000), KeyOutcome::Complete);
  const std::vector<FileCall> calls = StopFileCallRecord();
  const auto placement = std::find(calls.begin(), calls.end(), FileCall::Place);
  const auto flush = std::find(placement, calls.end(), FileCall::Flush);
  ASSERT_NE(flush, calls.end());

  StartFileCallRecord(flush - calls.begin() + 1);
  const KeyOutcome outcome = MakeKeyFile(U16(dir / "p.kelkey"), 1000);
  StopFileCallRecord();

  EXPECT_NE(outcome, KeyOutcome::KeyExists);
  ASSERT_TRUE(fs::exists(dir / "p.kelkey"));
  EXPECT_EQ(fs::file_size(dir / "p.kelkey"), 1000u);
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
}

TEST_F(PadFileWin32Test, FileSavedAtANewTargetsNameDuringTheRunIsKept) {
  bool saved = false;
  StartFileCallRecord(0, false, [&](FileCall call) {
    if (call != FileCall::Write || saved) return;
    saved = true;
    WriteBytes(dir / "a.kelvaris", PatternBytes(11, 5));
  });
  EXPECT_EQ(Transform(), PadOutcome::TargetIncomplete);
  StopFileCallRecord();

  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(11, 5));
  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{IncompleteMessage});
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
}

TEST_F(PadFileWin32Test, LinkAtTheTargetPathStaysALinkToTheReplacedFile) {
  WriteBytes(dir / "real", PatternBytes(9, 3));
  CreateSymbolicLinkW((dir / "a.kelvaris").c_str(), (dir / "real").c_str(), 0);
  const DWORD made = AttributesOf(dir / "a.kelvaris");
  if (made == INVALID_FILE_ATTRIBUTES || !(made & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "no symbolic links here (Wine 8 reports success and makes none)";
  }
  EXPECT_EQ(Transform(), PadOutcome::Complete);

  EXPECT_NE(AttributesOf(dir / "a.kelvaris") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(ReadBytes(dir / "real"), XorReference(source, key));
}

// An empty encryption result is removed again; an old target at its name goes with it.
TEST_F(PadFileWin32Test, EmptyResultIsRemovedOnlyWhereTheRunPlacedIt) {
  WriteBytes(dir / "empty", {});
  WriteBytes(dir / "old", PatternBytes(9, 6));

  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "placed"), U16(dir / "k"), {}, EmptyResult::Remove),
            PadOutcome::Complete);
  EXPECT_FALSE(fs::exists(dir / "placed"));
  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "old"), U16(dir / "k"), {}, EmptyResult::Remove),
            PadOutcome::Complete);
  EXPECT_FALSE(fs::exists(dir / "old"));
  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "kept"), U16(dir / "k")), PadOutcome::Complete);
  EXPECT_EQ(fs::file_size(dir / "kept"), 0u);
}

bool CancelNow() { return true; }

// An empty encryption result is taken back through the file the commit placed;
// nothing else is ever removed.
TEST_F(PadFileWin32Test, RemovePlacedTakesBackOnlyWhatTheCommitPlaced) {
  const struct {
    const char* name;
    bool oldTarget;
    bool commit;
    bool (*cancelled)();
    bool removed;
  } rows[] = {
      {"new target placed", false, true, nullptr, true},
      {"old target replaced", true, true, nullptr, true},
      {"not committed", true, false, nullptr, false},
      {"commit cancelled", true, true, &CancelNow, false},
      {"new target, commit cancelled", false, true, &CancelNow, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir / "a.kelvaris");
    if (row.oldTarget) WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
    {
      TargetFile target;
      ASSERT_TRUE(target.Open(U16(dir / "a.kelvaris")));
      if (row.commit) {
        EXPECT_EQ(target.Commit(row.cancelled), row.cancelled ? CommitResult::NotPlaced : CommitResult::Placed);
      }
      EXPECT_EQ(target.RemovePlaced(), row.removed);
      EXPECT_FALSE(target.RemovePlaced());
    }
    if (row.removed || !row.oldTarget) {
      EXPECT_FALSE(fs::exists(dir / "a.kelvaris"));
    } else {
      EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(500, 3));
    }
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  }
}

// A result carries the source's mark of the web, byte for byte, and never its old
// target's: the mark says where the content came from. (Under Wine a stream is a
// file "NAME:STREAM" of its own that a move leaves behind; the result still ends
// with the source's mark and nothing else.)
TEST_F(PadFileWin32Test, ResultCarriesTheSourcesZoneMarkAndNoneOfItsOldTarget) {
  const std::string internet = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://mail.example/rechnung\r\n";
  const std::string intranet = "[ZoneTransfer]\r\nZoneId=1\r\n";
  const struct {
    const char* name;
    std::optional<std::string> sourceMark;
    bool oldTarget;
    std::optional<std::string> oldTargetMark;
  } rows[] = {
      {"marked source", internet, false, std::nullopt},
      {"unmarked source", std::nullopt, false, std::nullopt},
      {"unmarked source over a marked target", std::nullopt, true, intranet},
      {"marked source over a marked target", internet, true, intranet},
      {"marked source over an unmarked target", internet, true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(dir / "a.kelvaris");
    RemoveZoneMark(dir / "a.kelvaris");
    RemoveZoneMark(dir / "a");
    if (row.sourceMark) SetZoneMark(dir / "a", *row.sourceMark);
    if (row.oldTarget) WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
    if (row.oldTargetMark) SetZoneMark(dir / "a.kelvaris", *row.oldTargetMark);

    EXPECT_EQ(Transform(), PadOutcome::Complete);

    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
    EXPECT_EQ(ZoneMarkOf(dir / "a.kelvaris"), row.sourceMark);
    EXPECT_EQ(ZoneMarkOf(dir / "a"), row.sourceMark);
    EXPECT_FALSE(AnythingTemporaryIn(dir.Root()));
  }
  // Wine's stand-ins for streams are files whose names Windows programs cannot spell; the
  // folder's removal would stall on them.
  RemoveZoneMark(dir / "a");
  RemoveZoneMark(dir / "a.kelvaris");
}

// An empty encryption result is taken away with its mark; a key gets none.
TEST_F(PadFileWin32Test, NoMarkStaysOfARemovedResultAndNoKeyGetsOne) {
  WriteBytes(dir / "empty", {});
  SetZoneMark(dir / "empty", "[ZoneTransfer]\r\nZoneId=3\r\n");
  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "placed"), U16(dir / "k"), {}, EmptyResult::Remove),
            PadOutcome::Complete);
  EXPECT_FALSE(fs::exists(dir / "placed"));
  EXPECT_EQ(ZoneMarkOf(dir / "placed"), std::nullopt);

  ASSERT_EQ(MakeKeyFile(U16(dir / "p.kelkey"), 100), KeyOutcome::Complete);
  EXPECT_EQ(ZoneMarkOf(dir / "p.kelkey"), std::nullopt);
  EXPECT_FALSE(AnythingTemporaryIn(dir.Root()));
  RemoveZoneMark(dir / "empty");
}

}  // namespace
}  // namespace kelvaris::test
