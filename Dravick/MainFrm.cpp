/*
 * Builds and runs the disk tool's main window. FormCreate sets the shared globals (DPI factor,
 * folders, language file) before any widget is sized or captioned, lays out the widgets and fills
 * a hidden combo box, plus a parallel type list, from the inventory's drives. On the first show,
 * FormShow copies the listable entries into the visible list and selects one. Each selection asks
 * the tool runner, through StartupSoftware, whether the disk has TRIM and whether the volume is
 * dirty, and writes both into the info label. The repair and TRIM buttons start the runner again
 * and report failures through the dimmed modal message box.
 */
#include "MainFrm.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <chrono>

#include "Global.h"
#include "HalfTransLayerFrm.h"
#include "MessageFrm.h"
#include "RdImageButton.h"
#include "process/ShellExecute.h"

namespace dravick {

namespace {

constexpr unsigned kBackground = 16643313;
constexpr unsigned kFramePen = 14669523;
constexpr unsigned kFooterLine = 15855598;
constexpr int kWidth = 526;
constexpr int kHeight = 350;

// The pixel size is scaled here, unlike the buttons' fonts, which the button scales itself.
QFont uiFont(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Segoe UI"));
    f.setPixelSize(ScaleByDpi(pixels));
    f.setBold(bold);
    return f;
}

QLabel* newLabel(QWidget* parent, const char* name, int pixels, bool bold = false) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(uiFont(pixels, bold));
    label->setTextFormat(Qt::PlainText);   // an ampersand or a tag in a text is a letter
    return label;
}

QCheckBox* newCheckBox(QWidget* parent, const char* name, int top) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setFont(uiFont(12));
    box->setGeometry(ScaleByDpi(40), ScaleByDpi(top), ScaleByDpi(460), ScaleByDpi(22));
    return box;
}

TRdImageButton* newButton(QWidget* parent, const char* name, int left, int top, int w, int h) {
    auto* button = new TRdImageButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(ScaleByDpi(left), ScaleByDpi(top), ScaleByDpi(w), ScaleByDpi(h));
    // A design height: the button follows the screen's DPI itself.
    QFont font(QStringLiteral("Segoe UI"));
    font.setPixelSize(13);
    button->SetFont(font);
    button->SetFontDisable(font);
    button->SetFontColor(Qt::white);
    button->SetCaptionAlign(taCenter);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString dravickText(const char* key) { return Lang("frmDravick", key); }

} // namespace

