#include "pad/PadTransform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "pad/PadFile.h"
#include "pad/Seal.h"
#include "pad/WorkingBuffer.h"

namespace kelvaris {

std::atomic<bool> PadCancelRequested{false};

namespace {

bool CancelRequested() { return PadCancelRequested.load(std::memory_order_relaxed); }

// Moves every block through the XOR. Fails as soon as a read falls short or a
// write fails, so a file that shrank meanwhile is never padded. With a seal,
// the plaintext goes to it: the source when it seals, the result when it
// checks (`sealOfSource` says which).
PadOutcome TransformBlocks(PadFile& source, PadFile& key, TargetFile& target, std::int64_t length,
                           std::byte* dataBuffer, std::byte* padBuffer, std::size_t blockSize, SealComputation* seal,
                           bool sealOfSource, const PadProgressSink& progress) {
  for (std::int64_t offset = 0; offset < length;) {
    if (CancelRequested()) return PadOutcome::Cancelled;
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(blockSize)));
    const auto wanted = static_cast<std::int64_t>(count);
    if (source.Read(dataBuffer, count) != wanted) return PadOutcome::TargetIncomplete;
    if (seal && sealOfSource) seal->Add(dataBuffer, count);
    if (key.Read(padBuffer, count) != wanted) return PadOutcome::TargetIncomplete;
    XorInto(dataBuffer, padBuffer, count);
    if (seal && !sealOfSource) seal->Add(dataBuffer, count);
    if (!target.Write(dataBuffer, count)) return PadOutcome::TargetIncomplete;
    offset += wanted;
    if (progress) progress(offset, length);
  }
  return CancelRequested() ? PadOutcome::Cancelled : PadOutcome::Complete;
}

// The seal beside a file, read through the folder the run holds for it; anything there that
// cannot be read as a seal (a folder, a FIFO, a dangling link, another user's plant) is None.
SealVersion ReadSealBeside(const FilePlace& place, SealTag& tag, SealFileBytes* read = nullptr) {
  PadFile seal;
  std::byte bytes[SealFileSize + 1];
  if (!seal.OpenBeside(place, SealFileSuffix)) return SealVersion::None;
  const std::int64_t count = seal.Read(bytes, sizeof bytes);
  if (count < 0) return SealVersion::None;
  const SealVersion version = ReadSealFile(bytes, static_cast<std::size_t>(count), tag);
  if (read && version != SealVersion::None) std::memcpy(read->data(), bytes, SealFileSize);
  return version;
}

// Follows the encrypted file once it is in place, whatever is asked meanwhile:
// a stop now would leave it without its seal.
bool PlaceSeal(const FilePlace& place, const SealFileBytes& bytes) {
  TargetFile seal;
  return seal.OpenBeside(place, SealFileSuffix) && seal.Write(bytes.data(), bytes.size()) &&
         seal.Commit() != CommitResult::NotPlaced;
}

}  // namespace

void XorInto(std::byte* dataBuffer, const std::byte* padBuffer, std::size_t length) {
  std::size_t i = 0;
  // Whole words first; memcpy keeps it free of alignment and aliasing traps
  // and compiles to plain (vector) loads and stores.
  for (; i + 8 <= length; i += 8) {
    std::uint64_t data;
    std::uint64_t pad;
    std::memcpy(&data, dataBuffer + i, 8);
    std::memcpy(&pad, padBuffer + i, 8);
    data ^= pad;
    std::memcpy(dataBuffer + i, &data, 8);
  }
  for (; i < length; ++i) dataBuffer[i] ^= padBuffer[i];
}

std::optional<bool> SealLiesBeside(std::u16string_view encryptedPath) {
  PadFile file;
  if (!file.OpenForReading(encryptedPath)) return std::nullopt;
  return LookBeside(file.Place(), SealFileSuffix).present;
}

