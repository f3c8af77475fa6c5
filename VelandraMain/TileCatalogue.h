#pragma once
// The launcher's tools as one table: every tile with the tabs it may appear on, whether it is offered at
// all, the language keys of its texts, its icon and what a click on it does. The window builds its tiles
// from this table and the grid is laid out from it, so a tile's place and its action cannot drift apart.
#include <array>
#include <cstdint>
#include <vector>

#include <QPoint>
#include <QSize>

namespace velandra {

// Tab numbers, as m_nConvertType holds them.
enum TabNumber : int32_t {
    kTabAll = 0,
    kTabSystemRepair = 1,
    kTabQuillon = 2,
    kTabCompress = 3,
    kTabSystemClear = 4,   // hidden
    kTabRestavel = 5,      // hidden
};
inline constexpr int kTabCount = 6;

// What a click on a tile does.
enum class TileAction {
    Nothing,
    Kestrum,          // StartKestrum(type)
    Quillon,          // StartQuillon(type)
    Brevatta,         // StartBrevatta(type)
    DiskTool,         // Dravick with the language file
    Chooser,          // restore-point / repair chooser of kind `type`, then a tool-runner verb
    MemoryCleaner,
    Defragmenter,
    DeletedFileRecovery,
    WebPage,          // a fixed page of the maker (`page`)
    SiblingWithHomePageFallback,   // `program`, hide-and-wait, home page when the start fails
    VideoBackground,
    VideoDownloader,  // module "youtube"
    ImageTool,        // Silhoran with the image-tool type of the clicked part, module "wasm"
    SpeechToText,     // the speech-to-text picture tile's click
    Translation,      // the translation picture tile's click
};

// The web pages a tile opens, each an address of the build's web site.
enum class WebPage { None, VideoWatermarkRemover, VideoFaceSwap };

// How the tile's icon is loaded: a design file with a small-x twin resized to the control, or one of a
// design / capital-X pair chosen by the DPI factor.
enum class IconLoad { Pair, ByDpi };

struct TileDef {
    const char* name;        // pnFun_ + name, imgFun_ + name, lblFun_ + name ...
    uint32_t tabs;           // bit n: the tile may appear on tab n
    bool shown;              // false: switched off, never visible
    bool win10x64Only;       // visible only on 64-bit Windows 10 or later
    TileAction action;
    int32_t type;            // repair, compression or chooser type of the action
    const char* program;     // sibling program below the program folder, as the suite names it
    WebPage page;
    const char* titleKey;    // section frmMain
    const char* desKey;
    const char* icon;        // picture file below Images/, design size
    const char* icon2x;      // its double-size twin
    IconLoad iconLoad;
    const char* defaultTitle;   // shown when the language file lacks the key ("???" for most)
    const char* defaultDes;
};

inline constexpr int kTileCount = 39;

// The catalogue, in the order the grid places the tiles.
const std::array<TileDef, kTileCount>& Tiles();
// The tile of that name, or null.
const TileDef* FindTile(const char* name);

// Whether the tile is visible on tab `tab`.
bool TileVisibleOn(const TileDef& tile, int32_t tab, bool isWin10OrAboveAndX64);
// Indices into Tiles() of the tiles tab `tab` shows, in grid order.
std::vector<int> VisibleTiles(int32_t tab, bool isWin10OrAboveAndX64);
// Top-left corner of the i-th visible tile in the tile area, four to a row; `tile` is the first tile's
// size and `scale` the DPI rounding of design pixels (ScaleByDpi).
QPoint TileGridPosition(int i, QSize tile, int (*scale)(int));

// The image-tool type a click on a part of tile `tileName` passes; 0 for any other tile.
int32_t ImageToolType(const char* tileName);

}  // namespace velandra
