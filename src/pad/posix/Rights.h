// What a result takes with it besides its bytes: the rights and user attributes of the file it
// replaces, and the mark of where its source came from.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelvaris::posix {

// Gives the file `result` what the file `old` has now: owner and group where the system lets
// this user set them, the group alone where only that is allowed; otherwise the rights the old
// file gave its group go to no other group. Then its user attributes, its access list (while
// the result is still its owner's alone) and its mode, last. Set-ID bits never come: the new
// bytes are not the program its owner or group let others run as them.
bool CarryOverRights(int old, int result);

// A download's origin, as browsers and file managers record it (user.xdg.origin.url and
// user.xdg.referrer.url): names and values.
using Origin = std::vector<std::pair<std::string, std::string>>;

// The origin `source` has; what it lacks or cannot be read is left out.
Origin ReadOrigin(int source);

// Puts `origin` on `result`. A file system without user attributes takes none, and that is no
// failure.
void WriteOrigin(int result, const Origin& origin);

}  // namespace kelvaris::posix
