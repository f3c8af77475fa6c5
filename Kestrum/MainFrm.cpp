/*
 * Runs the main window. It builds its controls in code and, at the first showing, loads texts and
 * pictures. It then checks for a system image, readable Windows information and a known-files
 * database, and starts a scan of every category. A scan thread and a repair thread fill and mark
 * the shared Rows lists while TimerScan polls their progress. ScanFinished and RepairFinished
 * update the header, the tab badges and a per-category state, which decides whether "no problems"
 * counts as a result. Scans, repairs, questions and closing are kept apart by checks on the
 * running threads, a work serial and the single open question.
 */
#include "MainFrm.h"

#include <algorithm>
#include <cmath>

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include "AppGlobals.h"
#include "HalfTransLayerFrm.h"
#include "KnownFilesSetup.h"
#include "RdImageButton.h"
#include "ShadowFrm.h"
#include "LanguageChoice.h"
#include "MessageFrm.h"
#include "ProcessAIChangeFrm.h"
#include "ScanAPI.h"
#include "ScanState.h"
#include "ThreadRepair.h"
#include "ThreadScanSystem.h"
#include "WebLink.h"
#include "core/Settings.h"
#include "paths/SystemImage.h"
#include "system/WindowsInfo.h"

namespace kestrum {

namespace {

// Paints through the palette: autoFillBackground makes Qt fill the widget with its Window colour.
// Colours are BGR values as ColorRef reads them.
void setBackground(QWidget* w, unsigned bgr) {
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, ColorRef(bgr));
    w->setPalette(pal);
}

QString mainText(const char* key) { return Lang("frmMain", key); }

// Moves w to just right of anchor's right edge plus gap and keeps w's own y. The window uses it to
// chain labels left to right.
void rightOf(QWidget* w, const QWidget* anchor, int gap) { w->move(anchor->x() + anchor->width() + gap, w->y()); }

// A tab's value is both its category type and its index into Tabs and the list arrays. stem builds
// picture and object names. caption names the label and is also the tab's language key.
struct TabDef {
    int32_t value;
    const char* stem;
    const char* panel;
    const char* caption;
};
// Top to bottom in the column.
constexpr TabDef kTabDefs[7] = {
    {kTabAll, "ScanAll", "pnTabScanAll", "lblTabScanAll"},
    {kTabApp, "ScanApp", "pnTabScanApp", "lblTabScanApp"},
    {kTabSystem, "ScanSystem", "pnTabScanSystem", "lblTabScanSystem"},
    {kTabDll, "ScanDLL", "pnTabScanDLL", "lblTabScanDLL"},
    {kTabGame, "ScanGame", "pnTabScanGame", "lblTabScanGame"},
    {kTabCPlus, "ScanCPlus", "pnTabScanCPlus", "lblTabScanCPlus"},
    {kTabHand, "ScanHand", "pnTabScanHand", "lblTabScanHand"},
};

}  // namespace

