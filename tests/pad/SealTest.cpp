// The seal on real files: its bytes, the checks of decryption, stale seals and stops.
#include "pad/Seal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pad/FileCalls.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "support/Poly1305Reference.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// Reads two hex digits per byte, for example "a806" gives {0xa8, 0x06}; a lone trailing digit is
// dropped by the `i + 1 < size` bound, and std::stoi throws on non-hex text.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Writes lowercase digits, high nibble first, so results compare directly with the lowercase tag
// strings in the table.
std::string ToHex(const std::byte* bytes, std::size_t count) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    hex += Digits[std::to_integer<unsigned>(bytes[i]) >> 4];
    hex += Digits[std::to_integer<unsigned>(bytes[i]) & 15];
  }
  return hex;
}

// Views the uint8_t storage of Bytes as std::byte, the type the seal functions take.
const std::byte* Raw(const Bytes& bytes) { return reinterpret_cast<const std::byte*>(bytes.data()); }

// RFC 8439, section 2.5.2 and appendix A.3: key (r, then s), message, tag.
struct Poly1305Vector {
  // Sixty-four hex digits, that is 32 bytes.
  const char* key;
  const char* message;
  // Thirty-two hex digits, the 16-byte tag.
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

// AddLength is never called here, so Finish gives the tag over the message bytes alone, which is
// what the table lists.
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

// The same table checks the test's own Poly1305Reference, so expectations built with it cannot
// share an error with SealComputation unnoticed.
TEST(SealComputationTest, TheTestsOwnPoly1305GivesTheTagsOfRfc8439Too) {
  for (const Poly1305Vector& vector : Rfc8439Vectors) {
    SCOPED_TRACE(vector.message);
    const Bytes key = FromHex(vector.key);
    const Bytes message = FromHex(vector.message);
    const auto tag = Poly1305Reference(key.data(), message.data(), message.size());
    EXPECT_EQ(ToHex(reinterpret_cast<const std::byte*>(tag.data()), tag.size()), vector.tag);
  }
}

// The transform adds a block at a time, and a short last one; Poly1305 works in 16-byte blocks.
TEST(SealComputationTest, PiecesOfAnySizeGiveTheSameSealAsOnePass) {
  // The message length, 1000003, is not a multiple of 16.
  const Bytes key = PatternBytes(SealKeySize, 11);
  const Bytes message = PatternBytes(1'000'003, 12);
  SealComputation whole(Raw(key));
  whole.Add(Raw(message), message.size());
  // Both computations call AddLength with the same length, so they differ only in how the message
  // was cut.
  whole.AddLength(message.size());
  const SealTag expected = whole.Finish();

  // No piece size is a multiple of 16, so partial blocks must be carried from one Add to the next.
  // With pieces of 4099 the last piece is the 3946 bytes left after 243 full ones.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{15}, std::size_t{17}, std::size_t{4099}}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece);
    SealComputation pieces(Raw(key));
    for (std::size_t at = 0; at < message.size(); at += piece) {
      pieces.Add(Raw(message) + at, std::min(piece, message.size() - at));
    }
    pieces.AddLength(message.size());
    EXPECT_EQ(pieces.Finish(), expected);
  }
}

// A seal file is the 16-byte marker followed by the tag. ReadSealFile tells the two marker
// versions apart by byte 15 and returns the tag for either. Another marker byte, or a buffer one
// byte short, gives None. SealPathFor appends ".siegel" to the encrypted file's path.
TEST(SealFileTest, IsTheMarkerAndTheTagAndNothingElse) {
  SealTag tag{};
  // Every byte of the tag is distinct, so a tag read from the wrong offset would not compare
  // equal.
  for (std::size_t i = 0; i < tag.size(); ++i) tag[i] = std::byte(0xA0 + i);
  const SealFileBytes bytes = SealFileFor(tag);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 16), "KELVARIS-SIEGEL2");
  SealTag read{};
  EXPECT_EQ(ReadSealFile(bytes.data(), bytes.size(), read), SealVersion::Second);
  EXPECT_EQ(read, tag);

  SealFileBytes first = bytes;
  first[15] = std::byte{'1'};
  // Clearing `read` first proves the First case fills in the tag itself.
  read = {};
  EXPECT_EQ(ReadSealFile(first.data(), first.size(), read), SealVersion::First);
  EXPECT_EQ(read, tag);
  SealFileBytes otherMarker = bytes;
  otherMarker[15] = std::byte{'3'};
  EXPECT_EQ(ReadSealFile(otherMarker.data(), otherMarker.size(), read), SealVersion::None);
  EXPECT_EQ(ReadSealFile(bytes.data(), bytes.size() - 1, read), SealVersion::None);
  EXPECT_EQ(SealPathFor(u"D:\\x\\a.pdf.kelvaris"), u"D:\\x\\a.pdf.kelvaris.siegel");
}

