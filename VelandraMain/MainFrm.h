#pragma once
// The launcher's borderless main window: title block and tab column on the left, the tile area on the
// right, header links and three small buttons along the top. A click on a tile starts a program of the
// suite, runs a Windows maintenance command through the tool runner, opens a chooser or a web page.
#include <array>
#include <functional>
#include <optional>

#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QWidget>

#include "TileCatalogue.h"
#include "disks/Disks.h"
#include "system/WindowsInfo.h"
#include "ui/Form.h"

class TfrmShadow;
class TfrmHalfTransLayer;
class TImagePanel;
class TRdImageButton;

namespace velandra {

struct TabControls {
    QWidget* panel = nullptr;
    QLabel* bk = nullptr;
    QLabel* icon = nullptr;
    QLabel* caption = nullptr;
    QString name;   // All, SystemRepair, ... as the tab pictures name it
};

struct TileControls {
    const TileDef* def = nullptr;
    TImagePanel* panel = nullptr;
    QLabel* bk = nullptr;
    QLabel* icon = nullptr;
    QLabel* title = nullptr;
    QLabel* des = nullptr;
};

class TfrmMain : public platform::ui::Form {
public:
    // `windows`: the serviced PC's facts (none when unknown); read once, as the system answers once.
    explicit TfrmMain(std::optional<platform::WindowsInfo> windows, QWidget* parent = nullptr);
    ~TfrmMain() override;

    QString m_strSelectedLang;
    int32_t m_nConvertType = -1;
    bool m_bIsWin10OrAboveAndX64 = false;

    // Where the disks come from: the machine's own, or the tables the TOVREL_DISK_TABLES setting names.
    platform::DiskInventory Disks = platform::DiskInventory::fromSettings();
    // No system image was found: the first show tells the user once (set before the window is shown).
    bool NoSystemImage = false;
    // Called while a started program is waited for, after the window has been hidden (for observers).
    std::function<void()> OnWaitingForProgram;

    void SetAppTitle();
    void LoadMainSource();
    void LoadImageSource();
    void SetLeftTabPos();
    void LanguageMenuItemClick(QAction* item);
    void LoadMenuItem();
    // Starts `strExeName` (a name below the program folder) with the argument list; false when it could
    // not be started. With bWait the call returns when the program has ended, with bHideSelf the window
    // and its shadow are gone meanwhile.
    bool StartupSoftware(const QString& strExeName, const QStringList& strParam, bool bHideSelf, bool bHideDest,
                         bool bWait);
    bool DownloadSubFunction(const QString& strFuncion);
    void SetTabBKVisible(int32_t nType);
    void SetFunctionPos(int32_t nType);
    int32_t GetCutoutFunctionType(QObject* sender);
    void ShowHalfTransLayer();
    void StartKestrum(int32_t nRepairType);
    void StartQuillon(int32_t nRepairType);
    void StartBrevatta(int32_t nCompressType);

    // Tab and tile handlers
    void SelectTab(int32_t tab);
    void pnTabAllClick() { SelectTab(kTabAll); }
    void pnTabAllMouseEnter(QObject* sender);
    void pnTabAllMouseLeave(QObject* sender);
    void TileClick(int index, QObject* sender);
    void TileMouseEnter(int index);
    void TileMouseLeave(int index);
    // Feature picture tiles whose actions two switched-off tiles share.
    void imgASRClick();
    void imgTranslateClick(QObject* sender);
    // The other feature picture tiles (their pictures and captions are wired in FeatureTiles).
    void imgOCRClick();
    void imgTTSClick();
    void imgWatermarkRemoveClick();
    void imgAIXieZhenClick();
    void imgAIToolTipClick();
    // Downloads the module when its program is missing, then starts the program when its signature holds.
    bool StartModuleProgram(const char* module, const QString& program, const QStringList& parameters);

    // Header and menu
    void lblHomePageClick();
    void lblMenuLangClick();
    void lblToolClick(QLabel* link);
    void popShowMore_HomepageClick();
    void popShowMore_SupportClick();

    // The disk tool and the tool runner, started directly by the shell without waiting.
    void StartDiskTool();
    void StartToolRunner(const QString& verb);
    // The chooser of kind 0, 1 or 2, then its runner verb.
    void RunChooser(int32_t kind);

    // Controls (object names as the layout names them)
    QWidget* pnTitle;
    QLabel* imgLogo;
    QLabel* lblCompany;
    QLabel* lblTitle;
    QWidget* sbTab;
    std::array<TabControls, kTabCount> Tabs;
    QScrollArea* sbList;
    std::array<TileControls, kTileCount> TileParts;
    QLabel* lblMenuLang;
    QLabel* imgLang;
    QLabel* lblSplit;
    QLabel* lblHomePage;
    QLabel* imgHomepage;
    QLabel* lblDes;
    QLabel* lblTool_Video;
    QLabel* lblTool_Audio;
    QLabel* lblTool_PDF;
    TRdImageButton* btnFrmClose;
    TRdImageButton* btnMin;
    TRdImageButton* btnShowMore;
    QMenu* popShowMore;
    QMenu* popShowMore_LangMenu;
    QAction* popShowMore_Lang;
    QAction* popShowMore_CheckUpdate;
    QAction* popShowMore_ReportBug;
    QAction* popShowMore_Homepage;
    QAction* popShowMore_Support;
    QAction* popShowMore_About;
    QMenu* popMenuLanguage;
    QWidget* pnTools;
    QLabel* imgBtnOnBg;
    QLabel* imgBtnDownBg;
    QLabel* imgVantrelAI;
    TfrmHalfTransLayer* HalfTransLayer;
    TfrmShadow* Shadow = nullptr;
    QDialog* AIIntroducation = nullptr;   // the guide page window

    TileControls* Tile(const char* name);

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormDestroy();
    void BuildControls();
    void BuildTabs();
    void BuildTiles();
    void BuildTools();
    void LayoutTileInside();
    void ApplyLongTitleRule(QLabel* title, bool descriptionWidth);
    void FitTileTitle(TileControls& tile);
    void LayoutHeaderLinks();
    void CreateShadow();
    void OpenAddress(const QString& address);
    int TabOf(QObject* part) const;
    int TileOf(QObject* part) const;
    void StartSuiteProgram(const char* relativeName, int32_t type);
    void ShowNoSystemImageNotice();

    bool m_firstShown = false;
    std::optional<platform::WindowsInfo> m_windows;
};

}  // namespace velandra
