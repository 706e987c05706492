#include "window/qt/DialogFolder.h"

namespace kelvaris {
namespace {

QString Folder;

}  // namespace

QString DialogFolder() { return Folder; }

void SetDialogFolder(const QString& folder) { Folder = folder; }

void SetDialogFolderBeside(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash >= 0) Folder = slash == 0 ? QString("/") : path.left(slash);
}

}  // namespace kelvaris