// The top bit of each of the 16 positions is flipped in turn; a comparison that stopped early
// would call some of these pairs equal.
TEST(SealFileTest, TagsCompareEqualOnlyWhenEveryByteIs) {
  SealTag a{};
  for (std::size_t at = 0; at < a.size(); ++at) {
    SealTag b = a;
    b[at] ^= std::byte{0x80};
    EXPECT_FALSE(SameTag(a, b)) << at;
  }
  EXPECT_TRUE(SameTag(a, a));
}

class SealTransformTest : public ::testing::Test {
 protected:
  // PadCancelRequested is shared state that cancel tests set, so every test starts and ends with
  // it cleared.
  void SetUp() override { PadCancelRequested = false; }
  void TearDown() override {
    // Also ends any call record a failed assertion left running.
    StopFileCallRecord();
    PadCancelRequested = false;
  }

  // Encryption writes source + ".kelvaris", removes the result for an empty source, and writes a
  // seal.
  PadOutcome Encrypt(const char* source, const char* key) {
    return TransformFiles(U16(dir / source), U16(dir / (std::string(source) + ".kelvaris")), U16(dir / key), {},
                          EmptyResult::Remove, SealRole::Write);
  }
  // Strips the 9 characters of ".kelvaris", so "a.kelvaris" decrypts to "a". It keeps an empty
  // result and checks a seal only if one is present.
  PadOutcome Decrypt(const char* encrypted, const char* key, const PadProgressSink& progress = {}) {
    const std::string name = encrypted;
    return TransformFiles(U16(dir / name), U16(dir / name.substr(0, name.size() - 9)), U16(dir / key), progress,
                          EmptyResult::Keep, SealRole::Check);
  }

  TempDir dir;
};

// The seal is the tag of the plaintext and its length under the key file's last 32 bytes,
// whatever the key's length; the Windows build gives the same bytes under Wine.
TEST_F(SealTransformTest, SealIsThePlaintextsTagUnderTheKeysLastBytesAndDecryptsBack) {
  // Lengths 1, 16, 17 and 1 MiB + 3 cross the 16-byte block edge. The key has either exactly
  // SealKeySize bytes of room or 1000 bytes.
  for (const std::size_t length : {std::size_t{1}, std::size_t{16}, std::size_t{17}, (std::size_t{1} << 20) + 3}) {
    for (const std::size_t extra : {SealKeySize, std::size_t{1000}}) {
      SCOPED_TRACE(testing::Message() << length << " bytes, key " << extra << " longer");
      const Bytes source = PatternBytes(length, 7);
      // With length 16 and extra 1000 the key has 1016 bytes: bytes 0 to 15 are the pad and the
      // seal key is the last SealKeySize bytes, far from the pad's end.
      const Bytes key = PatternBytes(length + extra, 8);
      WriteBytes(dir / "a", source);
      WriteBytes(dir / "k", key);

      SealReport sealed;
      ASSERT_EQ(TransformFiles(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k"), {}, EmptyResult::Remove,
                               SealRole::Write, &sealed),
                PadOutcome::Complete);
      EXPECT_EQ(ReadBytes(dir / "a.kelvaris"), XorReference(source, key));
      EXPECT_EQ(ReadBytes(dir / "a.kelvaris.siegel"),
                SealMadeApart("KELVARIS-SIEGEL2", key.data() + key.size() - SealKeySize, source));
      EXPECT_TRUE(sealed.written);
      EXPECT_EQ(sealed.name, u"a.kelvaris.siegel");

      // Removing the plaintext makes decryption create "a" anew, so the comparison below tests its
      // output.
      fs::remove(dir / "a");
      SealReport checked;
      // Require with a valid seal present completes, and the report names the seal it checked.
      EXPECT_EQ(TransformFiles(U16(dir / "a.kelvaris"), U16(dir / "a"), U16(dir / "k"), {}, EmptyResult::Keep,
                               SealRole::Require, &checked),
                PadOutcome::Complete);
      EXPECT_EQ(ReadBytes(dir / "a"), source);
      EXPECT_TRUE(checked.checked);
      EXPECT_EQ(checked.name, u"a.kelvaris.siegel");
    }
  }
}

