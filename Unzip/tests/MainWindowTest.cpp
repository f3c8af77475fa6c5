// The progress window on the offscreen platform, its dialogs answered as a user would: closing it during
// an extraction asks, stops the worker, waits for its end and only then removes the work folder; the
// extraction's own files never stay half-written. A run that closes the window during the extraction holds
// the extraction in the stand-in 7-Zip library until the close question is answered, so the window is
// closed while its worker is under way however fast or loaded the machine.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "MainFrm.h"
#include "PasswordFrm.h"
#include "SetOutputFrm.h"
#include "SfxFixture.h"
#include "testsupport/ProcessEnvironment.h"

namespace unzip::testing {
namespace {

QApplication& app() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "unzip_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

// A message box as the user saw it.
struct BoxSeen {
    QString name, title, text;
    QStringList buttons;   // its buttons' texts
};

// How the user answers the window's questions.
struct Answers {
    QString output;          // typed into the output dialog; none (a null text): the offered folder is kept
    QStringList passwords;   // typed into the password dialog in turn, the last one again when asked more
    // Once the progress window shows: pause the worker, close the window and answer the question.
    enum Close { Never, AndConfirm, AndRefuseThenContinue } closeWhileExtracting = Never;
};

// The stand-in 7-Zip library's hold on an extraction (see held7z): while its gate file exists, the worker
// waits at its first progress report. The window is closed once the library says it holds the worker, and
// the gate goes once the close question is answered.
class ExtractionHold {
public:
    explicit ExtractionHold(const fs::path& dir)
        : m_gate(dir / "hold"), m_log(dir / "hold.log"),
          m_library("TOVREL_7Z_LIBRARY", UNZIP_HELD_7Z), m_gateEnv("SESSION_EXTRACT_HOLD", m_gate.string()),
          m_logEnv("SESSION_EXTRACT_LOG", m_log.string()), m_from("SESSION_EXTRACT_HOLD_FROM", std::nullopt) {
        writeFile(m_gate, "");
    }
    ~ExtractionHold() { release(); }
    bool holding() const { return readFile(m_log).find("held ") != std::string::npos; }
    void release() {
        std::error_code ec;
        fs::remove(m_gate, ec);
    }

private:
    fs::path m_gate, m_log;
    testsupport::ScopedEnv m_library, m_gateEnv, m_logEnv, m_from;
};

// The lines the program sends to the debugger output while this lives; every message still reaches the
// handler that was there before.
class TraceLines {
public:
    TraceLines() {
        std::lock_guard lock(s_mutex);
        s_lines.clear();
        s_previous = qInstallMessageHandler(&TraceLines::keep);
    }
    ~TraceLines() { qInstallMessageHandler(s_previous); }
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;
    QStringList lines() const {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        {
            std::lock_guard lock(s_mutex);
            if (type == QtDebugMsg) s_lines << text;
        }
        if (s_previous) s_previous(type, context, text);
    }
    inline static std::mutex s_mutex;
    inline static QStringList s_lines;
    inline static QtMessageHandler s_previous = nullptr;
};

struct WindowRun {
    bool finished = false;
    std::vector<BoxSeen> boxes;   // in the order shown
    const BoxSeen* box(const QString& name) const {
        for (const BoxSeen& b : boxes)
            if (b.name == name) return &b;
        return nullptr;
    }
};

BoxSeen seen(const QMessageBox& box) {
    BoxSeen b{box.objectName(), box.windowTitle(), box.text(), {}};
    for (const QAbstractButton* button : box.findChildren<QAbstractButton*>())
        if (button->isVisible()) b.buttons << button->text();
    return b;
}

// Runs the window on `sfx` until it has finished.
// With `hold`, the window is closed only while the hold keeps the worker under way.
WindowRun runWindow(const fs::path& sfx, const Answers& a, fs::path* workFolder, ExtractionHold* hold = nullptr) {
    app();
    WindowRun r;
    TfrmMain w(sfx);
    QEventLoop loop;
    QObject::connect(&w, &TfrmMain::finished, &loop, [&] {
        r.finished = true;
        loop.quit();
    });
    bool pending = false, closing = false;
    qsizetype typed = 0;
    // Each answer is given from a zero-time timer of its own: a button whose handler shows a modal box
    // runs that box's loop there, outside the driver's tick (Qt never fires a timer again while its own
    // handler runs).
    const auto act = [&](std::function<void()> answer) {
        pending = true;
        QTimer::singleShot(0, &w, [&pending, answer] {
            pending = false;
            answer();
        });
    };
    QTimer driver;
    driver.setInterval(20);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (pending) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* d = qobject_cast<TfrmSetOutput*>(modal)) {
            act([d, &a] {
                if (!a.output.isNull()) d->edOutput->setText(a.output);
                d->btnOK->click();
            });
        } else if (auto* d = qobject_cast<TfrmPassword*>(modal)) {
            const QString password = a.passwords.value(std::min(typed++, a.passwords.size() - 1));
            act([d, password] {
                d->edPassword->setText(password);
                d->btnOK->click();
            });
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            act([&, box] {
                r.boxes.push_back(seen(*box));
                const bool refuse = box->objectName() == "msgCloseQuestion" &&
                                    a.closeWhileExtracting == Answers::AndRefuseThenContinue;
                box->button(refuse ? QMessageBox::Cancel : QMessageBox::Ok)->click();
                const bool question = box->objectName() == "msgCloseQuestion";
                QTimer::singleShot(0, &w, [&w, refuse, question, hold] {
                    if (refuse) w.btnPause->click();
                    if (question && hold) hold->release();
                });
            });
        } else if (a.closeWhileExtracting != Answers::Never && !closing && w.isVisible() && w.m_Worker &&
                   (!hold || hold->holding())) {
            closing = true;
            w.btnPause->click();
            act([&w] { w.close(); });
        }
    });
    driver.start();
    w.FormShow();
    *workFolder = w.TempWorkFolder();
    EXPECT_TRUE(fs::is_directory(*workFolder));
    loop.exec();
    driver.stop();
    EXPECT_EQ(w.m_Worker, nullptr);
    return r;
}

