#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flows/OutcomeMessages.h"
#include "pad/FileCalls.h"
#include "pad/KeyFile.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/PathText.h"
#include "pad/SystemPath.h"
#include "pad/TemporaryName.h"
#include "support/PadMessages.h"
#include "support/ScriptedServices.h"
#include "support/TestFiles.h"
#include "support/win32/AccessList.h"
#include "support/win32/Links.h"
#include "support/win32/ZoneMarks.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD HiddenAndSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

DWORD AttributesOf(const fs::path& path) { return GetFileAttributesW(path.c_str()); }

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
  PadOutcome Transform() { return PadTransform(Services, U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k")); }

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
  EXPECT_EQ(PadTransform(Services, U16(dir / "a"), U16(target), U16(dir / "k")), PadOutcome::Complete);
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
  const PadOutcome outcome = PadTransform(Services, U16(dir / "a"), U16(target), U16(dir / "k"));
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

// The file saved there keeps its own mark of origin too, whether the source has one or not.
TEST_F(PadFileWin32Test, FileSavedAtANewTargetsNameDuringTheRunIsKept) {
  const std::string saversMark = "[ZoneTransfer]\r\nZoneId=1\r\n";
  for (const bool markedSource : {false, true}) {
    SCOPED_TRACE(markedSource ? "marked source" : "unmarked source");
    fs::remove(dir / "a.kelvaris");
    RemoveZoneMark(dir / "a.kelvaris");
    if (markedSource) {
      ASSERT_TRUE(SetZoneMark(dir / "a", "[ZoneTransfer]\r\nZoneId=3\r\n"));
    }
    Services.Reset();
    bool saved = false;
    StartFileCallRecord(0, false, [&](FileCall call) {
      if (call != FileCall::Write || saved) return;
      saved = true;
      WriteBytes(dir / "a.kelvaris", PatternBytes(11, 5));
      SetZoneMark(dir / "a.kelvaris", saversMark);
    });
    EXPECT_EQ(Transform(), PadOutcome::TargetIncomplete);
    StopFileCallRecord();

    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), PatternBytes(11, 5));
    EXPECT_EQ(ZoneMarkOf(dir / "a.kelvaris"), saversMark);
    EXPECT_EQ(Services.calls, std::vector<ServiceCall>{IncompleteMessage});
    EXPECT_FALSE(AnythingTemporaryIn(dir.Root()));
  }
  RemoveZoneMark(dir / "a");
  RemoveZoneMark(dir / "a.kelvaris");
}

// A link at the target's name is replaced by the result, as rename replaces it: the file it led
// to stays as it was, and the result is a new file that takes nothing of it (here its hidden and
// system attributes). An empty source writes nothing there, and the link stays. A link at a
// temporary name is passed by as any taken name is.
TEST_F(PadFileWin32Test, LinkAtTheTargetPathIsReplacedAndTheFileItLedToStays) {
  const Bytes real = PatternBytes(9, 3);
  WriteBytes(dir / "real", real);
  SetFileAttributesW((dir / "real").c_str(), HiddenAndSystem);
  WriteBytes(dir / "empty", {});
  const fs::path planted = dir / fs::path(TemporaryNameFor(u"a.kelvaris", 7, 64));
  const struct {
    const char* what;
    bool (*make)(const fs::path& link, const fs::path& to);
  } kinds[] = {{"a Unix link (Wine)", &MakeUnixLink}, {"a symbolic link", &MakeSymbolicLink}};
  int made = 0;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    LinksMade links;
    links.Add(dir / "a.kelvaris");
    if (!kind.make(dir / "a.kelvaris", dir / "real")) {
      std::cout << "note: " << kind.what << " cannot be made here\n";
      continue;
    }
    ++made;
    EXPECT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "a.kelvaris"), U16(dir / "k"), {}, EmptyResult::Remove),
              PadOutcome::Complete);
    ASSERT_TRUE(fs::exists(dir / "real"));
    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), real);

    links.Add(planted);
    ASSERT_TRUE(kind.make(planted, dir / "real"));
    ScriptNonces({7, 8});
    EXPECT_EQ(Transform(), PadOutcome::Complete);
    ScriptNonces({});

    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
    EXPECT_EQ(AttributesOf(dir / "a.kelvaris") & (HiddenAndSystem | FILE_ATTRIBUTE_REPARSE_POINT), 0u);
    EXPECT_EQ(ReadBytes(dir / "real"), real);
    EXPECT_EQ(AttributesOf(dir / "real") & HiddenAndSystem, HiddenAndSystem);
    EXPECT_EQ(ReadBytes(planted), real);
  }
  EXPECT_TRUE(Services.calls.empty());
  if (made == 0)
    GTEST_SKIP() << "no link can be made here: Wine reports success for CreateSymbolicLinkW and makes none";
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
    if (row.sourceMark) {
      ASSERT_TRUE(SetZoneMark(dir / "a", *row.sourceMark));
    }
    if (row.oldTarget) WriteBytes(dir / "a.kelvaris", PatternBytes(500, 3));
    if (row.oldTargetMark) {
      ASSERT_TRUE(SetZoneMark(dir / "a.kelvaris", *row.oldTargetMark));
    }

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

