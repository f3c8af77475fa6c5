#pragma once
// Reading and writing of the language files and the per-user language choice, with the Windows INI rules:
// section and key names ignore letter case, values are trimmed and lose surrounding quotes, the file is
// UTF-16LE or UTF-8 (with or without a byte-order mark), and the first match wins.
#include <QString>

namespace kestrum {

// The value, or `def` when the file, section or key is missing or the value is empty; an empty `def`
// becomes "???". A bare file name that does not exist is looked for in the program folder.
QString ReadLangString(const QString& file, const QString& section, const QString& key, const QString& def);

// Raw INI read: the value, or `def` (unchanged) when missing or empty.
QString ReadIniString(const QString& file, const QString& section, const QString& key, const QString& def);

// Sets one key, keeping the rest of the file; creates the file and its folder as needed. The file is
// replaced whole, so a failure leaves the old one.
bool WriteIniString(const QString& file, const QString& section, const QString& key, const QString& value);

}  // namespace kestrum
