/*
 * Builds a window that shows the kit's widgets side by side: a title bar with logo, close and
 * minimise buttons, seven tabs with count badges, image buttons in each of their four states,
 * image panels, tool icons, a list carrying the scroll-bar overlay, an animated button, and a
 * button that opens a modal dialog. Every position and size is given in design pixels and passed
 * through ScaleByDpi, and every text is read from the language file held in m_lang. The
 * constructor creates the half-transparent layer and the shadow last. ShowDialog raises the layer
 * around its modal loop, moveEvent keeps the shadow on the window, and paintEvent draws the
 * background the widgets sit on.
 */
#include "GalleryWindow.h"

#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include "Global.h"
#include "HalfTransLayerFrm.h"
#include "RdImageButton.h"
#include "RdVclImageButton.h"
#include "ShadowFrm.h"
#include "TransPanel.h"
#include "untFMScrollBar.h"
#include "ui/Application.h"

namespace {

// Index order matters: 0 Normal, 1 On, 2 Down, 3 Disable. familyButton maps pics[1] to mouse-on,
// pics[2] to mouse-down and pics[3] to disabled by these positions.
const char* const kStates[] = {"Normal", "On", "Down", "Disable"};

// Plain concatenation, so a name may carry a subfolder, as "FileList/imgQuestion.png" does in
// ShowDialog.
QString img(const QString& name) { return SkinImagesFolder + name; }

// The pixel size, not a point size, is scaled, so text grows by the same factor as the layout
// around it.
QFont uiFont(int px, bool bold = false) {
    QFont f(QStringLiteral("Microsoft YaHei"));
    f.setPixelSize(ScaleByDpi(px));
    f.setBold(bold);
    return f;
}

// Sizes the label to its text with adjustSize. Callers that turn on word wrap fix a width and call
// adjustSize again, so the height is recomputed for the wrapped lines.
QLabel* label(QWidget* parent, const QString& text, int x, int y, int px, QColor colour, bool bold = false) {
    auto* l = new QLabel(text, parent);
    l->setFont(uiFont(px, bold));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    l->move(ScaleByDpi(x), ScaleByDpi(y));
    l->adjustSize();
    return l;
}

// A four-state button family loaded through the picture rule, as the windows load theirs. The button takes
// the size its pictures are drawn at (w x h only stands in when they are missing), so that the double-size
// twins are fitted to that size rather than stretched out of shape.
TRdImageButton* familyButton(QWidget* parent, const QString& stem, const QString& twin, int x, int y, int w, int h,
                             const QString& caption, QColor captionColour, bool enabled = true) {
    // The Normal picture's size wins. For example, btnOK is passed 103 x 33, but a Normal picture
    // of another size replaces both numbers before scaling.
    const QSize design = LoadPicture(img(stem + "_" + kStates[0] + ".png")).size();
    if (!design.isEmpty()) {
        w = design.width();
        h = design.height();
    }
    auto* b = new TRdImageButton(parent);
    b->setObjectName(stem);
    b->setGeometry(ScaleByDpi(x), ScaleByDpi(y), ScaleByDpi(w), ScaleByDpi(h));
    // Each state loads the plain file and its twin. The twin suffix is passed in because the files
    // differ in case ("@2x" or "@2X").
    QImage pics[4];
    for (int i = 0; i < 4; ++i)
        LoadButtonImageForDpi(b, pics[i], img(stem + "_" + kStates[i] + ".png"), img(stem + "_" + kStates[i] + twin + ".png"));
    b->SetPicMouseOn(pics[1]);
    b->SetPicMouseDown(pics[2]);
    b->SetPicDisabled(pics[3]);
    b->SetPicNormal(pics[0]);
    b->SetAutoSize(true);
    QFont f = b->Font();
    // The caption uses a fixed 13 pixels, not ScaleByDpi as uiFont does.
    f.setPixelSize(13);
    f.setBold(true);
    b->SetFont(f);
    b->SetFontDisable(f);
    b->SetFontColor(captionColour);
    // A disabled caption is white whatever captionColour is.
    b->SetFontDisableColor(Qt::white);
    b->SetCaption(caption);
    b->SetEnabled(enabled);
    return b;
}

// A button that shows one state picture only, so the gallery can show every state side by side.
TRdImageButton* stateButton(QWidget* parent, const QString& file, int x, int y) {
    auto* b = new TRdImageButton(parent);
    b->move(ScaleByDpi(x), ScaleByDpi(y));
    QImage pic = LoadPicture(file);
    // At a factor of 1, the picture keeps its own size. Above 1, the button is resized first: a 24
    // x 24 picture at 1.5 gives 36 x 36, and the picture is then scaled into that box, keeping its
    // aspect ratio.
    if (DpiFactor > 1) {
        b->resize(int(pic.width() * DpiFactor), int(pic.height() * DpiFactor));
        pic = pic.scaled(b->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    b->SetAutoSize(true);
    b->SetPicNormal(pic);
    return b;
}

} // namespace

GalleryWindow::GalleryWindow(const QString& languageFile) : m_lang(languageFile) {
    setObjectName(QStringLiteral("frmGallery"));
    setWindowTitle(QStringLiteral("Window kit gallery"));
    resize(ScaleByDpi(940), ScaleByDpi(600));
    auto text = [&](const char* section, const char* key) { return ReadLangString(m_lang, section, key, "???"); };

    // Title bar
    auto* logo = new QLabel(this);
    logo->setGeometry(ScaleByDpi(16), ScaleByDpi(12), ScaleByDpi(32), ScaleByDpi(32));
    LoadImageForDpi(logo, img("Logo32.png"), img("Logo64.png"));
    label(this, text("Product", "Product short Name"), 56, 18, 16, QColor(26, 26, 31), true);
    // The lambda must write this->close(): inside it, the name close would find this local
    // variable, which it does not capture.
    auto* close = familyButton(this, "btnCloseApp1", "@2x", 900, 10, 24, 24, {}, Qt::black);
    close->setObjectName("btnFrmClose");
    close->OnClick = [this] { this->close(); };
    auto* minimise = familyButton(this, "btnMinApp", "@2x", 864, 10, 24, 24, {}, Qt::black);
    minimise->setObjectName("btnMin");
    minimise->OnClick = [this] { showMinimized(); };

    // Tabs with the selection background and count badges
    const char* tabs[][2] = {{"ScanAll", "lblTabScanAll"}, {"ScanApp", "lblTabScanApp"}, {"ScanSystem", "lblTabScanSystem"},
                             {"ScanDLL", "lblTabScanDLL"}, {"ScanGame", "lblTabScanGame"}, {"ScanCPlus", "lblTabScanCPlus"},
                             {"ScanHand", "lblTabScanHand"}};
    // Tab i sits at design y 60 + 46·i, so the last tab (i = 6) is at 336. Only tab 0 gets the
    // selection background and the "_On" icon.
    for (int i = 0; i < 7; ++i) {
        auto* tab = new TImagePanel(this);
        tab->setObjectName(QStringLiteral("pnTab") + tabs[i][0]);
        tab->setGeometry(ScaleByDpi(12), ScaleByDpi(60 + i * 46), ScaleByDpi(190), ScaleByDpi(44));
        tab->SetTransparent(true);
        if (i == 0) {
            QImage bk = LoadPicture(img("imgTabBK.png"));
            LoadScaledPicture(bk, tab->width(), tab->height(), img("imgTabBK@2X.png"));
            tab->SetDrawStyle(sStretch);
            tab->SetPicture(bk);
        }
        auto* icon = new QLabel(tab);
        icon->setGeometry(ScaleByDpi(12), ScaleByDpi(11), ScaleByDpi(22), ScaleByDpi(22));
        const QString state = i == 0 ? "_On" : "_Normal";
        LoadImageForDpi(icon, img(QStringLiteral("imgTab") + tabs[i][0] + state + ".png"),
                        img(QStringLiteral("imgTab") + tabs[i][0] + state + "@2X.png"));
        label(tab, text("frmMain", tabs[i][1]), 42, 13, 13, QColor(26, 26, 31));
        // Only the first six tabs get a badge. The count (i·7 + 3) % 20 gives 3, 10, 17, 4, 11, 18
        // for i = 0 to 5.
        if (i < 6) {
            auto* badge = new TImagePanel(tab);
            badge->setGeometry(ScaleByDpi(166), ScaleByDpi(14), ScaleByDpi(22), ScaleByDpi(16));
            badge->SetTransparent(true);
            badge->SetDrawStyle(sStretch);
            badge->SetPicture(LoadPicture(img("imgPop.png")));
            badge->SetFontColor(Qt::white);
            badge->setFont(uiFont(11, true));
            badge->SetCaption(QString::number((i * 7 + 3) % 20));
        }
    }

    // Buttons: both families, every state, a disabled one
    label(this, QStringLiteral("TRdImageButton"), 230, 60, 13, QColor(110, 116, 128), true);
    familyButton(this, "btnOK", "@2X", 230, 84, 103, 33, text("frmMain", "btnRepair"), Qt::white);
    familyButton(this, "btnCancel", "@2X", 364, 84, 103, 33, text("frmMain", "btnScan"), QColor(26, 26, 31));
    // This is the same btnOK family as two lines up, made with enabled false to show the disabled
    // pictures and white caption.
    familyButton(this, "btnOK", "@2X", 498, 84, 103, 33, text("frmMain", "btnSearch"), Qt::white, false);
    for (int i = 0; i < 4; ++i) {
        // The resize runs after stateButton's own sizing, so these four btnOK states are forced to
        // 56 x 28 scaled.
        stateButton(this, img(QStringLiteral("btnOK_") + kStates[i] + ".png"), 230 + i * 64, 134)->resize(ScaleByDpi(56), ScaleByDpi(28));
        stateButton(this, img(QStringLiteral("btnCloseApp1_") + kStates[i] + ".png"), 500 + i * 36, 134);
    }
    for (int i = 0; i < 4; ++i) {
        stateButton(this, img(QStringLiteral("chk_Check_") + kStates[i] + ".png"), 650 + i * 24, 140);
        stateButton(this, img(QStringLiteral("chk_NoCheck_") + kStates[i] + ".png"), 650 + i * 24, 164);
    }
    // x is reused later by the tool-icon row, which resets it to 230.
    int x = 750;
    for (const char* icon : {"StatusError", "StatusSucess", "StatusFailure", "imgInfo", "imgRepair"}) {
        stateButton(this, img(QString::fromLatin1(icon) + ".png"), x, 140);
        x += 24;
    }

    // Image panels: feature tiles on their hover and normal backgrounds
    label(this, QStringLiteral("TImagePanel"), 230, 190, 13, QColor(110, 116, 128), true);
    const char* tiles[][3] = {{"AutoRepairSystem", "lblFun_AutoRepairSystem", "lblFun_AutoRepairSystemDes"},
                              {"RepairGame", "lblFun_RepairGame", "lblFun_RepairGameDes"},
                              {"Dravick", "lblFun_Dravick", "lblFun_DravickDes"}};
    for (int i = 0; i < 3; ++i) {
        auto* tile = new TImagePanel(this);
        tile->setObjectName(QStringLiteral("pnFun_") + tiles[i][0]);
        tile->setGeometry(ScaleByDpi(230 + i * 220), ScaleByDpi(214), ScaleByDpi(200), ScaleByDpi(96));
        tile->SetTransparent(true);
        tile->SetDrawStyle(sStretch);
        const QString bg = i == 0 ? "imgFunction_On" : "imgFunction_Normal";
        QImage bk = LoadPicture(img(bg + ".png"));
        LoadScaledPicture(bk, tile->width(), tile->height(), img(bg + "@2x.png"));
        tile->SetPicture(bk);
        auto* icon = new QLabel(tile);
        icon->setGeometry(ScaleByDpi(14), ScaleByDpi(14), ScaleByDpi(48), ScaleByDpi(48));
        // Only the third tile's twin file is spelled with "@2X".
        const QString twin = i == 2 ? "@2X.png" : "@2x.png";
        LoadImageForDpi(icon, img(QStringLiteral("imgFun_") + tiles[i][0] + ".png"), img(QStringLiteral("imgFun_") + tiles[i][0] + twin));
        label(tile, text("frmMain", tiles[i][1]), 72, 16, 14, QColor(26, 26, 31), true);
        auto* des = label(tile, text("frmMain", tiles[i][2]), 72, 40, 12, QColor(110, 116, 128));
        des->setWordWrap(true);
        // The width is fixed before adjustSize, so only the height follows the wrapped
        // description.
        des->setFixedWidth(ScaleByDpi(120));
        des->adjustSize();
    }

    // Tool icons of the launcher's panel, tiled panel
    x = 230;
    // Eight icons, 50 design pixels apart, run from x 230 to 580. They end before the tiled panel
    // at 650.
    for (const char* icon : {"imgChatbox", "imgOCR", "imgTTS", "imgASR", "imgTranslate", "imgAIChangeFace", "imgVoiceClone", "imgAIDance"}) {
        stateButton(this, img(QString::fromLatin1(icon) + ".png"), x, 322);
        x += 50;
    }
    auto* tiled = new TImagePanel(this);
    tiled->setGeometry(ScaleByDpi(650), ScaleByDpi(322), ScaleByDpi(210), ScaleByDpi(40));
    // sTile repeats the picture across the 210 x 40 panel instead of stretching it as the other
    // panels do.
    tiled->SetDrawStyle(sTile);
    tiled->SetPicture(LoadPicture(img("imgRepair.png")));

    // The scroll-bar overlay on a list of findings
    label(this, QStringLiteral("untFMScrollBar"), 230, 374, 13, QColor(110, 116, 128), true);
    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("lstFindings"));
    list->setGeometry(ScaleByDpi(230), ScaleByDpi(398), ScaleByDpi(300), ScaleByDpi(150));
    list->setFont(uiFont(12));
    for (const char* dll : {"msvcp140.dll", "vcruntime140.dll", "d3dx9_43.dll", "xinput1_3.dll", "mfc140u.dll",
                            "api-ms-win-crt-runtime-l1-1-0.dll", "d3dcompiler_47.dll", "msvcr120.dll", "x3daudio1_7.dll",
                            "concrt140.dll", "ucrtbase.dll", "xaudio2_7.dll"})
        list->addItem(QString::fromLatin1(dll) + "    " + text("frmMain", "strStatus_Abnormal"));
    // The strip is loaded before the overlay is created and attached to the list.
    LoadScrollBarStrip(img("RES_SCROLLBAR.png"));
    auto* hook = new TFMScrollBar(this);
    hook->InitScrollbar(list);

    // The animated button with its fade thread
    label(this, QStringLiteral("TRdVclImageButton"), 560, 374, 13, QColor(110, 116, 128), true);
    auto* animated = new TRdVclImageButton(this);
    animated->move(ScaleByDpi(560), ScaleByDpi(398));
    animated->SetPicMouseOn(LoadPicture(img("btnOK_On.png")));
    animated->SetPicMouseDown(LoadPicture(img("btnOK_Down.png")));
    animated->SetPicNormal(LoadPicture(img("btnOK_Normal.png")));
    animated->SetPicSmallNormal(LoadPicture(img("imgRepair.png")));
    animated->SetFontColor(Qt::white);
    animated->SetCaption(text("frmMain", "btnRepair"));
    // Started only after all pictures and the caption are set.
    animated->AnimationThreadStart();

    // Dialog trigger
    auto* ask = familyButton(this, "btnCancel", "@2X", 560, 450, 103, 33, text("frmMessage", "btnRepair"), QColor(26, 26, 31));
    // Called with an empty onShown, so ShowDialog queues no callback.
    ask->OnClick = [this] { ShowDialog({}); };

    // The layer and the shadow are created after every other child. The shadow is placed once here
    // and afterwards by moveEvent.
    m_layer = new TfrmHalfTransLayer(this);
    m_shadow = new TfrmShadow(this);
    m_shadow->FollowOwner();
}

GalleryWindow::~GalleryWindow() = default;

// Returns 1 when OK is clicked and 2 for cancel; otherwise it returns whatever ShowModal yields.
int GalleryWindow::ShowDialog(const std::function<void(QWidget*)>& onShown) {
    platform::ui::ModalDialog dlg(this);
    dlg.setObjectName(QStringLiteral("frmMessage"));
    dlg.resize(ScaleByDpi(400), ScaleByDpi(200));
    dlg.setAutoFillBackground(true);
    QPalette pal = dlg.palette();
    pal.setColor(QPalette::Window, Qt::white);
    dlg.setPalette(pal);
    auto text = [&](const char* key) { return ReadLangString(m_lang, "frmMessage", key, "???"); };
    auto* icon = new QLabel(&dlg);
    icon->setGeometry(ScaleByDpi(24), ScaleByDpi(40), ScaleByDpi(48), ScaleByDpi(48));
    LoadImageForDpi(icon, img("FileList/imgQuestion.png"), img("FileList/imgQuestion.png"));
    // Fills the title's placeholder with the number 3.
    auto* title = label(&dlg, FormatLangText(text("strNeedRepair"), {3}), 88, 40, 15, QColor(26, 26, 31), true);
    title->setObjectName("lblTitle");
    // "#10" in the language text stands for a line break and becomes "\n" here.
    auto* tips = label(&dlg, text("strNeedRepairDes").replace("#10", "\n"), 88, 72, 12, QColor(110, 116, 128));
    tips->setWordWrap(true);
    tips->setFixedWidth(ScaleByDpi(290));
    tips->adjustSize();
    auto* ok = familyButton(&dlg, "btnOK", "@2X", 136, 140, 103, 33, text("btnRepair"), Qt::white);
    ok->setObjectName("btnOK");
    // Capturing dlg by reference holds because dlg outlives ShowModal, and ShowModal blocks until
    // the dialog closes.
    ok->OnClick = [&dlg] { dlg.CloseWith(1); };
    auto* cancel = familyButton(&dlg, "btnCancel", "@2X", 266, 140, 103, 33, text("btnNotRepair"), QColor(26, 26, 31));
    cancel->setObjectName("btnCancel");
    cancel->OnClick = [&dlg] { dlg.CloseWith(2); };
    // Centres the dialog on the window: the window's centre minus the dialog's own centre gives
    // its top-left corner.
    dlg.move(geometry().center() - dlg.rect().center());
    SetRoundWindowRegion(&dlg, 8);
    // The layer is shown before the modal loop starts and hidden only after ShowModal returns,
    // whatever the answer.
    m_layer->ShowOverOwner(true);
    // A zero-delay timer fires once the modal loop is running, so onShown sees the dialog shown.
    // Tying it to &dlg drops the call if the dialog is gone first.
    if (onShown) QTimer::singleShot(0, &dlg, [&] { onShown(&dlg); });
    const int answer = dlg.ShowModal();
    m_layer->hide();
    return answer;
}

void GalleryWindow::mousePressEvent(QMouseEvent* e) {
    // Only the left button starts a drag; other buttons do nothing.
    if (e->button() == Qt::LeftButton) StartDragMove();
}

void GalleryWindow::moveEvent(QMoveEvent*) {
    if (m_shadow) m_shadow->FollowOwner();
}

void GalleryWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Fills a 52-pixel white title band and a 214-pixel white strip behind the tabs, which span x
    // 12 to 202. The border rectangle is shrunk by one so its right and bottom edges fall inside
    // the widget.
    p.fillRect(rect(), QColor(0xF4, 0xF6, 0xF9));
    p.fillRect(QRect(0, 0, width(), ScaleByDpi(52)), Qt::white);
    p.fillRect(QRect(0, ScaleByDpi(52), ScaleByDpi(214), height()), Qt::white);
    p.setPen(QColor(0xE1, 0xE5, 0xEB));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}
