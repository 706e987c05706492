// The transform shows failures through the dialog services; a benchmark has no user.
#include "services/DialogServices.h"

namespace kelvaris {

int ShowMessageBox(std::u16string_view, std::u16string_view, unsigned) { return MessageResultOk; }

}  // namespace kelvaris
