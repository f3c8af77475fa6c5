#pragma once
// The borderless main window: tab column, header with scan and repair state, result lists.
#include <array>
#include <memory>
#include <optional>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "ui/Form.h"
#include "ui/Timer.h"

class TfrmShadow;
class TfrmHalfTransLayer;
class TRdImageButton;

#include "RowList.h"
#include "ThreadScanSystem.h"
#include "UIStructAndFunction.h"

namespace kestrum {

class TThreadScanSystem;
class TThreadRepair;
class TfrmProcessAIChange;
class TfrmMessage;

// One tab of the left column.
struct TabControls {
    int32_t value = 0;
    QString stem;
    QWidget* panel = nullptr;
    QLabel* bk = nullptr;
    QLabel* icon = nullptr;
    QLabel* caption = nullptr;
    QLabel* badge = nullptr;   // none for the Hand tab
    QLabel* count = nullptr;
    QWidget* content = nullptr;
    QString captionText;       // as the language file gives it; the caption may show it shortened
};

class TfrmMain : public platform::ui::Form {
    Q_OBJECT
public:
    explicit TfrmMain(const RepairToolArgs& args, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // Set after construction: the window that receives the worker threads' end messages.
    void SetHiddenWindow(TfrmProcessAIChange* hidden) { m_hidden = hidden; }

    // State
    int32_t m_nRunTime = 0;
    QString m_strSelectedLang;
    int32_t m_nConvertType = -1;
    int32_t m_nKestrumType = -1;
    int32_t ProductId = kDefaultProductId;
    bool StartedWithArguments = false;
    bool ClosePending = false;
    RowLists Rows;
    std::unique_ptr<TThreadScanSystem> CurrentScanThread;
    std::unique_ptr<TThreadRepair> CurrentRepairThread;
    QPixmap CountBadgeBitmap;

    // Operations of the other flows
    int32_t ShowMessageTip(int32_t nType, int32_t nSuccessCount, int32_t nFailedCount, int32_t nIngroCount);
    // The question of that kind on screen now (kMsgStopScan for a scan, kMsgCancelRepair for a repair), when
    // it is still unanswered, ends with answer 0: the work it asks about has ended. An answer given before
    // stands.
    void EndQuestionAbout(int32_t nType);
    // After a scan or repair that a close stopped has ended: the window is closed again, once the question
    // on screen (if any) has been dealt with, so that the next question never opens on top of it.
    void CloseAgainAfterStop();
    // A one-button notice with the given texts, over the dimming layer.
    int32_t ShowNotice(const QString& title, const QString& tip);
    void SetProgress(float nPercent);
    void StartWaitImage(int nType);
    void StopWaitImage();
    void SetAppTitle();
    void LoadMenuItem();
    void LanguageMenuItemClick(QAction* item);
    void LoadMainSource();
    void LoadImageSource();
    void SetLeftTabPos();
    void SetTabBKVisible(int32_t nType);
    void SelectTab(int32_t value);
    void ShowHalfTransLayer();
    void HideHalfTransLayer();

    // Scan
    bool StartScanDll(int32_t nType);   // false when refused (a scan or repair runs)
    // `logs`: what the scan thread found of the event logs (by type 1 and 2); `cutShort`: the categories
    // (by type 1-5) whose run a stop cut short.
    void ScanFinished(const std::array<LogVerdict, 3>& logs = {}, const std::array<bool, 6>& cutShort = {});
    void ClearOldListWhenRescan(int32_t nType);
    void btnScanClick();
    void btnStopScanClick();
    void TimerScanTimer();
    // Repair
    bool StartRepair(int32_t nType);   // false when refused
    // `handledBeforeStop`: the rows a stopped repair got to; none for a repair that ran to its end.
    void RepairFinished(int32_t nTotal, int32_t nSuccess, std::optional<int32_t> handledBeforeStop = std::nullopt);
    void btnRepairClick();
    void btnStopRepairClick();
    void btnRepairFinishClick();
    // Rows and counts
    void RefreshLeftTabErrorCount();
    void RefreshCountBK(QLabel* lbl, QLabel* imgBK);
    void RefreshErrorCount(int32_t nType);
    void SetAllCheckStatus(int32_t nType);
    void chkAllClick();
    void FileItemMouseUp(TImageMaterial* row);
    // Menu links
    void popShowMore_HomepageClick();
    void popShowMore_SupportClick();
    // Whether a link from the language file may be opened: http and https only.
    static bool IsOpenableWebAddress(const QString& address);

    // Search by name and the repair of one hit
    void btnSearchClick();
    void TimerSearchTimer();
    void AddSearchResult();
    void ShowSearchRepairInfo(TImageMaterial* img);
    void RepairSearchDLL(TImageMaterial* img);
    void edSearchNameEnter();
    void edSearchNameExit();
    void edSearchNameChange();
    void btnClearSearchTextClick();
    // Whether the box shows the hint (its trimmed text equals the hint, letters A-Z in either case).
    bool SearchBoxShowsHint() const;
    bool Searching() const { return TimerSearch.Enabled(); }

    bool Scanning() const { return CurrentScanThread != nullptr; }
    bool Repairing() const { return CurrentRepairThread != nullptr; }
    // After the first showing: whether a serviced PC was found (without one nothing is scanned).
    bool HasSystemImage() const { return m_hasSystemImage; }
    // What is known of a category (1-5): nothing yet or no longer (its task was refused, it was skipped or
    // a stop came before it), being scanned now, scanned to its end by the last scan that covered it,
    // begun by that scan and cut short by a stop (what it found until then is listed), or an event log
    // that could not be read.
    enum class CategoryState { NotScanned, Scanning, Scanned, Stopped, Unreadable };
    CategoryState StateOfCategory(int32_t type) const;
    // The badge text of a tab: its problem count, or a dash where no finished scan stands behind a zero.
    QString CountText(int32_t tab) const;
    // The address the last menu link handed to the browser (empty when it was refused).
    QString LastOpenedAddress;

    // Controls (object names as the layout names them)
    QWidget* pnTitle;
    QLabel* imgLogo;
    QLabel* lblTitle;
    QLabel* lblCompany;
    QWidget* sbTab;
    std::array<TabControls, 7> Tabs;
    QWidget* pnTop;
    QLabel* imgWait;
    QLabel* lblScanTip;
    QLabel* lblErrorCount1;
    QLabel* lblNumber;
    QLabel* lblErrorCount2;
    QLabel* lblRepairDes;
    QLabel* lblNotFinished;   // what did not finish, beneath the description when it does not fit after it
    QLabel* lblAdviceTip1;
    QLabel* lblAdviceTip2;
    TRdImageButton* btnScan;
    TRdImageButton* btnStopScan;
    TRdImageButton* btnRepair;
    QLabel* imgpbBottom;
    QLabel* imgpbTop;
    QLabel* chkAll;
    QLabel* lblAll;
    QLabel* imgScanFinish;
    QWidget* pnRepairInfo;
    QLabel* lblRepairTip;
    QLabel* lblRepairInfo;
    TRdImageButton* btnStopRepair;
    TRdImageButton* btnRepairContinue;
    TRdImageButton* btnRepairFinish;
    std::array<QLabel*, 3> lblRepairResultTip;
    std::array<QLabel*, 3> lblUnit;
    std::array<QLabel*, 3> lblRepairCount;
    std::array<QScrollArea*, 6> sbLists;   // All, App, System, DLL, Game, CPlus by tab number
    QWidget* pnHandRepair;
    QLabel* lblHandRepairTip;
    QLabel* lblHandRepairDes;
    QLineEdit* edSearchName;
    TRdImageButton* btnClearSearchText;
    TRdImageButton* btnSearch;
    QLabel* lblSearchResultTip;
    QLabel* lblSearchName;
    QLabel* lblSearchOption;
    QScrollArea* sbListSearch;
    TRdImageButton* btnShowMore;
    TRdImageButton* btnMin;
    TRdImageButton* btnFrmClose;
    QMenu* popShowMore;
    QMenu* popShowMore_LangMenu;
    QAction* popShowMore_Lang;
    QAction* popShowMore_Homepage;
    QAction* popShowMore_Support;
    TfrmHalfTransLayer* HalfTransLayer;
    TfrmShadow* Shadow = nullptr;
    platform::ui::Timer TimerAfterShow;
    platform::ui::Timer TimerScan;
    platform::ui::Timer TimerWait;
    platform::ui::Timer TimerSearch;
    QString SearchHintText;

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormDestroy();
    void TimerWaitTimer();
    void TimerAfterShowTimer();
    void BuildControls();
    void BuildTabs();
    void PlaceControls();
    QScrollArea* MakeList(const char* name, QWidget* parent);
    TabControls* TabOf(QObject* part);
    void FitTabCaption(TabControls& t);
    void PlaceTabBadge(TabControls& t);
    QLabel* MakeLabel(QWidget* parent, const char* name, int px = 14, bool bold = false);
    void OpenLink(const char* key);
    // The header's words when a tab has no problem rows: a clean result only for what was scanned.
    void ShowNoProblemTexts(int32_t nType);
    // What the header says of the categories a tab covers that did not run to their end: for a category's
    // own tab the line of its state, for the All tab the categories by state. Empty when all ran to their end.
    QStringList NotFinishedNotes(int32_t nType) const;
    // The description line of the header with `notes` after it: on its line while they fit before the
    // header's buttons, the rest on a line of their own beneath.
    void ShowDescription(const QString& description, const QStringList& notes);
    // The header when nothing will be scanned: "not scanned", a notice picture, no buttons or progress.
    void ShowNothingScannedHeader();
    void SetupSearch();
    void StartSearch(const QString& name);

    TfrmProcessAIChange* m_hidden = nullptr;
    bool m_firstShown = false;
    bool m_hasSystemImage = false;
    std::array<CategoryState, 6> m_categoryState{};   // by type 1-5; NotScanned until a scan covers it
    std::array<int32_t, 6> m_taskIdAtScanStart{};     // a new id at the scan's end means its task ran
    int m_waitKind = 0;
    int m_waitFrame = 0;
    QString m_pendingSearchName;   // a search asked for while the previous one still reports
    int m_searchGeneration = 0;    // counts the searches started, so a list being filled sees a newer one
    // The question of ShowMessageTip while its modal show lasts.
    QPointer<TfrmMessage> m_openQuestion;
    bool m_closeAfterQuestion = false;   // a close asked for while a question was on screen
    // Counts the scans and repairs started: an answer acts only on the run it was asked about.
    int32_t m_workSerial = 0;
    bool ScanStillRuns(int32_t asked) const { return Scanning() && m_workSerial == asked; }
    bool RepairStillRuns(int32_t asked) const { return Repairing() && m_workSerial == asked; }
};

}  // namespace kestrum
