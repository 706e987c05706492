/*
 * Answers a file's size at a path through the pad layer's SizeOfFileAt.
 */
#include "pad/PadFile.h"
#include "services/DialogServices.h"

namespace kelvaris {

std::int64_t QueryFileSize(std::u16string_view path) { return SizeOfFileAt(path); }

}  // namespace kelvaris