// m_nKestrumType is kept only for a start with arguments and is -1 otherwise. FormShow reads it
// only when StartedWithArguments is set.
TfrmMain::TfrmMain(const RepairToolArgs& args, QWidget* parent) : Form(parent) {
    setObjectName(QStringLiteral("frmMain"));
    ProductId = args.nProductId;
    StartedWithArguments = args.bStartedWithArguments;
    m_strSelectedLang = args.strSelectedLang;
    m_nKestrumType = args.bStartedWithArguments ? args.nKestrumType : -1;
    FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

// Labels show plain text, so a language text is never read as rich text. Sizes are design pixels
// scaled by ScaleByDpi.
QLabel* TfrmMain::MakeLabel(QWidget* parent, const char* name, int px, bool bold) {
    auto* l = new QLabel(parent);
    l->setObjectName(QLatin1String(name));
    QFont f(QStringLiteral("Microsoft YaHei UI"));
    f.setPixelSize(ScaleByDpi(px));
    f.setBold(bold);
    l->setFont(f);
    l->setTextFormat(Qt::PlainText);
    return l;
}

// Each list is a scroll area over a content widget that Rows fills. Because widgetResizable is
// off, the content keeps its own height and scrolls inside the view. The viewport gets this
// window's event filter, which turns wheel turns into single steps.
QScrollArea* TfrmMain::MakeList(const char* name, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setObjectName(QLatin1String(name));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(false);
    auto* content = new QWidget;
    content->setObjectName(QLatin1String(name) + QStringLiteral("_Content"));
    setBackground(content, 0xFFFFFF);
    area->setWidget(content);
    // One single step is 40 design pixels. eventFilter moves by exactly one such step per wheel
    // event.
    area->verticalScrollBar()->setSingleStep(ScaleByDpi(40));
    area->viewport()->installEventFilter(this);
    // Below the last row the list shows the window's own colour.
    setBackground(area->viewport(), 0xFDF4F1);
    area->hide();
    return area;
}

// Runs once, from the constructor. Here controls get their shapes and timers their handlers;
// language texts and pictures are loaded later, at the first showing.
void TfrmMain::FormCreate() {
    // Values every picture and text depends on come first.
    DpiFactor = ComputeDpiFactor();
    // The program folder is worked out only if nothing set it before.
    if (ProgramFolder.isEmpty()) InitProgramFolders();
    // FormDestroy deletes this temporary work folder when the window goes.
    TempWorkFolder = MakeTempWorkFolder();
    SkinImagesFolder = ProgramFolder + QStringLiteral("Images/");
    // English is only a starting file. LoadMenuItem replaces it with the file of the chosen
    // language.
    CurrentLanguageFile = ProgramFolder + QStringLiteral("Lang/English.ini");
    UserConfigFolder = GetKestrumConfigDir();

    // The design size is 1150 by 760, scaled. BuildControls places the window buttons against that
    // same 1150 width.
    resize(ScaleByDpi(1150), ScaleByDpi(760));
    BuildControls();
    // The shadow is made after the controls and follows every move and resize of the window.
    // TimerAfterShowTimer first shows it.
    Shadow = new TfrmShadow(this);
    Shadow->FollowOwner();
    // Settles the language file and fills the language submenu before any text is read.
    LoadMenuItem();
    PlaceControls();
    // The Hand tab has no count label, hence the null check. The counts get their text later from
    // RefreshLeftTabErrorCount.
    for (TabControls& t : Tabs)
        if (t.count) t.count->clear();
    edSearchName->clear();

    // TimerScan polls progress, TimerWait steps the wait animation, and TimerAfterShow runs once
    // after the first showing; each gets its own interval here.
    TimerScan.OnTimer = [this] { TimerScanTimer(); };
    TimerScan.SetInterval(200);
    TimerWait.OnTimer = [this] { TimerWaitTimer(); };
    TimerWait.SetInterval(80);
    TimerAfterShow.OnTimer = [this] { TimerAfterShowTimer(); };
    TimerAfterShow.SetInterval(50);
}

void TfrmMain::TimerAfterShowTimer() {
    TimerAfterShow.SetEnabled(false);   // once, after the first showing
    // The shadow shows itself only where a compositor blends it.
    if (Shadow) {
        Shadow->FollowOwner();
        Shadow->show();
        Shadow->FollowOwner();
    }
    setAcceptDrops(false);   // dropped files are ignored
}

// Each move and resize takes the shadow along with the window.
void TfrmMain::moveEvent(QMoveEvent* e) {
    Form::moveEvent(e);
    if (Shadow) Shadow->FollowOwner();
}

void TfrmMain::resizeEvent(QResizeEvent* e) {
    Form::resizeEvent(e);
    if (Shadow) Shadow->FollowOwner();
}

// Creates every control with its design geometry. Positions that depend on the window size are set
// by PlaceControls; those that depend on text are set by LoadMainSource, FormShow and
// RefreshErrorCount.
void TfrmMain::BuildControls() {
    pnTitle = new QWidget(this);
    pnTitle->setObjectName(QStringLiteral("pnTitle"));
    pnTitle->setGeometry(1, 1, ScaleByDpi(200), ScaleByDpi(90));
    setBackground(pnTitle, 0xFFFFFF);
    imgLogo = new QLabel(pnTitle);
    imgLogo->setObjectName(QStringLiteral("imgLogo"));
    imgLogo->setGeometry(ScaleByDpi(16), ScaleByDpi(22), ScaleByDpi(32), ScaleByDpi(32));
    imgLogo->setScaledContents(true);
    lblTitle = MakeLabel(pnTitle, "lblTitle", 16, true);
    lblTitle->setGeometry(ScaleByDpi(56), ScaleByDpi(20), ScaleByDpi(140), ScaleByDpi(24));
    lblCompany = MakeLabel(pnTitle, "lblCompany", 12);
    lblCompany->setGeometry(ScaleByDpi(56), ScaleByDpi(46), ScaleByDpi(140), ScaleByDpi(20));

    sbTab = new QWidget(this);
    sbTab->setObjectName(QStringLiteral("sbTab"));
    BuildTabs();

    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    imgWait = new QLabel(pnTop);
    imgWait->setObjectName(QStringLiteral("imgWait"));
    imgWait->setGeometry(ScaleByDpi(30), ScaleByDpi(20), ScaleByDpi(80), ScaleByDpi(80));
    imgWait->setScaledContents(true);
    imgScanFinish = new QLabel(pnTop);
    imgScanFinish->setObjectName(QStringLiteral("imgScanFinish"));
    // The finish picture takes the wait picture's place. Scan start and scan end switch which of
    // the two is shown.
    imgScanFinish->setGeometry(imgWait->geometry());
    imgScanFinish->setScaledContents(true);
    imgScanFinish->hide();
    // The header's first line is three labels: a text, the count in red, and a text.
    // RefreshErrorCount chains them with rightOf after adjustSize has given them their text
    // widths, replacing the widths set here.
    lblErrorCount1 = MakeLabel(pnTop, "lblErrorCount1", 18, true);
    lblErrorCount1->setGeometry(ScaleByDpi(130), ScaleByDpi(30), ScaleByDpi(10), ScaleByDpi(28));
    lblNumber = MakeLabel(pnTop, "lblNumber", 18, true);
    lblNumber->setStyleSheet(QStringLiteral("color: #FF0000"));
    lblNumber->setGeometry(ScaleByDpi(140), ScaleByDpi(30), ScaleByDpi(10), ScaleByDpi(28));
    lblErrorCount2 = MakeLabel(pnTop, "lblErrorCount2", 18, true);
    lblErrorCount2->setGeometry(ScaleByDpi(150), ScaleByDpi(30), ScaleByDpi(10), ScaleByDpi(28));
    lblScanTip = MakeLabel(pnTop, "lblScanTip", 18, true);
    lblRepairDes = MakeLabel(pnTop, "lblRepairDes", 13);
    lblRepairDes->setGeometry(ScaleByDpi(130), ScaleByDpi(64), ScaleByDpi(540), ScaleByDpi(22));
    lblRepairDes->setStyleSheet(QStringLiteral("color: #A0ABBB"));
    // The not-finished line shares the description's place and colour. ShowDescription later moves
    // it after the description, or below it.
    lblNotFinished = MakeLabel(pnTop, "lblNotFinished", 13);
    lblNotFinished->setGeometry(lblRepairDes->geometry());
    lblNotFinished->setStyleSheet(lblRepairDes->styleSheet());
    lblAdviceTip1 = MakeLabel(pnTop, "lblAdviceTip1", 12);
    lblAdviceTip1->setGeometry(ScaleByDpi(130), ScaleByDpi(110), ScaleByDpi(560), ScaleByDpi(18));
    lblAdviceTip2 = MakeLabel(pnTop, "lblAdviceTip2", 12);
    lblAdviceTip2->setGeometry(ScaleByDpi(130), ScaleByDpi(128), ScaleByDpi(560), ScaleByDpi(18));
    for (QLabel* l : {lblAdviceTip1, lblAdviceTip2}) l->setStyleSheet(QStringLiteral("color: #A0ABBB"));
    // The progress bar: imgpbBottom is the track and imgpbTop the fill. PlaceControls puts the
    // fill one pixel inside the track, and SetProgress sets its width.
    imgpbBottom = new QLabel(pnTop);
    imgpbBottom->setObjectName(QStringLiteral("imgpbBottom"));
    imgpbBottom->setGeometry(ScaleByDpi(130), ScaleByDpi(94), ScaleByDpi(560), ScaleByDpi(8));
    imgpbBottom->setStyleSheet(QStringLiteral("background: #DFD6D3; border-radius: 3px"));
    imgpbTop = new QLabel(pnTop);
    imgpbTop->setObjectName(QStringLiteral("imgpbTop"));
    imgpbTop->setStyleSheet(QStringLiteral("background: #1E7FFF; border-radius: 3px"));

    // NewImageButton gives every button the secondary caption look. LoadImageSource later gives
    // the primary-style buttons the white caption colour.
    btnScan = NewImageButton(pnTop, "btnScan");
    btnScan->setGeometry(ScaleByDpi(707), ScaleByDpi(44), ScaleByDpi(103), ScaleByDpi(33));
    btnRepair = NewImageButton(pnTop, "btnRepair");
    btnRepair->setGeometry(ScaleByDpi(826), ScaleByDpi(44), ScaleByDpi(103), ScaleByDpi(33));
    btnStopScan = NewImageButton(pnTop, "btnStopScan");
    // The stop button takes the repair button's place when shown; FormShow copies btnRepair's
    // geometry to it.
    btnStopScan->hide();

    // The tick-all box is a label holding a picture and a "checked" property of 0 or 1. The event
    // filter turns a release on it, or on its caption, into chkAllClick.
    chkAll = new QLabel(pnTop);
    chkAll->setObjectName(QStringLiteral("chkAll"));
    chkAll->setGeometry(ScaleByDpi(900), ScaleByDpi(130), ScaleByDpi(14), ScaleByDpi(14));
    chkAll->setScaledContents(true);
    chkAll->setCursor(Qt::PointingHandCursor);
    chkAll->installEventFilter(this);
    lblAll = MakeLabel(pnTop, "lblAll", 12);
    lblAll->setGeometry(ScaleByDpi(800), ScaleByDpi(128), ScaleByDpi(94), ScaleByDpi(18));
    lblAll->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblAll->setCursor(Qt::PointingHandCursor);
    lblAll->installEventFilter(this);

    // During and after a repair this panel covers the header to the right of the wait picture.
    // PlaceControls sizes it from the wait picture's right edge.
    pnRepairInfo = new QWidget(pnTop);
    pnRepairInfo->setObjectName(QStringLiteral("pnRepairInfo"));
    setBackground(pnRepairInfo, 0xFDF4F1);
    pnRepairInfo->hide();
    lblRepairTip = MakeLabel(pnRepairInfo, "lblRepairTip", 18, true);
    lblRepairInfo = MakeLabel(pnRepairInfo, "lblRepairInfo", 13);
    btnStopRepair = NewImageButton(pnRepairInfo, "btnStopRepair");
    btnRepairContinue = NewImageButton(pnRepairInfo, "btnRepairContinue");
    btnRepairFinish = NewImageButton(pnRepairInfo, "btnRepairFinish");
    // Three result groups: rows handled, rows repaired and rows failed, each a text, a count and a
    // unit. Object names such as lblRepairResultTip1 are also their language keys.
    for (int i = 0; i < 3; ++i) {
        lblRepairResultTip[i] = MakeLabel(pnRepairInfo, QStringLiteral("lblRepairResultTip%1").arg(i + 1).toLatin1().constData(), 13);
        lblUnit[i] = MakeLabel(pnRepairInfo, QStringLiteral("lblUnit%1").arg(i + 1).toLatin1().constData(), 13);
        lblRepairCount[i] = MakeLabel(pnRepairInfo, QStringLiteral("lblRepairCount%1").arg(i + 1).toLatin1().constData(), 13, true);
        lblRepairCount[i]->setStyleSheet(QStringLiteral("color: #FF7F1E"));
    }

    // Six result lists, with index i belonging to tab value i; SelectTab shows list i only when
    // tab i is selected. Rows gets each list's content widget as the box for that type's rows.
    const char* listNames[6] = {"sbListAll", "sbListApp", "sbListSystem", "sbListDLL", "sbListGame", "sbListCPlus"};
    for (int i = 0; i < 6; ++i) {
        sbLists[i] = MakeList(listNames[i], this);
        Rows.setBox(i, sbLists[i]->widget());
    }

    pnHandRepair = new QWidget(this);
    pnHandRepair->setObjectName(QStringLiteral("pnHandRepair"));
    setBackground(pnHandRepair, 0xFDF4F1);
    pnHandRepair->hide();
    lblHandRepairTip = MakeLabel(pnHandRepair, "lblHandRepairTip", 18, true);
    lblHandRepairTip->setGeometry(ScaleByDpi(30), ScaleByDpi(24), ScaleByDpi(800), ScaleByDpi(28));
    lblHandRepairDes = MakeLabel(pnHandRepair, "lblHandRepairDes", 13);
    lblHandRepairDes->setGeometry(ScaleByDpi(30), ScaleByDpi(56), ScaleByDpi(800), ScaleByDpi(22));
    edSearchName = new QLineEdit(pnHandRepair);
    edSearchName->setObjectName(QStringLiteral("edSearchName"));
    edSearchName->setGeometry(ScaleByDpi(30), ScaleByDpi(92), ScaleByDpi(560), ScaleByDpi(33));
    btnClearSearchText = NewImageButton(pnHandRepair, "btnClearSearchText");
    btnClearSearchText->setGeometry(ScaleByDpi(560), ScaleByDpi(97), ScaleByDpi(24), ScaleByDpi(24));
    btnSearch = NewImageButton(pnHandRepair, "btnSearch");
    btnSearch->setGeometry(ScaleByDpi(600), ScaleByDpi(92), ScaleByDpi(103), ScaleByDpi(33));
    lblSearchResultTip = MakeLabel(pnHandRepair, "lblSearchResultTip", 14, true);
    lblSearchResultTip->setGeometry(ScaleByDpi(30), ScaleByDpi(140), ScaleByDpi(600), ScaleByDpi(22));
    lblSearchName = MakeLabel(pnHandRepair, "lblSearchName", 12);
    lblSearchName->setGeometry(ScaleByDpi(34), ScaleByDpi(170), ScaleByDpi(400), ScaleByDpi(20));
    lblSearchOption = MakeLabel(pnHandRepair, "lblSearchOption", 12);
    lblSearchOption->setGeometry(ScaleByDpi(640), ScaleByDpi(170), ScaleByDpi(200), ScaleByDpi(20));
    // The search list sits inside the Hand panel and stays visible there. Its box is registered
    // under kTypeSearch.
    sbListSearch = MakeList("sbListSearch", pnHandRepair);
    sbListSearch->show();
    Rows.setBox(kTypeSearch, sbListSearch->widget());

    btnFrmClose = NewImageButton(this, "btnFrmClose");
    // Placed from the right of the 1150 design width: close at 1110, minimise at 1078 and more at
    // 1046 design pixels.
    btnFrmClose->setGeometry(ScaleByDpi(1150 - 40), ScaleByDpi(12), ScaleByDpi(24), ScaleByDpi(24));
    btnMin = NewImageButton(this, "btnMin");
    btnMin->setGeometry(ScaleByDpi(1150 - 72), ScaleByDpi(12), ScaleByDpi(24), ScaleByDpi(24));
    btnShowMore = NewImageButton(this, "btnShowMore");
    btnShowMore->setGeometry(ScaleByDpi(1150 - 104), ScaleByDpi(12), ScaleByDpi(24), ScaleByDpi(24));

    // The more menu holds the language submenu, the homepage and support. LoadMainSource sets
    // their texts.
    popShowMore = new QMenu(this);
    popShowMore->setObjectName(QStringLiteral("popShowMore"));
    popShowMore_LangMenu = new QMenu(popShowMore);
    popShowMore_LangMenu->setObjectName(QStringLiteral("popShowMore_LangMenu"));
    popShowMore_Lang = popShowMore->addMenu(popShowMore_LangMenu);
    popShowMore_Lang->setObjectName(QStringLiteral("popShowMore_Lang"));
    popShowMore_Homepage = popShowMore->addAction(QString());
    popShowMore_Homepage->setObjectName(QStringLiteral("popShowMore_Homepage"));
    popShowMore_Support = popShowMore->addAction(QString());
    popShowMore_Support->setObjectName(QStringLiteral("popShowMore_Support"));
    connect(popShowMore_Homepage, &QAction::triggered, this, &TfrmMain::popShowMore_HomepageClick);
    connect(popShowMore_Support, &QAction::triggered, this, &TfrmMain::popShowMore_SupportClick);

    // A dimming layer shown over the window while a modal message is open.
    HalfTransLayer = new TfrmHalfTransLayer(this);
    HalfTransLayer->setObjectName(QStringLiteral("frmHalfTransLayer"));
    HalfTransLayer->hide();

    // Continue runs the same handler as repair: it starts a repair of the current tab again.
    btnScan->OnClick = [this] { btnScanClick(); };
    btnStopScan->OnClick = [this] { btnStopScanClick(); };
    btnRepair->OnClick = [this] { btnRepairClick(); };
    btnRepairContinue->OnClick = [this] { btnRepairClick(); };
    btnStopRepair->OnClick = [this] { btnStopRepairClick(); };
    btnRepairFinish->OnClick = [this] { btnRepairFinishClick(); };
    // Closing goes through closeEvent, which may ask questions and refuse.
    btnFrmClose->OnClick = [this] { close(); };
    btnMin->OnClick = [this] { showMinimized(); };
    btnShowMore->OnClick = [this] { popShowMore->popup(btnShowMore->mapToGlobal(QPoint(0, btnShowMore->height()))); };

    // Every row that Rows creates reports its mouse release here, which keeps the tick-all box in
    // line with the rows.
    Rows.onRowCreated = [this](TImageMaterial* row) {
        connect(row, &TImageMaterial::rowMouseUp, this, &TfrmMain::FileItemMouseUp);
    };
    SetupSearch();
}

// Builds the seven tabs in kTabDefs order. Each tab has a panel, a background picture shown when
// it is selected or hovered, an icon and a caption. Every tab except Hand also has a badge and a
// count label.
void TfrmMain::BuildTabs() {
    for (int i = 0; i < 7; ++i) {
        const TabDef& d = kTabDefs[i];
        TabControls& t = Tabs[i];
        t.value = d.value;
        t.stem = QLatin1String(d.stem);
        t.panel = new QWidget(sbTab);
        t.panel->setObjectName(QLatin1String(d.panel));
        t.bk = new QLabel(t.panel);
        t.bk->setObjectName(QStringLiteral("imgTabBK") + t.stem);
        t.bk->setScaledContents(true);
        t.bk->hide();
        t.icon = new QLabel(t.panel);
        t.icon->setObjectName(QStringLiteral("imgTab") + t.stem);
        t.icon->setScaledContents(true);
        t.caption = new QLabel(t.panel);
        t.caption->setObjectName(QLatin1String(d.caption));
        QFont f(QStringLiteral("微软雅黑"));
        f.setPixelSize(ScaleByDpi(14));
        t.caption->setFont(f);
        t.caption->setStyleSheet(QStringLiteral("color: rgb(26,26,31)"));
        // The Hand tab shows no count, so its badge and count stay null, and every later use
        // checks them.
        if (d.value != kTabHand) {
            t.badge = new QLabel(t.panel);
            t.badge->setObjectName(QStringLiteral("imgBK") + t.stem + QStringLiteral("_Count"));
            t.count = new QLabel(t.panel);
            t.count->setObjectName(QLatin1String(d.caption) + QStringLiteral("_Count"));
            QFont cf(QStringLiteral("Microsoft YaHei UI"));
            cf.setPixelSize(ScaleByDpi(13));
            t.count->setFont(cf);
            t.count->setStyleSheet(QStringLiteral("color: white"));
            t.count->setAlignment(Qt::AlignCenter);
        }
        // Every part of a tab gets this window's filter, so a click on any of them selects the
        // tab. Null parts are skipped.
        for (QWidget* part : {static_cast<QWidget*>(t.panel), static_cast<QWidget*>(t.bk), static_cast<QWidget*>(t.icon),
                              static_cast<QWidget*>(t.caption), static_cast<QWidget*>(t.badge), static_cast<QWidget*>(t.count)}) {
            if (part) {
                part->installEventFilter(this);
                part->setCursor(Qt::PointingHandCursor);
            }
        }
    }
}

// Lays out what depends on the window size: the tab column under the title, the header to its
// right, and the lists below the header filling the rest.
void TfrmMain::PlaceControls() {
    pnTitle->move(1, 1);
    // The tab column runs from under the title to one pixel above the bottom, leaving the border
    // line that paintEvent draws.
    sbTab->setGeometry(pnTitle->x(), pnTitle->y() + pnTitle->height(), ScaleByDpi(200), height() - (pnTitle->y() + pnTitle->height()) - 1);
    setBackground(sbTab, 0xFFFFFF);
    SetLeftTabPos();

    // The header runs from the tab column's right edge to 2 design pixels short of the window's
    // right edge. It sits 60 design pixels down and is 150 high.
    pnTop->setGeometry(sbTab->x() + sbTab->width(), ScaleByDpi(60), width() - ScaleByDpi(2) - (sbTab->x() + sbTab->width()), ScaleByDpi(150));
    setBackground(pnTop, 0xFDF4F1);
    const int repairLeft = imgWait->x() + imgWait->width();
    pnRepairInfo->setGeometry(repairLeft, 0, pnTop->width() - repairLeft, pnTop->height());
    // The two buttons are centred on the wait picture: at factor 1 that gives 20 + (80 - 33) / 2 =
    // 43.
    for (TRdImageButton* b : {btnRepair, btnScan}) b->move(b->x(), imgWait->y() + (imgWait->height() - btnRepair->height()) / 2);

    const int listTop = pnTop->y() + pnTop->height();
    // The lists start under the header, are indented 15 design pixels on each side, and end 10
    // above the window's bottom.
    const QRect listBounds(pnTop->x() + ScaleByDpi(15), listTop, pnTop->width() - ScaleByDpi(30), height() - ScaleByDpi(10) - listTop);
    for (QScrollArea* a : sbLists) {
        a->setGeometry(listBounds);
        // The content is as wide as the list and starts with no height.
        a->widget()->resize(listBounds.width(), 0);
    }
    // The Hand panel covers both the header and the list area, so selecting Hand hides both behind
    // it.
    pnHandRepair->setGeometry(pnTop->x(), pnTop->y(), pnTop->width(), listBounds.bottom() + 1 - pnTop->y());
    sbListSearch->setGeometry(ScaleByDpi(15), ScaleByDpi(195), pnHandRepair->width() - ScaleByDpi(30), pnHandRepair->height() - ScaleByDpi(195));
    sbListSearch->widget()->resize(sbListSearch->width(), 0);
    // The fill starts with no width; raise keeps it drawn over the track.
    imgpbTop->setGeometry(imgpbBottom->x() + 1, imgpbBottom->y() + 1, 0, imgpbBottom->height() - 2);
    imgpbTop->raise();

    // The tick box of each row sits under the tick-all box.
    RowImages().checkBoxX = chkAll->x() - (sbLists[kTabApp]->x() - pnTop->x());
}

// Each tab is a twelfth of the column's height, held between 20 and 40 design pixels. At factor 1
// a 760-high window gives a 668-pixel column: 668 / 12 = 55, held at 40.
void TfrmMain::SetLeftTabPos() {
    int h = sbTab->height() / 12;
    if (h < ScaleByDpi(20))
        h = ScaleByDpi(20);
    else if (h > ScaleByDpi(40))
        h = ScaleByDpi(40);
    int top = ScaleByDpi(12);
    const int iconSize = ScaleByDpi(22);
    for (TabControls& t : Tabs) {
        t.panel->setGeometry(ScaleByDpi(5), top, ScaleByDpi(190), h);
        setBackground(t.panel, 0xFFFFFF);
        t.bk->setGeometry(0, 0, ScaleByDpi(190), h);
        t.bk->lower();
        t.icon->setGeometry(ScaleByDpi(12), (h - iconSize) / 2, iconSize, iconSize);
        t.caption->adjustSize();
        t.caption->move(ScaleByDpi(42), (h - t.caption->height()) / 2);
        if (t.badge) {
            t.badge->resize(ScaleByDpi(30), ScaleByDpi(16));
            // The badge's top sits half its height above the caption's top, so it rides on the
            // caption's upper edge. PlaceTabBadge sets its x later.
            t.badge->move(t.badge->x(), t.caption->y() - t.badge->height() / 2);
            t.count->resize(ScaleByDpi(30), ScaleByDpi(16));
            t.count->move(t.count->x(), t.badge->y() + (t.badge->height() - t.count->height()) / 2);
        }
        top += h;
    }
}

// Asks ChooseLanguage for the language to use, given the program folder, the language passed at
// start and the per-user choice file. It then fills the submenu with one checkable action per
// entry. Without a language index the submenu is hidden and no actions are made.
void TfrmMain::LoadMenuItem() {
    const LanguageChoice choice =
        ChooseLanguage(ProgramFolder, m_strSelectedLang, LanguageChoiceFilePath(UserConfigFolder));
    // Clearing first means a second run cannot double the entries.
    popShowMore_LangMenu->clear();
    m_strSelectedLang = choice.selectedLang;
    CurrentLanguageFile = choice.currentLanguageFile;
    if (!choice.indexExists) {
        popShowMore_Lang->setVisible(false);
        return;
    }
    // The group makes the actions exclusive. Each action's data is the language file name, which
    // LanguageMenuItemClick stores and LoadMainSource joins to the Lang folder.
    auto* group = new QActionGroup(popShowMore_LangMenu);
    for (const LanguageMenuEntry& e : choice.entries) {
        QAction* a = popShowMore_LangMenu->addAction(e.caption);
        a->setCheckable(true);
        a->setChecked(e.checked);
        a->setData(e.hint);
        a->setObjectName(QStringLiteral("lang_") + e.hint);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, a] { LanguageMenuItemClick(a); });
    }
    popShowMore_Lang->setVisible(choice.showSubmenu);
}

