#pragma once
// The Hand tab's world on top of EngineWorld: known files in the three tables a search reads, their
// replacements on the HTTPS file server, the texts of the search and its dialogs, and helpers that click a
// search row's links and look at the modal dialog they open.
#include <functional>
#include <string>

#include <QApplication>
#include <QTest>
#include <QTimer>

#include "EngineWorld.h"
#include "RepairFileFrm.h"
#include "ShowDllInfoFrm.h"

namespace kestrumtest {

inline const char* kSearchMainKeys =
    "strDllNameTip=Type a DLL name\r\nstrInfo=Details\r\nstrRepair=Repair\r\nstrRepairSuccess=Repaired\r\n"
    "btnSearch=Search\r\nlblHandRepairTip=Repair a DLL by name\r\nlblHandRepairDes=Type the name of the missing file.\r\nlblSearchResultTip=Search results\r\n"
    "lblSearchName=File name\r\nlblSearchOption=Action\r\n";
inline const char* kSearchSections =
    "[frmShowDllInfo]\r\nlblTitle=File Details\r\nlblDesTip1=About this file\r\nlblDesTip2=Errors you may see\r\n"
    "lblDLLDes1=%s is a system library.\r\n"
    "lblDLLDes2=%s is missing.#10Cannot find %s.#10%s is damaged.\r\n"
    "[frmRepairFile]\r\nstrDownloading=Downloading file: %s\r\n";

// Search fixture rows; the scan's own files (m1-m3, present1-2, d3dx_*) stay in the database beside them.
inline void setUpSearchWorld(EngineWorld& world) {
    std::vector<KnownFile> known = {
        {"Win10_x64", "present1.dll"}, {"Win10_x64", "present2.dll"}, {"Win10_x64", "m1.dll"},
        {"Win10_x64", "m2.dll"},       {"Win10_x64", "m3.dll"},       {"DirectX_x64", "d3dx_0.dll"},
        {"DirectX_x64", "d3dx_1.dll"}, {"Win10_x64", "msvcp140.dll"}, {"Common_x64", "msvcp140.dll"},
        {"Search_x64", "steam_api64.dll"},
    };
    writeFileInfoDb(world.dir() / "data/KestrumAssistant/fileinfo.db", known);
    writeText(world.dir() / "server/DllFiles/Win10/Common/x64/System32/msvcp140.dll", "version msvcp140");
    writeText(world.dir() / "server/DllFiles/Windows_Common/Common/x64/System32/msvcp140.dll", "common msvcp140");
    writeText(world.dir() / "server/DllFiles/Windows_Search/Common/x64/System32/steam_api64.dll", "search steam");
    std::string english = kEnglishIni;
    english.replace(english.find("[frmMain]\r\n"), 11, std::string("[frmMain]\r\n") + kSearchMainKeys);
    writeText(world.dir() / "prog/Lang/English.ini", english + kSearchSections);
}

// Types `name` into the search box as a user does and presses Enter.
inline void typeAndSearch(kestrum::TfrmMain& w, const QString& name) {
    w.edSearchNameEnter();   // what focusing the box does
    w.edSearchName->selectAll();
    QTest::keyClicks(w.edSearchName, name);
    QTest::keyClick(w.edSearchName, Qt::Key_Return);
}

inline QStringList searchNames(const kestrum::TfrmMain& w) {
    QStringList out;
    if (const kestrum::TRowList* list = w.Rows.get(kestrum::kTypeSearch))
        for (const kestrum::TImageMaterial* r : list->rows()) out << r->FileInfo.strName;
    return out;
}

// Clicks a search row's details link (x 610) or repair link (x 700), in design pixels of the row.
inline void clickRowLink(kestrum::TImageMaterial* row, int designX) {
    row->grab();   // a painted row knows where its links are
    const QPoint at(static_cast<int>(designX * std::max(1.0, DpiFactor)) + ScaleByDpi(8), row->height() / 2);
    QTest::mouseClick(row, Qt::LeftButton, {}, at);
}

// Runs `look` on the modal dialog of type T as soon as it is up (then stops looking).
template <class T>
void whenModal(const std::function<void(T*)>& look) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, look] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        look(dialog);
    });
    timer->start();
}

}  // namespace kestrumtest
