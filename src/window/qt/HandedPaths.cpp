/*
 * Turns handed names and dropped addresses into paths built from their raw bytes; a relative name
 * becomes absolute only by putting the working folder before it.
 */
#include "window/qt/HandedPaths.h"

#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <string>

#include "pad/PathText.h"

namespace kelvaris {

QString PathFromBytes(std::string_view bytes) { return QString::fromStdU16String(FromUtf8(bytes)); }

QString AbsoluteHandedPath(const QString& name) {
  if (name.isEmpty() || name.startsWith(u'/')) return name;
  std::string folder(256, '\0');
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles until the path
  // fits; any other error keeps the name as given.
  while (!::getcwd(folder.data(), folder.size())) {
    if (errno != ERANGE) return name;
    folder.resize(folder.size() * 2);
  }
  folder.resize(folder.find('\0'));
  return PathFromBytes(folder) + (folder.ends_with('/') ? "" : "/") + name;
}

QString LocalPathOf(const QUrl& url) {
  if (!url.isLocalFile()) return {};
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  return PathFromBytes(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace kelvaris