// Reloads the texts at once, then saves the choice for the next start. Pictures are left as they
// are.
void TfrmMain::LanguageMenuItemClick(QAction* item) {
    for (QAction* a : popShowMore_LangMenu->actions()) a->setChecked(a == item);
    m_strSelectedLang = item->data().toString();
    LoadMainSource();
    WriteLanguageChoice(LanguageChoiceFilePath(UserConfigFolder), m_strSelectedLang);
}

void TfrmMain::LoadMainSource() {
    // Every Lang call below reads this file, so it is set first.
    CurrentLanguageFile = ProgramFolder + QStringLiteral("Lang/") + m_strSelectedLang;
    lblCompany->setText(Lang("Product", "Company Name", QStringLiteral("Tovrel")));

    for (int i = 0; i < 7; ++i) {
        TabControls& t = Tabs[i];
        // The full caption is kept in captionText. FitTabCaption can then shrink or cut the label
        // and still give the whole text as a tooltip, and NotFinishedNotes names categories by it.
        t.captionText = mainText(kTabDefs[i].caption);
        FitTabCaption(t);
        PlaceTabBadge(t);
    }

    // The box is cleared while it still shows the old hint; edSearchNameExit runs once the new
    // hint text is set.
    if (SearchBoxShowsHint()) edSearchName->clear();
    SearchHintText = Lang("frmMain", "strDllNameTip", QStringLiteral("Type the name of a DLL"));
    RowShared& shared = RowImages();
    shared.infoLinkText = mainText("strInfo");
    shared.repairLinkText = mainText("strRepair");
    shared.repairedText = mainText("strRepairSuccess");
    shared.statusNormal = mainText("strStatus_Normal");
    shared.statusRepaired = mainText("strStatus_Repaired");
    shared.statusAbnormal = mainText("strStatus_Abnormal");
    shared.errorCountFormat = ReadLangString(CurrentLanguageFile, QStringLiteral("frmMain"), QStringLiteral("strErrorCount"), QString());
    edSearchNameExit();

    struct ButtonText {
        TRdImageButton* button;
        const char* key;
    };
    for (const ButtonText& b : {ButtonText{btnRepair, "btnRepair"}, ButtonText{btnScan, "btnScan"},
                                ButtonText{btnStopScan, "btnStopScan"}, ButtonText{btnStopRepair, "btnStopRepair"},
                                ButtonText{btnRepairContinue, "btnRepairContinue"},
                                ButtonText{btnRepairFinish, "btnRepairFinish"}, ButtonText{btnSearch, "btnSearch"}})
        b.button->SetCaption(mainText(b.key));

    // Each label's object name is also its key in frmMain, so renaming a label changes which text
    // it shows.
    for (QLabel* l : {lblRepairDes, lblRepairTip, lblAdviceTip1, lblAdviceTip2, lblErrorCount1, lblErrorCount2, lblScanTip,
                      lblAll, lblHandRepairTip, lblHandRepairDes, lblSearchResultTip, lblSearchName, lblSearchOption,
                      lblRepairResultTip[0], lblRepairResultTip[1], lblRepairResultTip[2]}) {
        l->setText(mainText(l->objectName().toLatin1().constData()));
        l->adjustSize();
    }
    // The tick-all caption keeps a fixed 94-pixel box, right-aligned, ending 4 design pixels left
    // of the box.
    lblAll->resize(ScaleByDpi(94), lblAll->height());
    lblAll->move(chkAll->x() - ScaleByDpi(4) - lblAll->width(), lblAll->y());

    QString unit = ReadLangString(CurrentLanguageFile, QStringLiteral("frmMain"), QStringLiteral("lblUnit"), QString());
    if (unit == QLatin1String("???")) unit.clear();
    for (QLabel* l : lblUnit) {
        l->setText(unit);
        l->adjustSize();
    }

    // Counts and descriptions are rebuilt in the new language.
    RefreshErrorCount(m_nConvertType);
    RefreshLeftTabErrorCount();

    popShowMore_Homepage->setText(mainText("lblHomepage"));
    popShowMore_Lang->setText(mainText("popHelp_Lang"));
    popShowMore_Support->setText(mainText("popHelp_Help"));
    // Each row formatted its count with the old pattern. Setting the same count again formats it
    // with the new one.
    for (auto* row : findChildren<TImageMaterial*>()) row->setErrorCount(row->ErrorCount());
}

