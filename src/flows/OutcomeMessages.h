// The one message box of each outcome of the pad's work. The pad itself shows
// nothing, so it may run on any thread; its callers report here.
#pragma once

#include <string_view>

#include "pad/KeyFile.h"
#include "pad/PadTransform.h"

namespace kelvaris {

// The result is in place, but its folder could not be flushed: it may not survive a power cut.
inline constexpr std::u16string_view PlacedNotFlushedText =
    u"Die Zieldatei ist an ihrem Platz, aber ihr Ordner konnte nicht auf den Datenträger geschrieben werden.";
inline constexpr std::u16string_view KeyPlacedNotFlushedText =
    u"Die Schlüsseldatei ist angelegt, aber ihr Ordner konnte nicht auf den Datenträger geschrieben werden.";
inline constexpr std::u16string_view SealMismatchText =
    u"Der Schlüssel passt nicht zu dieser Datei, oder die Datei wurde verändert. Es wurde nichts geschrieben.";
// The encrypted file is in place; only its seal beside it could not be written.
inline constexpr std::u16string_view SealNotWrittenText =
    u"Die verschlüsselte Datei ist an ihrem Platz, aber ihr Siegel konnte nicht geschrieben werden.";
inline constexpr std::u16string_view SealMissingText =
    u"Die Datei hat kein Siegel, obwohl der Schlüssel Platz für eines hat. Mit --ohne-siegel wird ungeprüft "
    u"entschlüsselt.";
inline constexpr std::u16string_view StaleSealKeptText =
    u"Das alte Siegel neben der Zieldatei kann nicht entfernt werden. Es wurde nichts geschrieben.";
inline constexpr std::u16string_view PathTooLongText = u"Der Pfad ist länger als 259 Zeichen.";
inline constexpr std::u16string_view OriginNotCarriedText =
    u"Die Herkunftsangabe der Quelldatei (Zone.Identifier) konnte nicht übertragen werden. Es wurde nichts "
    u"geschrieben.";
inline constexpr std::u16string_view KeyFolderRefusedText = u"Der Ordner kann die Schlüsseldatei nicht aufnehmen.";
inline constexpr std::u16string_view KeyDoneText = u"Die Schlüsseldatei wurde angelegt.";

// Shows the message of a transform's outcome (none for Complete) and returns the outcome.
PadOutcome ShowPadOutcome(PadOutcome outcome);

// TransformFiles, then its message.
PadOutcome PadTransform(std::u16string_view sourcePath, std::u16string_view targetPath, std::u16string_view keyPath);

// Shows the message of a new key's outcome, success included, and returns the outcome.
KeyOutcome ShowKeyOutcome(KeyOutcome outcome);

}  // namespace kelvaris
