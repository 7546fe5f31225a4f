#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>
#include <vector>

// A path as the file system's bytes is what reaches a file. Where a path must travel as text
// (the handover to a running instance), it goes as a text that gives back the same bytes:
// UTF-8 decoded, and each byte that is not part of valid UTF-8 (a Latin-1 name) as one of the
// 128 code units U+DC80..U+DCFF, which valid text never holds alone.
QString PathToText(const std::string& bytes);
std::string TextToPath(const QString& text);
std::vector<std::string> TextsToPaths(const QStringList& texts);

// The program's arguments as absolute paths, byte for byte: a relative one is taken from the
// current folder, and "." and ".." steps are resolved as written.
std::vector<std::string> ArgumentPaths(int argc, char** argv);

// The local file a URL names, as the file system's bytes: the URL's own percent-encoding
// carries them, where toLocalFile() turns a name that is not UTF-8 into replacement signs.
// Empty for a URL that is no local file.
std::string UrlToPath(const QUrl& url);
