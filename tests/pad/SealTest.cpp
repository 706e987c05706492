// The seal on real files: its bytes, the checks of decryption, stale seals and stops.
#include "pad/Seal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "pad/FileCalls.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::string ToHex(const std::byte* bytes, std::size_t count) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    hex += Digits[std::to_integer<unsigned>(bytes[i]) >> 4];
    hex += Digits[std::to_integer<unsigned>(bytes[i]) & 15];
  }
  return hex;
}

const std::byte* Raw(const Bytes& bytes) { return reinterpret_cast<const std::byte*>(bytes.data()); }

// RFC 8439, section 2.5.2 and appendix A.3: key (r, then s), message, tag.
struct Poly1305Vector {
  const char* key;
  const char* message;
  const char* tag;
};

const Poly1305Vector Rfc8439Vectors[] = {
    {"85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b",
     "43727970746f6772617068696320466f72756d2052657365617263682047726f7570", "a8061dc1305136c6c22b8baf0c0127a9"},
    {"0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000",
     "00000000000000000000000000000000"},
    {"0200000000000000000000000000000000000000000000000000000000000000", "ffffffffffffffffffffffffffffffff",
     "03000000000000000000000000000000"},
    {"02000000000000000000000000000000ffffffffffffffffffffffffffffffff", "02000000000000000000000000000000",
     "03000000000000000000000000000000"},
    {"0100000000000000000000000000000000000000000000000000000000000000",
     "fffffffffffffffffffffffffffffffff0ffffffffffffffffffffffffffffff11000000000000000000000000000000",
     "05000000000000000000000000000000"},
    {"0100000000000000000000000000000000000000000000000000000000000000",
     "fffffffffffffffffffffffffffffffffbfefefefefefefefefefefefefefefe01010101010101010101010101010101",
     "00000000000000000000000000000000"},
    {"0200000000000000000000000000000000000000000000000000000000000000", "fdffffffffffffffffffffffffffffff",
     "faffffffffffffffffffffffffffffff"},
    {"0100000000000000040000000000000000000000000000000000000000000000",
     "e33594d7505e43b900000000000000003394d7505e4379cd01000000000000000000000000000000000000000000000001000000000000"
     "000000000000000000",
     "14000000000000005500000000000000"},
    {"0100000000000000040000000000000000000000000000000000000000000000",
     "e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000000000",
     "13000000000000000000000000000000"},
};

TEST(SealComputationTest, GivesTheTagsOfRfc8439) {
  for (const Poly1305Vector& vector : Rfc8439Vectors) {
    SCOPED_TRACE(vector.message);
    const Bytes key = FromHex(vector.key);
    const Bytes message = FromHex(vector.message);
    SealComputation computation(Raw(key));
    // In two uneven pieces, as blocks of a file arrive.
    computation.Add(Raw(message), message.size() / 3);
    computation.Add(Raw(message) + message.size() / 3, message.size() - message.size() / 3);
    const SealTag tag = computation.Finish();
    EXPECT_EQ(ToHex(tag.data(), tag.size()), vector.tag);
  }
}

TEST(SealComputationTest, TheThreadBesideTheTransformGivesTheSameSealAsOnePass) {
  const Bytes key = PatternBytes(SealKeySize, 11);
  const Bytes message = PatternBytes(1'000'003, 12);
  SealComputation whole(Raw(key));
  whole.Add(Raw(message), message.size());
  whole.AddLength(message.size());
  const SealTag expected = whole.Finish();

  SealBesideTransform beside(Raw(key), 3);
  for (std::size_t at = 0; at < message.size(); at += 4099) {
    beside.Add(Raw(message) + at, std::min<std::size_t>(4099, message.size() - at));
  }
  EXPECT_EQ(beside.Finish(message.size()), expected);
}

TEST(SealFileTest, IsTheMarkerAndTheTagAndNothingElse) {
  SealTag tag{};
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = std::byte(0xA0 + i);
  const SealFileBytes bytes = SealFileFor(tag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 16), "KELVARIS-SIEGEL1");
  SealTag read{};
  EXPECT_TRUE(ReadSealFile(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read, tag);

  SealFileBytes otherMarker = bytes;
  otherMarker[15] = std::byte{'2'};
  EXPECT_FALSE(ReadSealFile(otherMarker.data(), otherMarker.size(), read));
  EXPECT_FALSE(ReadSealFile(bytes.data(), bytes.size() - 1, read));
  EXPECT_EQ(SealPathFor(u"D:\\x\\a.pdf.kelvaris"), u"D:\\x\\a.pdf.kelvaris.siegel");
}

