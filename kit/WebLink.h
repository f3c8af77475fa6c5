#pragma once
// Web pages that the skinned programs open in the user's browser. Addresses come from language files and
// settings, which are outside input: only http and https addresses with a host are handed on, never a
// local file or another program's scheme.
#include <QString>

bool IsOpenableWebAddress(const QString& address);
// Hands the address to the browser; false (and nothing opened) when it is not an openable web address.
bool OpenWebAddress(const QString& address);
