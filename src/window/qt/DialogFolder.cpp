#include "window/qt/DialogFolder.h"

#include <stdlib.h>

#include <memory>
#include <string>

#include "pad/PathText.h"

namespace kelvaris {
namespace {

QString Folder;

QString FolderPart(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return {};
  return slash == 0 ? QString("/") : path.left(slash);
}

}  // namespace

// "lnk/.." is the parent of where lnk points, which a dialog, cleaning the text,
// would take for the folder that holds lnk.
QString ResolvedFolder(const QString& folder) {
  const std::string bytes = ToUtf8(folder.toStdU16String());
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(bytes.c_str(), nullptr), &::free);
  if (!resolved) return folder;
  return QString::fromStdU16String(FromUtf8(resolved.get()));
}

QString DialogFolder() { return Folder; }

void SetDialogFolder(const QString& folder) { Folder = folder; }

void SetDialogFolderBeside(const QString& path) {
  const QString folder = FolderPart(path);
  if (!folder.isEmpty()) Folder = folder;
}

void SetDialogFolderBesideHandedFile(const QString& path) {
  const QString folder = FolderPart(path);
  if (!folder.isEmpty()) Folder = ResolvedFolder(folder);
}

}  // namespace kelvaris