TEST(SealFileTest, TagsCompareEqualOnlyWhenEveryByteIs) {
  SealTag a{};
  for (std::size_t at = 0; at < a.size(); ++at) {
    SealTag b = a;
    b[at] ^= std::byte{0x80};
    EXPECT_FALSE(SameTag(a, b)) << at;
  }
  EXPECT_TRUE(SameTag(a, a));
}

std::map<std::string, Bytes> Snapshot(const fs::path& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::directory_iterator(root)) {
    files[entry.path().filename().string()] = entry.is_regular_file() ? ReadBytes(entry.path()) : Bytes{};
  }
  return files;
}

class SealTransformTest : public ::testing::Test {
 protected:
  void SetUp() override { PadCancelRequested = false; }
  void TearDown() override {
    StopFileCallRecord();
    PadCancelRequested = false;
  }

  PadOutcome Encrypt(const char* source, const char* key) {
    return TransformFiles(U16(dir / source), U16(dir / (std::string(source) + ".kelvaris")), U16(dir / key), {},
                          EmptyResult::Remove, SealRole::Write);
  }
  PadOutcome Decrypt(const char* encrypted, const char* key, const PadProgressSink& progress = {}) {
    const std::string name = encrypted;
    return TransformFiles(U16(dir / name), U16(dir / name.substr(0, name.size() - 9)), U16(dir / key), progress,
                          EmptyResult::Keep, SealRole::Check);
  }

  TempDir dir;
};

// The same inputs give these seals in every build, the Linux one and the Windows one under Wine;
// they were checked against a Poly1305 written apart from libsodium, straight from RFC 8439.
struct SealCase {
  std::size_t length;
  const char* seal;
};

const SealCase SealCases[] = {
    {1, "247b2d046cadc149a4b14087ba911263"},
    {16, "abbc7cd8555aa3c86a6bfd4dbdca35cc"},
    {17, "84c522799b9cb7c73c5e64729c234bb8"},
    {(std::size_t{1} << 20) + 3, "b5df9db400acf4cf7a4ed2527ab2febd"},
};

TEST_F(SealTransformTest, SealsOfEveryLengthAreTheSameInEveryBuildAndDecryptBack) {
  for (const SealCase& row : SealCases) {
    SCOPED_TRACE(row.length);
    const Bytes source = PatternBytes(row.length, 7);
    const Bytes key = PatternBytes(row.length + SealKeySize, 8);
    WriteBytes(dir / "a", source);
    WriteBytes(dir / "k", key);

    ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
    EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
    const Bytes seal = ReadBytes(dir / "a.kelvaris.siegel");
    ASSERT_EQ(seal.size(), SealFileSize);
    EXPECT_EQ(std::string(seal.begin(), seal.begin() + 16), "KELVARIS-SIEGEL1");
    EXPECT_EQ(ToHex(Raw(seal) + 16, 16), row.seal);

    fs::remove(dir / "a");
    EXPECT_EQ(Decrypt("a.kelvaris", "k"), PadOutcome::Complete);
    EXPECT_EQ(ReadBytes(dir / "a"), source);
  }
}

struct Damage {
  const char* what;
  void (*apply)(const fs::path& folder);
};

void FlipBit(const fs::path& path, std::size_t at) {
  Bytes bytes = ReadBytes(path);
  bytes.at(at) ^= 0x10;
  WriteBytes(path, bytes);
}

constexpr std::size_t DamageLength = 3 * PadBlockSize / 2 + 5;  // two blocks, the second partly filled

const Damage Damages[] = {
    {"wrong key of the right length",
     [](const fs::path& d) { WriteBytes(d / "k", PatternBytes(DamageLength + 32, 99)); }},
    {"key exactly as long as the file",
     [](const fs::path& d) {
       Bytes key = ReadBytes(d / "k");
       key.resize(DamageLength);
       WriteBytes(d / "k", key);
     }},
    {"key one byte short of the seal",
     [](const fs::path& d) {
       Bytes key = ReadBytes(d / "k");
       key.resize(DamageLength + 31);
       WriteBytes(d / "k", key);
     }},
    {"first byte flipped", [](const fs::path& d) { FlipBit(d / "a.kelvaris", 0); }},
    {"middle byte flipped", [](const fs::path& d) { FlipBit(d / "a.kelvaris", DamageLength / 2); }},
    {"last byte flipped", [](const fs::path& d) { FlipBit(d / "a.kelvaris", DamageLength - 1); }},
    {"truncated",
     [](const fs::path& d) {
       Bytes bytes = ReadBytes(d / "a.kelvaris");
       bytes.pop_back();
       WriteBytes(d / "a.kelvaris", bytes);
     }},
    {"extended",
     [](const fs::path& d) {
       Bytes bytes = ReadBytes(d / "a.kelvaris");
       bytes.push_back(0);
       WriteBytes(d / "a.kelvaris", bytes);
     }},
    {"seal tag flipped", [](const fs::path& d) { FlipBit(d / "a.kelvaris.siegel", 31); }},
    {"seal marker changed", [](const fs::path& d) { FlipBit(d / "a.kelvaris.siegel", 3); }},
    {"seal cut short",
     [](const fs::path& d) {
       Bytes bytes = ReadBytes(d / "a.kelvaris.siegel");
       bytes.pop_back();
       WriteBytes(d / "a.kelvaris.siegel", bytes);
     }},
    {"seal with a byte more",
     [](const fs::path& d) {
       Bytes bytes = ReadBytes(d / "a.kelvaris.siegel");
       bytes.push_back(0);
       WriteBytes(d / "a.kelvaris.siegel", bytes);
     }},
    {"seal is a folder",
     [](const fs::path& d) {
       fs::remove(d / "a.kelvaris.siegel");
       fs::create_directory(d / "a.kelvaris.siegel");
     }},
};

