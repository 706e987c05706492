/*
 * Holds every message's kind, concerned file, outcome, title and text in one constant table whose
 * row index equals the MessageId value, so finding a row is a plain array index. A compile-time
 * check stops the build when a row is missing, extra or out of order. TextOf fills a row's "%1"
 * and "%2" placeholders in a single scan. MessageOf copies a row into an owned Message value with
 * that filled text, and WithNote appends a second row's filled text after an empty line and
 * records that row's id. Nothing here keeps state between calls.
 */
#include "flows/Messages.h"

#include <cstddef>
#include <iterator>

namespace kelvaris {
namespace {

// One row of the table. The id is read only by RowsInOrder, to check the row's position; lookups
// go by index.
struct MessageEntry {
  MessageId id;
  MessageKind kind;
  Concerns concerns;
  MessageOutcome outcome;
  std::u16string_view title;
  std::u16string_view text;  // "%1" and "%2" stand for the paths or names it is shown with
};

// The title shared by most rows. The chosen-file acknowledgements and WindowMissing spell out
// their own titles.
constexpr std::u16string_view InformationTitle = u"Information";

using enum MessageId;
using enum MessageKind;
using enum MessageOutcome;

// Rows must stand exactly in the order of the MessageId enumerators, because EntryOf indexes by
// the enumerator's value. A new message needs its enumerator and its row added at the same place,
// or the static_assert below stops the build. A row without placeholders ignores any filling it is
// given, as HandedFile's "%1" is the only thing its text shows besides "Datei: ".
constexpr MessageEntry Table[] = {
    {SourceNotOpened, Warning, Concerns::Source, Failure, InformationTitle,
     u"Die Quelldatei kann nicht geöffnet werden."},
    {KeyTooShort, Plain, Concerns::Key, Failure, InformationTitle, u"Die Schlüsseldatei ist zu kurz."},
    {OutOfMemory, Warning, Concerns::Target, Failure, InformationTitle, u"Nicht genügend Arbeitsspeicher."},
    {TargetNotCreated, Warning, Concerns::Target, Failure, InformationTitle,
     u"Die Zieldatei kann nicht angelegt werden."},
    {TargetIncomplete, Warning, Concerns::Target, Failure, InformationTitle,
     u"Die Zieldatei konnte nicht vollständig geschrieben werden."},
    {Aborted, Warning, Concerns::Nothing, Cancelled, InformationTitle, u"ABBRUCH!"},
    {PlacedNotFlushed, Warning, Concerns::Target, Placed, InformationTitle,
     u"Die Zieldatei ist an ihrem Platz, aber ihr Ordner konnte nicht auf den Datenträger geschrieben werden."},
    {SealNotWritten, Warning, Concerns::Target, Placed, InformationTitle,
     u"Die verschlüsselte Datei ist an ihrem Platz, aber ihr Siegel konnte nicht geschrieben werden."},
    {SealMismatch, Warning, Concerns::SourceAndKey, Failure, InformationTitle,
     u"Der Schlüssel passt nicht zu dieser Datei, oder die Datei wurde verändert. Es wurde nichts geschrieben."},
    // Only the terminal refuses a missing seal; the windows ask (NoSealQuestion).
    {SealMissing, Warning, Concerns::Source, Failure, InformationTitle,
     u"Die Datei hat kein Siegel. Ohne Siegel ist nicht geprüft, ob Schlüssel und Datei zusammengehören. Mit "
     u"--ohne-siegel wird ungeprüft entschlüsselt."},
    {SealOutdated, Warning, Concerns::Source, Failure, InformationTitle,
     u"Das Siegel hat das ältere Format KELVARIS-SIEGEL1, das nicht mehr geprüft wird; es wurde nichts "
     u"geschrieben."},
    {StaleSealKept, Warning, Concerns::Target, Failure, InformationTitle,
     u"Das alte Siegel neben der Zieldatei kann nicht entfernt werden. Es wurde nichts geschrieben."},
    {OriginNotCarried, Warning, Concerns::Source, Failure, InformationTitle,
     u"Die Herkunftsangabe der Quelldatei (Zone.Identifier) konnte nicht übertragen werden. Es wurde nichts "
     u"geschrieben."},

    {DiskFull, Warning, Concerns::Target, Failure, InformationTitle,
     u"Auf dem Datenträger ist nicht genug Platz. Es wurde nichts geschrieben."},
    {TargetSwapped, Warning, Concerns::Target, Failure, InformationTitle,
     u"Die Zieldatei wurde während des Schreibens ersetzt. Was jetzt an ihrem Platz liegt, stammt nicht von "
     u"Kelvaris."},

    {KeyDone, Information, Concerns::Key, Success, InformationTitle, u"Die Schlüsseldatei wurde angelegt."},
    {KeyExists, Warning, Concerns::Key, Failure, InformationTitle, u"Die Schlüsseldatei existiert bereits."},
    {KeyFolderRefused, Warning, Concerns::Key, Failure, InformationTitle,
     u"Der Ordner kann die Schlüsseldatei nicht aufnehmen."},
    {KeyIncomplete, Warning, Concerns::Key, Failure, InformationTitle,
     u"Die Schlüsseldatei konnte nicht vollständig geschrieben werden."},
    {RandomUnavailable, Warning, Concerns::Key, Failure, InformationTitle,
     u"Der Zufallsgenerator des Systems ist nicht verfügbar."},
    {KeyPlacedNotFlushed, Warning, Concerns::Key, Placed, InformationTitle,
     u"Die Schlüsseldatei ist angelegt, aber ihr Ordner konnte nicht auf den Datenträger geschrieben werden."},

    {EncryptionSourceChosen, Information, Concerns::Source, Step, u"Information (verschlüsseln)",
     u"Sie haben die folgende Datei ausgewählt:\n%1"},
    {DecryptionSourceChosen, Information, Concerns::Source, Step, u"Information (entschlüsseln)",
     u"Sie haben die folgende Datei ausgewählt:\n%1"},
    {KeyChosen, Information, Concerns::Key, Step, u"Information (privater Schlüssel)",
     u"Sie haben den folgenden Schlüssel ausgewählt:\n%1"},
    {EncryptionQuestion, Question, Concerns::Nothing, Step, InformationTitle, u"Jetzt verschlüsseln?"},
    {DecryptionQuestion, Question, Concerns::Nothing, Step, InformationTitle, u"Jetzt entschlüsseln?"},
    {KeyFileRefused, Warning, Concerns::Source, Failure, InformationTitle,
     u"...falscher Dateityp (.kelkey)  //  Schlüsseldatei nicht erlaubt!  -  ABBRUCH!"},
    {EncryptedFileRefused, Warning, Concerns::Source, Failure, InformationTitle,
     u"...falscher Dateityp (.kelvaris)  //  verschlüsselte Datei nicht erlaubt  -  ABBRUCH!"},
    {PathTooLong, Warning, Concerns::Source, Failure, InformationTitle, u"Der Pfad ist länger als 259 Zeichen."},
    // "%1": the name, then its length and the limit in parentheses.
    {NameTooLong, Warning, Concerns::Source, Failure, InformationTitle,
     u"Der Name %1 ist zu lang für seinen Ordner; es wurde nichts geschrieben."},
    {TargetNameRefused, Warning, Concerns::Source, Failure, InformationTitle,
     u"Die Zieldatei hieße %1; eine Schlüssel-, verschlüsselte oder Siegeldatei wird nie durch Entschlüsseln "
     u"ersetzt."},
    {KeyFromInternet, Caution, Concerns::Key, Step, InformationTitle,
     u"Dieser Schlüssel wurde aus dem Internet geladen (%1). Wer ihn geliefert hat, kann alles lesen, was damit "
     u"verschlüsselt ist, und ein Siegel dazu passend machen.\n\nTrotzdem verwenden?"},
    {NoSealQuestion, Caution, Concerns::Source, Step, InformationTitle,
     u"Die Datei hat kein Siegel. Ohne Siegel ist nicht geprüft, ob Schlüssel und Datei zusammengehören und die "
     u"Datei unverändert ist.\n\nTrotzdem entschlüsseln?"},
    {KeyUsedInBatch, Warning, Concerns::Key, Failure, InformationTitle,
     u"Dieser Schlüssel wurde eben schon für eine andere Datei verwendet. Ein Schlüssel darf nur eine Datei "
     u"verschlüsseln."},
    // Shown only when the target holds the complete result.
    {EncryptionDone, Information, Concerns::Target, Success, InformationTitle, u"\n... verschlüsseln fertig."},
    {DecryptionDone, Information, Concerns::Target, Success, InformationTitle, u"\n... entschlüsseln fertig."},

    // What to send and what never with it: "%1" the source's name, "%2" the key's.
    {SendSealed, Information, Concerns::Target, Success, InformationTitle,
     u"Senden Sie %1.kelvaris und %1.kelvaris.siegel zusammen. Den Schlüssel %2 geben Sie nie mit ihnen weiter, "
     u"sondern auf einem anderen Weg."},
    {SendUnsealed, Information, Concerns::Target, Success, InformationTitle,
     u"Senden Sie %1.kelvaris. Den Schlüssel %2 geben Sie nie mit ihr weiter, sondern auf einem anderen Weg."},
    {SealChecked, Information, Concerns::Target, Success, InformationTitle,
     u"Siegel geprüft: Schlüssel und Datei gehören zusammen, die Datei ist unverändert."},
    {SealNotChecked, Information, Concerns::Target, Success, InformationTitle,
     u"Ohne Siegel: Nicht geprüft, ob Schlüssel und Datei zusammengehören und die Datei unverändert ist."},
    {HandedFile, Information, Concerns::Source, Failure, InformationTitle, u"Datei: %1"},
    // Composed of its numbers and names: "Von 3 Dateien wurde 1 verschlüsselt. Nicht verschlüsselt:
    // preise.txt (Schlüssel schon verwendet), notiz.txt (nicht lesbar)."
    {BatchAccount, Warning, Concerns::Nothing, Failure, InformationTitle, u"%1"},

    // The key maker's note below the key's own message.
    {OneKeyOneFile, Information, Concerns::Key, Success, InformationTitle,
     u"Ein Schlüssel, eine Datei: Geben Sie den Schlüssel auf einem anderen Weg weiter als die verschlüsselte Datei."},
    {EmptyFile, Warning, Concerns::Source, Failure, InformationTitle, u"Die Datei ist leer."},

    {NotEncryptedName, Warning, Concerns::Source, Failure, InformationTitle,
     u"Der Name endet nicht auf .kelvaris; es wurde nichts geschrieben."},
    {NoNameBeforeSuffix, Warning, Concerns::Source, Failure, InformationTitle,
     u"Vor .kelvaris steht kein Name; es wurde nichts geschrieben."},
    // Nothing to encrypt is nothing left undone: the command ends as complete.
    {EmptySource, Information, Concerns::Source, Success, InformationTitle,
     u"Die Datei ist leer; es wurde nichts verschlüsselt."},
    {UncheckedHint, Warning, Concerns::Source, Failure, InformationTitle,
     u"Mit --ohne-siegel wird ungeprüft entschlüsselt."},

    {WindowMissing, Error, Concerns::Nothing, Failure, u"Kelvaris",
     u"Kelvaris kann sein Fenster nicht öffnen und wird beendet."},
};

// Runs at compile time. Each row's id must equal its index: row 0 must be SourceNotOpened, and row
// 15 must be KeyDone, the first key outcome after the fifteen pad outcomes.
constexpr bool RowsInOrder() {
  for (std::size_t row = 0; row < std::size(Table); ++row) {
    if (static_cast<std::size_t>(Table[row].id) != row) return false;
  }
  // The loop alone passes a table that stops early, since it only walks the rows that exist. Tying
  // the length to WindowMissing, the last enumerator, also fails a table missing its final rows.
  return static_cast<std::size_t>(WindowMissing) + 1 == std::size(Table);
}
static_assert(RowsInOrder(), "one row per MessageId, in its order");

// Indexes without a check, relying on the static_assert above for exactly one row per enumerator.
const MessageEntry& EntryOf(MessageId id) { return Table[static_cast<std::size_t>(id)]; }

}  // namespace

// One pass over the table's text, so that a name holding "%2" stays as it is.
std::u16string TextOf(MessageId id, std::u16string_view filling, std::u16string_view second) {
  // Reads from the constant table, so the scan below never sees the inserted filling.
  const std::u16string_view table = EntryOf(id).text;
  std::u16string text;
  for (std::size_t at = 0; at < table.size(); ++at) {
    // A "%" counts as a placeholder only when "1" or "2" follows it. A trailing "%", or "%3", is
    // copied unchanged.
    if (table[at] == u'%' && at + 1 < table.size() && (table[at + 1] == u'1' || table[at + 1] == u'2')) {
      // The filling goes in as it stands, and the scan resumes in the table text after the digit.
      // For "Datei: %1" with filling "a%2.txt", the result is "Datei: a%2.txt", not a second
      // substitution.
      text += table[at + 1] == u'1' ? filling : second;
      // Skips the placeholder's digit, which the loop's own increment would otherwise copy.
      ++at;
    } else {
      text += table[at];
    }
  }
  return text;
}

// Builds a message with no note. Title and text are copied into owned strings, so the Message
// stays valid after the views passed as filling and second are gone.
Message MessageOf(MessageId id, std::u16string_view filling, std::u16string_view second) {
  const MessageEntry& entry = EntryOf(id);
  return {id, entry.kind, entry.concerns, entry.outcome, std::u16string(entry.title), TextOf(id, filling, second), {}};
}

// Only the note's text and id are taken. Kind, concerns, outcome and title stay those of the first
// message. For example, WithNote(MessageOf(KeyDone), OneKeyOneFile) remains an Information box
// with outcome Success, and its text becomes KeyDone's sentence, an empty line, then
// OneKeyOneFile's sentence.
Message WithNote(Message message, MessageId note, std::u16string_view filling, std::u16string_view second) {
  message.text += u"\n\n";
  message.text += TextOf(note, filling, second);
  // A second WithNote on the same message keeps both appended texts, but note then holds only the
  // later id.
  message.note = note;
  return message;
}

}  // namespace kelvaris