// The encrypted file warns as its source did, without telling anyone where the plaintext was
// downloaded from: its zone alone. A decryption's result has the encrypted file's mark whole,
// which tells where the receiver got it. A mark too large to carry whole still gives its zone.
TEST_F(PadFileWin32Test, EncryptionCarriesTheZoneAloneAndDecryptionTheWholeMark) {
  const std::string download =
      "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://portal.example/\r\nHostUrl=https://portal.example/a\r\n";
  std::string huge = "[ZoneTransfer]\r\nZoneId=4\r\nHostUrl=https://x.example/";
  huge.append(std::size_t{3} << 20, 'x');
  huge += "\r\n";
  const struct {
    const char* name;
    std::string sourceMark;
    std::string encryptedMark;
  } rows[] = {
      {"a download", download, "[ZoneTransfer]\r\nZoneId=3\r\n"},
      {"a mark of 3 MiB", huge, "[ZoneTransfer]\r\nZoneId=4\r\n"},
  };
  WriteBytes(dir / "s.kelkey", PatternBytes(source.size() + 32, 5));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(SetZoneMark(dir / "a", row.sourceMark));
    ASSERT_EQ(TransformFiles(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "s.kelkey"), {}, EmptyResult::Remove,
                             SealRole::Write),
              PadOutcome::Complete);
    EXPECT_EQ(ZoneMarkOf(dir / "a.kelvaris"), row.encryptedMark);

    const std::string received = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://mail.example/anhang\r\n";
    ASSERT_TRUE(SetZoneMark(dir / "a.kelvaris", received));
    RemoveZoneMark(dir / "a");
    fs::remove(dir / "a");
    ASSERT_EQ(TransformFiles(U16(dir / "a.kelvaris"), U16(dir / "a"), U16(dir / "s.kelkey"), {}, EmptyResult::Keep,
                             SealRole::Check),
              PadOutcome::Complete);
    EXPECT_EQ(ReadBytes(dir / "a"), source);
    EXPECT_EQ(ZoneMarkOf(dir / "a"), received);
    RemoveZoneMark(dir / "a.kelvaris");
    fs::remove(dir / "a.kelvaris");
    fs::remove(dir / "a.kelvaris.siegel");
  }
  RemoveZoneMark(dir / "a");
}

