#pragma once
// The one QApplication of a test process (offscreen under ctest) and small fixtures shared by the tests.
#include <filesystem>
#include <fstream>
#include <ostream>

#include <QStringList>

#include "RdImageButton.h"
#include "tests/support/TestApplication.h"
#include "ui/Application.h"
#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QString>

namespace kestrumtest {

inline QApplication& app() {
#ifdef KESTRUM_TEST_DPI
    constexpr int kDpi = KESTRUM_TEST_DPI;
#else
    constexpr int kDpi = 0;
#endif
    static QApplication* instance = [] {
        auto* a = kittest::makeTestApplication("kestrum_tests", kDpi);
        return a;
    }();
    return *instance;
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

inline QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// A left click in the middle of the button, as the mouse gives it.
inline void click(TRdImageButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

}  // namespace kestrumtest

// Readable failure messages for Qt texts.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(", ").toStdString() << ']'; }
QT_END_NAMESPACE
