#pragma once

#include <string>
#include <vector>

namespace kelvaris {

// Runs one command of kelvaris-cli; `arguments` excludes the program name.
// Returns the exit status: 0 complete, 1 refused or failed, 2 usage error.
int RunCli(const std::vector<std::u16string>& arguments);

}  // namespace kelvaris
