// Hands a web address to the desktop's default browser.
#pragma once

#include <string_view>

namespace kelvaris {

// Does not wait for the browser; success and failure are not reported.
void OpenWebPage(std::u16string_view address);

}  // namespace kelvaris