// Loads the skin pictures at the first showing. Above factor 1 it takes the large or @2x files.
void TfrmMain::LoadImageSource() {
    const bool big = DpiFactor > 1.0;
    if (!big) {
        CountBadgeBitmap = LoadPixmapFile(QDir(SkinImagesFolder).filePath(QStringLiteral("imgPop.png")));
    } else {
        const QPixmap pop = LoadPixmapFile(QDir(SkinImagesFolder).filePath(QStringLiteral("imgPop@2X.png")));
        // The large badge picture is scaled to the 30 by 16 badge at the current factor. A missing
        // file in either branch leaves CountBadgeBitmap null, and RefreshCountBK then draws a
        // plain rounded badge.
        if (!pop.isNull()) CountBadgeBitmap = pop.scaled(ScaleByDpi(30), ScaleByDpi(16), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    const QPixmap logo = big ? LoadPixmapFile(QDir(SkinImagesFolder).filePath(QStringLiteral("Logo64.png")))
                             : LoadPixmapFile(QDir(SkinImagesFolder).filePath(QStringLiteral("Logo32.png")));
    if (!logo.isNull()) imgLogo->setPixmap(logo);

    LoadButtonPictures(btnFrmClose, QStringLiteral("btnCloseApp1"), QStringLiteral("@2x"));
    LoadButtonPictures(btnMin, QStringLiteral("btnMinApp"), QStringLiteral("@2x"));
    // The more button has no disabled picture, so when disabled it shows its normal one.
    LoadButtonPictures(btnShowMore, QStringLiteral("btnShowMore1"), QStringLiteral("@2x"), false);
    if (big)
        for (TRdImageButton* b : {btnFrmClose, btnMin, btnShowMore}) b->SetAutoSize(true);
    const QPixmap finish = LoadPixmapFile(QDir(SkinImagesFolder).filePath(QStringLiteral("imgScanFinish.png")));
    if (!finish.isNull()) imgScanFinish->setPixmap(finish);
    const QPixmap tabBk = LoadSkinPicture(QStringLiteral("imgTabBK.png"), QStringLiteral("imgTabBK@2X.png"));
    for (TabControls& t : Tabs)
        if (!tabBk.isNull()) t.bk->setPixmap(tabBk);

    // The secondary buttons copy btnScan's pictures and the primary ones copy btnRepair's, so
    // these two stems dress every text button.
    LoadButtonPictures(btnScan, QStringLiteral("btnCancel"), QStringLiteral("@2X"));
    LoadButtonPictures(btnRepair, QStringLiteral("btnOK"), QStringLiteral("@2X"));
    btnRepair->SetFontColor(kPrimaryCaption);
    for (TRdImageButton* b : {btnStopScan, btnStopRepair, btnRepairContinue}) CopyButtonPictures(b, btnScan);
    for (TRdImageButton* b : {btnRepairFinish, btnSearch}) {
        CopyButtonPictures(b, btnRepair);
        b->SetFontColor(kPrimaryCaption);
    }
    CopyButtonPictures(btnClearSearchText, btnFrmClose);
    for (TRdImageButton* b : {btnScan, btnRepair, btnStopScan, btnStopRepair, btnRepairContinue, btnRepairFinish, btnSearch,
                              btnClearSearchText})
        b->SetAutoSize(true);
    // The tick-all box starts unticked. SetTabBKVisible then gives the current tab its selected
    // look.
    chkAll->setProperty("checked", 0);
    const QPixmap chk = LoadPixmapFile(QDir(SkinImagesFolder).filePath(QStringLiteral("chk_NoCheck_Normal.png")));
    if (!chk.isNull()) chkAll->setPixmap(chk);
    SetTabBKVisible(m_nConvertType);
}

// Shows the selected background only on the tab whose value is nType, and gives each tab its on or
// normal icon. The icons are read from disk on every call.
void TfrmMain::SetTabBKVisible(int32_t nType) {
    for (TabControls& t : Tabs) {
        const bool on = t.value == nType;
        t.bk->setVisible(on);
        const QString state = on ? QStringLiteral("_On") : QStringLiteral("_Normal");
        const QPixmap icon = LoadSkinPicture(QStringLiteral("imgTab") + t.stem + state + QStringLiteral(".png"),
                                             QStringLiteral("imgTab") + t.stem + state + QStringLiteral("@2X.png"));
        if (!icon.isNull()) t.icon->setPixmap(icon);
    }
}

// Our faces run wider than the layout's own, so a caption that would reach under its badge (or past its
// tab) is set smaller, down to 12 design pixels, and only then cut with an ellipsis; the whole caption
// stays as the tooltip.
void TfrmMain::FitTabCaption(TabControls& t) {
    // The room ends before the badge (at least 30 design pixels wide, plus 2), or 4 pixels short
    // of the panel's edge on the Hand tab.
    const int right = t.badge ? t.panel->width() - std::max(t.badge->width(), ScaleByDpi(30)) - ScaleByDpi(2)
                              : t.panel->width() - ScaleByDpi(4);
    const int room = std::max(0, right - t.caption->x());
    QFont f = t.caption->font();
    int px = ScaleByDpi(14);
    // Shrinks one pixel at a time, no lower than 12 design pixels. At factor 1 a caption 150 wide
    // with 140 of room tries 13, then 12, and is cut only if 12 still does not fit.
    f.setPixelSize(px);
    while (px > ScaleByDpi(12) && QFontMetrics(f).horizontalAdvance(t.captionText) > room) f.setPixelSize(--px);
    const QFontMetrics fm(f);
    const bool cut = fm.horizontalAdvance(t.captionText) > room;
    t.caption->setFont(f);
    t.caption->setText(cut ? fm.elidedText(t.captionText, Qt::ElideRight, room) : t.captionText);
    // A tooltip appears only when the label shows less than the whole text at full size.
    t.caption->setToolTip(cut || px < ScaleByDpi(14) ? t.captionText : QString());
    t.caption->adjustSize();
    t.caption->move(t.caption->x(), (t.panel->height() - t.caption->height()) / 2);
}

// Badge and count sit 2 design pixels right of the caption. Their y stays as SetLeftTabPos set it.
void TfrmMain::PlaceTabBadge(TabControls& t) {
    if (!t.badge) return;
    const int left = t.caption->x() + t.caption->width() + ScaleByDpi(2);
    t.badge->move(left, t.badge->y());
    t.count->move(left, t.count->y());
}

// Finds the tab that owns a widget, or null when no tab owns it.
TabControls* TfrmMain::TabOf(QObject* part) {
    for (TabControls& t : Tabs)
        if (part == t.panel || part == t.bk || part == t.icon || part == t.caption || part == t.badge || part == t.count)
            return &t;
    return nullptr;
}

// Selecting the current tab again does nothing. Tabs All to CPlus are result tabs with a list and
// counts; Hand shows only the search panel.
void TfrmMain::SelectTab(int32_t value) {
    if (m_nConvertType == value) return;
    m_nConvertType = value;
    // ReportState lines are for a script watching the window. The forms of text here are what it
    // reads.
    ReportState(QStringLiteral("tab-selected %1").arg(value));
    SetTabBKVisible(value);
    if (value >= kTabAll && value <= kTabCPlus) {
        RefreshErrorCount(value);
        SetAllCheckStatus(value);
    }
    // While a repair runs its header stays: uncovering the scan and repair buttons would invite a rescan
    // or a second repair of the list being walked.
    if (pnRepairInfo->isVisible() && !Repairing()) pnRepairInfo->hide();
    // Only the list whose index equals the tab value is visible, so for Hand no list shows.
    for (int i = 0; i < 6; ++i) sbLists[i]->setVisible(i == value);
    pnHandRepair->setVisible(value == kTabHand);
}

// Handles three kinds of watched object: list viewports (wheel), the tick-all box and its caption
// (release), and tab parts (press, release, hover).
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        // Each wheel event moves a result list by one row.
        for (QScrollArea* area : {sbLists[0], sbLists[1], sbLists[2], sbLists[3], sbLists[4], sbLists[5], sbListSearch}) {
            if (watched != area->viewport()) continue;
            QScrollBar* bar = area->verticalScrollBar();
            // A negative vertical delta is a turn toward the user and scrolls down one step of 40
            // design pixels. Returning true keeps the scroll area from also scrolling by its own
            // amount.
            bar->triggerAction(static_cast<QWheelEvent*>(event)->angleDelta().y() < 0 ? QAbstractSlider::SliderSingleStepAdd
                                                                                      : QAbstractSlider::SliderSingleStepSub);
            return true;
        }
    }
    if (watched == chkAll || watched == lblAll) {
        if (event->type() == QEvent::MouseButtonRelease) {
            chkAllClick();
            return true;
        }
        // Other events on these two return false, so they are handled normally.
        return false;
    }
    if (TabControls* t = TabOf(watched)) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // Taken here so the press never reaches the window, which would start dragging it and swallow
            // the release that selects the tab.
            return true;
        case QEvent::MouseButtonRelease:
            SelectTab(t->value);
            return true;
        // Hover shows the background and the on icon. Leave undoes this only for a tab that is not
        // selected, so the selected tab keeps its look.
        case QEvent::Enter: {
            t->bk->show();
            const QPixmap on = LoadSkinPicture(QStringLiteral("imgTab") + t->stem + QStringLiteral("_On.png"),
                                               QStringLiteral("imgTab") + t->stem + QStringLiteral("_On@2X.png"));
            if (!on.isNull()) t->icon->setPixmap(on);
            break;
        }
        case QEvent::Leave:
            if (t->value != m_nConvertType) {
                t->bk->hide();
                const QPixmap normal = LoadSkinPicture(QStringLiteral("imgTab") + t->stem + QStringLiteral("_Normal.png"),
                                                       QStringLiteral("imgTab") + t->stem + QStringLiteral("_Normal@2X.png"));
                if (!normal.isNull()) t->icon->setPixmap(normal);
            }
            break;
        default:
            break;
        }
    }
    // Events not taken here go on to Form's own filter.
    return Form::eventFilter(watched, event);
}