// A self-extracting file whose archive is large and stored: a stopped extraction must leave none of it.
fs::path largeSfx(const fs::path& build) {
    ArchiveSpec spec;
    spec.files = {{"a.txt", "a"}, {"large.bin", std::string(96 << 20, 'L')}};
    spec.stored = true;
    return makeSfx(build, spec);
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("TMPDIR", dir.path().c_str(), 1); }
    void TearDown() override { ::setenv("TMPDIR", savedTmp.c_str(), 1); }
    std::string savedTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    testsupport::TempDir dir{"unzip-window"};
};

TEST_F(MainWindow, ClosingDuringExtractionStopsAndJoinsTheWorkerFirst) {
    const fs::path sfx = largeSfx(dir / "build");
    fs::path work;
    Answers a{QString::fromStdString((dir / "out").string()), {"pass word"}, Answers::AndConfirm};
    ExtractionHold hold(dir / "hold");
    WindowRun r = runWindow(sfx, a, &work, &hold);
    EXPECT_TRUE(r.finished);
    EXPECT_NE(r.box("msgCloseQuestion"), nullptr);
    EXPECT_EQ(r.box("msgExtractDone"), nullptr) << "after the stop was confirmed";
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(dir / "out" / "setup" / "large.bin"));
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind("qz_", 0), 0u) << e.path();
    if (fs::exists(dir / "out")) {
        for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
            EXPECT_EQ(e.path().filename().string().find(".qz-"), std::string::npos) << e.path();
    }
}

TEST_F(MainWindow, EndMessages) {
    struct Case {
        const char* name;
        QString password;
        bool plainFile;
        QString expected;
    };
    const Case cases[] = {
        {"finished", "pass word", false, ""},
        {"wrong password", "wrong", false, "Passwords do not match"},
        {"no archive", "pass word", true, "This file carries no archive, or its archive is incomplete."},
    };
    testsupport::ScopedEnv language("LC_ALL", "en_US.UTF-8");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path build = dir / c.name;
        fs::path sfx;
        if (c.plainFile) {
            sfx = build / "setup.exe";
            writeFile(sfx, "too short to carry an archive");
        } else {
            ArchiveSpec spec;
            spec.files = {{"a.txt", "a"}};
            sfx = makeSfx(build, spec);
        }
        fs::path work;
        WindowRun r = runWindow(sfx, {QString::fromStdString((build / "out").string()), {c.password}}, &work);
        EXPECT_TRUE(r.finished);
        const BoxSeen* done = r.box("msgExtractDone");
        EXPECT_EQ(done ? done->text : QString(), c.expected);
        EXPECT_FALSE(fs::exists(work));
        EXPECT_EQ(fs::exists(build / "out" / "setup" / "a.txt"), c.expected.isEmpty());
    }
}

