// The seam between the program's logic and its user interface. The flows talk
// to the user only through a DialogServices object that the front-end hands them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "flows/Messages.h"
#include "pad/PadTransform.h"

namespace kelvaris {

// The user's answer to a message box; None when no box could be shown.
enum class MessageAnswer { None, Ok, Yes, No };

// Longest path, in UTF-16 characters, that a file dialog hands back.
inline constexpr std::size_t MaxPathCharacters = 259;

// The long work of a run: the transform, told where to report its progress.
using ProgressWork = std::function<PadOutcome(const PadProgressSink& progress)>;

// What the flows ask of a user interface. Each front-end implements it as an object that holds
// its own state (its window, its run), and each test has a scripted one of its own.
class DialogServices {
 public:
  virtual ~DialogServices() = default;

  // Modal file-open dialog. `filter` is "label|pattern". Returns the chosen full
  // path, or the empty text on cancel, failure or a path over MaxPathCharacters.
  virtual std::u16string ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) = 0;

  // Modal file-save dialog, opened on `proposedPath` (its folder and name). Returns the chosen
  // full path, or the empty text on cancel or failure. It does not ask about an existing file:
  // the caller refuses to write over one.
  virtual std::u16string ShowSaveFileDialog(std::u16string_view title, std::u16string_view filter,
                                            std::u16string_view proposedPath) = 0;

  // Modal message box with the message's title and text, as its kind asks.
  virtual MessageAnswer ShowMessageBox(const Message& message) = 0;

  // Runs `work` while the user interface keeps answering and returns its
  // outcome. Called on the user interface's thread; `work` may run on another.
  // From half a second on, a progress window under `caption` ("verschlüsseln:
  // a.pdf") shows what `work` reports and offers to cancel, which sets
  // PadCancelRequested. Shorter runs show nothing at all.
  virtual PadOutcome RunWithProgress(std::u16string_view caption, const ProgressWork& work) = 0;
};

}  // namespace kelvaris