void TfrmMain::showEvent(QShowEvent* e) {
    Form::showEvent(e);
    // FormShow sets m_firstShown, so a later showing, for example after a restore, neither reloads
    // nor rescans.
    if (!m_firstShown) FormShow();
}

// Loads texts and pictures, places the controls that depend on text, checks that the PC can be
// scanned, and starts the first scan of all categories.
void TfrmMain::FormShow() {
    edSearchName->clear();
    SetProgress(0);
    SelectTab(kTabAll);
    m_firstShown = true;
    // Texts come before the moves below, which read label sizes that adjustSize set there, such as
    // lblScanTip's height.
    LoadMainSource();
    LoadImageSource();

    lblScanTip->move(lblErrorCount1->x(), imgWait->y() + (imgWait->height() - lblScanTip->height()) / 2);
    imgScanFinish->setGeometry(imgWait->geometry());
    btnStopScan->setGeometry(btnRepair->geometry());
    // The panel's buttons take btnRepair's place in panel coordinates. The panel starts at the
    // wait picture's right edge, so its x is subtracted.
    btnStopRepair->move(btnRepair->x() - pnRepairInfo->x(), btnRepair->y());
    // The scan button's place when problems are shown (it moves right when there are none, as at this
    // first showing), so the continue button never lies under the finish button.
    btnRepairContinue->move(ScaleByDpi(707) - pnRepairInfo->x(), btnRepair->y());
    btnRepairFinish->move(btnStopRepair->pos());
    lblRepairTip->move(ScaleByDpi(20), lblErrorCount1->y());
    lblRepairInfo->move(ScaleByDpi(20), lblRepairDes->y());
    for (int i = 0; i < 3; ++i) {
        lblRepairResultTip[i]->move(lblRepairResultTip[i]->x(), lblRepairDes->y());
        lblUnit[i]->move(lblUnit[i]->x(), lblRepairDes->y());
        lblRepairCount[i]->move(lblRepairCount[i]->x(), lblRepairDes->y());
    }
    // The first result text starts where the repair info line starts. RepairFinished chains the
    // rest to its right.
    lblRepairResultTip[0]->move(lblRepairInfo->x(), lblRepairDes->y());
    SetAppTitle();
    // When started with arguments, the window offers no language menu.
    if (StartedWithArguments) popShowMore_Lang->setVisible(false);

    // Without a serviced PC nothing is scanned: say so, and end.
    auto image = platform::SystemImage::fromEnvironment();
    // m_hasSystemImage also lets closeEvent skip its questions when nothing could be scanned.
    m_hasSystemImage = image.ok();
    if (!m_hasSystemImage) {
        ShowNothingScannedHeader();
        ReportState(QStringLiteral("no-system-image"));
        // The message and the close are queued to run after this showing completes, so the window
        // is on screen behind the dialog. close then skips FormCloseQuery, since m_hasSystemImage
        // is false.
        QTimer::singleShot(0, this, [this] {
            ShowMessageTip(kMsgNoSystemImage, 0, 0, 0);
            close();
        });
        return;
    }
    // A scan that cannot tell which Windows it serves, or has no database to compare with, would show a
    // clean PC: say what is wrong instead, and end.
    auto info = platform::readWindowsInfo(*image);
    const char* problem = nullptr;
    // An unknown processor architecture counts as unreadable Windows information.
    if (!info || info->architecture == platform::ProcessorArchitecture::Unknown)
        problem = "strRegistryUnreadable";
    else if (!EngineHasKnownFilesDatabase(QDir(ProgramFolder).filePath(QStringLiteral("fileinfo.db")).toStdString()))
        problem = "strNoDatabase";
    if (problem) {
        ReportState(QStringLiteral("notice %1").arg(QLatin1String(problem)));
        ShowNothingScannedHeader();
        lblRepairDes->setText(Lang("frmMain", problem));
        lblRepairDes->adjustSize();
        // The notice's second line uses the problem's key plus "Tip", for example
        // strNoDatabaseTip.
        QTimer::singleShot(0, this, [this, problem] {
            ShowNotice(Lang("frmMain", problem), Lang("frmMain", (std::string(problem) + "Tip").c_str()));
            close();
        });
        return;
    }
    // The engine gets the ANSI code page of the Windows being serviced before it is initialised.
    SetEngineCodePage(info->ansiCodePage);

    ::ScanInitialize();
    TimerAfterShow.SetEnabled(true);
    StartScanDll(0);
    if (StartedWithArguments) {
        // A start with arguments then opens the tab for the given type, when TabForKestrumType
        // maps it to a tab (a value of 0 or more).
        const int32_t tab = TabForKestrumType(m_nKestrumType);
        if (tab >= 0) SelectTab(tab);
    }
}

// The header of a window that will not scan: a notice picture, counts and a description, with no
// buttons and no progress.
void TfrmMain::ShowNothingScannedHeader() {
    btnScan->hide();
    btnRepair->hide();
    // Nothing runs: the header says that nothing was scanned, with no scan tip or progress track left over
    // from the state the window was built in.
    lblScanTip->hide();
    imgpbBottom->hide();
    imgpbTop->hide();
    imgScanFinish->hide();
    const QPixmap notice = LoadPixmapFile(QDir(SkinImagesFolder).filePath(QStringLiteral("FileList/imgNotice.png")));
    if (!notice.isNull()) imgWait->setPixmap(notice);
    imgWait->show();
    // With nothing scanned every category is NotScanned, so the All tab reads "not scanned".
    // Without a system image it gives the no-image line. FormShow replaces that line for the other
    // problems.
    RefreshErrorCount(m_nConvertType);
    RefreshLeftTabErrorCount();
    for (QLabel* l : {lblErrorCount1, lblNumber, lblErrorCount2, lblRepairDes, lblNotFinished}) l->show();
    // Advice for a repair that cannot come.
    lblAdviceTip1->hide();
    lblAdviceTip2->hide();
}

// The short product name comes from the language file, with the company name shown under it
// removed wherever it occurs, ignoring case.
void TfrmMain::SetAppTitle() {
    QString title = Lang("Product", "Product short Name");
    if (title == QLatin1String("???")) title = QStringLiteral("Tovrel Quillon");
    const QString company = lblCompany->text();
    if (!company.isEmpty()) title.remove(company, Qt::CaseInsensitive);
    setWindowTitle(title);
    QApplication::setApplicationDisplayName(title);
    lblTitle->setText(title);
}

// Clamps to 0..100, with NaN taken as 0. A 560-pixel track has 558 of fill, so 50 gives 279.
void TfrmMain::SetProgress(float nPercent) {
    const int full = std::max(0, imgpbBottom->width() - 2);
    const float clamped = std::clamp(std::isnan(nPercent) ? 0.0f : nPercent, 0.0f, 100.0f);
    const int w = std::min(full, static_cast<int>(static_cast<float>(full) * clamped / 100.0f));
    imgpbTop->resize(w, imgpbTop->height());
}

// Shows the first frame at once rather than after one interval.
void TfrmMain::StartWaitImage(int nType) {
    m_waitKind = nType;
    m_waitFrame = 0;
    TimerWaitTimer();
    TimerWait.SetEnabled(true);
}

void TfrmMain::StopWaitImage() { TimerWait.SetEnabled(false); }

void TfrmMain::TimerWaitTimer() {
    ++m_waitFrame;
    const bool repair = m_waitKind == 1;
    // Scan frames run 1 to 25 and repair frames 1 to 75, from scan/N.png or repair/N.png in the
    // skin folder. A missing frame keeps the last picture shown.
    if (m_waitFrame >= (repair ? 76 : 26)) m_waitFrame = 1;
    const QString file = SkinImagesFolder + (repair ? QStringLiteral("repair/%1.png") : QStringLiteral("scan/%1.png")).arg(m_waitFrame);
    if (QFileInfo::exists(file)) {
        const QPixmap frame = LoadPixmapFile(file);
        if (!frame.isNull()) imgWait->setPixmap(frame);
    }
}

// A modal notice over the dimmed window. Returns the dialog's m_nRet.
int32_t TfrmMain::ShowNotice(const QString& title, const QString& tip) {
    TfrmMessage dialog(this);
    dialog.SetMsgType(kMsgNotice, 0, 0, 0);
    dialog.SetNoticeText(title, tip);
    ShowHalfTransLayer();
    dialog.exec();
    HideHalfTransLayer();
    return dialog.m_nRet;
}

