// Files handed to the program (named on its command line, dropped on its window): each
// takes the source dialog's place in the sequence that fits it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "flows/RunSelectedOperation.h"

namespace kelvaris {

// A file handed to the program, as the front-end found it: `isFile` false where the name stands
// for no file path (on Windows a shortcut to a shell item such as the Control Panel, or to
// nothing), which is refused as a file that cannot be opened.
struct HandedFile {
  HandedFile(std::u16string path, bool isFile = true) : path(std::move(path)), isFile(isFile) {}
  bool operator==(const HandedFile&) const = default;
  std::u16string path;
  bool isFile;
};

// Decryption for a path that ends with ".kelvaris" in any case, encryption for any other.
Operation ModeForHandedFile(std::u16string_view path);

// One sequence per file, in the order given. Before each, the state's OperationMode becomes
// the mode that fits the path and `selectOption` shows it on the window (and may note where the file
// is). A "Nein" to the question, a cancelled key dialog or a cancelled run ends the rest as
// well. A key that already encrypted a file of the batch is refused for another. Where any of
// several files was not done, the last box says how many were and why each other was not.
void RunHandedFiles(RunState& state, DialogServices& dialogs, const std::vector<HandedFile>& files,
                    const std::function<void(Operation mode, std::u16string_view path)>& selectOption);

}  // namespace kelvaris