// A file named without an extension, extracted into the folder it offers (its own): the folder named after
// it would be the file itself, so the files land in "<name>-extracted" beside it, and the file stays as it was.
TEST_F(MainWindow, ANameWithoutExtensionExtractsBesideItselfIntoItsExtractedFolder) {
    ArchiveSpec spec;
    spec.files = {{"readme.txt", "read me\n"}, {"docs/guide.txt", std::string("a guide\n\x01\xff", 10)}};
    const fs::path sfx = makeSfx(dir / "build", spec, "archive-sfx");
    const std::string stubBytes = readFile(sfx);
    fs::path work;
    WindowRun r = runWindow(sfx, {QString(), {"pass word"}}, &work);
    EXPECT_TRUE(r.finished);
    const BoxSeen* done = r.box("msgExtractDone");
    EXPECT_EQ(done, nullptr) << done->text.toStdString();
    EXPECT_EQ(tree(dir / "build" / "archive-sfx-extracted"), spec.files);
    EXPECT_TRUE(fs::is_regular_file(sfx));
    EXPECT_TRUE(readFile(sfx) == stubBytes) << "the self-extracting file changed";
    EXPECT_FALSE(fs::exists(work));
}

// A file where the folder of a name with an extension goes (a file "archive" beside "archive.run"): the
// folder cannot be made and the box says so, naming the chosen folder as the language text has it; the
// trace names the file in the way and why.
TEST_F(MainWindow, AFileWhereTheTargetFolderGoesIsNamedInTheTrace) {
    testsupport::ScopedEnv language("LC_ALL", "en_US.UTF-8");
    ArchiveSpec spec;
    spec.files = {{"a.txt", "a"}};
    const fs::path build = dir / "build";
    const fs::path sfx = makeSfx(build, spec, "archive.run");
    writeFile(build / "archive", "in the way");
    fs::path work;
    TraceLines trace;
    WindowRun r = runWindow(sfx, {QString(), {"pass word"}}, &work);
    EXPECT_TRUE(r.finished);
    const BoxSeen* done = r.box("msgExtractDone");
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->text.toStdString(), "Cannot create folder '' " + build.string());
    const QStringList lines = trace.lines();
    const auto named = std::find_if(lines.begin(), lines.end(), [&](const QString& line) {
        return line.contains(QString::fromStdString((build / "archive").string())) &&
               line.contains("a file of that name is in the way");
    });
    EXPECT_NE(named, lines.end()) << lines.join("\n").toStdString();
    EXPECT_EQ(readFile(build / "archive"), "in the way");
    EXPECT_FALSE(fs::exists(build / "a.txt"));
    EXPECT_FALSE(fs::exists(work));
}

// Under a Chinese system every box the window shows reads in Chinese, its buttons too: the box for a blank
// output folder, the one for a blank password, the close question and the end message.
TEST_F(MainWindow, EveryBoxSpeaksTheUsersLanguage) {
    testsupport::ScopedEnv language("LC_ALL", "zh_CN.UTF-8");
    testsupport::ScopedEnv image("TOVREL_SYSTEM_DRIVE", std::nullopt);
    const QString title = "Vornith 配置", ok = "确定", cancel = "取消";
    fs::path work;

    // Names in the clear: the wrong password shows in the worker's password test, an extraction, where the
    // hold keeps the worker until the close question is answered.
    ArchiveSpec spec;
    spec.files = {{"a.txt", "a"}};
    spec.encryptHeaders = false;
    const fs::path sfx = makeSfx(dir / "build", spec);
    WindowRun blank = runWindow(sfx, {"  ", {}}, &work);
    EXPECT_TRUE(blank.finished);
    ASSERT_EQ(blank.boxes.size(), 1u);

    // A blank password first; the question at closing refused, then the wrong password's end message.
    Answers a{QString::fromStdString((dir / "out").string()), {"   ", "wrong"}, Answers::AndRefuseThenContinue};
    ExtractionHold hold(dir / "hold");
    WindowRun wrong = runWindow(sfx, a, &work, &hold);
    EXPECT_TRUE(wrong.finished);
    EXPECT_FALSE(fs::exists(work));

    std::vector<BoxSeen> boxes = blank.boxes;
    boxes.insert(boxes.end(), wrong.boxes.begin(), wrong.boxes.end());
    const BoxSeen expected[] = {
        {"msgNoOutput", title, "请指定解压文件的存放位置。", {ok}},
        {"msgEmptyPassword", title, "输入密码", {ok}},
        {"msgCloseQuestion", title, "确实要取消吗?", {ok, cancel}},
        {"msgExtractDone", title, "密码不匹配", {ok}},
    };
    ASSERT_EQ(boxes.size(), std::size(expected));
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(boxes[i].name, expected[i].name);
        EXPECT_EQ(boxes[i].title.toStdString(), expected[i].title.toStdString());
        EXPECT_EQ(boxes[i].text.toStdString(), expected[i].text.toStdString());
        EXPECT_EQ(boxes[i].buttons.join(" | ").toStdString(), expected[i].buttons.join(" | ").toStdString());
    }
}

} // namespace
} // namespace unzip::testing