// Texts that name a folder, a drive, a share or nothing are no files, and no path function
// calls itself without end on them: each is refused as a file that cannot be opened.
TEST_F(PadFileWin32Test, FoldersDrivesAndPatternsAreNoFilesToOpen) {
  const std::u16string folder = U16(dir.Root());
  const std::u16string texts[] = {u"C:\\",
                                  u"C:",
                                  u"C:/",
                                  folder + u"\\",
                                  folder + u"/",
                                  u"\\\\server\\share\\",
                                  u"\\",
                                  u"/",
                                  u".",
                                  u"..",
                                  u"...",
                                  folder + u"\\...",
                                  folder + u"\\. .",
                                  folder + u"\\*",
                                  folder + u"\\?",
                                  folder + u"\\a*"};
  for (const std::u16string& text : texts) {
    SCOPED_TRACE(ToUtf8(text));
    const std::u16string path = SystemPath(text);
    if (text.ends_with(u'\\') || text.ends_with(u'/')) {
      EXPECT_EQ(path, text);
    }
    PadFile file;
    EXPECT_FALSE(file.OpenForReading(path));
    EXPECT_LT(SizeOfFileAt(text), 0);
    EXPECT_EQ(TransformFiles(path, path + u".kelvaris", U16(dir / "k")), PadOutcome::SourceNotOpened);
  }
  EXPECT_EQ(NamesIn(dir.Root()), (std::vector<std::string>{"a", "k"}));
}

// An empty encryption result is taken away with its mark; a key gets none.
TEST_F(PadFileWin32Test, NoMarkStaysOfARemovedResultAndNoKeyGetsOne) {
  WriteBytes(dir / "empty", {});
  ASSERT_TRUE(SetZoneMark(dir / "empty", "[ZoneTransfer]\r\nZoneId=3\r\n"));
  ASSERT_EQ(TransformFiles(U16(dir / "empty"), U16(dir / "placed"), U16(dir / "k"), {}, EmptyResult::Remove),
            PadOutcome::Complete);
  EXPECT_FALSE(fs::exists(dir / "placed"));
  EXPECT_EQ(ZoneMarkOf(dir / "placed"), std::nullopt);

  ASSERT_EQ(MakeKeyFile(U16(dir / "p.kelkey"), 100), KeyOutcome::Complete);
  EXPECT_EQ(ZoneMarkOf(dir / "p.kelkey"), std::nullopt);
  EXPECT_FALSE(AnythingTemporaryIn(dir.Root()));
  RemoveZoneMark(dir / "empty");
}

// NTFS opens no stream of a file that is to be deleted: the mark goes on the new file before its
// deletion mark, and so before it takes its name. Where streams stay behind at a move (Wine), it
// is put at the name too, still before the move; nothing is written after it.
TEST_F(PadFileWin32Test, MarkIsWrittenBeforeTheDeletionMarkAndBeforeTheMove) {
  const std::string internet = "[ZoneTransfer]\r\nZoneId=3\r\n";
  ASSERT_TRUE(SetZoneMark(dir / "a", internet));
  for (const bool oldTarget : {false, true}) {
    SCOPED_TRACE(oldTarget ? "old target" : "new target");
    fs::remove(dir / "a.kelvaris");
    RemoveZoneMark(dir / "a.kelvaris");
    if (oldTarget) WriteBytes(dir / "a.kelvaris", PatternBytes(50, 3));
    StartFileCallRecord();
    EXPECT_EQ(Transform(), PadOutcome::Complete);
    const std::vector<FileCall> calls = StopFileCallRecord();

    const auto mark = std::find(calls.begin(), calls.end(), FileCall::Mark);
    const auto deletionMark = std::find(calls.begin(), calls.end(), FileCall::DeletionMark);
    const auto move = std::find(calls.begin(), calls.end(), oldTarget ? FileCall::Replace : FileCall::Place);
    ASSERT_NE(move, calls.end());
    EXPECT_LT(mark, deletionMark);
    EXPECT_LT(deletionMark, move);
    EXPECT_EQ(std::find(move, calls.end(), FileCall::Mark), calls.end());
    EXPECT_EQ(ZoneMarkOf(dir / "a.kelvaris"), internet);
  }
  RemoveZoneMark(dir / "a");
  RemoveZoneMark(dir / "a.kelvaris");
}

