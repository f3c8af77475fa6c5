// The main window's Hand tab: the search box and its hint, the one engine search task, the search list, and
// the two dialogs opened from a hit.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include "AppGlobals.h"
#include "HalfTransLayerFrm.h"
#include "MainFrm.h"
#include "RdImageButton.h"
#include "RepairFileFrm.h"
#include "ScanAPI.h"
#include "SearchFlow.h"
#include "ShowDllInfoFrm.h"

namespace kestrum {

namespace {

// Letters A to Z match in either case; every other character only itself.
bool SameIgnoringAsciiCase(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        QChar x = a[i], y = b[i];
        if (x.unicode() < 128 && y.unicode() < 128) {
            x = QChar(QLatin1Char(static_cast<char>(std::tolower(x.unicode()))));
            y = QChar(QLatin1Char(static_cast<char>(std::tolower(y.unicode()))));
        }
        if (x != y) return false;
    }
    return true;
}

void SetTextColour(QLineEdit* box, unsigned bgr) {
    QPalette pal = box->palette();
    pal.setColor(QPalette::Text, ColorRef(bgr));
    box->setPalette(pal);
}

constexpr unsigned kTypedColour = 0x333333;
constexpr unsigned kHintColour = 0xDFD1D6;

// Focus changes of the search box.
class SearchBoxFocus : public QObject {
public:
    SearchBoxFocus(TfrmMain* main) : QObject(main), m_main(main) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn) m_main->edSearchNameEnter();
        if (e->type() == QEvent::FocusOut) m_main->edSearchNameExit();
        return false;
    }

private:
    TfrmMain* m_main;
};

}  // namespace

void TfrmMain::SetupSearch() {
    TimerSearch.SetInterval(200);
    TimerSearch.OnTimer = [this] { TimerSearchTimer(); };
    edSearchName->installEventFilter(new SearchBoxFocus(this));
    // Focus comes from a click only: given to the box when its tab opens, it would empty the hint before the
    // user has seen it.
    edSearchName->setFocusPolicy(Qt::ClickFocus);
    connect(edSearchName, &QLineEdit::textChanged, this, [this] { edSearchNameChange(); });
    connect(edSearchName, &QLineEdit::returnPressed, this, [this] { btnSearchClick(); });
    btnSearch->OnClick = [this] { btnSearchClick(); };
    btnClearSearchText->OnClick = [this] { btnClearSearchTextClick(); };
    btnClearSearchText->hide();
    auto connectRow = Rows.onRowCreated;
    Rows.onRowCreated = [this, connectRow](TImageMaterial* row) {
        if (connectRow) connectRow(row);
        connect(row, &TImageMaterial::infoClicked, this, &TfrmMain::ShowSearchRepairInfo);
        connect(row, &TImageMaterial::repairClicked, this, &TfrmMain::RepairSearchDLL);
    };
}

bool TfrmMain::SearchBoxShowsHint() const {
    return !SearchHintText.isEmpty() && SameIgnoringAsciiCase(edSearchName->text().trimmed(), SearchHintText);
}

void TfrmMain::edSearchNameEnter() {
    if (!SearchBoxShowsHint()) return;
    edSearchName->clear();
    SetTextColour(edSearchName, kTypedColour);
}

void TfrmMain::edSearchNameExit() {
    if (!edSearchName->text().trimmed().isEmpty()) return;
    edSearchName->setText(SearchHintText);
    SetTextColour(edSearchName, kHintColour);
}

void TfrmMain::edSearchNameChange() {
    const QString text = edSearchName->text().trimmed();
    btnClearSearchText->setVisible(!text.isEmpty() && !SearchBoxShowsHint());
    // Text the user types is dark, also when the box is changed without passing through the focus.
    if (!SearchBoxShowsHint()) SetTextColour(edSearchName, kTypedColour);
}

void TfrmMain::btnClearSearchTextClick() {
    // Out of the box, so what the user types next does not run on from the hint.
    edSearchName->clearFocus();
    edSearchName->setText(SearchHintText);
    SetTextColour(edSearchName, kHintColour);
}

