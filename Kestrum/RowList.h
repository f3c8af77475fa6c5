#pragma once
// The ordered row lists, one per tab, and their operations. Rows and lists are touched only on the
// user-interface thread.
#include <array>
#include <functional>
#include <memory>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "ImageMaterial.h"

namespace kestrum {

class TRowList {
public:
    explicit TRowList(QWidget* box) : m_box(box) {}
    ~TRowList();
    TRowList(const TRowList&) = delete;
    TRowList& operator=(const TRowList&) = delete;

    QWidget* box() const { return m_box; }
    const QList<TImageMaterial*>& rows() const { return m_rows; }
    int count() const { return static_cast<int>(m_rows.size()); }
    TImageMaterial* at(int i) const { return m_rows.at(i); }

    void insert(int index, TImageMaterial* row);
    TImageMaterial* findByFile(const TFileInfo& info) const;
    // Removes and frees the rows for which `pred` holds, last to first.
    void removeIf(const std::function<bool(TImageMaterial*)>& pred);

private:
    static QString fileKey(const TFileInfo& info);
    QPointer<QWidget> m_box;
    QList<TImageMaterial*> m_rows;
    QHash<QString, TImageMaterial*> m_byFile;   // one row per file: repeats raise its count instead
};

using RowListPtr = std::unique_ptr<TRowList>;

// The seven lists (All, App, System, DLL, Game, CPlus, Search), each none until its first row, and the
// list box (the widget the rows are children of) of each.
class RowLists {
public:
    // Boxes by list type: 0 All, 1-5 categories, 7 Search.
    void setBox(int32_t type, QWidget* box);
    QWidget* box(int32_t type) const;
    // The list of a tab or row type; anything but 1-5 and 7 is the All list.
    RowListPtr& list(int32_t type);
    TRowList* get(int32_t type) const;

    int rowHeight() const;
    // Called for every new row, to connect its events.
    std::function<void(TImageMaterial*)> onRowCreated;

    TImageMaterial* AddResultRow(const TFileInfo& info, int32_t t);
    void LayoutRows(TRowList* list, int first, int last) const;
    void FreeRowList(int32_t type);
    void FreeAll();

private:
    static int slot(int32_t type);
    std::array<RowListPtr, 7> m_lists;
    std::array<QPointer<QWidget>, 7> m_boxes;
};

// Free list operations (a null list counts as no list).
TImageMaterial* FindRowByFile(const TRowList* list, const TFileInfo& info);
int FirstExistingRowIndex(const TRowList* list);
void RemoveRowsOfType(TRowList* list, int32_t type);
int CountProblemRows(const TRowList* list);
int CountCheckedProblemRows(const TRowList* list);
bool AllRowsChecked(const TRowList* list);
TImageMaterial* FindRowById(const TRowList* list, const TImageMaterial* row);
TImageMaterial* FindRowByIdAndType(const TRowList* list, int32_t id, int32_t type);
void SetRowsChecked(TRowList* list, bool state);
TImageMaterial* FindRowByControl(const TRowList* list, const QObject* control);

}  // namespace kestrum
