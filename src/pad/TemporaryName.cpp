#include "pad/TemporaryName.h"

#include <algorithm>

#include "pad/FileCalls.h"
#include "pad/SystemRandom.h"

namespace kelvaris {
namespace {

// As many names as a run tries before it takes the folder for one where it cannot work.
constexpr int MostNames = 100;

// One Random call of the seam: the system's generator, or the next scripted nonce in its place.
bool DrawNonce(std::uint32_t& nonce) {
  if (!FillWithSystemRandom(reinterpret_cast<std::byte*>(&nonce), sizeof nonce)) return false;
  TakeScriptedNonce(nonce);
  return true;
}

}  // namespace

// ".a.pdf.kelvaris.0badf00d.kelvaris-part": hidden by its dot, named after
// its target, and marked as an unfinished part like a browser's download.
std::u16string TemporaryNameFor(std::u16string_view targetName, std::uint32_t nonce, std::size_t maxBaseLength) {
  std::u16string_view base = targetName.substr(0, std::min(targetName.size(), maxBaseLength));
  // Never end on half of a surrogate pair.
  if (!base.empty() && base.size() < targetName.size() && base.back() >= 0xD800 && base.back() <= 0xDBFF) {
    base.remove_suffix(1);
  }
  std::u16string name = u".";
  name += base;
  name += u'.';
  for (int shift = 28; shift >= 0; shift -= 4) name += u"0123456789abcdef"[(nonce >> shift) & 0xF];
  name += u".kelvaris-part";
  return name;
}

bool TryTemporaryNames(std::u16string_view targetName, std::size_t maxBaseLength,
                       const std::function<NameTry(std::u16string_view name)>& tryName) {
  for (int attempt = 0; attempt < MostNames; ++attempt) {
    std::uint32_t nonce = 0;
    if (!DrawNonce(nonce)) return false;
    switch (tryName(TemporaryNameFor(targetName, nonce, maxBaseLength))) {
      case NameTry::Made:
        return true;
      case NameTry::Taken:
        continue;
      case NameTry::Failed:
        return false;
    }
  }
  return false;
}

}  // namespace kelvaris