int32_t TfrmMain::ShowMessageTip(int32_t nType, int32_t nSuccessCount, int32_t nFailedCount, int32_t nIngroCount) {
    TfrmMessage dialog(this);
    dialog.SetMsgType(nType, nSuccessCount, nFailedCount, nIngroCount);
    ShowHalfTransLayer();
    // m_openQuestion points at this stack dialog only during exec, so EndQuestionAbout and
    // FormCloseQuery can see it. It is cleared before the dialog goes out of scope.
    m_openQuestion = &dialog;
    // For a script: which question is on screen, and then with what answer it went.
    ReportState(QStringLiteral("question-shown %1").arg(nType));
    dialog.exec();
    m_openQuestion = nullptr;
    const int32_t answer = dialog.m_nRet;
    HideHalfTransLayer();
    ReportState(QStringLiteral("question-closed %1 %2").arg(nType).arg(answer));
    // A close asked for while this question was open (the flag set by CloseAgainAfterStop) is
    // tried again after the caller has handled the answer.
    if (m_closeAfterQuestion) {
        m_closeAfterQuestion = false;
        // Once the caller has dealt with this answer: the next question then opens alone.
        QTimer::singleShot(0, this, [this] { CloseAgainAfterStop(); });
    }
    return answer;
}

// Runs when the work a question asks about has ended. The open question of that type is closed
// with answer 0, which the stop handlers treat as no.
void TfrmMain::EndQuestionAbout(int32_t nType) {
    // A question answered before the end is hidden already; its answer stands.
    if (m_openQuestion && m_openQuestion->m_nMsgType == nType && m_openQuestion->isVisible()) m_openQuestion->CloseWith(0);
}

// Closes now. While a question is open, it only marks the close to be tried again after that
// question (see ShowMessageTip).
void TfrmMain::CloseAgainAfterStop() {
    if (m_openQuestion) {
        m_closeAfterQuestion = true;
        return;
    }
    close();
}

void TfrmMain::ShowHalfTransLayer() { HalfTransLayer->ShowOverOwner(true); }

void TfrmMain::HideHalfTransLayer() { HalfTransLayer->hide(); }

// ---- scan ----

bool TfrmMain::StartScanDll(int32_t nType) {
    // A rescan frees rows that a running scan or repair still works on.
    if (Scanning() || Repairing()) return false;
    // The header switches to scanning: progress at zero, counts and description hidden, the stop
    // button in place of scan and repair, and the scan animation running.
    SetProgress(0);
    imgpbBottom->show();
    imgpbTop->show();
    for (QWidget* w : {static_cast<QWidget*>(lblErrorCount1), static_cast<QWidget*>(lblErrorCount2),
                       static_cast<QWidget*>(lblNumber), static_cast<QWidget*>(lblRepairDes),
                       static_cast<QWidget*>(lblNotFinished), static_cast<QWidget*>(imgScanFinish)})
        w->hide();
    lblScanTip->show();
    btnStopScan->show();
    btnScan->hide();
    btnRepair->hide();
    StartWaitImage(0);
    imgWait->show();
    // Old rows go before the new thread starts, so it never sees them.
    ClearOldListWhenRescan(nType);
    // Each category this scan covers is marked Scanning and remembers its current task id, which
    // ScanFinished compares. For kTabAll that covers all five categories, App to CPlus.
    for (int32_t t = kTabApp; t <= kTabCPlus; ++t) {
        if (nType != kTabAll && nType != t) continue;
        m_categoryState[t] = CategoryState::Scanning;
        m_taskIdAtScanStart[t] = CategoryTaskIds().get(t);
    }
    RefreshLeftTabErrorCount();
    // The stop questions record m_workSerial before asking and hand it to ScanStillRuns or
    // RepairStillRuns with the answer. Each new scan or repair raises it.
    ++m_workSerial;
    const int32_t serial = NextScanSerial();
    CurrentScanSerial().store(serial);
    // The thread works on Rows through a pointer. FormDestroy stops and waits for it before the
    // rows are freed.
    CurrentScanThread = std::make_unique<TThreadScanSystem>(nType, serial, &Rows, m_hidden);
    CurrentScanThread->Start();
    TimerScan.SetEnabled(true);
    return true;
}

// For a single category (1 to 5), frees that category's list and, if it had one, removes its rows
// from the All list and lays the All list out again. Any other value, such as kTabAll, frees all
// six lists.
void TfrmMain::ClearOldListWhenRescan(int32_t nType) {
    if (nType >= 1 && nType <= 5) {
        if (Rows.get(nType)) {
            Rows.FreeRowList(nType);
            RemoveRowsOfType(Rows.get(kTabAll), nType);
            Rows.LayoutRows(Rows.get(kTabAll), 0, 0);
        }
        return;
    }
    for (int32_t t : {kTabAll, kTabApp, kTabSystem, kTabDll, kTabGame, kTabCPlus}) Rows.FreeRowList(t);
}

// Ends a scan: settles each category's state, restores the header, and reports the results for a
// script. logs and cutShort are indexed by tab value.
void TfrmMain::ScanFinished(const std::array<LogVerdict, 3>& logs, const std::array<bool, 6>& cutShort) {
    // A question whether to stop this scan has nothing left to ask.
    EndQuestionAbout(kMsgStopScan);
    // A category was scanned when this scan got a task for it: ids are never handed out twice, so a held
    // id other than the one at the start is this scan's. A refused type, or one a stop came before, has none.
    for (int32_t t = kTabApp; t <= kTabCPlus; ++t) {
        if (m_categoryState[t] != CategoryState::Scanning) continue;
        const int32_t id = CategoryTaskIds().get(t);
        // A category that held id 7 when the scan started becomes Scanned if it now holds 9. With
        // 7 or 0 it becomes NotScanned.
        m_categoryState[t] = id != 0 && id != m_taskIdAtScanStart[t] ? CategoryState::Scanned : CategoryState::NotScanned;
        if (m_categoryState[t] != CategoryState::Scanned) continue;
        // A run that a stop cut short found only part of what there is: what it found shows, but nothing
        // found is no result, and neither is what is left once that is repaired.
        if (cutShort[static_cast<size_t>(t)])
            m_categoryState[t] = CategoryState::Stopped;
        // No export tells that a log could not be read, and a log that was not read reports nothing, as a
        // clean one does: a log missing from the image, or one that a query cannot open, is unreadable.
        else if ((t == kTabApp || t == kTabSystem) && logs[static_cast<size_t>(t)] == LogVerdict::Unreadable)
            m_categoryState[t] = CategoryState::Unreadable;
    }
    // Polling and animation stop before the header shows the result.
    TimerScan.SetEnabled(false);
    TimerWait.SetEnabled(false);
    lblScanTip->hide();
    imgScanFinish->show();
    imgWait->hide();
    RefreshErrorCount(m_nConvertType);
    RefreshLeftTabErrorCount();
    // The new rows arrive ticked; the tick-all box shows so.
    SetAllCheckStatus(m_nConvertType);
    for (QWidget* w : {static_cast<QWidget*>(lblRepairDes), static_cast<QWidget*>(lblNotFinished),
                       static_cast<QWidget*>(lblErrorCount1), static_cast<QWidget*>(lblErrorCount2),
                       static_cast<QWidget*>(lblNumber)})
        w->show();
    imgpbBottom->hide();
    imgpbTop->hide();
    btnStopScan->hide();
    btnScan->show();
    // For a script: what each event-log tab shows, its count or that it was not scanned, and why it did not
    // finish; then what the All tab shows, and the categories that did not run to their end.
    auto why = [this](int32_t t) {
        switch (StateOfCategory(t)) {
        case CategoryState::Stopped:
            return QStringLiteral(" cut-short");
        case CategoryState::Unreadable:
            return QStringLiteral(" unreadable");
        default:
            return QString();
        }
    };
    for (int32_t t : {kTabApp, kTabSystem}) {
        const QString name = t == kTabApp ? QStringLiteral("Application") : QStringLiteral("System");
        // An event-log tab reports a count when it has problem rows or finished its scan;
        // otherwise it reports not scanned, followed by the reason from why.
        const bool showsCount = CountProblemRows(Rows.get(t)) > 0 || StateOfCategory(t) == CategoryState::Scanned;
        ReportState((showsCount ? QStringLiteral("event-log-tab %1 found %2").arg(name, CountText(t))
                                : QStringLiteral("event-log-tab %1 not-scanned").arg(name)) + why(t));
    }
    QStringList notFinished;
    for (const auto& [t, name] : {std::pair{kTabApp, "Application"}, std::pair{kTabSystem, "System"}, std::pair{kTabDll, "DLL"},
                                  std::pair{kTabGame, "DirectX"}, std::pair{kTabCPlus, "Runtime"}})
        if (StateOfCategory(t) != CategoryState::Scanned) notFinished << QLatin1String(name);
    const int found = CountProblemRows(Rows.get(kTabAll));
    ReportState(QStringLiteral("all-tab found %1 not-finished %2")
                    .arg(found)
                    .arg(notFinished.isEmpty() ? QStringLiteral("-") : notFinished.join(QLatin1Char(','))));
    ReportState(QStringLiteral("scan-finished %1").arg(found));
}

// Only result tabs can be scanned; on the Hand tab the button does nothing.
void TfrmMain::btnScanClick() {
    if (m_nConvertType >= kTabAll && m_nConvertType <= kTabCPlus) StartScanDll(m_nConvertType);
}

void TfrmMain::btnStopScanClick() {
    if (!CurrentScanThread) return;
    const int32_t asked = m_workSerial;
    // The dialog can stay open past the scan's end. The stop goes out only for answer 1, and only
    // if ScanStillRuns accepts the serial recorded before asking.
    if (ShowMessageTip(kMsgStopScan, 0, 0, 0) == 1 && ScanStillRuns(asked)) CurrentScanThread->StopScan();
}

// Either thread may be the one working, so both are polled.
void TfrmMain::TimerScanTimer() {
    if (CurrentScanThread) {
        SetProgress(CurrentScanThread->Percent());
        RefreshLeftTabErrorCount();
    }
    if (CurrentRepairThread) {
        SetProgress(CurrentRepairThread->Percent());
        RefreshLeftTabErrorCount();
    }
}

// ---- repair ----

bool TfrmMain::StartRepair(int32_t nType) {
    // One repair at a time, and never of a list a scan is still filling.
    if (Scanning() || Repairing()) return false;
    // The repair panel covers the header. Its three count groups stay hidden until RepairFinished
    // fills them.
    SetProgress(0);
    imgpbBottom->show();
    imgpbTop->show();
    btnStopRepair->show();
    btnRepairContinue->hide();
    btnRepairFinish->hide();
    lblRepairTip->setText(mainText("lblRepairTip"));
    lblRepairTip->adjustSize();
    lblRepairInfo->clear();
    lblRepairInfo->show();
    for (int i = 0; i < 3; ++i) {
        lblRepairResultTip[i]->hide();
        lblUnit[i]->hide();
        lblRepairCount[i]->hide();
    }
    pnRepairInfo->show();
    pnRepairInfo->raise();
    // The panel covers the scan header, but not the progress of the repair it reports.
    imgpbBottom->raise();
    imgpbTop->raise();
    StartWaitImage(1);
    imgWait->show();
    imgScanFinish->hide();
    ++m_workSerial;
    // The callback shows each file name after the "repairing" text as the repair reaches it.
    CurrentRepairThread = std::make_unique<TThreadRepair>(nType, &Rows, m_hidden, [this](const QString& name) {
        lblRepairInfo->setText(mainText("strRepairing") + name);
        lblRepairInfo->adjustSize();
    });
    CurrentRepairThread->Start();
    TimerScan.SetEnabled(true);
    return true;
}

