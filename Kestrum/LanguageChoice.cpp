/*
 * Fills one integer into a language text. It walks the pattern once, copying characters and
 * replacing the first integer placeholder.
 */
#include "LanguageChoice.h"

namespace kestrum {

QString FormatLangInt(const QString& pattern, long long value) {
    QString out;
    out.reserve(pattern.size() + 12);
    bool filled = false;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            const QChar n = pattern[i + 1];
            if (n == '%') {
                out += '%';
                ++i;
                continue;
            }
            // Only the first %d, %i or %u is filled, and later ones are copied as they are: "%d of
            // %d" with 5 gives "5 of %d".
            if (!filled && (n == 'd' || n == 'i' || n == 'u')) {
                out += QString::number(value);
                filled = true;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace kestrum
