/*
 * Connects the window layer to Qt and the display. It sets environment variables before the
 * application is created. It finds a widget's screen DPI through a chain of fallbacks, and detects
 * a compositor: always on Wayland, through the compositing-manager selection on X11, and on the
 * offscreen platform. It also loads pictures as premultiplied ARGB at device-pixel-ratio 1.
 */
#include "ui/Application.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#ifdef TOVREL_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace platform::ui {

void prepareApplicationEnvironment() {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_HIGHDPI_DISABLE_2X_IMAGE_LOADING", "1");
    // Removed so a factor set outside the program cannot bring back the scaling disabled above.
    qunsetenv("QT_SCALE_FACTOR");
}

double screenDpi(const QWidget* widget) {
    const QScreen* screen = nullptr;
    if (widget) {
        // The native window's screen is asked first, then the widget's own screen, then the
        // primary screen; with no screen at all the result is 96.
        if (const QWidget* w = widget->window(); w && w->windowHandle()) screen = w->windowHandle()->screen();
        if (!screen) screen = widget->screen();
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() : 96.0;
}

bool hasCompositor() {
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("wayland")) return true;
#ifdef TOVREL_HAVE_XCB
    if (platform == QLatin1String("xcb")) {
        // Without an application object, or off X11, there is no connection and the answer is
        // false.
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (!c) return false;
        // A compositing manager owns the selection _NET_WM_CM_S<screen>.
        const QByteArray atomName = "_NET_WM_CM_S0";
        auto atomCookie = xcb_intern_atom(c, 0, atomName.size(), atomName.constData());
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, atomCookie, nullptr);
        if (!atom) return false;
        auto ownerCookie = xcb_get_selection_owner(c, atom->atom);
        // xcb replies are malloc'ed and belong to the caller; the atom is no longer needed once
        // the owner request is sent.
        free(atom);
        xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(c, ownerCookie, nullptr);
        const bool composited = owner && owner->owner != XCB_NONE;
        free(owner);
        return composited;
    }
#endif
    // The offscreen platform composes every window into its own image.
    return platform == QLatin1String("offscreen");
}

QImage loadImage(const QString& path) {
    QImageReader reader(path);
    // No EXIF orientation is applied, so pixels stay as stored in the file.
    reader.setAutoTransform(false);
    QImage img = reader.read();
    if (img.isNull()) return img;
    img.setDevicePixelRatio(1.0);
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return img;
}

} // namespace platform::ui
