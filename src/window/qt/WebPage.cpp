/*
 * Parses the UTF-16 address as a QUrl in strict mode and asks QDesktopServices to open it.
 */
#include "window/qt/WebPage.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace kelvaris {

void OpenWebPage(std::u16string_view address) {
  QDesktopServices::openUrl(
      QUrl(QString::fromUtf16(address.data(), static_cast<qsizetype>(address.size())), QUrl::StrictMode));
}

}  // namespace kelvaris