// Seals of the older format are never checked, not even made right at a key of exactly 32
// bytes more: whoever could swap its marker for the current one's could forge either.
TEST_F(SealTransformTest, OlderSealFormatIsNeverChecked) {
  const Bytes source = PatternBytes(3000, 11);
  for (const SealRole role : {SealRole::Check, SealRole::Require}) {
    for (const std::size_t extra : {SealKeySize, SealKeySize + 1, std::size_t{1000}}) {
      SCOPED_TRACE(testing::Message() << extra << (role == SealRole::Check ? ", checked" : ", required"));
      const Bytes key = PatternBytes(source.size() + extra, 12);
      const Bytes encrypted = XorReference(source, key);
      WriteBytes(dir / "a.kelvaris", encrypted);
      WriteBytes(dir / "k", key);
      // This seal follows the older layout: marker "…1", seal key right after the pad, and a tag
      // over the encrypted bytes. With extra equal to SealKeySize those key bytes are the same as
      // the last ones, yet it is still refused.
      WriteBytes(dir / "a.kelvaris.siegel", SealMadeApart("KELVARIS-SIEGEL1", key.data() + source.size(), encrypted));
      fs::remove(dir / "a");

      SealReport checked;
      EXPECT_EQ(TransformFiles(U16(dir / "a.kelvaris"), U16(dir / "a"), U16(dir / "k"), {}, EmptyResult::Keep, role,
                               &checked),
                PadOutcome::SealOutdated);
      // SealOutdated places nothing, and the report shows no check was made.
      EXPECT_FALSE(fs::exists(dir / "a"));
      EXPECT_FALSE(checked.checked);
    }
  }
}

struct Damage {
  // Shown by SCOPED_TRACE when a row fails.
  const char* what;
  // Alters the folder after a good encryption.
  void (*apply)(const fs::path& folder);
  // The outcome the check must give; most rows expect SealMismatch.
  PadOutcome refusal = PadOutcome::SealMismatch;
};

// Flips bit 4 of one byte; `at` throws if the index is past the file's end.
void FlipBit(const fs::path& path, std::size_t at) {
  Bytes bytes = ReadBytes(path);
  bytes.at(at) ^= 0x10;
  WriteBytes(path, bytes);
}

constexpr std::size_t DamageLength = 3 * PadBlockSize / 2 + 5;  // two blocks, the second partly filled

// Damages come in four groups. The key: the wrong key, a key with no room for the seal, one byte
// short, or one byte long (which shifts its last bytes). The encrypted file: a bit flipped at its
// start, middle or end, or the file truncated or extended by a byte. The seal: a bit flipped in
// its tag or marker, or the seal cut short, lengthened or replaced by a folder. And the plaintext
// passed off under an older-format seal.
const Damage Damages[] = {
    {"wrong key of the right length",
     [](const fs::path& d) { WriteBytes(d / "k", PatternBytes(DamageLength + 32, 99)); }},
    {"key exactly as long as the file",
     [](const fs::path& d) {
       // Cut to the file's own length, the key has no room for a seal, yet an existing seal must
       // still be refused as a mismatch.
       Bytes key = ReadBytes(d / "k");
       key.resize(DamageLength);
       WriteBytes(d / "k", key);
     }},
    {"key one byte short of the seal",
     [](const fs::path& d) {
       Bytes key = ReadBytes(d / "k");
       // One byte short of room for a SealKeySize-byte seal key after the pad.
       key.resize(DamageLength + 31);
       WriteBytes(d / "k", key);
     }},
    {"key with one bit flipped in its pad", [](const fs::path& d) { FlipBit(d / "k", DamageLength / 3); }},
    {"key with one bit flipped in the seal's part", [](const fs::path& d) { FlipBit(d / "k", DamageLength + 20); }},
    {"key with a byte more at its end",
     [](const fs::path& d) {
       Bytes key = ReadBytes(d / "k");
       key.push_back(0);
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
       // A folder at the seal's name also gives a mismatch.
       fs::remove(d / "a.kelvaris.siegel");
       fs::create_directory(d / "a.kelvaris.siegel");
     }},
    // With a key of L + 32, the marker swapped over the plaintext gives the older format's tag.
    {"plaintext in the file's place, its seal relabelled as the older format",
     [](const fs::path& d) {
       // The plaintext replaces the encrypted file and the marker's byte 15 is set to the older
       // version; the expected outcome is SealOutdated, not a passing check.
       WriteBytes(d / "a.kelvaris", ReadBytes(d / "a"));
       Bytes seal = ReadBytes(d / "a.kelvaris.siegel");
       seal.at(15) = '1';
       WriteBytes(d / "a.kelvaris.siegel", seal);
     },
     PadOutcome::SealOutdated},
};

