// The message boxes of the pad transform, as the scripted services record them.
#pragma once

#include "support/ScriptedServices.h"

namespace kelvaris::test {

inline const ServiceCall SourceMessage = Box(u"Information", u"Die Quelldatei kann nicht geöffnet werden.", 0x30);
inline const ServiceCall KeyMessage = Box(u"Information", u"Die Schlüsseldatei ist zu kurz.", 0);
inline const ServiceCall MemoryMessage = Box(u"Information", u"Nicht genügend Arbeitsspeicher.", 0x30);
inline const ServiceCall TargetMessage = Box(u"Information", u"Die Zieldatei kann nicht angelegt werden.", 0x30);
inline const ServiceCall IncompleteMessage =
    Box(u"Information", u"Die Zieldatei konnte nicht vollständig geschrieben werden.", 0x30);
inline const ServiceCall AbortMessage = Box(u"Information", u"ABBRUCH!", 0x30);

}  // namespace kelvaris::test
