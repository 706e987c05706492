// The dialogs and boxes of the run sequences, as the scripted services record them.
#pragma once

#include <string>

#include "support/ScriptedServices.h"

namespace kelvaris::test {

inline const ServiceCall EncryptSourceDialog =
    FileDialog(u"Bitte wählen Sie eine Datei zum Verschlüsseln ...", u"All files (*.*)|*.*");
inline const ServiceCall DecryptSourceDialog =
    FileDialog(u"Bitte wählen Sie eine Datei zum Entschlüsseln ...", u"Alle Dateien (*.kelvaris)|*.kelvaris");
inline const ServiceCall KeyDialog =
    FileDialog(u"Bitte wählen Sie einen privaten Schlüssel...", u"Alle Dateien (*.kelkey)|*.kelkey");

inline const ServiceCall EncryptQuestion = Box(MessageId::EncryptionQuestion);
inline const ServiceCall DecryptQuestion = Box(MessageId::DecryptionQuestion);
inline const ServiceCall EncryptDone = Box(MessageId::EncryptionDone);
inline const ServiceCall DecryptDone = Box(MessageId::DecryptionDone);
// A key with room for a seal: the completion names the files to send and the key not to send
// with them, or says the seal was checked.
inline const ServiceCall CheckedDecryptDone =
    Box(WithNote(MessageOf(MessageId::DecryptionDone), MessageId::SealChecked));
inline ServiceCall SealedEncryptDone(const std::u16string& sourceName, const std::u16string& keyName = u"p.kelkey") {
  return Box(WithNote(MessageOf(MessageId::EncryptionDone), MessageId::SendSealed, sourceName, keyName));
}
inline ServiceCall UnsealedEncryptDone(const std::u16string& sourceName, const std::u16string& keyName = u"p.kelkey") {
  return Box(WithNote(MessageOf(MessageId::EncryptionDone), MessageId::SendUnsealed, sourceName, keyName));
}
// Without a seal the windows ask first and name it afterwards.
inline const ServiceCall NoSealQuestion = Box(MessageId::NoSealQuestion);
inline const ServiceCall UncheckedDecryptDone =
    Box(WithNote(MessageOf(MessageId::DecryptionDone), MessageId::SealNotChecked));
inline ServiceCall KeyFromInternet(const std::u16string& address) { return Box(MessageId::KeyFromInternet, address); }
inline const ServiceCall AbortNotice = Box(MessageId::Aborted);
inline const ServiceCall KeyTooShort = Box(MessageId::KeyTooShort);
inline const ServiceCall KeyFileWarning = Box(MessageId::KeyFileRefused);
inline const ServiceCall EncryptedFileWarning = Box(MessageId::EncryptedFileRefused);

inline ServiceCall EncryptSourceAck(const std::u16string& path) { return Box(MessageId::EncryptionSourceChosen, path); }
inline ServiceCall DecryptSourceAck(const std::u16string& path) { return Box(MessageId::DecryptionSourceChosen, path); }
inline ServiceCall KeyAck(const std::u16string& path) { return Box(MessageId::KeyChosen, path); }

}  // namespace kelvaris::test