// Each damage gets a fresh folder. After the damage, an old 700-byte "a" dated 400 days back
// stands at the decryption target. The check must refuse with the row's outcome, and neither the
// folder snapshot nor that file's modification time may change.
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
    // Only the time shows whether the old target was rewritten with its own bytes, so it is set
    // well apart from now.
    fs::last_write_time(fresh / "a", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    // As the file system keeps it: Windows counts in steps of 100 ns.
    const auto longAgo = fs::last_write_time(fresh / "a");
    const auto before = Snapshot(fresh.Root());

    EXPECT_EQ(TransformFiles(U16(fresh / "a.kelvaris"), U16(fresh / "a"), U16(fresh / "k"), {}, EmptyResult::Keep,
                             SealRole::Check),
              damage.refusal);

    EXPECT_EQ(Snapshot(fresh.Root()), before);
    EXPECT_EQ(fs::last_write_time(fresh / "a"), longAgo);
  }
}

// The seal is removed and one ciphertext bit flipped. Require must refuse the missing seal. Check
// must decrypt anyway, producing the flipped bit in byte 5, and report nothing checked.
TEST_F(SealTransformTest, WithoutASealDecryptionIsAsBeforeUnlessASealIsRequired) {
  const Bytes source = PatternBytes(1000, 31);
  const Bytes key = PatternBytes(1000 + SealKeySize, 32);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", key);
  ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  fs::remove(dir / "a.kelvaris.siegel");
  FlipBit(dir / "a.kelvaris", 5);
  fs::remove(dir / "a");

  // Its absence is refused when asked, also where the file was lengthened so that the key
  // seems to have no room for a seal.
  for (const std::size_t added : {std::size_t{0}, std::size_t{1}, SealKeySize}) {
    SCOPED_TRACE(added);
    Bytes lengthened = ReadBytes(dir / "a.kelvaris");
    // Filled with 0x5A. With `added` equal to SealKeySize the 1000 + SealKeySize-byte key is
    // exactly as long as the file.
    lengthened.resize(source.size() + added, std::uint8_t{0x5A});
    WriteBytes(dir / "b.kelvaris", lengthened);
    EXPECT_EQ(TransformFiles(U16(dir / "b.kelvaris"), U16(dir / "b"), U16(dir / "k"), {}, EmptyResult::Keep,
                             SealRole::Require),
              PadOutcome::SealMissing);
    // The refusal places nothing.
    EXPECT_FALSE(fs::exists(dir / "b"));
  }

  SealReport report;
  EXPECT_EQ(TransformFiles(U16(dir / "a.kelvaris"), U16(dir / "a"), U16(dir / "k"), {}, EmptyResult::Keep,
                           SealRole::Check, &report),
            PadOutcome::Complete);
  EXPECT_FALSE(report.checked);
  Bytes changed = source;
  changed[5] ^= 0x10;
  EXPECT_EQ(ReadBytes(dir / "a"), changed);
  // Decryption never writes a seal of its own.
  EXPECT_FALSE(fs::exists(dir / "a.siegel"));

  // Nor does a key without room for a seal make a missing one unremarkable.
  Bytes exact = key;
  // One byte short of room for a seal.
  exact.resize(source.size() + SealKeySize - 1);
  WriteBytes(dir / "short", exact);
  fs::remove(dir / "a");
  EXPECT_EQ(TransformFiles(U16(dir / "a.kelvaris"), U16(dir / "a"), U16(dir / "short"), {}, EmptyResult::Keep,
                           SealRole::Require),
            PadOutcome::SealMissing);
  EXPECT_FALSE(fs::exists(dir / "a"));
}

