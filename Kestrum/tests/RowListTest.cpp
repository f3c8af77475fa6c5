// The row lists: insertion order per list, the duplicate rule, counting and ticking, removal, layout, and
// the snapshot a repair works from.
#include <gtest/gtest.h>

#include <QWidget>

#include "RowList.h"
#include "TestApp.h"
#include "ThreadRepair.h"

using namespace kestrum;

namespace {

// Every finding built here gets a full path under System32 and the category text "DLL", whatever
// its type, so two findings with the same name clash unless the test changes the path.
TFileInfo finding(const QString& name, bool exists, int32_t type = kTabDll, int32_t id = 0) {
    TFileInfo f;
    f.nID = id;
    f.nType = type;
    f.bExists = exists;
    f.strName = name;
    f.strFullName = "C:\\Windows\\System32\\" + name;
    f.strType = "DLL";
    return f;
}

// A base class is constructed before the members of the class that derives from it, so the
// application exists before Lists builds its QWidgets.
struct AppFirst {
    AppFirst() { kestrumtest::app(); }
};

// The seven boxes serve lists 0 to 5 and 7, with list 7 placed in slot 6. Each box is 900 wide and
// starts 0 high, so layout alone sets its height.
struct Lists : AppFirst {
    QWidget boxes[7];
    RowLists rows;
    Lists() {
        for (int32_t t : {0, 1, 2, 3, 4, 5, 7}) {
            boxes[t == 7 ? 6 : t].resize(900, 0);
            rows.setBox(t, &boxes[t == 7 ? 6 : t]);
        }
    }
    // A list that has not been made yet gives an empty result rather than failing.
    QStringList names(int32_t t) const {
        QStringList out;
        if (const TRowList* l = rows.get(t))
            for (const TImageMaterial* r : l->rows()) out << r->FileInfo.strName;
        return out;
    }
};

}  // namespace

// Take the second case: m1 goes in; m2 goes on top because there is no found row yet; f is added
// at the end; m3 goes just above f, giving m2, m1, m3, f.
TEST(RowLists, InsertionOrderTable) {
    struct Case {
        const char* what;
        int32_t list;
        std::vector<std::pair<QString, bool>> arrivals;   // name, exists
        QStringList expected;
    };
    const Case cases[] = {
        {"problems go above the first found row, in arrival order", kTabDll,
         {{"a", true}, {"b", true}, {"c", false}, {"d", false}}, {"c", "d", "a", "b"}},
        {"problems before any found row stand newest first; found rows follow", kTabDll,
         {{"m1", false}, {"m2", false}, {"f", true}, {"m3", false}}, {"m2", "m1", "m3", "f"}},
        {"the All list sorts like a category", kTabAll, {{"a", true}, {"c", false}}, {"c", "a"}},
        {"DirectX list", kTabGame, {{"a", true}, {"c", false}}, {"c", "a"}},
        {"runtime list", kTabCPlus, {{"a", true}, {"c", false}}, {"c", "a"}},
        {"event-log list: newest problem on top", kTabApp, {{"e1", false}, {"e2", false}, {"e3", false}},
         {"e3", "e2", "e1"}},
        {"search hits keep arrival order, repeats included", kTypeSearch,
         {{"s1", false}, {"s2", false}, {"s1", false}}, {"s1", "s2", "s1"}},
    };
    for (const Case& c : cases) {
        Lists l;
        // List 0 gets findings of type 3, and every other list gets findings of its own type.
        for (const auto& [name, exists] : c.arrivals) l.rows.AddResultRow(finding(name, exists, c.list == 0 ? 3 : c.list), c.list);
        EXPECT_EQ(l.names(c.list), c.expected) << c.what;
    }
}

TEST(RowLists, RepeatedFileRaisesTheCountInsteadOfAddingARow) {
    Lists l;
    RowImages().errorCountFormat = "reported %d times";
    for (const QString& name : {QString("Kernel.dll"), QString("KERNEL.DLL"), QString::fromUtf8("\xC3\x89t\xC3\xA9.dll"),
                                QString::fromUtf8("\xC3\xA9t\xC3\xA9.dll")}) {
        TFileInfo f = finding(name, false);
        l.rows.AddResultRow(f, kTabAll);
        l.rows.AddResultRow(f, kTabDll);
    }
    // A to Z fold; other letters do not.
    ASSERT_EQ(l.rows.get(kTabAll)->count(), 3);
    ASSERT_EQ(l.rows.get(kTabDll)->count(), 3);
    TImageMaterial* kernel = FindRowByFile(l.rows.get(kTabDll), finding("kernel.DLL", false));
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->ErrorCount(), 2);
    EXPECT_EQ(kernel->strErrorCountText(), "reported 2 times");
    EXPECT_EQ(FindRowByFile(l.rows.get(kTabAll), finding("KERNEL.dll", false))->ErrorCount(), 2);

    // Same name in another folder is another file.
    TFileInfo other = finding("kernel.dll", false);
    other.strFullName = "C:\\Windows\\SysWOW64\\kernel.dll";
    l.rows.AddResultRow(other, kTabDll);
    EXPECT_EQ(l.rows.get(kTabDll)->count(), 4);
}

