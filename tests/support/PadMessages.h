// The message boxes of the pad transform, as the scripted services record them.
#pragma once

#include "support/ScriptedServices.h"

namespace kelvaris::test {

inline const ServiceCall SourceMessage = Box(MessageId::SourceNotOpened);
inline const ServiceCall KeyMessage = Box(MessageId::KeyTooShort);
inline const ServiceCall MemoryMessage = Box(MessageId::OutOfMemory);
inline const ServiceCall TargetMessage = Box(MessageId::TargetNotCreated);
inline const ServiceCall IncompleteMessage = Box(MessageId::TargetIncomplete);
inline const ServiceCall AbortMessage = Box(MessageId::Aborted);

}  // namespace kelvaris::test