// With a key too short for a seal, encryption still completes and removes the seal left by the
// earlier sealed run. Decryption then completes without a seal, and re-encrypting with "k"
// restores a seal for the next length.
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
    // Encrypting with the short key leaves no seal file.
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
  // A well-formed seal file, which the run must remove as stale.
  const SealFileBytes stale = SealFileFor(SealTag{});
  WriteBytes(dir / "a.kelvaris.siegel", Bytes(reinterpret_cast<const std::uint8_t*>(stale.data()),
                                              reinterpret_cast<const std::uint8_t*>(stale.data()) + stale.size()));

  // With EmptyResult::Remove an empty source leaves neither the encrypted file nor a seal.
  EXPECT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  EXPECT_FALSE(fs::exists(dir / "a.kelvaris.siegel"));
  EXPECT_FALSE(fs::exists(dir / "a.kelvaris"));
}

// Told to leave everything alone, a run over an empty source touches nothing, judged on the file
// it holds open: an old result and its seal stay.
TEST_F(SealTransformTest, EmptySourceLeftAloneTouchesNeitherTheOldResultNorItsSeal) {
  WriteBytes(dir / "a", PatternBytes(100, 52));
  WriteBytes(dir / "k", PatternBytes(100 + SealKeySize, 53));
  ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  WriteBytes(dir / "a", {});
  const auto before = Snapshot(dir.Root());

  StartFileCallRecord();
  EXPECT_EQ(TransformFiles(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k"), {}, EmptyResult::Untouched,
                           SealRole::Write),
            PadOutcome::SourceEmpty);
  const std::vector<FileCall> calls = StopFileCallRecord();

  EXPECT_EQ(Snapshot(dir.Root()), before);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), FileCall::Delete), 0);
}

// What would stay beside the new file and accuse it refuses the run before anything is placed.
TEST_F(SealTransformTest, OldSealThatCannotBeRemovedRefusesTheRunAndOnlyASealIsEverRemoved) {
  WriteBytes(dir / "a", PatternBytes(100, 61));
  WriteBytes(dir / "k", PatternBytes(100 + SealKeySize, 63));
  WriteBytes(dir / "exact", PatternBytes(100, 65));
  WriteBytes(dir / "a.kelvaris", PatternBytes(100, 66));
  const SealFileBytes seal = SealFileFor(SealTag{});
  const Bytes oldSeal(reinterpret_cast<const std::uint8_t*>(seal.data()),
                      reinterpret_cast<const std::uint8_t*>(seal.data()) + seal.size());

  // 32 pattern bytes, not a seal file, so it must not be removed.
  const Bytes notASeal = PatternBytes(32, 62);
  for (const char* key : {"k", "exact"}) {
    SCOPED_TRACE(key);
    WriteBytes(dir / "a.kelvaris.siegel", notASeal);
    auto before = Snapshot(dir.Root());
    EXPECT_EQ(Encrypt("a", key), PadOutcome::StaleSealKept);
    EXPECT_EQ(Snapshot(dir.Root()), before);

    fs::remove(dir / "a.kelvaris.siegel");
    WriteBytes(dir / "a.kelvaris.siegel", oldSeal);
    MakeReadOnly(dir / "a.kelvaris.siegel");
    before = Snapshot(dir.Root());
    EXPECT_EQ(Encrypt("a", key), PadOutcome::StaleSealKept);
    EXPECT_EQ(Snapshot(dir.Root()), before);
    // Write permission is restored so the file can be removed on every platform before the next
    // key.
    fs::permissions(dir / "a.kelvaris.siegel", fs::perms::owner_write, fs::perm_options::add);
    fs::remove(dir / "a.kelvaris.siegel");
  }

  // Nor is the key itself, held by the run, when it has the seal's name.
  const Bytes key = PatternBytes(100, 64);
  // The 100-byte key has no room for a seal, so the seal path would have to be removed, but it is
  // the key the run holds.
  WriteBytes(dir / "a.kelvaris.siegel", key);
  const auto before = Snapshot(dir.Root());
  EXPECT_EQ(TransformFiles(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "a.kelvaris.siegel"), {},
                           EmptyResult::Remove, SealRole::Write),
            PadOutcome::StaleSealKept);
  EXPECT_EQ(Snapshot(dir.Root()), before);
}

