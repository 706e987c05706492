#include "pad/PadFile.h"

#include <algorithm>

namespace kelvaris {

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

}  // namespace kelvaris