TEST_F(SealTransformTest, WrongKeyOrChangedFileOrDamagedSealPlacesNothing) {
  const Bytes source = PatternBytes(DamageLength, 21);
  const Bytes key = PatternBytes(DamageLength + SealKeySize, 22);
  const Bytes old = PatternBytes(700, 23);
  for (const Damage& damage : Damages) {
    SCOPED_TRACE(damage.what);
    TempDir fresh;
    WriteBytes(fresh / "a", source);
    WriteBytes(fresh / "k", key);
    ASSERT_EQ(TransformFiles(U16(fresh / "a"), U16(fresh / "a.kelvaris"), U16(fresh / "k"), {}, EmptyResult::Remove,
                             SealRole::Write),
              PadOutcome::Complete);
    damage.apply(fresh.Root());
    // An older file at the target's name, from long ago.
    WriteBytes(fresh / "a", old);
    fs::last_write_time(fresh / "a", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    // As the file system keeps it: Windows counts in steps of 100 ns.
    const auto longAgo = fs::last_write_time(fresh / "a");
    const auto before = Snapshot(fresh.Root());

    EXPECT_EQ(TransformFiles(U16(fresh / "a.kelvaris"), U16(fresh / "a"), U16(fresh / "k"), {}, EmptyResult::Keep,
                             SealRole::Check),
              PadOutcome::SealMismatch);

    EXPECT_EQ(Snapshot(fresh.Root()), before);
    EXPECT_EQ(fs::last_write_time(fresh / "a"), longAgo);
  }
}

TEST_F(SealTransformTest, WithoutASealDecryptionIsAsBefore) {
  const Bytes source = PatternBytes(1000, 31);
  const Bytes key = PatternBytes(1000 + SealKeySize, 32);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", key);
  ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  fs::remove(dir / "a.kelvaris.siegel");
  FlipBit(dir / "a.kelvaris", 5);

  EXPECT_EQ(Decrypt("a.kelvaris", "k"), PadOutcome::Complete);
  Bytes changed = source;
  changed[5] ^= 0x10;
  EXPECT_EQ(ReadBytes(dir / "a"), changed);
  // Decryption never writes a seal of its own.
  EXPECT_FALSE(fs::exists(dir / "a.siegel"));
}

TEST_F(SealTransformTest, KeyWithoutRoomForASealRemovesAStaleSeal) {
  const Bytes source = PatternBytes(1000, 41);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", PatternBytes(1000 + SealKeySize, 42));
  ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  ASSERT_TRUE(fs::exists(dir / "a.kelvaris.siegel"));

  for (const std::size_t keyLength : {std::size_t{1000}, std::size_t{1000 + SealKeySize - 1}}) {
    SCOPED_TRACE(keyLength);
    WriteBytes(dir / "a.kelvaris.siegel", ReadBytes(dir / "a.kelvaris.siegel"));
    WriteBytes(dir / "short", PatternBytes(keyLength, 43));
    EXPECT_EQ(Encrypt("a", "short"), PadOutcome::Complete);
    EXPECT_FALSE(fs::exists(dir / "a.kelvaris.siegel"));
    fs::remove(dir / "a");
    EXPECT_EQ(Decrypt("a.kelvaris", "short"), PadOutcome::Complete);
    EXPECT_EQ(ReadBytes(dir / "a"), source);
    // A seal made afresh for the next round.
    ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  }
}

TEST_F(SealTransformTest, EmptySourceGetsNoSealAndLosesAStaleOne) {
  WriteBytes(dir / "a", {});
  WriteBytes(dir / "k", PatternBytes(100, 51));
  const SealFileBytes stale = SealFileFor(SealTag{});
  WriteBytes(dir / "a.kelvaris.siegel", Bytes(reinterpret_cast<const std::uint8_t*>(stale.data()),
                                              reinterpret_cast<const std::uint8_t*>(stale.data()) + stale.size()));

  EXPECT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  EXPECT_FALSE(fs::exists(dir / "a.kelvaris.siegel"));
  EXPECT_FALSE(fs::exists(dir / "a.kelvaris"));
}

TEST_F(SealTransformTest, OnlyASealIsEverRemovedAsAStaleOne) {
  WriteBytes(dir / "a", PatternBytes(100, 61));
  const Bytes notASeal = PatternBytes(32, 62);
  WriteBytes(dir / "a.kelvaris.siegel", notASeal);
  WriteBytes(dir / "k", PatternBytes(100, 63));
  // The run says the seal could not be written: the file at the seal's name would accuse the result.
  EXPECT_EQ(Encrypt("a", "k"), PadOutcome::SealNotWritten);
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris.siegel"), notASeal);

  // Nor is the key itself, held by the run, when it has the seal's name.
  const Bytes key = PatternBytes(100, 64);
  fs::remove(dir / "a.kelvaris.siegel");
  WriteBytes(dir / "a.kelvaris.siegel", key);
  EXPECT_EQ(TransformFiles(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "a.kelvaris.siegel"), {},
                           EmptyResult::Remove, SealRole::Write),
            PadOutcome::SealNotWritten);
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris.siegel"), key);
}