// Whatever call fails, the folder holds the old pair, the new file with its new seal, or
// the new file alone: never the new file beside the old seal that would accuse it.
TEST_F(SealTransformTest, FailureAtAnyCallNeverLeavesTheNewFileBesideTheOldSeal) {
  const Bytes oldSource = PatternBytes(3000, 101);
  const Bytes oldKey = PatternBytes(3000 + SealKeySize, 102);
  const Bytes source = PatternBytes(3000, 103);
  for (const std::size_t extra : {SealKeySize, std::size_t{0}}) {
    SCOPED_TRACE(extra);
    const Bytes key = PatternBytes(3000 + extra, 104);
    // No upper bound is set; the loop ends once a run makes fewer calls than `failing`.
    for (std::int64_t failing = 1;; ++failing) {
      SCOPED_TRACE(failing);
      TempDir fresh;
      WriteBytes(fresh / "a", oldSource);
      WriteBytes(fresh / "k", oldKey);
      ASSERT_EQ(TransformFiles(U16(fresh / "a"), U16(fresh / "a.kelvaris"), U16(fresh / "k"), {}, EmptyResult::Remove,
                               SealRole::Write),
                PadOutcome::Complete);
      const Bytes oldEncrypted = ReadBytes(fresh / "a.kelvaris");
      const Bytes oldSeal = ReadBytes(fresh / "a.kelvaris.siegel");
      WriteBytes(fresh / "a", source);
      WriteBytes(fresh / "k", key);

      StartFileCallRecord(failing);
      const PadOutcome outcome = TransformFiles(U16(fresh / "a"), U16(fresh / "a.kelvaris"), U16(fresh / "k"), {},
                                                EmptyResult::Remove, SealRole::Write);
      const auto calls = StopFileCallRecord();

      const Bytes encrypted = ReadBytes(fresh / "a.kelvaris");
      const bool sealThere = fs::exists(fresh / "a.kelvaris.siegel");
      // The old ciphertext still in place means the run failed, and its own seal must be there,
      // byte for byte.
      if (encrypted == oldEncrypted) {
        EXPECT_NE(outcome, PadOutcome::Complete);
        ASSERT_TRUE(sealThere);
        EXPECT_EQ(ReadBytes(fresh / "a.kelvaris.siegel"), oldSeal);
      } else {
        ASSERT_EQ(encrypted, XorReference(source, key));
        // A seal beside the new file must be the one made from the new plaintext and key.
        if (sealThere) {
          EXPECT_NE(ReadBytes(fresh / "a.kelvaris.siegel"), oldSeal);
          EXPECT_EQ(ReadBytes(fresh / "a.kelvaris.siegel"),
                    SealMadeApart("KELVARIS-SIEGEL2", key.data() + key.size() - SealKeySize, source));
        }
      }
      // Fewer calls than `failing` means no failure was injected. That clean run completes and
      // leaves a seal exactly when the key had room (extra > 0).
      if (static_cast<std::int64_t>(calls.size()) < failing) {
        EXPECT_EQ(outcome, PadOutcome::Complete);
        EXPECT_EQ(sealThere, extra > 0);
        break;
      }
    }
  }
}

// A stop requested at the first flush comes before the encrypted file is placed, so the run is
// Cancelled and the folder is unchanged: no result and no seal.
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

// A stop requested once the encrypted file takes its name no longer cancels the run, which
// completes. The sealing key still writes its seal, and the key with no room still removes the
// stale seal.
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
    // `first` limits the cancel to the first Place call; later placements run with the flag
    // already set.
    StartFileCallRecord(0, false, [&first](FileCall call) {
      if (call == FileCall::Place && first) {
        first = false;
        PadCancelRequested = true;
      }
    });
    EXPECT_EQ(Encrypt("a", key), PadOutcome::Complete);
    StopFileCallRecord();
    // Cleared before the next key's run, which must not see this stop.
    PadCancelRequested = false;
    EXPECT_TRUE(fs::exists(dir / "a.kelvaris"));
    if (sealed) {
      EXPECT_EQ(ReadBytes(dir / "a.kelvaris.siegel"), seal);
    } else {
      EXPECT_FALSE(fs::exists(dir / "a.kelvaris.siegel"));
    }
  }
}