// Unpacks a value whose low byte is red, the next green and the next blue, so 0x00332211 gives red
// 0x11, green 0x22, blue 0x33; the top byte is ignored.
QColor ColorRef(unsigned bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

QString Lang(const char* section, const char* key) {
    return ReadLangString(CurrentLanguageFile, QLatin1String(section), QLatin1String(key), QStringLiteral("???"));
}

void LoadStatePictures(TRdImageButton* button, const QString& stem, const QString& ext, const QString& mark,
                       bool withDisable) {
    const QDir skin(SkinImagesFolder);
    // Builds names such as btnNext1_On.png from the stem, the state and the extension, in the skin
    // folder as it is set when this runs.
    const auto picture = [&](const char* state) {
        const QString name = stem + u'_' + QLatin1String(state);
        QImage pic = LoadPicture(skin.filePath(name + ext));
        if (DpiFactor > 1.0) LoadScaledPicture(pic, button->width(), button->height(), skin.filePath(name + mark + ext));
        return pic;
    };
    button->SetPicNormal(picture("Normal"));
    button->SetPicMouseOn(picture("On"));
    button->SetPicMouseDown(picture("Down"));
    if (withDisable) button->SetPicDisabled(picture("Disable"));
    // Auto size then lets the button take the fitted pictures' size.
    if (DpiFactor > 1.0) button->SetAutoSize(true);
}

TfrmMain::TfrmMain(const QStringList& args, platform::DiskInventory inventory,
                   std::optional<platform::SystemImage> image)
    : m_inventory(std::move(inventory)), m_image(std::move(image)) {
    setObjectName(QStringLiteral("frmMain"));
    FormCreate(args);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::FormCreate(const QStringList& args) {
    // Order matters here: every ScaleByDpi below depends on this factor, and the pictures and
    // captions depend on the folders and language file set in the next lines.
    DpiFactor = ComputeDpiFactor(this);
    TempWorkFolder = MakeTempWorkFolder();
    // ProgramFolder is filled only while it is still empty, so a value already set is kept.
    if (ProgramFolder.isEmpty()) InitProgramFolders();
    SkinImagesFolder = ProgramFolder + QStringLiteral("Images/");
    CurrentLanguageFile = ProgramFolder + QStringLiteral("Lang/English.ini");
    // A file named on the command line that exists overrides the English default; an invalid one
    // leaves the default.
    if (const QString file = LanguageFileFromArgs(args); !file.isEmpty()) CurrentLanguageFile = file;

    setFixedSize(ScaleByDpi(kWidth), ScaleByDpi(kHeight));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ColorRef(kBackground));
    setPalette(pal);

    lblTitle = newLabel(this, "lblTitle", 14, true);
    lblTitle->move(ScaleByDpi(12), ScaleByDpi(7));
    // The size of its pictures, centred where the corner leaves room for it.
    btnFrmClose = newButton(this, "btnFrmClose", kWidth - 28, 4, 24, 24);

    lblDriverTip = newLabel(this, "lblDriverTip", 12);
    lblDriverTip->move(ScaleByDpi(24), ScaleByDpi(52));
    cmbDriver = new QComboBox(this);
    cmbDriver->setObjectName(QStringLiteral("cmbDriver"));
    cmbDriver->setFont(uiFont(12));
    cmbDriver->setGeometry(ScaleByDpi(120), ScaleByDpi(47), ScaleByDpi(220), ScaleByDpi(26));
    DriveComboBox1 = new QComboBox(this);
    DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
    // This list stays hidden: it keeps every drive entry in inventory order, including those
    // FormShow leaves out, so its indices stay aligned with m_driveTypes.
    DriveComboBox1->hide();

    lblDiskInfo = newLabel(this, "lblDiskInfo", 12);
    lblDiskInfo->setWordWrap(true);
    lblDiskInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblDiskInfo->setGeometry(ScaleByDpi(24), ScaleByDpi(86), ScaleByDpi(355), ScaleByDpi(70));
    btnTrim = newButton(this, "btnTrim", 400, 105, 100, 32);
    // This button is shown only when GetDiskInfo finds a solid-state disk whose TRIM state is
    // known.
    btnTrim->hide();

    lblOptionTip = newLabel(this, "lblOptionTip", 12);
    lblOptionTip->move(ScaleByDpi(24), ScaleByDpi(164));
    chk1 = newCheckBox(this, "chk1", 186);
    chk2 = newCheckBox(this, "chk2", 210);
    chk3 = newCheckBox(this, "chk3", 234);
    chk4 = newCheckBox(this, "chk4", 258);
    // chk1 starts checked, so a repair with the defaults passes /f.
    chk1->setChecked(true);

    btnRepair = newButton(this, "btnRepair", 193, kHeight - 50, 140, 40);

    lblDiskInfo->clear();
    LoadStatePictures(btnFrmClose, QStringLiteral("btnCloseApp1"), QStringLiteral(".png"), QStringLiteral("@2x"), true);
    // The repair button's pictures use upper-case .PNG and @2X names and have no disabled state.
    LoadStatePictures(btnRepair, QStringLiteral("btnNewReg"), QStringLiteral(".PNG"), QStringLiteral("@2X"), false);
    LoadStatePictures(btnTrim, QStringLiteral("btnNext1"), QStringLiteral(".png"), QStringLiteral("@2x"), true);

    lblTitle->setText(dravickText("lblTitle"));
    lblTitle->adjustSize();
    btnRepair->SetCaption(dravickText("btnRepair"));
    lblDriverTip->setText(dravickText("lblDriverTip"));
    lblDriverTip->adjustSize();
    lblOptionTip->setText(dravickText("lblOptionTip"));
    lblOptionTip->adjustSize();
    btnTrim->SetCaption(dravickText("btnTrim"));
    chk1->setText(dravickText("chk1"));
    chk2->setText(dravickText("chk2"));
    chk3->setText(dravickText("chk3"));
    chk4->setText(dravickText("chk4"));
    // The window title and the application display name both take the language's title;
    // ShowActionFailed and the message boxes use that display name as their caption.
    setWindowTitle(lblTitle->text());
    QApplication::setApplicationDisplayName(lblTitle->text());

    // The caption's width follows the language; the list keeps its distance from it.
    cmbDriver->move(std::max(cmbDriver->x(), lblDriverTip->x() + lblDriverTip->width() + ScaleByDpi(10)), cmbDriver->y());

    // The serviced PC's drives, as the platform's drive list knows them.
    if (m_image) {
        auto drives = m_inventory.drives(*m_image);
        if (drives) {
            // Each entry and its type are pushed together, so m_driveTypes[i] describes
            // DriveComboBox1's item i; on a listing error both stay empty and only a trace is
            // written.
            for (const auto& d : *drives) {
                DriveComboBox1->addItem(DriveEntryText(d));
                m_driveTypes.push_back(d.type);
            }
        } else {
            OutputDebugString(QStringLiteral("Dravick: the drives cannot be listed: ") + QString::fromStdString(drives.error()));
        }
    } else {
        // The note stays on screen, since with an empty list cmbDriverSelect returns before
        // touching the label.
        lblDiskInfo->setText(dravickText("strNoSystemDrive"));
    }

    // The dimming layer is made once here and reused by every message box.
    m_layer = new TfrmHalfTransLayer(this);
    btnFrmClose->OnClick = [this] { btnCloseClick(); };
    btnRepair->OnClick = [this] { btnRepairClick(); };
    btnTrim->OnClick = [this] { btnTrimClick(); };
    // activated fires only on the user's choice, not on the setCurrentIndex in FormShow, which is
    // why FormShow calls cmbDriverSelect itself.
    connect(cmbDriver, &QComboBox::activated, this, [this](int) { cmbDriverSelect(); });

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The window is centred in the primary screen's available area: at factor 1, a 526-wide
        // window on a 1920-wide area starts at x 697.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

void TfrmMain::showEvent(QShowEvent* e) {
    Form::showEvent(e);
    // showEvent runs again after any hide and show, and StartupSoftware can hide the window while
    // waiting, so the flag limits FormShow to the first show.
    if (m_shown) return;
    m_shown = true;
    FormShow();
}

void TfrmMain::FormShow() {
    // The button is centred only now, after LoadStatePictures may have resized it to its pictures.
    btnRepair->move((width() - btnRepair->width()) / 2, btnRepair->y());
    cmbDriver->clear();
    for (int i = 0; i < DriveComboBox1->count(); ++i) {
        const QString entry = DriveComboBox1->itemText(i);
        if (entry.isEmpty()) continue;
        // CD-ROM drives and RAM disks are skipped by the type stored at the same index.
        if (!IsListedDriveType(m_driveTypes[static_cast<size_t>(i)])) continue;
        // "c: [DATA]" becomes "C: [DATA]", whose first character ChosenLetter later reads as the
        // drive letter.
        cmbDriver->addItem(entry.left(1).toUpper() + entry.mid(1));
    }
    if (cmbDriver->count() > 0) cmbDriver->setCurrentIndex(0);
    // This runs even when the list is empty; cmbDriverSelect then returns at once.
    cmbDriverSelect();
}

QChar TfrmMain::ChosenLetter() const {
    const QString text = cmbDriver->currentText();
    // A null QChar stands for no selection, and cmbDriverSelect and both button handlers stop on
    // it.
    return text.isEmpty() ? QChar() : text[0];
}

void TfrmMain::cmbDriverSelect() {
    const QChar letter = ChosenLetter();
    if (letter.isNull()) return;
    // GetDiskInfo replaces the label's text, so the dirty-flag tip has to be appended after it.
    GetDiskInfo(letter);
    QString tip;
    // Asks the runner whether the volume is flagged dirty; a missing or unexpected exit code gives
    // the unknown tip.
    switch (ReadRunnerAnswer(RunToolRunner({"chkdsk", QString(letter).toStdString(), "dirty"}))) {
    case RunnerAnswer::Yes: tip = dravickText("lblTip_Damage"); break;
    case RunnerAnswer::No: tip = dravickText("lblTip_OK"); break;
    case RunnerAnswer::Unknown: tip = dravickText("lblTip_Unknown"); break;
    }
    lblDiskInfo->setText(lblDiskInfo->text() + QStringLiteral("\t\n") + tip);
}

void TfrmMain::GetDiskInfo(const QString& strDriver) {
    QString error;
    // The letter plus a colon gives e.g. "C:", the form IsSolidStateDrive accepts; an inventory
    // error is only traced, and the drive then counts as not solid-state.
    const bool ssd = IsSolidStateDrive(m_inventory, m_image ? &*m_image : nullptr, strDriver + u':', &error);
    if (!error.isEmpty()) OutputDebugString(QStringLiteral("WMI Error: ") + error);
    QString state;
    if (ssd) {
        // chk2 feeds the bad-sector option (/r); it is disabled for solid-state disks and enabled
        // again for others.
        chk2->setEnabled(false);
        state = dravickText("strSSD");
        const auto code = RunToolRunner({"trim"});
        switch (ReadRunnerAnswer(code)) {
        case RunnerAnswer::Yes:
            // A Yes answer stores 1, which btnTrimClick reads as an offer to enable; a No stores
            // the exit code itself, and the button then offers to disable.
            TrimTag = 1;
            state += dravickText("strTrim");
            btnTrim->SetCaption(dravickText("btnTrim"));
            btnTrim->show();
            break;
        case RunnerAnswer::No:
            TrimTag = static_cast<int>(*code);
            btnTrim->SetCaption(dravickText("btnTrimClose"));
            state += dravickText("strTrim1");
            btnTrim->show();
            break;
        case RunnerAnswer::Unknown:
            // No switch is offered on a state nobody knows.
            TrimTag = kTrimUnknown;
            state += dravickText("strTrimUnknown");
            btnTrim->hide();
            break;
        }
    } else {
        state = dravickText("strHDD");
        chk2->setEnabled(true);
        btnTrim->hide();
    }
    lblDiskInfo->setText(state);
}

std::optional<uint32_t> TfrmMain::StartupSoftware(const QString& strExeName, const std::vector<std::string>& params,
                                                  bool bHideSelf, bool bHideDest, bool bWait) {
    // A full path stays as it is: the platform finds the program with or without the ".exe" it names.
    const QFileInfo given(strExeName);
    // A bare name such as Pomerel.exe is looked up beside the program; a path that exists or is
    // absolute is used as given.
    const QString exe = (given.isFile() || given.isAbsolute()) ? strExeName : ProgramFolder + strExeName;
    platform::ShellExecuteRequest request;
    request.verb.clear();
    request.file = exe.toStdString();
    request.parameters = params;
    // The program runs with its own folder as the working directory.
    request.workingDirectory = QFileInfo(exe).absolutePath().toStdString();
    request.hidden = bHideDest;
    request.wait = bWait;
    // A stuck runner must not keep the window away: past the limit it reads as no answer.
    if (bWait) request.waitLimit = RunnerWaitLimit;
    // The window is hidden only while waiting, and it comes back as soon as shellExecute returns,
    // whether or not the start succeeded.
    if (bWait && bHideSelf) hide();
    // The elapsed time is what tells a run ended at the limit apart from one that ended without a
    // code for another reason.
    const auto began = std::chrono::steady_clock::now();
    auto started = platform::shellExecute(request, m_image ? &*m_image : nullptr);
    const auto took = std::chrono::steady_clock::now() - began;
    if (bWait && bHideSelf) show();
    if (!started) {
        OutputDebugString(QStringLiteral("Dravick: ") + exe + QStringLiteral(" could not be started: ") +
                          QString::fromStdString(started.error()));
        return std::nullopt;
    }
    // A start that returns no process result, as when not waiting, gives no code.
    if (!*started) return std::nullopt;
    if (!(*started)->exited()) {
        // One that outlasted the limit was ended here; say so rather than only which signal ended it.
        const QString why = bWait && took >= RunnerWaitLimit
                                ? QStringLiteral("no answer within %1 ms, ended").arg(RunnerWaitLimit.count())
                                : QStringLiteral("no answer");
        OutputDebugString(QStringLiteral("Dravick: ") + exe + QStringLiteral(" gave ") + why + QStringLiteral(": ") +
                          QString::fromStdString((*started)->describe()));
        return std::nullopt;
    }
    return static_cast<uint32_t>((*started)->code);
}

std::optional<uint32_t> TfrmMain::RunToolRunner(const std::vector<std::string>& params) {
    // This always waits and keeps both windows visible; the runner is always looked for in
    // ProgramFolder.
    return StartupSoftware(ProgramFolder + QStringLiteral("Pomerel.exe"), params, false, false, true);
}

void TfrmMain::btnRepairClick() {
    const QChar letter = ChosenLetter();
    if (letter.isNull()) return;
    // The check boxes map in order to fix errors, bad sectors, dismount first and quick, so chk1
    // and chk3 checked give "/x /f".
    const QString options = ChkdskOptionList(chk1->isChecked(), chk2->isChecked(), chk3->isChecked(), chk4->isChecked());
    const std::vector<std::string> params = ChkdskParameters(letter, options);
    QString trace;
    // The arguments are joined with single spaces for the trace, e.g. "chkdsk C /x /f".
    for (const auto& p : params) trace += (trace.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromStdString(p);
    OutputDebugString(trace);
    // The check's own output is the console's; only a check that could not be started is told here.
    if (RunToolRunner(params) != 0u) ShowActionFailed("strRepairFailed");
}

void TfrmMain::ShowActionFailed(const char* key) {
    // The language text's placeholder is filled with the visible drive entry, e.g. "C: [DATA]".
    const QString text = FormatLangText(dravickText(key), {cmbDriver->currentText()});
    ShowMessageForm(this, QApplication::applicationDisplayName(), text, kMsgInfo);
}

void TfrmMain::btnTrimClick() {
    // With the state unknown there is nothing to switch, and GetDiskInfo has hidden the button in
    // that case.
    if (TrimTag == kTrimUnknown) return;
    const bool switchOn = TrimTag == 1;
    // The pattern's own "#9" marks become line breaks before the entry's text goes in, so nothing in that
    // text is read as a mark or a placeholder.
    QString pattern = dravickText(switchOn ? "strEnabledTrimTip" : "strDisableTrimTip");
    pattern.replace(QStringLiteral("#9"), QStringLiteral("\t\n"));
    const QString text = FormatLangText(pattern, {cmbDriver->currentText()});
    // Only OK (1) goes on; Cancel and closing a question both answer 2.
    if (ShowMessageForm(this, QApplication::applicationDisplayName(), text, kMsgQuestion) != 1) return;
    // A switch that failed leaves TRIM as it was, so the button stays to try again.
    if (RunToolRunner({switchOn ? "enabledtrim" : "disabletrim"}) != 0u) {
        ShowActionFailed("strTrimFailed");
        return;
    }
    // After a successful switch the button stays hidden until the next selection queries TRIM
    // again and sets TrimTag afresh.
    btnTrim->hide();
}

void TfrmMain::btnCloseClick() { close(); }

void TfrmMain::ShowHalfTransLayer() { m_layer->ShowOverOwner(false); }

void TfrmMain::CloseHalfTransLayer() { m_layer->hide(); }

void TfrmMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width(), h = height();
    p.setPen(QPen(ColorRef(kFramePen), 1));
    p.setBrush(ColorRef(kBackground));
    // The rectangle is one pixel short of the size on each axis, so the one-pixel frame pen stays
    // inside the window.
    p.drawRect(0, 0, w - 1, h - 1);
    p.drawLine(0, ScaleByDpi(32), w, ScaleByDpi(32));
    p.setPen(QPen(ColorRef(kFooterLine), 1));
    p.drawLine(0, h - ScaleByDpi(60), w, h - ScaleByDpi(60));
}

// A press on the window itself, not on a child widget, starts dragging the window.
void TfrmMain::mousePressEvent(QMouseEvent* e) { StartDragMove(e); }

int ShowMessageForm(TfrmMain* owner, const QString& title, const QString& tip, int32_t type) {
    // The dimming layer covers the owner for as long as the dialog is up.
    owner->ShowHalfTransLayer();
    int answer = 0;
    {
        // The dialog lives in its own scope, so it is destroyed before the layer is taken away.
        TfrmMessage dialog(owner);
        dialog.SetMsgType(title, tip, type);
        // Returns 1 for OK, 2 for Cancel, or the type's preset default when the close button ends
        // it.
        answer = dialog.ShowModal();
    }
    owner->CloseHalfTransLayer();
    return answer;
}

} // namespace dravick