// A mark that cannot be put on the result fails the run before the result has its name: the
// target keeps what it had, its seal and its own mark included, nothing of the run is left, and
// the message says that the mark was not carried over. Each write of the mark is made to fail
// at the seam, and so is the move after it, which leaves the name's mark as it was too; under
// Wine a folder where the name's mark would go refuses it for real.
TEST_F(PadFileWin32Test, MarkRefusedOnTheResultFailsTheRunAndPlacesNothing) {
  const std::string internet = "[ZoneTransfer]\r\nZoneId=3\r\n";
  const std::string intranet = "[ZoneTransfer]\r\nZoneId=1\r\n";
  ASSERT_TRUE(SetZoneMark(dir / "a", internet));
  WriteBytes(dir / "ks", PatternBytes(source.size() + 64, 8));
  WriteBytes(dir / "other", PatternBytes(20, 9));
  const auto encrypt = [&](const char* from) {
    return ShowPadOutcome(Services, TransformFiles(U16(dir / from), U16(dir / "a.kelvaris"), U16(dir / "ks"), {},
                                                   EmptyResult::Remove, SealRole::Write));
  };
  for (const bool oldTarget : {false, true}) {
    SCOPED_TRACE(oldTarget ? "old target with its seal" : "new target");
    const auto prepare = [&] {
      for (const char* name : {"a.kelvaris", "a.kelvaris.siegel"}) {
        fs::remove(dir / name);
        RemoveZoneMark(dir / name);
      }
      if (!oldTarget) return;
      ASSERT_EQ(encrypt("other"), PadOutcome::Complete);
      ASSERT_TRUE(SetZoneMark(dir / "a.kelvaris", intranet));
    };
    prepare();
    StartFileCallRecord();
    ASSERT_EQ(encrypt("a"), PadOutcome::Complete);
    const std::vector<FileCall> clean = StopFileCallRecord();
    ASSERT_EQ(ZoneMarkOf(dir / "a.kelvaris"), internet);
    const FileCall moveCall = oldTarget ? FileCall::Replace : FileCall::Place;
    const auto move = static_cast<std::size_t>(std::find(clean.begin(), clean.end(), moveCall) - clean.begin()) + 1;
    ASSERT_LE(move, clean.size());
    for (std::size_t failing = 1; failing <= move; ++failing) {
      const FileCall call = clean[failing - 1];
      if (call != FileCall::Mark && call != moveCall) continue;
      SCOPED_TRACE(std::to_string(failing) + ": " + FileCallName(call));
      prepare();
      const auto before = Snapshot(dir.Root());
      const std::optional<std::string> markBefore = ZoneMarkOf(dir / "a.kelvaris");
      Services.Reset();
      StartFileCallRecord(static_cast<std::int64_t>(failing));
      const PadOutcome outcome = encrypt("a");
      StopFileCallRecord();
      const bool markRefused = call == FileCall::Mark;
      EXPECT_EQ(outcome, markRefused ? PadOutcome::OriginNotCarried : PadOutcome::TargetIncomplete);
      EXPECT_EQ(Services.calls,
                std::vector<ServiceCall>{markRefused ? Box(MessageId::OriginNotCarried) : IncompleteMessage});
      EXPECT_EQ(Snapshot(dir.Root()), before);
      EXPECT_EQ(ZoneMarkOf(dir / "a.kelvaris"), markBefore);
      EXPECT_FALSE(AnythingTemporaryIn(dir.Root()));
    }
  }

  // Wine keeps the name's mark as a file "NAME:Zone.Identifier"; a folder there refuses it.
  const Bytes old = PatternBytes(50, 3);
  for (const char* name : {"a.kelvaris", "a.kelvaris.siegel"}) {
    fs::remove(dir / name);
    RemoveZoneMark(dir / name);
  }
  WriteBytes(dir / "a.kelvaris", old);
  if (!CreateDirectoryW(ZoneMarkPath(dir / "a.kelvaris").c_str(), nullptr)) {
    RemoveZoneMark(dir / "a");
    GTEST_SKIP() << "streams are no files of their own here: a refused mark is shown at the seam only";
  }
  Services.Reset();
  EXPECT_EQ(Transform(), PadOutcome::OriginNotCarried);
  EXPECT_EQ(Services.calls, std::vector<ServiceCall>{Box(MessageId::OriginNotCarried)});
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), old);
  EXPECT_FALSE(AnythingTemporaryIn(dir.Root()));
  RemoveDirectoryW(ZoneMarkPath(dir / "a.kelvaris").c_str());
  RemoveZoneMark(dir / "a");
}