// Many blocks through the same two buffers, and a short last one.
TEST_F(SealTransformTest, SealOfAFileOfManyBlocksIsTheTagOfItsPlaintextBothWays) {
  // Thirteen full blocks and 7 bytes, so the seal sees many full blocks and a short last one.
  const Bytes source = PatternBytes(13 * PadBlockSize + 7, 121);
  const Bytes key = PatternBytes(source.size() + SealKeySize, 122);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", key);
  ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  EXPECT_EQ(ReadBytes(dir / "a.kelvaris.siegel"),
            SealMadeApart("KELVARIS-SIEGEL2", key.data() + key.size() - SealKeySize, source));
  fs::remove(dir / "a");
  ASSERT_EQ(Decrypt("a.kelvaris", "k"), PadOutcome::Complete);
  EXPECT_EQ(ReadBytes(dir / "a"), source);
}

// A read or a write that fails, or a stop, in the first block, in the middle or in the last
// places nothing, whether sealing or checking.
TEST_F(SealTransformTest, FailureOrStopWhileSealingOrCheckingPlacesNothing) {
  // Nine full blocks and 3 bytes make ten data blocks.
  const std::size_t blocks = 9;
  const Bytes source = PatternBytes(blocks * PadBlockSize + 3, 131);
  WriteBytes(dir / "a", source);
  WriteBytes(dir / "k", PatternBytes(source.size() + SealKeySize, 132));
  ASSERT_EQ(Encrypt("a", "k"), PadOutcome::Complete);
  const std::size_t failingBlocks[] = {1, 2, 5, blocks};

  for (const bool sealing : {true, false}) {
    SCOPED_TRACE(sealing ? "sealing" : "checking");
    // Decryption makes "a" anew from the encrypted file.
    if (!sealing) fs::remove(dir / "a");
    // Encrypts with a seal, or decrypts "a.kelvaris" and checks its seal.
    const auto run = [&](const PadProgressSink& progress = {}) {
      return sealing ? TransformFiles(U16(dir / "a"), U16(dir / "a.kelvaris"), U16(dir / "k"), progress,
                                      EmptyResult::Remove, SealRole::Write)
                     : Decrypt("a.kelvaris", "k", progress);
    };
    StartFileCallRecord();
    ASSERT_EQ(run(), PadOutcome::Complete);
    const auto calls = StopFileCallRecord();
    // The clean decryption created "a", so it is removed before the snapshot.
    if (!sealing) fs::remove(dir / "a");
    const auto before = Snapshot(dir.Root());

    // Block k's calls are its reads and its write: those after block k - 1's write, up to its own.
    std::vector<std::size_t> writes;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Positions are stored from 1 because `failing` counts calls from 1.
      if (calls[i] == FileCall::Write) writes.push_back(i + 1);
    }
    // The bound guarantees `writes[block]` exists for block 9.
    ASSERT_GT(writes.size(), blocks) << DescribeCalls(calls, 0);
    for (const std::size_t block : failingBlocks) {
      // The range runs from the call after one Write up to and including the next. For block 1
      // that is every call after the first recorded Write through the second.
      for (std::size_t failing = writes[block - 1] + 1; failing <= writes[block]; ++failing) {
        SCOPED_TRACE(DescribeCalls(calls, failing));
        StartFileCallRecord(static_cast<std::int64_t>(failing));
        EXPECT_EQ(run(), PadOutcome::TargetIncomplete);
        StopFileCallRecord();
        EXPECT_EQ(Snapshot(dir.Root()), before);
      }
      SCOPED_TRACE(testing::Message() << "stop after block " << block);
      // The stop is requested at the first report of at least `block * PadBlockSize` bytes done.
      EXPECT_EQ(run([block](std::int64_t done, std::int64_t) {
                  if (done >= static_cast<std::int64_t>(block * PadBlockSize)) PadCancelRequested = true;
                }),
                PadOutcome::Cancelled);
      PadCancelRequested = false;
      EXPECT_EQ(Snapshot(dir.Root()), before);
    }
  }
}

// Decrypting a sealed file is cancelled at the first progress report after 0. The 10-byte "a"
// standing at the target must remain.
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
