// Where the next file dialog opens, as on Windows: where the previous one
// ended, or beside the file just handed to the program.
#pragma once

#include <QString>

namespace kelvaris {

// Empty until a dialog has ended or a file was handed: the dialog's own default then.
QString DialogFolder();
void SetDialogFolder(const QString& folder);
void SetDialogFolderBeside(const QString& path);
// For a file handed to the program: its folder as the kernel resolved it, links and ".." included.
void SetDialogFolderBesideHandedFile(const QString& path);

// The folder as the kernel reaches it, links and ".." resolved; the text itself when it cannot be.
QString ResolvedFolder(const QString& folder);

}  // namespace kelvaris