void TfrmMain::btnSearchClick() {
    if (SearchTaskId().load() == 0) {
        int32_t id = 0;
        if (::StartTask(kTaskSearch, &SearchProgressCallback, &SearchResultCallback, 0, &id) != kEngineOk || id == 0)
            return;   // the next click tries again
        SearchTaskId().store(id);
    }
    const QString name = edSearchName->text().trimmed();
    // The hint is no name the user asked for.
    if (name.isEmpty() || SearchBoxShowsHint()) return;
    if (Searching()) {
        // The engine still reports the previous search; the new one starts once it has ended, so the list
        // never mixes the two.
        m_pendingSearchName = name;
        ++m_searchGeneration;
        Rows.FreeRowList(kTypeSearch);
        return;
    }
    StartSearch(name);
}

void TfrmMain::StartSearch(const QString& name) {
    ++m_searchGeneration;
    SearchQueue().create();
    SearchQueue().clear();
    Rows.FreeRowList(kTypeSearch);
    const std::string ansi = EncodeEngineText(name);
    ::SearchByName(SearchTaskId().load(), ansi.c_str());
    TimerSearch.SetEnabled(true);
}

void TfrmMain::TimerSearchTimer() {
    const int32_t id = SearchTaskId().load();
    if (id == 0) {
        TimerSearch.SetEnabled(false);
        return;
    }
    int32_t stopped = 0;
    ::IsStopped(id, &stopped);
    if (stopped == 0) return;
    if (!m_pendingSearchName.isEmpty()) {
        StartSearch(std::exchange(m_pendingSearchName, QString()));
        return;
    }
    TimerSearch.SetEnabled(false);
    AddSearchResult();
}

void TfrmMain::AddSearchResult() {
    size_t count = 0;
    const std::vector<std::string> lines = SearchQueue().readFrom(0, count);
    const int generation = m_searchGeneration;
    int added = 0;
    // The list grows visibly, but the window handles what is pending once a frame rather than after every
    // row: a repaint per row made a broad search take seconds to list.
    constexpr qint64 kFrameMs = 16;
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    for (const std::string& line : lines) {
        TFileInfo info;
        info.nType = kTypeSearch;
        if (!ParseSearchResultLine(line, info)) continue;
        Rows.AddResultRow(info, kTypeSearch);
        ++added;
        if (sinceEvents.elapsed() < kFrameMs) continue;
        QCoreApplication::processEvents();
        sinceEvents.restart();
        // A search started meanwhile has cleared the list; its own rows come with its own end.
        if (generation != m_searchGeneration) return;
    }
    ReportState(QStringLiteral("search-finished %1").arg(added));
}

void TfrmMain::ShowSearchRepairInfo(TImageMaterial* img) {
    if (!img) return;
    ShowHalfTransLayer();
    {
        TfrmShowDllInfo dialog(this);
        dialog.m_strDllName = img->FileInfo.strName;
        ReportState(QStringLiteral("details-shown"));
        dialog.exec();
    }
    HideHalfTransLayer();
}

void TfrmMain::RepairSearchDLL(TImageMaterial* img) {
    if (!img) return;
    if (SearchTaskId().load() == 0) {
        TimerSearch.SetEnabled(false);
        return;
    }
    // One repair at a time: the dialog is modal, so a second click can only come from a queued event.
    if (CurrentSearchRepairThread()) return;
    ShowHalfTransLayer();
    CurrentSearchRepairThread() = std::make_unique<TThreadRepairSearch>(img);
    {
        TfrmRepairFile dialog(this);
        dialog.m_imgRepair = img;
        ReportState(QStringLiteral("repair-dialog-shown"));
        dialog.exec();
    }
    HideHalfTransLayer();
    ReportState(QStringLiteral("search-repair-finished %1").arg(img->Repaired() ? 1 : 0));
}

}  // namespace kestrum