// Ends a repair: nTotal rows tried, nSuccess repaired. handledBeforeStop is set only when a stop
// cut the repair short.
void TfrmMain::RepairFinished(int32_t nTotal, int32_t nSuccess, std::optional<int32_t> handledBeforeStop) {
    // A question whether to stop this repair has nothing left to ask.
    EndQuestionAbout(kMsgCancelRepair);
    TimerScan.SetEnabled(false);
    TimerWait.SetEnabled(false);
    btnStopRepair->hide();
    // Continue appears only when some row was not repaired.
    btnRepairContinue->setVisible(nTotal != nSuccess);
    btnRepairFinish->show();
    imgScanFinish->show();
    imgWait->hide();
    // A stopped repair says so, and counts the rows it got to: the rows it never reached stay ticked for the
    // continue button.
    lblRepairTip->setText(mainText(handledBeforeStop ? "strRepairStopped" : "strRepairFinish"));
    lblRepairTip->adjustSize();
    lblRepairInfo->hide();
    // handled is held within 0..nTotal. Total 10 with 6 repaired and a stop after 8 gives 8, 6 and
    // 2; without a stop it gives 10, 6 and 4.
    const int32_t handled = handledBeforeStop ? std::clamp(*handledBeforeStop, 0, std::max(nTotal, 0)) : std::max(nTotal, 0);
    const int32_t counts[3] = {handled, std::max(nSuccess, 0), std::max(handled - nSuccess, 0)};
    QWidget* previous = nullptr;
    for (int i = 0; i < 3; ++i) {
        lblRepairCount[i]->setText(QString::number(counts[i]));
        lblRepairCount[i]->adjustSize();
        // Groups are chained left to right: the text, the count 4 design pixels after it, the unit
        // 2 after that, and the next group 12 after the unit.
        if (previous) rightOf(lblRepairResultTip[i], previous, ScaleByDpi(12));
        rightOf(lblRepairCount[i], lblRepairResultTip[i], ScaleByDpi(4));
        rightOf(lblUnit[i], lblRepairCount[i], ScaleByDpi(2));
        previous = lblUnit[i];
        lblRepairResultTip[i]->show();
        lblRepairCount[i]->show();
        lblUnit[i]->show();
    }
    RefreshLeftTabErrorCount();
    RefreshErrorCount(m_nConvertType);
    imgpbBottom->hide();
    imgpbTop->hide();
    ReportState(QStringLiteral("repair-finished %1 %2").arg(std::max(nTotal, 0)).arg(counts[1]));
}

void TfrmMain::btnRepairClick() {
    if (m_nConvertType >= kTabAll && m_nConvertType <= kTabCPlus) StartRepair(m_nConvertType);
}

void TfrmMain::btnStopRepairClick() {
    if (!CurrentRepairThread) return;
    const int32_t asked = m_workSerial;
    if (ShowMessageTip(kMsgCancelRepair, 0, 0, 0) == 1 && RepairStillRuns(asked)) CurrentRepairThread->StopRepair();
}

// Finish only hides the panel; the header under it already shows the new counts.
void TfrmMain::btnRepairFinishClick() { pnRepairInfo->hide(); }

// ---- counts ----

void TfrmMain::RefreshLeftTabErrorCount() {
    // Tabs is indexed by the type value, which relies on kTabDefs order. Hand is left out because
    // it has no count.
    for (int32_t type : {kTabApp, kTabSystem, kTabGame, kTabDll, kTabCPlus, kTabAll}) {
        TabControls& t = Tabs[static_cast<size_t>(type)];
        t.count->setText(CountText(type));
        t.count->adjustSize();
        RefreshCountBK(t.count, t.badge);
    }
}

// Sizes the badge to the count text plus 12 design pixels of padding, then moves badge and count
// into place.
void TfrmMain::RefreshCountBK(QLabel* lbl, QLabel* imgBK) {
    const int w = ScaleByDpi(12) + lbl->width();
    if (CountBadgeBitmap.isNull()) {
        // Without the picture the badge is drawn as a plain rounded shape.
        imgBK->setStyleSheet(QStringLiteral("background: #FF5A4E; border-radius: %1px").arg(ScaleByDpi(8)));
        imgBK->resize(std::max(w, ScaleByDpi(30)), ScaleByDpi(16));
    } else if (w != imgBK->width()) {
        const int bw = CountBadgeBitmap.width();
        const int bh = CountBadgeBitmap.height();
        if (w <= bw) {
            imgBK->setPixmap(CountBadgeBitmap);
            imgBK->resize(bw, bh);
        } else {
            // A wider badge is built in three slices: the picture's left and right halves at the
            // ends, its middle third stretched between them, then both ends drawn again on top. A
            // 30-wide picture for a 40-wide badge gives 15-wide ends and a middle from x 10 to 30.
            const int height = std::max(lbl->height(), bh);
            QPixmap wide(w, height);
            wide.fill(Qt::transparent);
            QPainter p(&wide);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const int half = bw / 2;
            p.drawPixmap(QRect(0, 0, half, height), CountBadgeBitmap, QRect(0, 0, half, bh));
            p.drawPixmap(QRect(w - half, 0, half, height), CountBadgeBitmap, QRect(bw - half, 0, half, bh));
            p.drawPixmap(QRect(bw / 3, 0, w - 2 * (bw / 3), height), CountBadgeBitmap, QRect(bw / 3, 0, bw - 2 * (bw / 3), bh));
            p.end();
            // Keep the rounded ends over the stretched middle.
            QPainter ends(&wide);
            ends.drawPixmap(QRect(0, 0, half, height), CountBadgeBitmap, QRect(0, 0, half, bh));
            ends.drawPixmap(QRect(w - half, 0, half, height), CountBadgeBitmap, QRect(bw - half, 0, half, bh));
            ends.end();
            imgBK->setPixmap(wide);
            imgBK->resize(w, height);
        }
    }
    // A wider badge leaves its caption less room: fit the caption again and keep the badge beside it.
    if (TabControls* t = TabOf(imgBK); t && t->badge == imgBK) {
        FitTabCaption(*t);
        imgBK->move(t->caption->x() + t->caption->width() + ScaleByDpi(2), imgBK->y());
    }
    // The badge may not run past the panel's right edge; every tab panel is 190 design pixels
    // wide, so the All tab's width serves for all.
    const QWidget* allTab = Tabs[kTabAll].panel;
    if (imgBK->x() + imgBK->width() > allTab->width()) imgBK->move(allTab->width() - imgBK->width(), imgBK->y());
    lbl->move(imgBK->x() + (imgBK->width() - lbl->width()) / 2, imgBK->y() + (imgBK->height() - lbl->height()) / 2);
    // The badge goes under its count label so the number stays visible.
    imgBK->stackUnder(lbl);
}

// Sets the header for tab nType. With problems it shows the count line, repair and tick-all
// controls and the repair description. Without, it shows the state texts and moves the scan button
// into the repair button's place.
void TfrmMain::RefreshErrorCount(int32_t nType) {
    const int count = (nType >= kTabAll && nType <= kTabCPlus) ? CountProblemRows(Rows.get(nType)) : 0;
    // The buttons take their places first: the description's line runs up to them.
    if (count == 0) {
        lblNumber->clear();
        lblErrorCount2->clear();
        btnRepair->hide();
        // With no repair button shown, the scan button moves from 707 to the repair button's place
        // at 826.
        btnScan->move(btnRepair->x(), btnScan->y());
        chkAll->hide();
        lblAll->hide();
        ShowNoProblemTexts(nType);
    } else {
        lblErrorCount1->setText(mainText("lblErrorCount1"));
        lblErrorCount2->setText(mainText("lblErrorCount2"));
        lblNumber->setText(QString::number(count));
        // The buttons stay hidden while a scan runs; the scan's end shows them.
        if (!Scanning()) btnRepair->show();
        btnScan->move(ScaleByDpi(707), btnScan->y());
        chkAll->show();
        lblAll->show();
        // Problems found say nothing of what did not finish: that is said after the repair description.
        ShowDescription(mainText("lblRepairDes"), NotFinishedNotes(nType));
    }
    for (QLabel* l : {lblErrorCount1, lblNumber, lblErrorCount2}) l->adjustSize();
    // Chains the three count labels 2 design pixels apart, once adjustSize has given them their
    // text widths.
    rightOf(lblNumber, lblErrorCount1, ScaleByDpi(2));
    rightOf(lblErrorCount2, lblNumber, ScaleByDpi(2));
}

// Outside App..CPlus a type has no state of its own and reads as NotScanned.
TfrmMain::CategoryState TfrmMain::StateOfCategory(int32_t type) const {
    return type >= kTabApp && type <= kTabCPlus ? m_categoryState[static_cast<size_t>(type)] : CategoryState::NotScanned;
}

// Gives the number of problem rows. With none, it gives "0" only when a category this tab covers
// finished its scan; for All, one Scanned category is enough. Otherwise it gives an en dash.
QString TfrmMain::CountText(int32_t tab) const {
    const int count = CountProblemRows(Rows.get(tab));
    if (count > 0) return QString::number(count);
    // No problems counts as a result only once a scan of the category has ended.
    for (int32_t t = kTabApp; t <= kTabCPlus; ++t)
        if ((tab == kTabAll || tab == t) && StateOfCategory(t) == CategoryState::Scanned) return QStringLiteral("0");
    return QStringLiteral("\u2013");
}

namespace {

// The header and the line of a category's own tab, by how its scan ended (one still running reads as one
// that did not run).
struct StateTextKeys {
    const char* header;
    const char* line;
};
// Scanning falls to the default and gets the not-scanned texts.
StateTextKeys StateTexts(TfrmMain::CategoryState state) {
    switch (state) {
    case TfrmMain::CategoryState::Scanned:
        return {"strScanFinish", "strNoErrorItems"};
    case TfrmMain::CategoryState::Stopped:
        return {"strScanStopped", "strScanStoppedDes"};
    case TfrmMain::CategoryState::Unreadable:
        return {"strLogUnreadable", "strLogUnreadableDes"};
    default:
        return {"strNotScanned", "strNotScannedDes"};
    }
}

} // namespace

