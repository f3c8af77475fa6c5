#pragma once
// The one QApplication of a test process (offscreen under ctest) and small fixtures shared by the tests.
#include <filesystem>
#include <fstream>
#include <ostream>

#include <QStringList>

#include "RdImageButton.h"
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
    static int argc = 1;
    static char name[] = "kestrum_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        platform::ui::prepareApplicationEnvironment();
#ifdef KESTRUM_TEST_DPI
        // The offscreen screen reports this logical DPI through the platform's configuration file.
        static QTemporaryDir configDir(QDir::tempPath() + QStringLiteral("/kestrum-qpa-XXXXXX"));
        const QString config = configDir.filePath(QStringLiteral("screens.json"));
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral(R"({"screens":[{"name":"S","x":0,"y":0,"width":2000,"height":1300,)"
                                   R"("logicalDpi":%1,"logicalBaseDpi":96,"dpr":1}]})")
                        .arg(KESTRUM_TEST_DPI)
                        .toUtf8());
        f.close();
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
#else
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        return new QApplication(argc, argv);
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
