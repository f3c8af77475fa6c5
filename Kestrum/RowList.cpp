/*
 * Keeps the result rows of each list and their placement. TRowList owns its row widgets in display
 * order, together with a hash from a case-folded file key to a row. RowLists holds one list and
 * one container widget per slot, chosen by the type. AddResultRow creates a row, but outside the
 * search list a repeat file only raises the count on the existing row. In the lists that sort
 * problems first, missing files are inserted ahead of existing ones. The free functions search,
 * count and check the rows of a list, and each accepts a null list.
 */
#include "RowList.h"

#include <algorithm>

#include "AppGlobals.h"

namespace kestrum {

namespace {

// Case folding of the letters A to Z only, as the duplicate rule asks.
QString foldAscii(const QString& s) {
    QString out = s;
    for (QChar& c : out)
        if (c >= 'A' && c <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
    return out;
}

}  // namespace

TRowList::~TRowList() {
    // The list owns its rows and deletes each one along with itself.
    for (TImageMaterial* row : m_rows) delete row;
}

QString TRowList::fileKey(const TFileInfo& info) {
    // The 0x1F separator keeps name and full name apart, so "ab" + "c" and "a" + "bc" give
    // different keys.
    return foldAscii(info.strName) + QChar(0x1F) + foldAscii(info.strFullName);
}

void TRowList::insert(int index, TImageMaterial* row) {
    // Out-of-range indices are clamped: below 0 inserts first, and past the end appends.
    index = std::clamp(index, 0, count());
    m_rows.insert(index, row);
    // A row whose key is already known replaces the earlier one in the hash, so findByFile returns
    // the newest such row.
    m_byFile.insert(fileKey(row->FileInfo), row);
}

TImageMaterial* TRowList::findByFile(const TFileInfo& info) const { return m_byFile.value(fileKey(info), nullptr); }

void TRowList::removeIf(const std::function<bool(TImageMaterial*)>& pred) {
    // Walks backwards, so removing index i leaves the rows still to visit at their places.
    for (int i = count() - 1; i >= 0; --i) {
        TImageMaterial* row = m_rows.at(i);
        if (!pred(row)) continue;
        m_rows.removeAt(i);
        const QString key = fileKey(row->FileInfo);
        // The hash entry is dropped only if it points at this very row, so a newer row with the
        // same key stays findable.
        if (m_byFile.value(key) == row) m_byFile.remove(key);
        delete row;
    }
}

int RowLists::slot(int32_t type) {
    // Types 1 to 5 keep their own slot, search uses 6, and every other type shares slot 0.
    if (type >= 1 && type <= 5) return type;
    if (type == kTypeSearch) return 6;
    return 0;
}

void RowLists::setBox(int32_t type, QWidget* box) { m_boxes[slot(type)] = box; }
QWidget* RowLists::box(int32_t type) const { return m_boxes[slot(type)].data(); }
RowListPtr& RowLists::list(int32_t type) { return m_lists[slot(type)]; }
TRowList* RowLists::get(int32_t type) const { return m_lists[slot(type)].get(); }
int RowLists::rowHeight() const { return ScaleByDpi(40); }

TImageMaterial* RowLists::AddResultRow(const TFileInfo& info, int32_t t) {
    RowListPtr& list = this->list(t);
    QWidget* box = this->box(t);
    // The list is created on first use and bound to the type's box.
    if (!list) list = std::make_unique<TRowList>(box);

    if (t != kTypeSearch) {
        if (TImageMaterial* same = list->findByFile(info)) {
            // A repeat of a known file only raises its error count and returns nullptr.
            same->setErrorCount(same->ErrorCount() + 1);
            return nullptr;
        }
    }

    const int n = list->count();
    int k = -1;
    const bool listSortsProblemsFirst = t == kTabAll || t == kTabDll || t == kTabGame || t == kTabCPlus;
    // k is one less than the index of the first existing row, or -1 when there is none or it is
    // the first row.
    if (!info.bExists && listSortsProblemsFirst) k = FirstExistingRowIndex(list.get());

    const int h = rowHeight();
    auto* row = new TImageMaterial(box);
    // The provisional top matches the index chosen below, except for a missing file in a list that
    // already has rows while k is -1: it is placed at the end here but inserted at index 0.
    const int provisional = (k == -1 || t == kTypeSearch) ? n : k + 1;
    row->setGeometry(0, provisional * h, box ? box->width() : 0, h);
    row->FileInfo = info;
    row->setMaterialType(t);
    row->setErrorCount(1);
    if (onRowCreated) onRowCreated(row);

    int index;
    // Example: rows missing, missing, existing give k = 1 and index 2, just before the first
    // existing row. With no existing row, or one at the top, k is -1 and the missing file goes to
    // index 0. Existing files and search results always go last.
    if (t == kTypeSearch || info.bExists)
        index = n;
    else if (n == 0 && k == -1)
        index = n;
    else
        index = k + 1;
    list->insert(index, row);
    // The box only grows here, while LayoutRows sets its exact height.
    if (box) box->resize(box->width(), std::max(box->height(), list->count() * h));
    row->show();
    return row;
}

void RowLists::LayoutRows(TRowList* list, int first, int last) const {
    if (!list) return;
    const int h = rowHeight();
    // A last of 0 or below means up to the final row, and in every case last is capped at the
    // final index.
    const int end = last <= 0 ? list->count() - 1 : std::min(last, list->count() - 1);
    QWidget* box = list->box();
    const int width = box ? box->width() : 0;
    for (int i = std::max(0, first); i <= end; ++i) list->at(i)->setGeometry(0, i * h, width, h);
    // Sets the box to exactly count times the row height, which shrinks it after removals.
    if (box) box->resize(width, list->count() * h);
}

void RowLists::FreeRowList(int32_t type) {
    RowListPtr& list = this->list(type);
    // Resetting the pointer deletes every row through the list's destructor; the box height then
    // drops to 0.
    list.reset();
    if (QWidget* b = box(type)) b->resize(b->width(), 0);
}

void RowLists::FreeAll() {
    for (int32_t t : {kTabAll, kTabApp, kTabSystem, kTabGame, kTypeSearch, kTabDll, kTabCPlus}) FreeRowList(t);
}

TImageMaterial* FindRowByFile(const TRowList* list, const TFileInfo& info) {
    return list ? list->findByFile(info) : nullptr;
}

int FirstExistingRowIndex(const TRowList* list) {
    if (!list) return -1;
    for (int i = 0; i < list->count(); ++i)
        if (list->at(i)->FileInfo.bExists) return i - 1;
    return -1;
}

void RemoveRowsOfType(TRowList* list, int32_t type) {
    if (list) list->removeIf([type](TImageMaterial* r) { return r->FileInfo.nType == type; });
}

int CountProblemRows(const TRowList* list) {
    if (!list) return 0;
    return static_cast<int>(std::count_if(list->rows().begin(), list->rows().end(),
                                          [](const TImageMaterial* r) { return r->IsProblem(); }));
}

int CountCheckedProblemRows(const TRowList* list) {
    if (!list) return 0;
    return static_cast<int>(std::count_if(list->rows().begin(), list->rows().end(),
                                          [](const TImageMaterial* r) { return r->IsProblem() && r->Checked(); }));
}

bool AllRowsChecked(const TRowList* list) {
    if (!list) return false;
    // An empty list counts as all checked, but a null list does not.
    return std::all_of(list->rows().begin(), list->rows().end(), [](const TImageMaterial* r) { return r->Checked(); });
}

TImageMaterial* FindRowById(const TRowList* list, const TImageMaterial* row) {
    return row ? FindRowByIdAndType(list, row->FileInfo.nID, row->FileInfo.nType) : nullptr;
}

TImageMaterial* FindRowByIdAndType(const TRowList* list, int32_t id, int32_t type) {
    if (!list) return nullptr;
    for (TImageMaterial* r : list->rows())
        if (r->FileInfo.nID == id && r->FileInfo.nType == type) return r;
    return nullptr;
}

void SetRowsChecked(TRowList* list, bool state) {
    if (!list) return;
    for (TImageMaterial* r : list->rows())
        if (r->IsProblem() && r->Checked() != state) r->setChecked(state);
}

TImageMaterial* FindRowByControl(const TRowList* list, const QObject* control) {
    if (!list) return nullptr;
    for (TImageMaterial* r : list->rows())
        if (r == control) return r;
    return nullptr;
}

}  // namespace kestrum