// Four rows are made, but the found row and the repaired p3 are not problems, which leaves 2. New
// problem rows start ticked. Unticking everything skips found rows and repaired rows, and each
// counting helper handles a null list.
TEST(RowLists, CountsAndTicks) {
    Lists l;
    l.rows.AddResultRow(finding("found", true), kTabDll);
    TImageMaterial* p1 = l.rows.AddResultRow(finding("p1", false), kTabDll);
    TImageMaterial* p2 = l.rows.AddResultRow(finding("p2", false), kTabDll);
    TImageMaterial* p3 = l.rows.AddResultRow(finding("p3", false), kTabDll);
    p3->setRepaired(true);
    TRowList* list = l.rows.get(kTabDll);

    EXPECT_EQ(CountProblemRows(list), 2);
    EXPECT_EQ(CountCheckedProblemRows(list), 2);
    EXPECT_TRUE(AllRowsChecked(list));
    p1->setChecked(false);
    EXPECT_EQ(CountCheckedProblemRows(list), 1);
    EXPECT_FALSE(AllRowsChecked(list));

    SetRowsChecked(list, false);
    EXPECT_FALSE(p2->Checked());
    EXPECT_TRUE(FindRowByFile(list, finding("found", true))->Checked()) << "found rows have no tick box";
    EXPECT_TRUE(p3->Checked()) << "repaired rows keep their tick";
    SetRowsChecked(list, true);
    EXPECT_EQ(CountCheckedProblemRows(list), 2);

    EXPECT_EQ(CountProblemRows(nullptr), 0);
    EXPECT_FALSE(AllRowsChecked(nullptr));
    EXPECT_EQ(FirstExistingRowIndex(nullptr), -1);
}

TEST(RowLists, TickingAllOnAListOfFoundRowsChangesNothing) {
    Lists l;
    l.rows.AddResultRow(finding("a", true), kTabDll);
    l.rows.AddResultRow(finding("b", true), kTabDll);
    SetRowsChecked(l.rows.get(kTabDll), false);
    for (const TImageMaterial* r : l.rows.get(kTabDll)->rows()) EXPECT_TRUE(r->Checked());
}

// Removal by type also takes found rows and forgets their duplicate keys, so adding the same
// finding again makes a new row instead of raising a count.
TEST(RowLists, RemovingOneCategoryFromTheAllList) {
    Lists l;
    l.rows.AddResultRow(finding("dll", false, kTabDll), kTabAll);
    l.rows.AddResultRow(finding("dx", false, kTabGame), kTabAll);
    l.rows.AddResultRow(finding("dll2", true, kTabDll), kTabAll);
    RemoveRowsOfType(l.rows.get(kTabAll), kTabDll);
    EXPECT_EQ(l.names(kTabAll), QStringList{"dx"});
    // The removed file may come back as a new row.
    l.rows.AddResultRow(finding("dll", false, kTabDll), kTabAll);
    EXPECT_EQ(l.rows.get(kTabAll)->count(), 2);
}

// The problem row added last is placed at index 0, above the five found rows. Layout puts row i at
// i times the row height and sizes the box to fit every row.
TEST(RowLists, LayoutPlacesRowsByIndex) {
    Lists l;
    for (int i = 0; i < 5; ++i) l.rows.AddResultRow(finding(QString("r%1").arg(i), true), kTabDll);
    l.rows.AddResultRow(finding("top", false), kTabDll);
    TRowList* list = l.rows.get(kTabDll);
    l.rows.LayoutRows(list, 0, 0);
    const int h = l.rows.rowHeight();
    for (int i = 0; i < list->count(); ++i) EXPECT_EQ(list->at(i)->y(), i * h) << i;
    EXPECT_EQ(list->at(0)->FileInfo.strName, "top");
    EXPECT_EQ(l.boxes[kTabDll].height(), list->count() * h);
}

// The snapshot keeps only ticked problem rows that are not yet repaired, so here it holds a alone.
// It holds each row through a pointer that reads null once FreeRowList has deleted the row.
TEST(RowLists, RepairSnapshotTakesTickedProblemsAsTheyStoodAtTheStart) {
    Lists l;
    l.rows.AddResultRow(finding("found", true, kTabDll, 1), kTabDll);
    TImageMaterial* a = l.rows.AddResultRow(finding("a", false, kTabDll, 2), kTabDll);
    TImageMaterial* b = l.rows.AddResultRow(finding("b", false, kTabDll, 3), kTabDll);
    TImageMaterial* c = l.rows.AddResultRow(finding("c", false, kTabDll, 4), kTabDll);
    b->setChecked(false);
    c->setRepaired(true);
    const auto items = TThreadRepair::Snapshot(l.rows, kTabDll);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].nID, 2);
    EXPECT_EQ(items[0].row.data(), a);
    // Later changes do not reach the snapshot, and a freed row is seen as gone.
    b->setChecked(true);
    l.rows.FreeRowList(kTabDll);
    EXPECT_EQ(items[0].row.data(), nullptr);
    EXPECT_TRUE(TThreadRepair::Snapshot(l.rows, kTabDll).empty());
}
