/*
 * Only strict-mode http or https URLs with a host reach the desktop browser; OpenWebAddress
 * returns false and opens nothing for anything else.
 */
#include "WebLink.h"

#include <QDesktopServices>
#include <QUrl>

bool IsOpenableWebAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool OpenWebAddress(const QString& address) {
    if (!IsOpenableWebAddress(address)) return false;
    QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
    return true;
}