// Whenever the target's name holds the result, the result has the mark it is to have: an
// encryption's the source's zone alone, a decryption's the source's whole mark; to a new target
// and over an old one with a mark of its own.
// A second thread looks at the name throughout the run, and each counted file call looks too.
// (Under Wine the mark is a file of its own beside the name, put there before the move; on
// Windows it travels with the file.)
TEST_F(PadFileWin32Test, ResultHasTheSourcesMarkAtEveryMomentItHasItsName) {
  const std::string download = "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://mail.example/\r\n";
  // What the encrypted file gets, and so its decryption too.
  const std::string internet = "[ZoneTransfer]\r\nZoneId=3\r\n";
  const std::string intranet = "[ZoneTransfer]\r\nZoneId=1\r\n";
  const Bytes plain = PatternBytes(3 * 1000 * 1000, 5);
  const Bytes pad = PatternBytes(plain.size() + 64, 6);
  WriteBytes(dir / "plain", plain);
  WriteBytes(dir / "pad", pad);
  ASSERT_TRUE(SetZoneMark(dir / "plain", download));
  const struct {
    const char* name;
    fs::path source;
    fs::path target;
    SealRole seal;
    bool oldTarget;
  } rows[] = {
      {"encryption to a new target", dir / "plain", dir / "plain.kelvaris", SealRole::Write, false},
      {"decryption to a new target", dir / "plain.kelvaris", dir / "out", SealRole::Check, false},
      {"encryption over an old target", dir / "plain", dir / "plain.kelvaris", SealRole::Write, true},
      {"decryption over an old target", dir / "plain.kelvaris", dir / "out", SealRole::Check, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.oldTarget) {
      // The old target stays until the result takes its place; the result is told by its size.
      WriteBytes(row.target, PatternBytes(10, 7));
      ASSERT_TRUE(SetZoneMark(row.target, intranet));
    }
    std::atomic<int> unmarked = 0;
    std::atomic<int> seen = 0;
    const auto look = [&] {
      WIN32_FILE_ATTRIBUTE_DATA info{};
      if (!GetFileAttributesExW(row.target.c_str(), GetFileExInfoStandard, &info) ||
          (std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow) != plain.size()) {
        return;
      }
      ++seen;
      if (ZoneMarkOf(row.target) != internet) ++unmarked;
    };
    std::atomic<bool> done = false;
    std::thread watcher([&] {
      for (;;) {
        const bool last = done;
        look();
        if (last) break;
      }
    });
    StartFileCallRecord(0, false, [&](FileCall) { look(); });
    const PadOutcome outcome =
        TransformFiles(U16(row.source), U16(row.target), U16(dir / "pad"), {}, EmptyResult::Keep, row.seal);
    StopFileCallRecord();
    done = true;
    watcher.join();

    EXPECT_EQ(outcome, PadOutcome::Complete);
    EXPECT_EQ(unmarked, 0);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(ZoneMarkOf(row.target), internet);
  }
  EXPECT_EQ(ReadBytes(dir / "out"), plain);
  for (const char* name : {"plain", "plain.kelvaris", "out"}) RemoveZoneMark(dir / name);
}