TEST_F(SealTransformTest, StopBeforeTheEncryptedFileIsPlacedLeavesNeitherNewFile) {
  WriteBytes(dir / "a", PatternBytes(1000, 71));
  WriteBytes(dir / "k", PatternBytes(1000 + SealKeySize, 72));
  const auto before = Snapshot(dir.Root());
  // The first flush is the encrypted file's, just before its last cancel check.
  StartFileCallRecord(0, false, [](FileCall call) {
    if (call == FileCall::Flush) PadCancelRequested = true;
  });
  EXPECT_EQ(Encrypt("a", "k"), PadOutcome::Cancelled);
  StopFileCallRecord();
  EXPECT_EQ(Snapshot(dir.Root()), before);
}

TEST_F(SealTransformTest, StopOnceTheEncryptedFileIsPlacedStillLeavesItsSealOrRemovesAStaleOne) {
  const Bytes source = PatternBytes(1000, 81);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", PatternBytes(1000 + SealKeySize, 82));
  WriteBytes(dir / "exact", PatternBytes(1000, 83));
  ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  const Bytes seal = ReadBytes(dir / "a.kelvaris.siegel");

  for (const char* key : {"k", "exact"}) {
    SCOPED_TRACE(key);
    const bool sealed = std::string(key) == "k";
    fs::remove(dir / "a.kelvaris");
    // The sealed run has to write its seal anew; the other finds a stale one to remove.
    if (sealed) {
      fs::remove(dir / "a.kelvaris.siegel");
    } else {
      WriteBytes(dir / "a.kelvaris.siegel", seal);
    }
    // The stop arrives as the encrypted file takes its name.
    bool first = true;
    StartFileCallRecord(0, false, [&first](FileCall call) {
      if (call == FileCall::Place && first) {
        first = false;
        PadCancelRequested = true;
      }
    });
    EXPECT_EQ(Encrypt("a", key), PadOutcome::Complete);
    StopFileCallRecord();
    PadCancelRequested = false;
    EXPECT_TRUE(fs::exists(dir / "a.kelvaris"));
    if (sealed) {
      EXPECT_EQ(ReadBytes(dir / "a.kelvaris.siegel"), seal);
    } else {
      EXPECT_FALSE(fs::exists(dir / "a.kelvaris.siegel"));
    }
  }
}

TEST_F(SealTransformTest, CancelDuringASealedDecryptionPlacesNothing) {
  const Bytes source = PatternBytes(3 * PadBlockSize, 91);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", PatternBytes(source.size() + SealKeySize, 92));
  ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  WriteBytes(dir / "a", PatternBytes(10, 93));
  const auto before = Snapshot(dir.Root());

  EXPECT_EQ(Decrypt("a.kelvaris", "k",
                    [](std::int64_t done, std::int64_t) {
                      if (done > 0) PadCancelRequested = true;
                    }),
            PadOutcome::Cancelled);
  EXPECT_EQ(Snapshot(dir.Root()), before);
}

}  // namespace
}  // namespace kelvaris::test
