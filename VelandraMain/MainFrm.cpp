/*
 * The launcher's main window, built entirely in code. FormCreate sets the shared folders and DPI
 * factor and builds the title, the tab column, the scrollable tile grid, the tool bar, the header
 * links and the menus; texts and pictures wait for the first show. Tabs and tiles share one event
 * filter on the window, which maps any part to its index through a "tab" or "tile" property, so
 * hover, press and click on any part act on the whole tab or tile. Choosing a tab lays out the
 * tiles VisibleTiles returns. Clicking a tile dispatches on its TileAction, mostly to
 * StartupSoftware, which may hide the window and block until the started program ends.
 */
#include "MainFrm.h"

#include <cmath>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include "FeatureTiles.h"
#include "HalfTransLayerFrm.h"
#include "LauncherGlobals.h"
#include "MessageFrm.h"
#include "RdImageButton.h"
#include "RestorePointsFrm.h"
#include "SelectedLanguage.h"
#include "ShadowFrm.h"
#include "SuiteStarts.h"
#include "TransPanel.h"
#include "WebLink.h"
#include "core/Settings.h"
#include "trust/TrustCheck.h"

namespace velandra {

namespace {

// The window's size in design pixels; FormCreate scales it before any control is placed, because
// the controls are positioned from width().
constexpr int kDesignWidth = 1100;
constexpr int kDesignHeight = 650;
// 0x00BBGGRR values for ColorRef: the tile area and window background, and the colour of titles
// and captions.
constexpr unsigned kTileAreaColour = 16643313;
constexpr unsigned kTitleColour = 2038298;

// DpiFactor × n rounded to the nearest integer, halves to the even neighbour.
int R(int n) { return static_cast<int>(std::nearbyint(DpiFactor * n)); }

// The site address from the settings followed by a path that starts with '/'.
QString webAddress(const char* path) { return QString::fromStdString(platform::settings::webSite()) + QLatin1String(path); }

// Pages of the maker's web site that tiles and header links open.
QString recoveryPage() { return webAddress("/data-recovery/"); }
// WebPage::None gives an empty address.
QString pageOf(WebPage page) {
    switch (page) {
    case WebPage::VideoWatermarkRemover: return webAddress("/video-watermark-remover/");
    case WebPage::VideoFaceSwap: return webAddress("/video-face-swap/");
    case WebPage::None: break;
    }
    return {};
}

// name builds each tab's object names ("pnTab" + name and so on) and its picture files; a tab with
// shown false is still built and laid out, only hidden.
struct TabDef {
    const char* name;
    bool shown;
};
// The two hidden tabs come last, so stacking each panel below the one before leaves no gap among
// the visible ones.
constexpr TabDef kTabDefs[kTabCount] = {{"All", true},      {"SystemRepair", true}, {"Quillon", true},
                                        {"Compress", true}, {"SystemClear", false}, {"Restavel", false}};

// The tools panel: picture, its label, the label's language key and default, and the picture file.
struct ToolDef {
    const char* picture;
    const char* label;
    const char* key;
    const char* def;
    const char* file;
};
// Order here is the left-to-right order in the tool bar, one entry every 62 design pixels. The
// dance tile's picture file is named differently from its control.
constexpr ToolDef kTools[] = {
    {"imgChatbox", "lblChatbox", "strFunction_Chatbox", "???", "imgChatbox"},
    {"imgAIToolTip", "lblAIToolTip", "strFunction_AITooltip", "???", "imgAIToolTip"},
    {"imgOCR", "lblOCR", "strFunction_OCR", "???", "imgOCR"},
    {"imgTTS", "lblTTS", "strFunction_TTS", "???", "imgTTS"},
    {"imgASR", "lblASR", "strFunction_ASR", "???", "imgASR"},
    {"imgWatermarkRemove", "lblWatermarkRemove", "strFunction_Watermark", "???", "imgWatermarkRemove"},
    {"imgTranslate", "lblTranslate", "strFunction_Translate", "???", "imgTranslate"},
    {"imgTranslate_Doc", "lblTranslate_Doc", "strFunction_TranslateDoc", "???", "imgTranslate_Doc"},
    {"imgTranslate_Image", "lblTranslate_Image", "strFunction_TranslateImage", "???", "imgTranslate_Image"},
    {"imgAIXieZhen", "lblAIXieZhen", "strFunction_AIXieZhen", "???", "imgAIXieZhen"},
    {"imgAIChangeClothe", "lblAIChangeClothe", "strFunction_AIChangeClothe", "???", "imgAIChangeClothe"},
    {"imgAIChangeDance", "lblAIChangeDance", "strFunction_AIDance", "???", "imgAIDance"},
    {"imgAIChangeFace", "lblAIChangeFace", "strFunction_AIChangeFace", "???", "imgAIChangeFace"},
    {"imgVoiceClone", "lblVoiceClone", "strFunction_VoiceClone", "Voice Clone", "imgVoiceClone"},
};
// Download badges of the tools panel (the first is loaded, the others copy it) and of four tiles.
constexpr const char* kToolBadges[] = {"imgDownIcon_OCR", "imgDownIcon_TTS", "imgDownIcon_Watermark",
                                       "imgDownIcon_TranslateText", "imgDownIcon_TranslateDoc",
                                       "imgDownIcon_TranslateImg", "imgDownIcon_ASR"};
// A tile name from Tiles() and the object name of the hidden download badge BuildTiles adds to
// that tile.
constexpr std::pair<const char*, const char*> kTileBadges[] = {
    {"ASR", "imgDownIcon_ASR1"}, {"Translate", "imgDownIcon_TranslateText1"}, {"Cutout", "imgDownIcon_Cutout"},
    {"Downloader", "imgDownIcon_Download"}};

// Titles that may be too long for one line: the first four wrap at a description's width, the others
// where the hidden badge of the screen-recorder tile starts.
constexpr std::pair<const char*, bool> kLongTitles[] = {
    {"DownloadTiktok", true}, {"SkinWhite", true},          {"Vantrel", false},
    {"ChangeVideoBK", false}, {"AIRemoveVideoWatermark", true}, {"AIVideoFaceSwap", true},
    {"MemoryClean", false},   {"CreateRestorePoint", false}, {"Dravick", false},
    {"RepairSystemImage", false}, {"RepairFileSystem", false}};

// A tile's title line in design pixels (where LayoutTileInside puts every title), and the margin a title
// keeps from the tile's right edge.
constexpr int kTileTitleLeft = 58, kTileTitleTop = 26, kTileTitleWidth = 150, kTileTitleHeight = 20;
// Used by FitTileTitle: a title may widen up to this distance from the tile's right edge.
constexpr int kTileTitleMargin = 4;

// Tiles in kLongTitles get ApplyLongTitleRule; every other tile gets FitTileTitle.
bool HasLongTitleRule(const char* tile) {
    for (const auto& [name, descriptionWidth] : kLongTitles)
        if (qstrcmp(name, tile) == 0) return true;
    return false;
}

}  // namespace

// The Windows information is kept for the 64-bit checks; all controls exist once the constructor
// returns.
TfrmMain::TfrmMain(std::optional<platform::WindowsInfo> windows, QWidget* parent)
    : Form(parent), m_windows(std::move(windows)) {
    setObjectName(QStringLiteral("frmMain"));
    FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

// DpiFactor is set first because R, the picture loaders and the layout read it. English is only a
// provisional language until LoadMenuItem chooses one, and GetLauncherConfigDir sets
// UserConfigFolder, which LoadMenuItem needs. m_nConvertType starts at -1 so the first SelectTab
// is never skipped.
void TfrmMain::FormCreate() {
    DpiFactor = ComputeDpiFactor();
    TempWorkFolder = MakeTempWorkFolder();
    if (ProgramFolder.isEmpty()) InitProgramFolders();
    SkinImagesFolder = ProgramFolder + QStringLiteral("Images/");
    CurrentLanguageFile = ProgramFolder + QStringLiteral("Lang/English.ini");
    GetLauncherConfigDir();
    m_nConvertType = -1;

    resize(ScaleByDpi(kDesignWidth), ScaleByDpi(kDesignHeight));
    BuildControls();
    CreateShadow();
    // After BuildControls, because it may hide the language link and submenu that BuildControls
    // created.
    LoadMenuItem();

    pnTitle->move(1, 1);
    // In design pixels: pnTitle sits at y 1 and is 90 high, so sbTab starts at 91 and is 650 − 91
    // − 1 = 558 high, leaving the 1-pixel border paintEvent draws.
    sbTab->setGeometry(pnTitle->x(), pnTitle->y() + pnTitle->height(), pnTitle->width(),
                       height() - (pnTitle->y() + pnTitle->height()) - 1);
    SetBackground(sbTab, 0xFFFFFF);
    // Needs sbTab's final height, from which the row height is derived.
    SetLeftTabPos();

    SetBackground(sbList->viewport(), kTileAreaColour);
    SetBackground(sbList->widget(), kTileAreaColour);
    // The same place as pnTools; only one of the two is meant to be visible at a time.
    sbList->move(ScaleByDpi(210), ScaleByDpi(38));
    sbList->verticalScrollBar()->setValue(0);

    m_bIsWin10OrAboveAndX64 = IsWin10OrAboveX64(m_windows);
    // Needs the tiles BuildControls created.
    LayoutTileInside();
}

// Also runs from the destructor; the shadow window is deleted by hand because it is not deleted
// together with this window.
void TfrmMain::FormDestroy() {
    delete Shadow;
    Shadow = nullptr;
    DeleteFolderTree(TempWorkFolder);
}

void TfrmMain::CreateShadow() {
    Shadow = new TfrmShadow(this);
    Shadow->FollowOwner();
}

void TfrmMain::BuildControls() {
    pnTitle = new QWidget(this);
    pnTitle->setObjectName(QStringLiteral("pnTitle"));
    pnTitle->resize(ScaleByDpi(200), ScaleByDpi(90));
    SetBackground(pnTitle, 0xFFFFFF);
    imgLogo = new QLabel(pnTitle);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(ScaleByDpi(6), ScaleByDpi(42), ScaleByDpi(32), ScaleByDpi(32));
    lblCompany = MakeLabel(pnTitle, "lblCompany", 12);
    lblCompany->setGeometry(ScaleByDpi(44), ScaleByDpi(38), ScaleByDpi(150), ScaleByDpi(18));
    SetFontColor(lblCompany, 9601409);
    lblTitle = MakeLabel(pnTitle, "lblTitle", 15, "Segoe UI", true);
    lblTitle->setGeometry(ScaleByDpi(44), ScaleByDpi(58), ScaleByDpi(154), ScaleByDpi(22));
    SetFontColor(lblTitle, kTitleColour);

    sbTab = new QWidget(this);
    sbTab->setObjectName(QStringLiteral("sbTab"));
    BuildTabs();

    sbList = new QScrollArea(this);
    sbList->setObjectName(QStringLiteral("sbList"));
    sbList->setFrameShape(QFrame::NoFrame);
    sbList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content is not resized by the scroll area; SetFunctionPos sets its height for each tab.
    sbList->setWidgetResizable(false);
    // Width is the window minus the 210-pixel left column and the 1-pixel border; the content is
    // 16 narrower to leave room for the vertical bar.
    sbList->resize(width() - ScaleByDpi(210) - 1, ScaleByDpi(584));
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sbList_Content"));
    content->resize(sbList->width() - ScaleByDpi(16), ScaleByDpi(584));
    sbList->setWidget(content);
    sbList->verticalScrollBar()->setSingleStep(ScaleByDpi(40));
    BuildTiles();
    BuildTools();

    // Header links: created hidden, still captioned, pictured and placed.
    lblMenuLang = MakeLabel(this, "lblMenuLang", 12);
    lblMenuLang->move(0, ScaleByDpi(14));
    imgLang = new QLabel(this);
    imgLang->setObjectName(QStringLiteral("imgLang"));
    imgLang->resize(ScaleByDpi(16), ScaleByDpi(16));
    lblSplit = new QLabel(this);
    lblSplit->setObjectName(QStringLiteral("lblSplit"));
    lblSplit->setGeometry(0, ScaleByDpi(14), 1, ScaleByDpi(14));
    SetBackground(lblSplit, 14669523);
    lblHomePage = MakeLabel(this, "lblHomePage", 12);
    lblHomePage->move(0, ScaleByDpi(14));
    imgHomepage = new QLabel(this);
    imgHomepage->setObjectName(QStringLiteral("imgHomepage"));
    imgHomepage->setGeometry(0, ScaleByDpi(14), ScaleByDpi(16), ScaleByDpi(16));
    lblDes = MakeLabel(this, "lblDes", 12);
    lblDes->move(ScaleByDpi(220), ScaleByDpi(12));
    // The header links start hidden; their text, pictures and places are still set by
    // LoadMainSource, LoadImageSource and LayoutHeaderLinks.
    for (QWidget* w : std::initializer_list<QWidget*>{lblMenuLang, imgLang, lblHomePage, imgHomepage, lblDes}) w->hide();
    for (QLabel* l : {lblMenuLang, lblHomePage, lblDes}) SetFontColor(l, kTitleColour);
    // After the loop, which gave this label the title colour first.
    SetFontColor(lblMenuLang, 14538189);

    lblTool_Video = MakeLabel(this, "lblTool_Video", 12);
    lblTool_Audio = MakeLabel(this, "lblTool_Audio", 12);
    lblTool_PDF = MakeLabel(this, "lblTool_PDF", 12);
    for (QLabel* l : {lblTool_Video, lblTool_Audio, lblTool_PDF}) {
        // The footer links share one row; LayoutHeaderLinks later places them horizontally.
        l->move(0, ScaleByDpi(626));
        SetFontColor(l, 9601409);
        l->setCursor(Qt::PointingHandCursor);
        // The window's eventFilter turns their releases into clicks.
        l->installEventFilter(this);
    }
    for (QLabel* l : {lblMenuLang, imgLang, lblHomePage, imgHomepage}) {
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
    }

    // The size of their pictures, each centred where the corner leaves room for it.
    btnFrmClose = MakeButton(this, "btnFrmClose", 24, 24);
    // Buttons from the right corner inward, one every 32 design pixels.
    btnFrmClose->move(width() - ScaleByDpi(33), ScaleByDpi(7));
    btnMin = MakeButton(this, "btnMin", 24, 24);
    btnMin->move(width() - ScaleByDpi(65), ScaleByDpi(7));
    btnShowMore = MakeButton(this, "btnShowMore", 24, 24);
    btnShowMore->move(width() - ScaleByDpi(97), ScaleByDpi(7));
    btnFrmClose->OnClick = [this] { close(); };
    btnMin->OnClick = [this] { showMinimized(); };
    // The menu opens just below the button, mapped to screen coordinates.
    btnShowMore->OnClick = [this] {
        popShowMore->popup(mapToGlobal(QPoint(btnShowMore->x(), btnShowMore->y() + btnShowMore->height())));
    };

    popShowMore = new QMenu(this);
    popShowMore->setObjectName(QStringLiteral("popShowMore"));
    popShowMore_LangMenu = new QMenu(popShowMore);
    popShowMore_LangMenu->setObjectName(QStringLiteral("popShowMore_LangMenu"));
    popShowMore_Lang = popShowMore->addMenu(popShowMore_LangMenu);
    popShowMore_Lang->setObjectName(QStringLiteral("popShowMore_Lang"));
    // Every menu entry is created with empty text; LoadMainSource captions them, hidden ones
    // included.
    auto entry = [this](const char* name, bool visible) {
        QAction* a = popShowMore->addAction(QString());
        a->setObjectName(QLatin1String(name));
        a->setVisible(visible);
        return a;
    };
    popShowMore_CheckUpdate = entry("popShowMore_CheckUpdate", false);
    popShowMore_ReportBug = entry("popShowMore_ReportBug", false);
    popShowMore_Homepage = entry("popShowMore_Homepage", true);
    popShowMore_Support = entry("popShowMore_Support", true);
    popShowMore_About = entry("popShowMore_About", false);
    connect(popShowMore_Homepage, &QAction::triggered, this, [this] { popShowMore_HomepageClick(); });
    connect(popShowMore_Support, &QAction::triggered, this, [this] { popShowMore_SupportClick(); });
    popMenuLanguage = new QMenu(this);
    popMenuLanguage->setObjectName(QStringLiteral("popMenuLanguage"));

    // The dimming layer that dialogs and the chooser show over the window.
    HalfTransLayer = new TfrmHalfTransLayer(this);
    HalfTransLayer->setObjectName(QStringLiteral("frmHalfTransLayer"));
    HalfTransLayer->hide();
}

// Each of the four parts of a tab carries the "tab" index, so TabOf maps any of them to its tab.
void TfrmMain::BuildTabs() {
    for (int k = 0; k < kTabCount; ++k) {
        TabControls& t = Tabs[k];
        t.name = QLatin1String(kTabDefs[k].name);
        t.panel = new QWidget(sbTab);
        t.panel->setObjectName(QStringLiteral("pnTab") + t.name);
        t.panel->resize(ScaleByDpi(175), ScaleByDpi(40));
        t.bk = new QLabel(t.panel);
        t.bk->setObjectName(QStringLiteral("imgTab") + t.name + QStringLiteral("BK"));
        t.bk->setScaledContents(true);
        t.bk->hide();
        t.icon = new QLabel(t.panel);
        t.icon->setObjectName(QStringLiteral("imgTab") + t.name);
        t.icon->setGeometry(ScaleByDpi(20), 0, ScaleByDpi(22), ScaleByDpi(22));
        t.caption = MakeLabel(t.panel, ("lblTab" + t.name.toStdString()).c_str(), 14);
        t.caption->setGeometry(ScaleByDpi(52), 0, ScaleByDpi(118), ScaleByDpi(20));
        SetFontColor(t.caption, kTitleColour);
        for (QWidget* part : std::initializer_list<QWidget*>{t.panel, t.bk, t.icon, t.caption}) {
            part->setProperty("tab", k);
            part->installEventFilter(this);
            part->setCursor(Qt::PointingHandCursor);
        }
        // The panel follows kTabDefs; its parts are already filtered and captioned like a visible
        // tab.
        t.panel->setVisible(kTabDefs[k].shown);
    }
}

// Each tile's parts carry the "tile" index into TileParts; the table order of Tiles() is the index
// order.
void TfrmMain::BuildTiles() {
    QWidget* box = sbList->widget();
    for (int i = 0; i < kTileCount; ++i) {
        const TileDef& d = Tiles()[i];
        TileControls& t = TileParts[i];
        const QString name = QLatin1String(d.name);
        t.def = &d;
        t.panel = new TImagePanel(box);
        t.panel->setObjectName(QStringLiteral("pnFun_") + name);
        t.panel->resize(ScaleByDpi(212), ScaleByDpi(94));
        t.bk = new QLabel(t.panel);
        t.bk->setObjectName(QStringLiteral("imgFun_") + name + QStringLiteral("BK"));
        t.bk->setScaledContents(true);
        t.icon = new QLabel(t.panel);
        t.icon->setObjectName(QStringLiteral("imgFun_") + name);
        t.icon->resize(ScaleByDpi(32), ScaleByDpi(32));
        t.title = MakeLabel(t.panel, ("lblFun_" + name.toStdString()).c_str(), 13, "Segoe UI", true);
        t.title->resize(ScaleByDpi(kTileTitleWidth), ScaleByDpi(kTileTitleHeight));
        t.des = MakeLabel(t.panel, ("lblFun_" + name.toStdString() + "Des").c_str(), 12);
        t.des->resize(ScaleByDpi(150), ScaleByDpi(35));
        t.des->setWordWrap(true);
        t.des->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        std::vector<QWidget*> parts{t.panel, t.bk, t.icon, t.title, t.des};
        for (const auto& [tile, badge] : kTileBadges) {
            if (name != QLatin1String(tile)) continue;
            auto* b = new QLabel(t.panel);
            b->setObjectName(QLatin1String(badge));
            b->setGeometry(ScaleByDpi(190), ScaleByDpi(6), ScaleByDpi(16), ScaleByDpi(16));
            b->hide();
            parts.push_back(b);
        }
        // ApplyLongTitleRule reads this label's x for titles that wrap without the description
        // width.
        if (name == QLatin1String("Vantrel")) {
            imgVantrelAI = new QLabel(t.panel);
            imgVantrelAI->setObjectName(QStringLiteral("imgVantrelAI"));
            imgVantrelAI->setGeometry(ScaleByDpi(178), ScaleByDpi(8), ScaleByDpi(28), ScaleByDpi(16));
            imgVantrelAI->hide();
        }
        // Every part reacts as the tile; on the self-extracting tile only the panel itself does.
        if (name == QLatin1String("CompressToExe")) parts = {t.panel};
        for (QWidget* part : parts) {
            part->setProperty("tile", i);
            part->installEventFilter(this);
        }
        // Tiles stay hidden until SetFunctionPos shows the ones the selected tab lists.
        t.panel->hide();
    }
}

void TfrmMain::BuildTools() {
    pnTools = new QWidget(this);
    pnTools->setObjectName(QStringLiteral("pnTools"));
    // Same place as sbList.
    pnTools->setGeometry(ScaleByDpi(210), ScaleByDpi(38), ScaleByDpi(880), ScaleByDpi(96));
    // Hover and pressed highlights shared by all tool pictures; the FeatureTile functions move
    // them under the picture the pointer is on.
    imgBtnOnBg = new QLabel(pnTools);
    imgBtnOnBg->setObjectName(QStringLiteral("imgBtnOnBg"));
    imgBtnOnBg->resize(ScaleByDpi(72), ScaleByDpi(72));
    imgBtnOnBg->hide();
    imgBtnDownBg = new QLabel(pnTools);
    imgBtnDownBg->setObjectName(QStringLiteral("imgBtnDownBg"));
    imgBtnDownBg->resize(ScaleByDpi(72), ScaleByDpi(72));
    imgBtnDownBg->hide();
    int x = ScaleByDpi(8);
    for (const ToolDef& d : kTools) {
        auto* pic = new QLabel(pnTools);
        pic->setObjectName(QLatin1String(d.picture));
        // Each picture is centred over its 72-pixel caption: x + 16 + 40 / 2 = x + 36.
        pic->setGeometry(x + ScaleByDpi(16), ScaleByDpi(8), ScaleByDpi(40), ScaleByDpi(40));
        QLabel* label = MakeLabel(pnTools, d.label, 12);
        label->setGeometry(x, ScaleByDpi(54), ScaleByDpi(72), ScaleByDpi(18));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        SetFontColor(label, 14538189);
        x += ScaleByDpi(62);
    }
    // Badges are created hidden and unplaced; LoadImageSource only gives them a picture.
    for (const char* badge : kToolBadges) {
        auto* b = new QLabel(pnTools);
        b->setObjectName(QLatin1String(badge));
        b->resize(ScaleByDpi(16), ScaleByDpi(16));
        b->hide();
    }
    pnTools->hide();
    // Must come after the pictures, captions and highlights exist, because it looks them up by
    // name and watches only those it finds.
    InstallFeatureTiles(*this);
}

// The first tile is laid out by hand and every other tile copies its positions and palettes. In
// design pixels the icon's y is (94 − 32) / 2 = 31 and the description starts at 26 + 20 + 2 = 48.
void TfrmMain::LayoutTileInside() {
    const TileControls& first = TileParts[0];
    SetBackground(first.panel, kTileAreaColour);
    first.bk->setGeometry(first.panel->rect());
    first.bk->lower();
    first.icon->move(ScaleByDpi(18), (first.panel->height() - first.icon->height()) / 2);
    first.title->move(ScaleByDpi(kTileTitleLeft), ScaleByDpi(kTileTitleTop));
    SetFontColor(first.title, kTitleColour);
    first.des->move(first.title->x(), first.title->y() + first.title->height() + ScaleByDpi(2));
    SetFontColor(first.des, 9601409);
    for (int i = 1; i < kTileCount; ++i) {
        const TileControls& t = TileParts[i];
        SetBackground(t.panel, kTileAreaColour);
        t.icon->move(first.icon->pos());
        t.title->move(first.title->pos());
        t.title->setPalette(first.title->palette());
        t.des->move(first.des->pos());
        t.des->setPalette(first.des->palette());
        t.bk->setGeometry(t.panel->rect());
        t.bk->lower();
    }
}

// A linear search by tile name; returns null when no tile has that name.
TileControls* TfrmMain::Tile(const char* name) {
    for (TileControls& t : TileParts)
        if (qstrcmp(t.def->name, name) == 0) return &t;
    return nullptr;
}

// ---- language ----

void TfrmMain::LoadMenuItem() {
    // Reads the saved choice from the per-user folder; the chosen file name becomes the current
    // language file.
    const LanguageChoice choice =
        ChooseLanguage(ProgramFolder, QString(), LanguageChoiceFilePath(UserConfigFolder));
    m_strSelectedLang = choice.selectedLang;
    CurrentLanguageFile = choice.currentLanguageFile;
    // Without a language index the language link, its picture and the submenu are all hidden.
    if (!choice.indexExists) {
        lblMenuLang->hide();
        imgLang->hide();
        popShowMore_Lang->setVisible(false);
        return;
    }
    popMenuLanguage->clear();
    popShowMore_LangMenu->clear();
    for (const LanguageMenuEntry& e : choice.entries) {
        QAction* a = popShowMore_LangMenu->addAction(e.caption);
        a->setCheckable(true);
        a->setChecked(e.checked);
        a->setStatusTip(e.hint);
        // The hint holds the language file name; LanguageMenuItemClick reads it back from this
        // property.
        a->setProperty("hint", e.hint);
        connect(a, &QAction::triggered, this, [this, a] { LanguageMenuItemClick(a); });
    }
    // There is a language index, but the choice says the submenu stays hidden.
    if (!choice.showSubmenu) popShowMore_Lang->setVisible(false);
}

void TfrmMain::LanguageMenuItemClick(QAction* item) {
    // Exactly one entry remains checked.
    for (QAction* a : popShowMore_LangMenu->actions()) a->setChecked(a == item);
    m_strSelectedLang = item->property("hint").toString();
    LoadMainSource();
    // Saved after the texts are reloaded; the next start reads it in LoadMenuItem.
    WriteLanguageChoice(LanguageChoiceFilePath(UserConfigFolder), m_strSelectedLang);
}

void TfrmMain::SetAppTitle() {
    QString name = ReadLangString(CurrentLanguageFile, QStringLiteral("Product"), QStringLiteral("Product short Name"),
                                  QStringLiteral("???"));
    if (name == QLatin1String("???")) name = QStringLiteral("Tovrel Corvane");
    const QString company = lblCompany->text();
    if (!company.isEmpty()) name.remove(company, Qt::CaseInsensitive);
    const QString title = name + QLatin1Char(' ') + Lang("frmAbout", "VersionNumber");
    setWindowTitle(title);
    QApplication::setApplicationDisplayName(title);
    lblTitle->setText(title);
}

void TfrmMain::LoadMainSource() {
    // Rebuilt before any text is read, because Lang reads CurrentLanguageFile.
    CurrentLanguageFile = ProgramFolder + QStringLiteral("Lang/") + m_strSelectedLang;
    lblCompany->setText(ReadLangString(CurrentLanguageFile, QStringLiteral("Product"), QStringLiteral("Company Name"),
                                       QStringLiteral("Tovrel")));
    // In Simplified Chinese the company line is hidden and the title is centred on the logo: 42 +
    // (32 − 22) / 2 = 47 design pixels.
    if (m_strSelectedLang.compare(QLatin1String("Chinese(Simplified).ini"), Qt::CaseInsensitive) == 0) {
        lblCompany->hide();
        lblTitle->move(lblTitle->x(), imgLogo->y() + (imgLogo->height() - lblTitle->height()) / 2);
    } else {
        lblCompany->show();
        lblTitle->move(lblTitle->x(), ScaleByDpi(58));
    }

    auto set = [](QLabel* l, const char* key, const char* def = "???") {
        l->setText(Lang("frmMain", key, QLatin1String(def)));
    };
    set(Tabs[kTabRestavel].caption, "lblTabRestavel", "Download");
    set(Tabs[kTabAll].caption, "lblTabAll");
    set(Tabs[kTabSystemRepair].caption, "lblTabSystemRepair");
    set(Tabs[kTabQuillon].caption, "lblTabQuillon");
    set(Tabs[kTabCompress].caption, "lblTabCompress");
    set(Tabs[kTabSystemClear].caption, "lblTabSystemClear");
    for (TileControls& t : TileParts) {
        set(t.title, t.def->titleKey, t.def->defaultTitle);
        set(t.des, t.def->desKey, t.def->defaultDes);
        for (const auto& [name, descriptionWidth] : kLongTitles)
            if (qstrcmp(name, t.def->name) == 0) ApplyLongTitleRule(t.title, descriptionWidth);
    }
    // After the long-title rule, which measures against the title line of HandRepair as it was laid out.
    for (TileControls& t : TileParts)
        if (!HasLongTitleRule(t.def->name)) FitTileTitle(t);
    set(lblDes, "lblDes");
    set(lblTool_Video, "lblTool_Video", "Video Tools");
    set(lblTool_Audio, "lblTool_Audio", "Audio Tools");
    set(lblTool_PDF, "lblTool_PDF", "PDF Tools");
    popShowMore_CheckUpdate->setText(Lang("frmMain", "popShowMore_CheckUpdate"));
    for (const ToolDef& d : kTools)
        if (QLabel* l = pnTools->findChild<QLabel*>(QLatin1String(d.label))) set(l, d.key, d.def);
    set(lblHomePage, "lblHomepage");
    set(lblMenuLang, "popHelp_Lang");
    popShowMore_ReportBug->setText(Lang("frmMain", "lblFeedback"));
    popShowMore_Homepage->setText(Lang("frmMain", "lblHomepage"));
    popShowMore_Lang->setText(Lang("frmMain", "popHelp_Lang"));
    popShowMore_About->setText(Lang("frmMain", "popHelp_About"));
    popShowMore_Support->setText(Lang("frmMain", "popHelp_Help"));
    // Widths are fitted to the new texts first, because LayoutHeaderLinks places the links from
    // their widths.
    for (QLabel* l : {lblTool_Video, lblTool_Audio, lblTool_PDF, lblHomePage, lblMenuLang}) l->adjustSize();
    LayoutHeaderLinks();
}

// The title's width without wrapping is compared with the ChangeStyle description width. A wider
// title wraps onto two lines, each as high as HandRepair's title, starting one line above it.
// Otherwise it sits on HandRepair's line. For a wrapped title, descriptionWidth chooses between
// the description width and the room up to the imgVantrelAI label: 178 − 58 = 120 design pixels.
void TfrmMain::ApplyLongTitleRule(QLabel* title, bool descriptionWidth) {
    const QLabel* changeStyleDes = Tile("ChangeStyle")->des;
    const QLabel* hand = Tile("HandRepair")->title;
    title->setWordWrap(false);
    title->adjustSize();
    title->resize(title->width(), hand->height());
    if (title->width() > changeStyleDes->width()) {
        title->setWordWrap(true);
        const int w = descriptionWidth ? changeStyleDes->width() : imgVantrelAI->x() - title->x();
        title->setGeometry(title->x(), hand->y() - hand->height(), w, 2 * hand->height());
    } else {
        title->move(title->x(), hand->y());
    }
}

void TfrmMain::FitTileTitle(TileControls& tile) {
    // A title wider than its design label would lose its last letters: it takes the room up to the
    // tile's right margin, and when even that is too narrow it wraps onto two lines that start one line
    // higher, as the long titles do.
    QLabel* title = tile.title;
    // In design pixels the room is 212 − 58 − 4 = 150, so a 170-pixel title wraps and moves to y
    // 26 − 20 = 6 with a height of 40.
    const int top = ScaleByDpi(kTileTitleTop), line = ScaleByDpi(kTileTitleHeight);
    const int room = tile.panel->width() - title->x() - ScaleByDpi(kTileTitleMargin);
    // The measured text plus the label's margin on both sides; the result decides which of the
    // three branches applies.
    const int needed = QFontMetrics(title->font()).horizontalAdvance(title->text()) + 2 * title->margin();
    title->setWordWrap(false);
    if (needed <= ScaleByDpi(kTileTitleWidth)) {
        title->setGeometry(title->x(), top, ScaleByDpi(kTileTitleWidth), line);
    } else if (needed <= room) {
        title->setGeometry(title->x(), top, room, line);
    } else {
        title->setWordWrap(true);
        title->setGeometry(title->x(), top - line, room, 2 * line);
    }
}

void TfrmMain::LayoutHeaderLinks() {
    // From the right edge inward: the language text 12 from the edge, its picture 4 to the left,
    // the divider 8, the home-page text 10, its picture 4. Then the language text takes the
    // home-page row and its picture is centred on it vertically.
    lblMenuLang->move(width() - lblMenuLang->width() - R(12), lblMenuLang->y());
    imgLang->move(lblMenuLang->x() - imgLang->width() - R(4), imgLang->y());
    lblSplit->move(imgLang->x() - lblSplit->width() - R(8), lblSplit->y());
    lblHomePage->move(lblSplit->x() - lblHomePage->width() - R(10), lblHomePage->y());
    imgHomepage->move(lblHomePage->x() - imgHomepage->width() - R(4), imgHomepage->y());
    lblMenuLang->move(lblMenuLang->x(), lblHomePage->y());
    imgLang->move(imgLang->x(), lblMenuLang->y() - (imgLang->height() - lblMenuLang->height()) / 2);
    // The footer links end at the language text's right edge and run leftward, 20 apart.
    lblTool_Video->move(lblMenuLang->x() + lblMenuLang->width() - lblTool_Video->width(), lblTool_Video->y());
    lblTool_Audio->move(lblTool_Video->x() - lblTool_Audio->width() - R(20), lblTool_Audio->y());
    lblTool_PDF->move(lblTool_Audio->x() - lblTool_PDF->width() - R(20), lblTool_PDF->y());
}

// ---- pictures ----

void TfrmMain::LoadImageSource() {
    auto twin = [](const QString& file, const char* mark) {
        QString t = file;
        return t.insert(t.lastIndexOf(QLatin1Char('.')), QLatin1String(mark));
    };
    auto pair = [&](QLabel* l, const QString& file) { LoadPair(l, file, twin(file, "@2x")); };
    auto byDpi = [&](QLabel* l, const QString& file) { LoadByDpi(l, file, twin(file, "@2X")); };

    pair(imgBtnOnBg, QStringLiteral("btnCommon_On.png"));
    pair(imgBtnDownBg, QStringLiteral("btnCommon_Down.png"));
    LoadPair(imgLogo, QStringLiteral("Logo32.png"), QStringLiteral("Logo64.png"));
    pair(imgHomepage, QStringLiteral("btnHomepage_Normal.png"));
    for (auto [button, stem, disable] : {std::tuple{btnFrmClose, "btnCloseApp1", true}, std::tuple{btnMin, "btnMinApp", true},
                                         std::tuple{btnShowMore, "btnShowMore1", false}}) {
        LoadButtonStates(button, QLatin1String(stem), QStringLiteral(".png"), QStringLiteral("@2x"), disable);
        if (DpiFactor > 1.0) button->SetAutoSize(true);
    }
    for (const ToolDef& d : kTools)
        if (QLabel* l = pnTools->findChild<QLabel*>(QLatin1String(d.picture)))
            pair(l, QLatin1String(d.file) + QStringLiteral(".png"));
    pair(imgLang, QStringLiteral("imgLang_Normal.png"));
    // Only the first tile's background is read from disk; the others share its pixmap.
    TileControls& first = TileParts[0];
    pair(first.bk, QStringLiteral("imgFunction_Normal.png"));
    for (TileControls& t : TileParts) {
        const QString icon = QLatin1String(t.def->icon), icon2x = QLatin1String(t.def->icon2x);
        if (t.def->iconLoad == IconLoad::Pair) LoadPair(t.icon, icon, icon2x);
        else LoadByDpi(t.icon, icon, icon2x);
        if (&t != &first) t.bk->setPixmap(first.bk->pixmap());
    }
    // One file serves every badge: the first tool badge loads it and the others copy its pixmap.
    QLabel* badge = pnTools->findChild<QLabel*>(QLatin1String(kToolBadges[0]));
    pair(badge, QStringLiteral("DownloadFrm/downloadIcon.png"));
    for (const char* other : kToolBadges)
        if (QLabel* l = pnTools->findChild<QLabel*>(QLatin1String(other)); l && l != badge) l->setPixmap(badge->pixmap());
    // The tile badges keep the picture the window is designed with.
    for (const auto& [tile, name] : kTileBadges)
        if (QLabel* l = findChild<QLabel*>(QLatin1String(name))) l->setPixmap(badge->pixmap());
    byDpi(Tabs[kTabAll].bk, QStringLiteral("imgTabBK.png"));
    for (int k = 1; k < kTabCount; ++k) Tabs[k].bk->setPixmap(Tabs[kTabAll].bk->pixmap());
    // Every tab icon starts in its _Normal state; SetTabBKVisible then switches the selected one.
    for (TabControls& t : Tabs) byDpi(t.icon, QStringLiteral("imgTab") + t.name + QStringLiteral("_Normal.png"));
}

// ---- tabs ----

void TfrmMain::SetLeftTabPos() {
    // A twelfth of the column, kept between 20 and 40 design pixels: 558 / 12 = 46 gives 40.
    int h = sbTab->height() / 12;
    if (h < ScaleByDpi(20)) h = ScaleByDpi(20);
    else if (h > ScaleByDpi(40)) h = ScaleByDpi(40);
    TabControls& first = Tabs[0];
    first.panel->setGeometry(ScaleByDpi(15), ScaleByDpi(12), first.panel->width(), h);
    SetBackground(first.panel, 0xFFFFFF);
    first.icon->move(first.icon->x(), (h - first.icon->height()) / 2);
    first.caption->move(first.caption->x(), (h - first.caption->height()) / 2);
    first.bk->setGeometry(first.panel->rect());
    first.bk->lower();
    for (int k = 1; k < kTabCount; ++k) {
        TabControls& t = Tabs[k];
        const QWidget* before = Tabs[k - 1].panel;
        // Each tab sits directly below the previous one, whether or not that one is visible.
        t.panel->setGeometry(first.panel->x(), before->y() + before->height(), first.panel->width(), h);
        SetBackground(t.panel, 0xFFFFFF);
        t.icon->move(t.icon->x(), first.icon->y());
        t.caption->move(t.caption->x(), first.caption->y());
        t.bk->setGeometry(t.panel->rect());
        t.bk->lower();
    }
}

void TfrmMain::SelectTab(int32_t tab) {
    // Clicking the selected tab again does nothing, except All, which always lays out again.
    if (tab != kTabAll && m_nConvertType == tab) return;
    m_nConvertType = tab;
    SetTabBKVisible(tab);
    SetFunctionPos(tab);
}

void TfrmMain::SetTabBKVisible(int32_t nType) {
    for (int k = 0; k < kTabCount; ++k) {
        TabControls& t = Tabs[k];
        t.bk->setVisible(k == nType);
        const QString state = k == nType ? QStringLiteral("_On") : QStringLiteral("_Normal");
        // The selected tab shows its background and its _On icon; all others are reset to _Normal.
        LoadByDpi(t.icon, QStringLiteral("imgTab") + t.name + state + QStringLiteral(".png"),
                  QStringLiteral("imgTab") + t.name + state + QStringLiteral("@2X.png"));
    }
}

void TfrmMain::pnTabAllMouseEnter(QObject* sender) {
    const int k = TabOf(sender);
    if (k < 0) return;
    TabControls& t = Tabs[k];
    t.bk->show();
    LoadByDpi(t.icon, QStringLiteral("imgTab") + t.name + QStringLiteral("_On.png"),
              QStringLiteral("imgTab") + t.name + QStringLiteral("_On@2X.png"));
}

void TfrmMain::pnTabAllMouseLeave(QObject* sender) {
    const int k = TabOf(sender);
    // The selected tab keeps its background and _On icon when the pointer leaves.
    if (k < 0 || k == m_nConvertType) return;
    TabControls& t = Tabs[k];
    t.bk->hide();
    LoadByDpi(t.icon, QStringLiteral("imgTab") + t.name + QStringLiteral("_Normal.png"),
              QStringLiteral("imgTab") + t.name + QStringLiteral("_Normal@2X.png"));
}

int TfrmMain::TabOf(QObject* part) const {
    // -1 for a null object or one without the property; the filter uses -1 to mean "not a tab".
    const QVariant v = part ? part->property("tab") : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

int TfrmMain::TileOf(QObject* part) const {
    const QVariant v = part ? part->property("tile") : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

void TfrmMain::SetFunctionPos(int32_t nType) {
    // All tiles are hidden, then the visible ones are placed in list order, each slot computed
    // from its position in that list and the first tile's size.
    sbList->verticalScrollBar()->setValue(0);
    for (TileControls& t : TileParts) t.panel->hide();
    const std::vector<int> visible = VisibleTiles(nType, m_bIsWin10OrAboveAndX64);
    const QSize size = TileParts[0].panel->size();
    int bottom = 0;
    for (size_t i = 0; i < visible.size(); ++i) {
        TImagePanel* panel = TileParts[visible[i]].panel;
        panel->move(TileGridPosition(static_cast<int>(i), size, &ScaleByDpi));
        panel->show();
        bottom = std::max(bottom, panel->y() + panel->height());
    }
    QWidget* content = sbList->widget();
    // The content is at least as tall as the view: tiles ending at 400 with a 584-high view give
    // 584.
    content->resize(content->width(), std::max(bottom + ScaleByDpi(2), sbList->viewport()->height()));
    // Reset again after the content has been resized.
    sbList->verticalScrollBar()->setValue(0);
}

// ---- tiles ----

void TfrmMain::TileMouseEnter(int index) {
    // Hover only changes the background picture; the title and icon stay as they are.
    LoadByDpi(TileParts[index].bk, QStringLiteral("imgFunction_On.png"), QStringLiteral("imgFunction_On@2x.png"));
}

void TfrmMain::TileMouseLeave(int index) {
    LoadByDpi(TileParts[index].bk, QStringLiteral("imgFunction_Normal.png"), QStringLiteral("imgFunction_Normal@2x.png"));
}

int32_t TfrmMain::GetCutoutFunctionType(QObject* sender) {
    const int index = TileOf(sender);
    // 0 for anything that is not a tile part.
    if (index < 0) return 0;
    // A download badge belongs to no tile's five parts.
    if (sender->objectName().startsWith(QLatin1String("imgDownIcon_"))) return 0;
    // Otherwise the number ImageToolType gives for the tile's name, passed on to the image tool.
    return ImageToolType(TileParts[index].def->name);
}

void TfrmMain::TileClick(int index, QObject* sender) {
    const TileDef& d = *TileParts[index].def;
    // A copy of the language is taken; the handlers below pass it on in the arguments.
    const QString lang = m_strSelectedLang;
    switch (d.action) {
    case TileAction::Nothing: return;
    case TileAction::Kestrum: StartKestrum(d.type); return;
    case TileAction::Quillon: StartQuillon(d.type); return;
    case TileAction::Brevatta: StartBrevatta(d.type); return;
    case TileAction::DiskTool: StartDiskTool(); return;
    case TileAction::Chooser: RunChooser(d.type); return;
    case TileAction::MemoryCleaner:
        // Missing program: the maker's site opens instead. Found: it starts without waiting and
        // the launcher stays usable.
        if (!FindSuiteProgram(ProgramFolder, QLatin1String(d.program))) {
            OpenAddress(QString::fromStdString(platform::settings::webSite()));
            return;
        }
        StartupSoftware(QLatin1String(d.program), {lang}, false, false, false);
        return;
    case TileAction::Defragmenter: {
        // On a system disk that is an SSD only a notice shows, titled with the tile's title.
        if (IsSystemDiskSSD(Disks)) {
            ShowMessageDlg(this, HalfTransLayer, TileParts[index].title->text(), Lang("frmMain", "strSSDTip"), kMsgInformation);
            return;
        }
        const auto program = FindSuiteProgram(ProgramFolder, QLatin1String(d.program));
        if (!program) return;
        if (auto started = StartProgram({*program, {}, {}, false})) started->detach();
        return;
    }
    case TileAction::DeletedFileRecovery:
        if (!FindSuiteProgram(ProgramFolder, QLatin1String(d.program))) {
            OpenAddress(recoveryPage());
            return;
        }
        // Waits without hiding, so the launcher stays visible but does not respond until the tool
        // ends.
        StartupSoftware(QLatin1String(d.program), SiblingToolArgs(lang), false, false, true);
        return;
    case TileAction::WebPage: OpenAddress(pageOf(d.page)); return;
    case TileAction::VideoBackground:
        if (!FindSuiteProgram(ProgramFolder, QLatin1String(d.program))) {
            lblHomePageClick();
            return;
        }
        // Reached only when the program exists.
        [[fallthrough]];
    case TileAction::SiblingWithHomePageFallback: {
        // Hides the launcher and waits; if the start fails, the home page opens instead.
        const bool started = StartupSoftware(QLatin1String(d.program), SiblingToolArgs(lang), true, false, true);
        QApplication::restoreOverrideCursor();
        if (!started) lblHomePageClick();
        return;
    }
    case TileAction::VideoDownloader: {
        const QString program = QLatin1String(d.program);
        // A missing program triggers a "youtube" module download, then the search runs again; if
        // it is still missing the click ends.
        if (!FindSuiteProgram(ProgramFolder, program)) DownloadSubFunction(QStringLiteral("youtube"));
        const auto file = FindSuiteProgram(ProgramFolder, program);
        if (!file) return;
        if (QLabel* badge = findChild<QLabel*>(QStringLiteral("imgDownIcon_Download"))) badge->hide();
        // A program that a module download installed runs only with a valid signature.
        if (!platform::checkAuthenticode(*file)) return;
        // Runs only after the signature check has passed; the badge is already hidden once the
        // file is there.
        StartupSoftware(program, SiblingToolArgs(lang, {QStringLiteral("-1")}), true, false, true);
        return;
    }
    case TileAction::ImageTool: {
        if (!FindSuiteProgram(ProgramFolder, QLatin1String(d.program))) return;
        // The module lives in the per-user folder; without one it can be neither found nor installed.
        if (UserConfigFolder.isEmpty()) return;
        const QString module = UserConfigFolder + QStringLiteral("wasm/Cutout.exe");
        // chopped(4) drops ".exe", so either ".../wasm/Cutout.exe" or ".../wasm/Cutout" counts as
        // present.
        auto moduleThere = [&] { return QFileInfo(module).isFile() || QFileInfo(module.chopped(4)).isFile(); };
        if (!moduleThere()) DownloadSubFunction(QStringLiteral("wasm"));
        if (!moduleThere()) return;
        // The tile's image-tool number follows "-1" in the arguments.
        const int32_t type = GetCutoutFunctionType(sender);
        StartupSoftware(QLatin1String(d.program), SiblingToolArgs(lang, {QStringLiteral("-1"), QString::number(type)}),
                        true, false, true);
        return;
    }
    case TileAction::SpeechToText: imgASRClick(); return;
    case TileAction::Translation: imgTranslateClick(nullptr); return;
    }
}

// ---- starting programs ----

bool TfrmMain::StartupSoftware(const QString& strExeName, const QStringList& strParam, bool bHideSelf,
                               bool bHideDest, bool bWait) {
    // Only programs below the launcher's own folder are started, never a name found in the current folder.
    const auto file = FindSuiteProgram(ProgramFolder, strExeName);
    // False when the program is not there or does not start; the error is logged, and callers such
    // as the home-page fallback act on that result.
    if (!file) return false;
    // The working folder is the program's own folder; bHideDest is passed on to the start.
    auto process = StartProgram({*file, strParam, file->parent_path(), bHideDest});
    if (!process) {
        qDebug().noquote() << QString::fromStdString(process.error());
        return false;
    }
    if (!bWait) {
        // No wait: the process is detached and true returned at once.
        process->detach();
        return true;
    }
    if (bHideSelf) {
        hide();
        delete Shadow;
        Shadow = nullptr;
        // Lets the hide reach the screen before wait blocks this thread's event loop.
        QApplication::processEvents();
    }
    if (OnWaitingForProgram) OnWaitingForProgram();
    // However the program ends (a crash included), the launcher comes back.
    const platform::ExitStatus status = process->wait();
    // A crash or kill is only logged; the window is restored and true returned anyway.
    if (!status.exited()) qDebug().noquote() << QString::fromStdString(file->string() + ": " + status.describe());
    if (bHideSelf) {
        show();
        if (!Shadow) {
            // The shadow deleted before the wait is recreated, shown and placed at the window
            // again.
            CreateShadow();
            Shadow->show();
            Shadow->FollowOwner();
        }
    }
    // The title is read again from the current language file.
    SetAppTitle();
    return true;
}

void TfrmMain::StartSuiteProgram(const char* relativeName, int32_t type) {
    const QString name = QLatin1String(relativeName);
    if (!FindSuiteProgram(ProgramFolder, name)) return;
    // A missing program does nothing; found, the launcher hides and waits with the repair
    // arguments for the selected language.
    StartupSoftware(name, RepairToolArgs(m_strSelectedLang, type), true, false, true);
}

void TfrmMain::StartKestrum(int32_t nRepairType) { StartSuiteProgram("Kestrum\\Kestrum.exe", nRepairType); }
void TfrmMain::StartQuillon(int32_t nRepairType) { StartSuiteProgram("Quillon\\Quillon.exe", nRepairType); }
void TfrmMain::StartBrevatta(int32_t nCompressType) { StartSuiteProgram("Brevatta\\Brevatta.exe", nCompressType); }

void TfrmMain::StartDiskTool() {
    // Started as the shell opens a file: no working folder, no wait, a failure goes unnoticed.
    const auto program = FindSuiteProgram(ProgramFolder, QStringLiteral("Dravick.exe"));
    if (!program) return;
    if (auto started = StartProgram({*program, DiskToolArgs(CurrentLanguageFile), {}, false})) started->detach();
}

void TfrmMain::StartToolRunner(const QString& verb) {
    // The runner is chosen by whether Windows runs as native 64-bit; the verb is its only
    // argument.
    const auto runner = FindSuiteProgram(ProgramFolder, ToolRunnerProgram(IsNative64BitWindows(m_windows)));
    if (!runner) return;
    // Started hidden and detached; a failure to start is ignored.
    if (auto started = StartProgram({*runner, {verb}, {}, true})) started->detach();
}

void TfrmMain::ShowHalfTransLayer() { HalfTransLayer->ShowOverOwner(false); }

void TfrmMain::RunChooser(int32_t kind) {
    // The dim layer is shown before the chooser, which is modal.
    ShowHalfTransLayer();
    int32_t answer;
    {
        TfrmRestorePoints chooser(this);
        chooser.m_nShowType = kind;
        chooser.ShowModal();
        // The layer is hidden as soon as the chooser returns; the chooser is destroyed at the end
        // of the block, before any runner starts.
        HalfTransLayer->hide();
        answer = chooser.m_nRet;
    }
    const QString verb = ChooserVerb(kind, answer);
    // An empty verb, such as one for a cancelled choice, starts nothing.
    if (!verb.isEmpty()) StartToolRunner(verb);
}

// ---- header, links and menu ----

void TfrmMain::OpenAddress(const QString& address) { OpenWebAddress(address); }

void TfrmMain::lblHomePageClick() {
    QString address = Lang("Product", "ProductHomePage");
    // A missing ProductHomePage key falls back to the site address from the settings.
    if (address == QLatin1String("???")) address = QString::fromStdString(platform::settings::webSite());
    OpenAddress(address);
}

void TfrmMain::popShowMore_HomepageClick() { lblHomePageClick(); }

void TfrmMain::popShowMore_SupportClick() {
    QString address = Lang("Product", "ContactURL");
    // Same fallback for a missing ContactURL key.
    if (address == QLatin1String("???")) address = QString::fromStdString(platform::settings::webSite());
    OpenAddress(address);
}

void TfrmMain::lblToolClick(QLabel* link) {
    if (link == lblTool_PDF) OpenAddress(webAddress("/pdf-tools/"));
    else if (link == lblTool_Video) OpenAddress(webAddress("/video-tools/"));
    else if (link == lblTool_Audio) OpenAddress(webAddress("/audio-tools/"));
}

void TfrmMain::lblMenuLangClick() {
    // Opens 2 pixels below the language text, computed from the window's position plus the
    // label's.
    popMenuLanguage->popup(QPoint(x() + lblMenuLang->x(), y() + lblMenuLang->y() + lblMenuLang->height() + 2));
}

// ---- window ----

void TfrmMain::showEvent(QShowEvent* e) {
    Form::showEvent(e);
    // Runs on every show, including the one after a started program returns.
    FormShow();
}

void TfrmMain::FormShow() {
    // The shadow is placed, shown, placed again, and the events are processed so it appears with
    // the window.
    if (Shadow) {
        Shadow->FollowOwner();
        Shadow->show();
        Shadow->FollowOwner();
        QApplication::processEvents();
    }
    lblSplit->setAutoFillBackground(true);
    // Texts, pictures and the All tab are loaded only once. SetAppTitle comes after LoadMainSource
    // because it removes the company text that LoadMainSource sets.
    if (!m_firstShown) {
        m_firstShown = true;
        LoadMainSource();
        LoadImageSource();
        pnTabAllClick();
        SetAppTitle();
        // After the window is on screen, so the notice dims a window the user can see.
        if (NoSystemImage) QTimer::singleShot(0, this, [this] { ShowNoSystemImageNotice(); });
    }
}

void TfrmMain::ShowNoSystemImageNotice() {
    ShowMessageDlg(this, HalfTransLayer, Lang("frmMain", "strNoSystemDrive"), Lang("frmMain", "strNoSystemDriveTip"),
                   kMsgInformation);
}

void TfrmMain::paintEvent(QPaintEvent*) {
    // The frame is drawn off-screen and copied in one draw; the 1-pixel border runs along width −
    // 1 and height − 1.
    QImage off(size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&off);
        p.setPen(QPen(ColorRef(14669523), 1));
        p.setBrush(ColorRef(kTileAreaColour));
        p.drawRect(0, 0, width() - 1, height() - 1);
    }
    QPainter(this).drawImage(0, 0, off);
}

void TfrmMain::mousePressEvent(QMouseEvent* e) {
    // Only presses on the window itself arrive here; presses on tile and tab parts are consumed by
    // eventFilter.
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

void TfrmMain::moveEvent(QMoveEvent* e) {
    Form::moveEvent(e);
    if (Shadow) Shadow->FollowOwner();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // A click is a left release inside the watched widget's own rectangle, so releasing outside it
    // cancels the click.
    const bool release = type == QEvent::MouseButtonRelease &&
                         static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                         static_cast<QWidget*>(watched)->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (const int tile = TileOf(watched); tile >= 0) {
        if (type == QEvent::Enter) TileMouseEnter(tile);
        else if (type == QEvent::Leave) TileMouseLeave(tile);
        else if (release) TileClick(tile, watched);
        // Press and release are the tile's: a press never starts a window drag, and a release that a part
        // leaves unhandled must not reach the tile panel behind it as a second click.
        return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease;
    }
    if (const int tab = TabOf(watched); tab >= 0) {
        if (type == QEvent::Enter) pnTabAllMouseEnter(watched);
        else if (type == QEvent::Leave) pnTabAllMouseLeave(watched);
        else if (release) SelectTab(tab);
        return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease;
    }
    if (release) {
        if (watched == lblHomePage || watched == imgHomepage) lblHomePageClick();
        else if (watched == lblMenuLang || watched == imgLang) lblMenuLangClick();
        else if (watched == lblTool_PDF || watched == lblTool_Video || watched == lblTool_Audio)
            lblToolClick(static_cast<QLabel*>(watched));
        // Link releases still reach the label.
        return false;
    }
    // Sets a link's text colour and its picture for one state, read as a pair from the named file
    // and its "@2x" twin.
    auto setLink = [](QLabel* label, unsigned colour, QLabel* picture, const char* file) {
        SetFontColor(label, colour);
        const QString name = QLatin1String(file);
        LoadPair(picture, name + QStringLiteral(".png"), name + QStringLiteral("@2x.png"));
    };
    if (watched == lblHomePage || watched == imgHomepage) {
        if (type == QEvent::MouseButtonPress) setLink(lblHomePage, 13688417, imgHomepage, "btnHomepage_Down");
        else if (type == QEvent::Enter) setLink(lblHomePage, kTitleColour, imgHomepage, "btnHomepage_On");
        else if (type == QEvent::Leave) setLink(lblHomePage, kTitleColour, imgHomepage, "btnHomepage_Normal");
    } else if (watched == lblMenuLang) {
        // Only the language text changes the language picture's state here; hover over the picture
        // itself changes nothing in this filter.
        if (type == QEvent::MouseButtonPress) setLink(lblMenuLang, 13688417, imgLang, "imgLang_Down");
        else if (type == QEvent::Enter) setLink(lblMenuLang, 16777215, imgLang, "imgLang_On");
        else if (type == QEvent::Leave) setLink(lblMenuLang, 14538189, imgLang, "imgLang_Normal");
    }
    // Hover and press on links are never consumed, so the labels still get them.
    return false;
}

}  // namespace velandra