// For one category, shows the state's header and line; a category that never ran on a PC without a
// system image says that instead. For All, shows "finished" when nothing is left unfinished, "not
// scanned" when no category ran, and otherwise "stopped" or "partial" with the notes.
void TfrmMain::ShowNoProblemTexts(int32_t nType) {
    if (nType >= kTabApp && nType <= kTabCPlus) {
        const CategoryState state = StateOfCategory(nType);
        const StateTextKeys keys = StateTexts(state);
        const bool ran = state == CategoryState::Scanned || state == CategoryState::Stopped ||
                         state == CategoryState::Unreadable;
        lblErrorCount1->setText(mainText(keys.header));
        ShowDescription(mainText((ran || m_hasSystemImage) ? keys.line : "strNoSystemImage"), {});
        return;
    }
    bool anyRan = false;
    bool anyStopped = false;
    for (int32_t t = kTabApp; t <= kTabCPlus; ++t) {
        const CategoryState state = StateOfCategory(t);
        // Scanning does not count as having run.
        anyRan = anyRan || (state != CategoryState::NotScanned && state != CategoryState::Scanning);
        anyStopped = anyStopped || state == CategoryState::Stopped;
    }
    const QStringList notes = NotFinishedNotes(kTabAll);
    if (notes.isEmpty()) {
        lblErrorCount1->setText(mainText("strScanFinish"));
        ShowDescription(mainText("strNoErrorItems"), {});
    } else if (!anyRan) {
        lblErrorCount1->setText(mainText("strNotScanned"));
        ShowDescription(mainText(m_hasSystemImage ? "strNotScannedDes" : "strNoSystemImage"), {});
    } else {
        lblErrorCount1->setText(mainText(anyStopped ? "strScanStopped" : "strScanFinishPartial"));
        ShowDescription(QString(), notes);
    }
}

// For one category: nothing when it finished or still runs, otherwise its state's line. For All:
// up to three notes, each a lead text followed by the captions of the categories in that state.
QStringList TfrmMain::NotFinishedNotes(int32_t nType) const {
    if (nType >= kTabApp && nType <= kTabCPlus) {
        const CategoryState state = StateOfCategory(nType);
        if (state == CategoryState::Scanned || state == CategoryState::Scanning) return {};
        return {mainText(StateTexts(state).line)};
    }
    // In the order they ran or would have run: what could not be read, what a stop cut short, what never ran.
    QStringList notes;
    for (const auto& [state, key] : {std::pair{CategoryState::Unreadable, "strUnreadableList"},
                                     std::pair{CategoryState::Stopped, "strStoppedList"},
                                     std::pair{CategoryState::NotScanned, "strNotScannedList"}}) {
        QStringList names;
        for (const TabControls& t : Tabs)
            if (t.value >= kTabApp && t.value <= kTabCPlus && StateOfCategory(t.value) == state) names << t.captionText;
        // If System and DLL were stopped, the note is the strStoppedList text followed by both
        // captions, joined by strListSeparator.
        if (!names.isEmpty()) notes << mainText(key) + names.join(mainText("strListSeparator"));
    }
    return notes;
}

// The first line gets the description or, without one, as many notes as fit. The remaining notes
// go on the same line if they end before the buttons, otherwise on a line below.
void TfrmMain::ShowDescription(const QString& description, const QStringList& notes) {
    const QString separator = mainText("strListGroupSeparator");
    const QFontMetrics fm(lblRepairDes->font());
    // Up to the header's buttons beside it (the scan button is the leftmost shown), and below them up to
    // the header's edge.
    const int lineRight = btnScan->x() - ScaleByDpi(12);
    const int belowRight = pnTop->width() - ScaleByDpi(16);
    QString first = description;
    QStringList rest = notes;
    // Without a description, notes are taken one by one while they fit. The first note is always
    // taken, even if it is too long.
    if (first.isEmpty()) {
        while (!rest.isEmpty()) {
            const QString longer = first.isEmpty() ? rest.front() : first + separator + rest.front();
            if (!first.isEmpty() && lblRepairDes->x() + fm.horizontalAdvance(longer) > lineRight) break;
            first = longer;
            rest.pop_front();
        }
    }
    lblRepairDes->setText(first);
    lblRepairDes->adjustSize();
    const QString note = rest.join(separator);
    lblNotFinished->setText(note);
    lblNotFinished->setToolTip(QString());
    lblNotFinished->adjustSize();
    const int after = lblRepairDes->x() + lblRepairDes->width() + fm.horizontalAdvance(QLatin1Char(' '));
    if (!first.isEmpty() && after + lblNotFinished->width() <= lineRight) {
        lblNotFinished->move(after, lblRepairDes->y());
        return;
    }
    // Below the first line, 2 design pixels down.
    lblNotFinished->move(lblRepairDes->x(), lblRepairDes->y() + lblRepairDes->height() + ScaleByDpi(2));
    // Longer than the header is wide (no text of ours is): shortened, whole in its tooltip.
    if (lblNotFinished->x() + lblNotFinished->width() > belowRight) {
        const int room = std::max(0, belowRight - lblNotFinished->x());
        lblNotFinished->setText(fm.elidedText(note, Qt::ElideRight, room));
        lblNotFinished->setToolTip(note);
        lblNotFinished->adjustSize();
    }
}

// The box is ticked only when AllRowsChecked holds for the tab's rows. It is always unticked for
// the Hand tab, whose value is outside the result tabs.
void TfrmMain::SetAllCheckStatus(int32_t nType) {
    const bool all = nType >= kTabAll && nType <= kTabCPlus && AllRowsChecked(Rows.get(nType));
    chkAll->setProperty("checked", all ? 1 : 0);
    const QPixmap pic = LoadPixmapFile(QDir(SkinImagesFolder).filePath(all ? QStringLiteral("chk_Check_Normal.png")
                                                                            : QStringLiteral("chk_NoCheck_Normal.png")));
    if (!pic.isNull()) chkAll->setPixmap(pic);
}

// Flips the box and applies the new state to every row of the current result tab. On the Hand tab
// only the box changes.
void TfrmMain::chkAllClick() {
    const bool state = chkAll->property("checked").toInt() == 0;
    chkAll->setProperty("checked", state ? 1 : 0);
    const QPixmap pic = LoadPixmapFile(QDir(SkinImagesFolder).filePath(state ? QStringLiteral("chk_Check_Normal.png")
                                                                              : QStringLiteral("chk_NoCheck_Normal.png")));
    if (!pic.isNull()) chkAll->setPixmap(pic);
    if (m_nConvertType >= kTabAll && m_nConvertType <= kTabCPlus) SetRowsChecked(Rows.get(m_nConvertType), state);
}

// Looks for the row in each list in this order. A ticked row may complete its list, so the box is
// worked out again from the row's own type; an unticked row clears the box at once.
void TfrmMain::FileItemMouseUp(TImageMaterial* row) {
    for (int32_t t : {kTabApp, kTabSystem, kTabGame, kTabDll, kTabCPlus, kTabAll}) {
        if (!FindRowByControl(Rows.get(t), row)) continue;
        if (row->Checked()) {
            SetAllCheckStatus(row->nType());
        } else {
            chkAll->setProperty("checked", 0);
            const QPixmap pic = LoadPixmapFile(QDir(SkinImagesFolder).filePath(QStringLiteral("chk_NoCheck_Normal.png")));
            if (!pic.isNull()) chkAll->setPixmap(pic);
        }
        return;
    }
}

// ---- links ----

bool TfrmMain::IsOpenableWebAddress(const QString& address) { return ::IsOpenableWebAddress(address); }

// Takes the address from the Product section, or the settings' web site when the key is missing.
// LastOpenedAddress holds only an address that was actually opened, and is empty otherwise.
void TfrmMain::OpenLink(const char* key) {
    QString address = Lang("Product", key);
    if (address == QLatin1String("???")) address = QString::fromStdString(platform::settings::webSite());
    LastOpenedAddress.clear();
    // The language file is outside input: only web pages open, never a local file or another handler.
    if (!IsOpenableWebAddress(address)) return;
    LastOpenedAddress = address;
    QDesktopServices::openUrl(QUrl(address));
}

void TfrmMain::popShowMore_HomepageClick() { OpenLink("ProductHomePage"); }
void TfrmMain::popShowMore_SupportClick() { OpenLink("ContactURL"); }

// ---- window ----

bool TfrmMain::FormCloseQuery() {
    // One question at a time: the one on screen is answered first.
    if (m_openQuestion) return false;
    // A running scan or repair is asked about and, on yes, stopped with ClosePending set; the
    // window does not close at once. With problem rows left, answer 0 cancels the close, 1 starts
    // a repair of all tabs, and any other answer closes.
    const int32_t asked = m_workSerial;
    if (Scanning()) {
        if (ShowMessageTip(kMsgStopScan, 0, 0, 0) == 1 && ScanStillRuns(asked)) {
            ClosePending = true;
            CurrentScanThread->StopScan();
        }
        return false;
    }
    if (Repairing()) {
        if (ShowMessageTip(kMsgCancelRepair, 0, 0, 0) == 1 && RepairStillRuns(asked)) {
            ClosePending = true;
            CurrentRepairThread->StopRepair();
        }
        return false;
    }
    const int problems = CountProblemRows(Rows.get(kTabAll));
    if (problems > 0) {
        const int32_t answer = ShowMessageTip(kMsgNeedRepair, problems, 0, 0);
        if (answer == 0) return false;
        if (answer == 1) {
            StartRepair(kTabAll);
            return false;
        }
    }
    return true;
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    // Without a system image nothing ran and nothing was found, so the window closes with no
    // questions.
    if (m_hasSystemImage && !FormCloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
}

void TfrmMain::FormDestroy() {
    // The workers fill and mark the rows: they end before the rows go.
    if (CurrentScanThread) {
        CurrentScanThread->StopScan();
        CurrentScanThread->WaitFor();
        CurrentScanThread.reset();
    }
    if (CurrentRepairThread) {
        CurrentRepairThread->StopRepair();
        CurrentRepairThread->WaitFor();
        CurrentRepairThread.reset();
    }
    // The timers stop before the rows are freed, since their handlers read the rows through the
    // count refresh.
    TimerScan.SetEnabled(false);
    TimerWait.SetEnabled(false);
    TimerAfterShow.SetEnabled(false);
    Rows.FreeAll();
    delete Shadow;
    Shadow = nullptr;
    // Removes the temporary work folder made in FormCreate.
    DeleteFolderTree(TempWorkFolder);
}

// The window draws its own background and a one-pixel border; the title panel starts at 1,1, just
// inside that border.
void TfrmMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ColorRef(0xFDF4F1));
    p.setPen(ColorRef(0xDFD6D3));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TfrmMain::mousePressEvent(QMouseEvent* e) {
    // A left press on the window itself starts moving the window. Tabs and rows take their presses
    // so that this does not happen on them.
    if (e->button() == Qt::LeftButton) StartDragMove(e);
}

}  // namespace kestrum