PadOutcome TransformFiles(std::u16string_view sourcePath, std::u16string_view targetPath, std::u16string_view keyPath,
                          const PadProgressSink& progress, EmptyResult emptyResult, SealRole sealRole,
                          SealReport* sealReport) {
  if (sealReport) *sealReport = {};
  if (CancelRequested()) return PadOutcome::Cancelled;
  PadFile source;
  if (!source.OpenForReading(sourcePath)) return PadOutcome::SourceNotOpened;
  PadFile key;
  if (!key.OpenForReading(keyPath) || key.IsSameFile(source)) return PadOutcome::KeyNotUsable;

  const std::int64_t sourceLength = source.Size();
  const std::int64_t keyLength = key.Size();
  if (sourceLength < 0 || keyLength < 0) return PadOutcome::KeyNotUsable;
  // Judged on the file held open, so that one emptied meanwhile cannot cost an old result.
  if (sourceLength == 0 && emptyResult == EmptyResult::Untouched) return PadOutcome::SourceEmpty;

  // The seal's key is the key file's last 32 bytes, beyond the pad: a key with no room for it seals nothing.
  const auto sealKeySize = static_cast<std::int64_t>(SealKeySize);
  const bool roomForSeal = keyLength - sourceLength >= sealKeySize;
  SealTag expected{};
  SealVersion found = SealVersion::None;
  if (sealRole == SealRole::Check || sealRole == SealRole::Require) {
    if (LookBeside(source.Place(), SealFileSuffix).present) {
      found = ReadSealBeside(source.Place(), expected);
      if (found == SealVersion::First) return PadOutcome::SealOutdated;
      // A key without room for a seal's key cannot be the one that sealed the file.
      if (found != SealVersion::Second || !roomForSeal) return PadOutcome::SealMismatch;
    } else if (sealRole == SealRole::Require) {
      // Whatever the key's length: the file's length is the carrier's to choose.
      return PadOutcome::SealMissing;
    }
  }
  if (keyLength < sourceLength) return PadOutcome::KeyNotUsable;
  const bool checking = found != SealVersion::None;
  const bool sealing = sealRole == SealRole::Write && sourceLength > 0 && roomForSeal;

  const auto blockSize =
      static_cast<std::size_t>(std::min<std::int64_t>(sourceLength, static_cast<std::int64_t>(PadBlockSize)));
  const WorkingBuffer dataBuffer(blockSize);
  const WorkingBuffer padBuffer(dataBuffer.Get() ? blockSize : 0);
  if (sourceLength > 0 && !padBuffer.Get()) return PadOutcome::OutOfMemory;

  std::optional<SealComputation> seal;
  if (sealing || checking) {
    std::byte sealKey[SealKeySize];
    const bool read = key.ReadAt(keyLength - sealKeySize, sealKey, SealKeySize) == sealKeySize;
    if (read) seal.emplace(sealKey);
    WipeSealKey(sealKey);
    if (!read) return PadOutcome::TargetIncomplete;
  }

  // The key is already held, so a target that names it is refused and the key stays intact.
  TargetFile target;
  // An encryption's result tells only that its plaintext came from outside, not from where.
  const OriginTaken origin = sealRole == SealRole::Write ? OriginTaken::ZoneOnly : OriginTaken::Whole;
  if (!target.Open(targetPath, &source, origin)) {
    return target.OriginNotCarried() ? PadOutcome::OriginNotCarried : PadOutcome::TargetNotCreated;
  }
  // An old seal beside the target would accuse the new file: it must be one this run can
  // remove, and it goes right before the new file takes the name. Anything else at the
  // seal's name (the key this run holds among them) stays, and so does everything else.
  BesideEntry staleSeal;
  SealFileBytes staleSealBytes{};
  if (sealRole == SealRole::Write) {
    staleSeal = LookBeside(target.Place(), SealFileSuffix);
    SealTag ignored{};
    if (staleSeal.present) {
      // A link of the user's own is replaced as one at the target's name is; a file must be a seal.
      const bool replaceable =
          staleSeal.link || ReadSealBeside(target.Place(), ignored, &staleSealBytes) != SealVersion::None;
      if (!staleSeal.removable || !replaceable) return PadOutcome::StaleSealKept;
    }
  }
  target.TakeOriginFrom(source);
  // An empty result is not left behind; through a link the file it names stays as it was.
  if (sourceLength == 0 && emptyResult == EmptyResult::Remove && target.ThroughLink()) {
    target.Discard();
    return PadOutcome::Complete;
  }
  // A progress display that appears before the first block then shows the total, not "0 of 0".
  if (progress) progress(0, sourceLength);

  // The seal covers the plaintext: the source when sealing, the result when checking.
  const bool sealOfSource = sealRole == SealRole::Write;
  const PadOutcome moved = TransformBlocks(source, key, target, sourceLength, dataBuffer.Get(), padBuffer.Get(),
                                           blockSize, seal ? &*seal : nullptr, sealOfSource, progress);
  if (moved != PadOutcome::Complete) {
    target.Discard();
    return moved == PadOutcome::TargetIncomplete && target.DiskFull() ? PadOutcome::DiskFull : moved;
  }
  std::optional<SealTag> tag;
  if (seal) {
    seal->AddLength(static_cast<std::uint64_t>(sourceLength));
    tag = seal->Finish();
  }
  if (checking && !SameTag(*tag, expected)) {
    target.Discard();
    return PadOutcome::SealMismatch;
  }
  bool staleSealKept = false;
  bool staleSealRemoved = false;
  std::function<bool()> removeStaleSeal;
  // A link there goes after the placement, replaced by the new seal or removed: the file it
  // leads to is no seal of this run's to put back.
  if (staleSeal.present && !staleSeal.link) {
    removeStaleSeal = [&] {
      staleSealKept = !RemoveBeside(target.Place(), SealFileSuffix, staleSeal.identity);
      staleSealRemoved = !staleSealKept;
      return staleSealRemoved;
    };
  }
  const CommitResult committed = target.Commit(&CancelRequested, removeStaleSeal);
  if (committed == CommitResult::NotPlaced) {
    if (staleSealKept) return PadOutcome::StaleSealKept;
    // The old file stays, and so does its seal: it goes back to where it was.
    if (staleSealRemoved) PlaceSeal(target.Place(), staleSealBytes);
    if (target.OriginNotCarried()) return PadOutcome::OriginNotCarried;
    if (target.NameSwapped()) return PadOutcome::TargetSwapped;
    if (CancelRequested()) return PadOutcome::Cancelled;
    return target.DiskFull() ? PadOutcome::DiskFull : PadOutcome::TargetIncomplete;
  }
  // Only the file this run placed goes, never one that took its name since.
  if (sourceLength == 0 && emptyResult == EmptyResult::Remove) target.RemovePlaced();
  if (staleSeal.link && !sealing && !RemoveBeside(target.Place(), SealFileSuffix, staleSeal.identity)) {
    return PadOutcome::SealNotWritten;
  }
  if (sealing) {
    if (!PlaceSeal(target.Place(), SealFileFor(*tag))) return PadOutcome::SealNotWritten;
    if (sealReport) *sealReport = {true, false, target.Place().Name() + std::u16string(SealFileSuffix)};
  }
  if (checking && sealReport) *sealReport = {false, true, source.Place().Name() + std::u16string(SealFileSuffix)};
  return committed == CommitResult::Placed ? PadOutcome::Complete : PadOutcome::PlacedNotFlushed;
}

}  // namespace kelvaris
