/*
 * Holds one constant table of 39 tile rows, built at compile time and never changed, from which
 * the launcher's tool grid is made. FindTile looks a row up by name. TileVisibleOn filters a row
 * by the tab's bit, the shown flag and the 64-bit Windows 10 flag, and VisibleTiles collects the
 * visible indices in table order. TileGridPosition turns a position in that list into a grid
 * corner, four to a row, and ImageToolType reads the type of an image-tool row.
 */
#include "TileCatalogue.h"

#include <cstring>

namespace velandra {

namespace {

// Turns tab numbers into a bitmask with bit n for tab n: tabs({kTabAll, kTabSystemRepair}) is 1 |
// 2 = 3. Every number must stay below 32 for the shift.
constexpr uint32_t tabs(std::initializer_list<int> list) {
    uint32_t bits = 0;
    for (int t : list) bits |= 1u << t;
    return bits;
}

// The masks most rows share: each names the tab "All" and one subject tab.
constexpr uint32_t kAllRepair = tabs({kTabAll, kTabSystemRepair});
constexpr uint32_t kAllMedia = tabs({kTabAll, kTabQuillon});
constexpr uint32_t kAllCompress = tabs({kTabAll, kTabCompress});

using A = TileAction;
using W = WebPage;
constexpr IconLoad P = IconLoad::Pair;
constexpr IconLoad D = IconLoad::ByDpi;

// Title and description keys follow the label names, so most rows give them through these macros.
#define KEYS(n) "lblFun_" n, "lblFun_" n "Des"
#define PAIR_ICON(n) "imgFun_" n ".png", "imgFun_" n "@2x.png", P
#define DPI_ICON(n) "imgFun_" n ".png", "imgFun_" n "@2X.png", D
#define NO_DEFAULT "???", "???"

// Row order is grid order, and each row's fields follow TileDef's order. More rows than kTileCount
// fail to compile. Fewer would leave zero-filled rows whose null name FindTile hands to strcmp, so
// the rows and the count must change together. A row whose shown field is false never appears,
// whatever its tab bits. Rows may share a program and differ only by type, as the Silhoran rows
// do.
constexpr std::array<TileDef, kTileCount> kTiles = {{
    {"AutoRepairSystem", kAllRepair, true, false, A::Kestrum, 0, nullptr, W::None, KEYS("AutoRepairSystem"), PAIR_ICON("AutoRepairSystem"), NO_DEFAULT},
    {"RepairApp", kAllRepair, true, false, A::Kestrum, 1, nullptr, W::None, KEYS("RepairApp"), PAIR_ICON("RepairApp"), NO_DEFAULT},
    {"RepairSys", kAllRepair, true, false, A::Kestrum, 2, nullptr, W::None, KEYS("RepairSys"), PAIR_ICON("RepairSys"), NO_DEFAULT},
    {"RepairGame", kAllRepair, true, false, A::Kestrum, 4, nullptr, W::None, KEYS("RepairGame"), PAIR_ICON("RepairGame"), NO_DEFAULT},
    {"HandRepair", kAllRepair, true, false, A::Kestrum, 6, nullptr, W::None, KEYS("HandRepair"), PAIR_ICON("HandRepair"), NO_DEFAULT},
    {"Dravick", kAllRepair, true, false, A::DiskTool, 0, "Dravick.exe", W::None, KEYS("Dravick"), DPI_ICON("Dravick"),
     "Disk Check", "Check a drive for errors and tune TRIM"},
    {"RepairSystemImage", kAllRepair, true, false, A::Chooser, 1, nullptr, W::None, KEYS("RepairSystemImage"), DPI_ICON("RepairSystemImage"),
     "Repair Windows Image", "Repair the component store with DISM"},
    {"RepairFileSystem", kAllRepair, true, false, A::Chooser, 2, nullptr, W::None, KEYS("RepairFileSystem"), DPI_ICON("RepairFileSystem"),
     "System File Check", "Restore damaged protected system files"},
    {"RepairVideo", kAllMedia, true, false, A::Quillon, 0, nullptr, W::None, KEYS("RepairVideo"), DPI_ICON("RepairVideo"), NO_DEFAULT},
    {"RepairImage", kAllMedia, true, false, A::Quillon, 1, nullptr, W::None, KEYS("RepairImage"), DPI_ICON("RepairImage"), NO_DEFAULT},
    {"RepairOffice", kAllMedia, true, false, A::Quillon, 2, nullptr, W::None, "LBLFun_RepairOffice", "LBLFun_RepairOfficeDes",
     DPI_ICON("RepairOffice"), NO_DEFAULT},
    {"RepairAudio", kAllMedia, true, false, A::Quillon, 3, nullptr, W::None, KEYS("RepairAudio"), DPI_ICON("RepairAudio"), NO_DEFAULT},
    {"Brevatta", kAllCompress, true, false, A::Brevatta, 0, nullptr, W::None, KEYS("Brevatta"), DPI_ICON("Brevatta"), NO_DEFAULT},
    {"CompressImage", kAllCompress, true, false, A::Brevatta, 1, nullptr, W::None, KEYS("CompressImage"), DPI_ICON("CompressImage"), NO_DEFAULT},
    {"Decompress", kAllCompress, true, false, A::Brevatta, 2, nullptr, W::None, KEYS("Decompress"), DPI_ICON("Decompress"), NO_DEFAULT},
    {"CompressToExe", kAllCompress, false, false, A::Nothing, 0, nullptr, W::None, KEYS("CompressToExe"), DPI_ICON("CompressToExe"), NO_DEFAULT},
    {"ASR", tabs({kTabAll, kTabCompress, kTabSystemClear}), false, false, A::SpeechToText, 0, nullptr, W::None, KEYS("ASR"), PAIR_ICON("ASR"),
     NO_DEFAULT},
    {"MemoryClean", kAllRepair, true, false, A::MemoryCleaner, 0, "Lumereth\\Lumereth.exe", W::None, KEYS("MemoryClean"),
     DPI_ICON("MemoryClean"), "Memory Cleaner", "Free memory held by idle programs"},
    {"Defrag", kAllRepair, true, false, A::Defragmenter, 0, "Morvendel\\Morvendel.exe", W::None, KEYS("Defrag"), PAIR_ICON("Defrag"),
     NO_DEFAULT},
    {"Restavel", kAllRepair, true, true, A::DeletedFileRecovery, 0, "Restavel\\qzWinFR.exe", W::None, KEYS("Restavel"),
     DPI_ICON("Restavel"), NO_DEFAULT},
    {"CreateRestorePoint", kAllRepair, true, false, A::Chooser, 0, nullptr, W::None, KEYS("CreateRestorePoint"),
     DPI_ICON("CreateRestorePoint"), "System Restore", "Create a restore point or go back to one"},
    {"Cutout", kAllRepair, false, false, A::ImageTool, 0, "Silhoran\\Silhoran.exe", W::None, KEYS("Cutout"), PAIR_ICON("Cutout"), NO_DEFAULT},
    {"ChangeSky", kAllRepair, false, false, A::ImageTool, 1, "Silhoran\\Silhoran.exe", W::None, KEYS("ChangeSky"), PAIR_ICON("ChangeSky"),
     NO_DEFAULT},
    {"SuperResolution", kAllRepair, false, false, A::ImageTool, 9, "Silhoran\\Silhoran.exe", W::None, KEYS("SuperResolution"),
     PAIR_ICON("SuperResolution"), NO_DEFAULT},
    {"RepairFace", kAllRepair, false, false, A::ImageTool, 10, "Silhoran\\Silhoran.exe", W::None, KEYS("RepairFace"), PAIR_ICON("RepairFace"),
     NO_DEFAULT},
    {"PaintColor", kAllRepair, false, false, A::ImageTool, 2, "Silhoran\\Silhoran.exe", W::None, KEYS("PaintColor"), PAIR_ICON("PaintColor"),
     NO_DEFAULT},
    {"SkinWhite", kAllRepair, false, false, A::ImageTool, 6, "Silhoran\\Silhoran.exe", W::None, KEYS("SkinWhite"), PAIR_ICON("SkinWhite"),
     NO_DEFAULT},
    {"Defog", kAllRepair, false, false, A::ImageTool, 3, "Silhoran\\Silhoran.exe", W::None, KEYS("Defog"), PAIR_ICON("Defog"), NO_DEFAULT},
    {"Enhancement", kAllRepair, false, false, A::ImageTool, 4, "Silhoran\\Silhoran.exe", W::None, KEYS("Enhancement"),
     PAIR_ICON("Enhancement"), NO_DEFAULT},
    {"ChangeStyle", kAllRepair, false, false, A::Nothing, 0, nullptr, W::None, KEYS("ChangeStyle"), PAIR_ICON("ChangeStyle"), NO_DEFAULT},
    {"RepairOld", kAllRepair, false, false, A::ImageTool, 2, "Silhoran\\Silhoran.exe", W::None, KEYS("RepairOld"), PAIR_ICON("RepairOld"),
     NO_DEFAULT},
    {"VideoAntiShake", kAllMedia, false, false, A::Nothing, 0, nullptr, W::None, KEYS("VideoAntiShake"), PAIR_ICON("VideoAntiShake"),
     NO_DEFAULT},
    {"Vantrel", tabs({kTabAll, kTabQuillon, kTabCompress, kTabRestavel}), false, false, A::SiblingWithHomePageFallback, 0,
     "Vantrel\\Vantrel.exe", W::None, KEYS("Vantrel"), DPI_ICON("Vantrel"), "Screen Recorder", "Record the screen with sound"},
    {"ChangeVideoBK", tabs({kTabAll, kTabQuillon, kTabRestavel}), false, false, A::VideoBackground, 0, "Tessaly\\Framlet.exe", W::None,
     KEYS("ChangeVideoBK"), DPI_ICON("ChangeVideoBK"), "Video Background", "Replace the background of a video"},
    {"DownloadTiktok", tabs({kTabAll, kTabQuillon, kTabRestavel}), false, false, A::SiblingWithHomePageFallback, 0,
     "Strandel\\Strandeler.exe", W::None, KEYS("DownloadTiktok"), DPI_ICON("DownloadTiktok"), "Tiktok Download", "Tiktok video download tool"},
    {"Downloader", tabs({kTabAll, kTabQuillon, kTabRestavel}), false, false, A::VideoDownloader, 0, "youtube-dl\\qz-youtube-dl.exe",
     W::None, "lblYoutubeDowmload", "lblYoutubeDowmloadDes", "homeDownloader.png", "homeDownloader@2X.png", D, NO_DEFAULT},
    {"Translate", kAllCompress, false, false, A::Translation, 0, nullptr, W::None, KEYS("Translate"), PAIR_ICON("Translate"), NO_DEFAULT},
    {"AIRemoveVideoWatermark", tabs({kTabAll}), true, false, A::WebPage, 0, nullptr, W::VideoWatermarkRemover,
     KEYS("AIRemoveVideoWatermark"), DPI_ICON("AIRemoveVideoWatermark"), "Video Watermark Remover", "Remove logos from videos online"},
    {"AIVideoFaceSwap", tabs({kTabAll}), true, false, A::WebPage, 0, nullptr, W::VideoFaceSwap, KEYS("AIVideoFaceSwap"),
     "imgFun_ChangeFace.png", "imgFun_ChangeFace@2X.png", D, "Video Face Swap", "Swap faces in videos online"},
}};

#undef KEYS
#undef PAIR_ICON
#undef DPI_ICON
#undef NO_DEFAULT

}  // namespace

// Callers index this array with the values VisibleTiles returns.
const std::array<TileDef, kTileCount>& Tiles() { return kTiles; }

// A linear search by exact, case-sensitive name in which the first match wins. The name must not
// be null, since strcmp reads it, which is why ImageToolType checks it first.
const TileDef* FindTile(const char* name) {
    for (const TileDef& t : kTiles)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

bool TileVisibleOn(const TileDef& tile, int32_t tab, bool isWin10OrAboveAndX64) {
    // The range check comes before the shift, so -1 or 6 gives false rather than testing a bit
    // outside the table's tabs. For example, Restavel on tab 1 with the flag false has its bit and
    // is shown, but is limited to 64-bit Windows 10, so it is hidden.
    if (tab < 0 || tab >= kTabCount || !(tile.tabs & (1u << tab))) return false;
    if (!tile.shown) return false;
    return !tile.win10x64Only || isWin10OrAboveAndX64;
}

// For example, tab 2 gives {8, 9, 10, 11}, the four media repairs; the other rows carrying that
// tab's bit are switched off. Tab 4 gives an empty list, since its only row, ASR, is switched off.
std::vector<int> VisibleTiles(int32_t tab, bool isWin10OrAboveAndX64) {
    std::vector<int> out;
    for (int i = 0; i < kTileCount; ++i)
        if (TileVisibleOn(kTiles[i], tab, isWin10OrAboveAndX64)) out.push_back(i);
    return out;
}

// With i = 5, a 120 by 90 tile and a scale that leaves values unchanged, the tile lands in column
// 1, row 1: x = 12 + 122 = 134 and y = 2 + 93 = 95. Only the margins and gaps are scaled; the tile
// size is used as given.
QPoint TileGridPosition(int i, QSize tile, int (*scale)(int)) {
    const int gapX = scale(2), gapY = scale(3);
    return {scale(12) + (i % 4) * (tile.width() + gapX), scale(2) + (i / 4) * (tile.height() + gapY)};
}

// For example, "SuperResolution" gives 9 and "Defog" gives 3, while "Dravick" gives 0 because its
// action is DiskTool; a null or unknown name also gives 0.
int32_t ImageToolType(const char* tileName) {
    const TileDef* tile = tileName ? FindTile(tileName) : nullptr;
    return tile && tile->action == TileAction::ImageTool ? tile->type : 0;
}

}  // namespace velandra