// A folder that cannot be held (another program has it open and shares no reading) refuses the
// file in it before anything is written, so nothing beside the file is looked up by the path's
// text alone: a source as one that cannot be opened, a target as one that cannot be created.
TEST_F(PadFileWin32Test, FileWhoseFolderCannotBeHeldIsRefused) {
  fs::create_directory(dir / "held");
  WriteBytes(dir / "held" / "b", source);
  const auto before = Snapshot(dir.Root());
  const HANDLE folder =
      CreateFileW((dir / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  const HANDLE again = CreateFileW((dir / "held").c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (again != INVALID_HANDLE_VALUE) {
    CloseHandle(again);
    CloseHandle(folder);
    GTEST_SKIP() << "a folder held without sharing can still be opened here";
  }
  EXPECT_EQ(PadTransform(Services, U16(dir / "held" / "b"), U16(dir / "b.kelvaris"), U16(dir / "k")),
            PadOutcome::SourceNotOpened);
  EXPECT_EQ(PadTransform(Services, U16(dir / "a"), U16(dir / "held" / "a.kelvaris"), U16(dir / "k")),
            PadOutcome::TargetNotCreated);
  EXPECT_EQ(TransformFiles(U16(dir / "a"), U16(dir / "held" / "a.kelvaris"), U16(dir / "k"), {}, EmptyResult::Keep,
                           SealRole::Write),
            PadOutcome::TargetNotCreated);
  CloseHandle(folder);
  EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{SourceMessage, TargetMessage}));
  EXPECT_EQ(Snapshot(dir.Root()), before);
}

// Only the Internet (3) and Restricted Sites (4) zones are a download; the address is HostUrl's,
// empty where the mark names none.
TEST_F(PadFileWin32Test, DownloadedFromReadsTheZoneAndHostUrlOfTheMark) {
  const struct {
    const char* name;
    std::optional<std::string> mark;
    bool downloaded;
    std::u16string address;
  } rows[] = {
      {"no mark", std::nullopt, false, u""},
      {"local intranet", "[ZoneTransfer]\r\nZoneId=1\r\nHostUrl=https://intranet.example/k\r\n", false, u""},
      {"trusted sites", "[ZoneTransfer]\r\nZoneId=2\r\nHostUrl=https://vertraut.example/k\r\n", false, u""},
      {"internet",
       "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://mail.example/\r\nHostUrl=https://"
       "dl.example/p.kelkey\r\n",
       true, u"https://dl.example/p.kelkey"},
      {"restricted sites", "[ZoneTransfer]\r\nZoneId=4\r\nHostUrl=https://boese.example/k\r\n", true,
       u"https://boese.example/k"},
      {"internet without HostUrl", "[ZoneTransfer]\r\nZoneId=3\r\n", true, u""},
      {"lines ended by LF alone", "[ZoneTransfer]\nZoneId=3\nHostUrl=https://dl.example/lf\n", true,
       u"https://dl.example/lf"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RemoveZoneMark(dir / "k");
    if (row.mark) {
      ASSERT_TRUE(SetZoneMark(dir / "k", *row.mark));
    }
    PadFile key;
    ASSERT_TRUE(key.OpenForReading(U16(dir / "k")));
    std::u16string address = u"vorher";
    EXPECT_EQ(key.DownloadedFrom(address), row.downloaded);
    EXPECT_EQ(address, row.address);
  }
  RemoveZoneMark(dir / "k");
}

// Windows would open "a" for "a." or "a ": a file or key typed so is not opened, and is no
// empty file either, before anything is written; "d\." is still the folder d.
TEST_F(PadFileWin32Test, FileOrKeyNamedWithATrailingDotOrBlankIsNotOpened) {
  WriteBytes(dir / "e", {});
  fs::create_directory(dir / "d");
  for (const std::u16string end : {u".", u" ", u". "}) {
    SCOPED_TRACE(fs::path(end).string());
    Services.Reset();
    EXPECT_EQ(SizeOfFileAt(U16(dir / "e") + end), -1);
    EXPECT_EQ(PadTransform(Services, U16(dir / "a") + end, U16(dir / "b"), U16(dir / "k")),
              PadOutcome::SourceNotOpened);
    EXPECT_EQ(PadTransform(Services, U16(dir / "a"), U16(dir / "b"), U16(dir / "k") + end), PadOutcome::KeyNotUsable);
    EXPECT_EQ(Services.calls, (std::vector<ServiceCall>{SourceMessage, KeyMessage}));
  }
  EXPECT_EQ(SizeOfFileAt(U16(dir / "d") + u"\\."), -2);
  EXPECT_EQ(NamesIn(dir.Root()), (std::vector<std::string>{"a", "d", "e", "k"}));
}

}  // namespace
}  // namespace kelvaris::test
