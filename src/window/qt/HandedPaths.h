// Paths handed to the program (arguments, drops) as the kernel reads them: the
// bytes as they are, a name that is not UTF-8 included, and nothing taken away.
#pragma once

#include <QString>
#include <QUrl>
#include <string_view>

namespace kelvaris {

// A file name's bytes in the core's text form, where bytes that are not UTF-8 survive.
QString PathFromBytes(std::string_view bytes);

// Absolute by putting the working folder before a relative name, and nothing
// else: "lnk/../x" stays, since only the kernel knows where ".." of a link leads.
QString AbsoluteHandedPath(const QString& name);

// The path of a local file's address, its bytes as they were encoded; empty when
// the address is not a local file.
QString LocalPathOf(const QUrl& url);

}  // namespace kelvaris
