// The seam between the program's logic and its user interface. The flows and
// the pad transform talk to the user and ask the file system only through
// these services; each front-end (and the tests' scripted fake) provides
// them at link time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pad/PadTransform.h"

namespace kelvaris {

// Message box styles, as MessageBoxW takes them.
inline constexpr unsigned MessageStyleOk = 0x00;
inline constexpr unsigned MessageStyleYesNoQuestion = 0x24;
inline constexpr unsigned MessageStyleWarning = 0x30;
inline constexpr unsigned MessageStyleInformation = 0x40;

// Message box results, as MessageBoxW returns them; 0 when no box could be shown.
inline constexpr int MessageResultNone = 0;
inline constexpr int MessageResultOk = 1;
inline constexpr int MessageResultYes = 6;
inline constexpr int MessageResultNo = 7;

// QueryFileSize results besides a length.
inline constexpr std::int64_t FileSizeNothingThere = -1;
inline constexpr std::int64_t FileSizeFolder = -2;
inline constexpr std::int64_t FileSizeNotAFile = -3;  // a pipe, socket or device

// Longest path, in UTF-16 characters, that a file dialog hands back.
inline constexpr std::size_t MaxPathCharacters = 259;

// Modal file-open dialog. `filter` is "label|pattern". Returns the chosen full
// path, or the empty text on cancel, failure or a path over MaxPathCharacters.
std::u16string ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter);

// Modal file-save dialog, opened on `proposedPath` (its folder and name). Returns the chosen
// full path, or the empty text on cancel or failure. It does not ask about an existing file:
// the caller refuses to write over one.
std::u16string ShowSaveFileDialog(std::u16string_view title, std::u16string_view filter,
                                  std::u16string_view proposedPath);

// Modal message box; returns a MessageResult value.
int ShowMessageBox(std::u16string_view title, std::u16string_view text, unsigned style);

// The long work of a run: the transform, told where to report its progress.
using ProgressWork = std::function<PadOutcome(const PadProgressSink& progress)>;

// Runs `work` while the user interface keeps answering and returns its
// outcome. Called on the user interface's thread; `work` may run on another.
// From half a second on, a progress window under `caption` ("verschlüsseln:
// a.pdf") shows what `work` reports and offers to cancel, which sets
// PadCancelRequested. Shorter runs show nothing at all.
PadOutcome RunWithProgress(std::u16string_view caption, const ProgressWork& work);

// Length of the regular file at `path` (a link counts as what it names),
// FileSizeNothingThere, FileSizeFolder or FileSizeNotAFile.
std::int64_t QueryFileSize(std::u16string_view path);

}  // namespace kelvaris
