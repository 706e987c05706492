// The one message box of each outcome of the pad's work. The pad itself shows
// nothing, so it may run on any thread; its callers report here.
#pragma once

#include <optional>
#include <string_view>

#include "flows/Messages.h"
#include "pad/KeyFile.h"
#include "pad/PadTransform.h"

namespace kelvaris {

class DialogServices;

// The message of a transform's outcome; none for Complete.
std::optional<MessageId> MessageForOutcome(PadOutcome outcome);

// The message of a new key's outcome, success included.
MessageId MessageForOutcome(KeyOutcome outcome);

// Shows the message of a transform's outcome (none for Complete) and returns the outcome.
PadOutcome ShowPadOutcome(DialogServices& dialogs, PadOutcome outcome);

// TransformFiles, then its message.
PadOutcome PadTransform(DialogServices& dialogs, std::u16string_view sourcePath, std::u16string_view targetPath,
                        std::u16string_view keyPath);

// Shows the message of a new key's outcome, success included, and returns the outcome.
KeyOutcome ShowKeyOutcome(DialogServices& dialogs, KeyOutcome outcome);

}  // namespace kelvaris
