// Every picture the skinned programs load, by its exact file name: one row per picture (or per family of
// state pictures), with its design size, the spelling of its double-size twin and its recipe.
#include "Recipes.h"

namespace artwork {

namespace {

using P = Picture;
// Parallel arrays: index i gives both the file-name suffix and the State drawn for it, so the two
// must keep the same order; loops that take 3 entries stop before Disable.
const char* const kStateNames[] = {"Normal", "On", "Down", "Disable"};
const State kStates[] = {State::Normal, State::On, State::Down, State::Disable};

// A family "<stem>_Normal/_On/_Down[/_Disable]" of solid buttons in one colour.
void solidButtons(std::vector<P>& out, const QString& stem, const QString& ext, QSize size, const QString& twin,
                  QColor base, bool withDisabled = true, bool outlined = false) {
    // Three or four rows, one per state: stem "btnOK" with ext ".png" gives btnOK_Normal.png up to
    // btnOK_Disable.png, each filled with base shaded for that state.
    for (int i = 0; i < (withDisabled ? 4 : 3); ++i)
        out.push_back({stem + "_" + kStateNames[i], ext, size, twin, buttonBody(shade(base, kStates[i]), outlined)});
}

// Like solidButtons, but each row is a glyph button from titleGlyphButton; dangerHover gives the
// On and Down pictures a danger-coloured background and a white glyph.
void titleButtons(std::vector<P>& out, const QString& stem, const QString& ext, QSize size, const QString& twin,
                  Glyph g, bool dangerHover, bool withDisabled = true) {
    for (int i = 0; i < (withDisabled ? 4 : 3); ++i)
        out.push_back({stem + "_" + kStateNames[i], ext, size, twin, titleGlyphButton(g, kStates[i], dangerHover)});
}

// Tab icons: grey when idle, accent when selected or hovered.
void tabIcons(std::vector<P>& out, const QString& name, Glyph g) {
    // Only two rows per tab, both 22x22 with the "@2X" twin; the 0.08 inset keeps the glyph clear
    // of the picture's edge.
    out.push_back({"imgTab" + name + "_Normal", ".png", {22, 22}, "@2X", plainGlyph(g, QColor(0x6B, 0x72, 0x80), 0.08)});
    out.push_back({"imgTab" + name + "_On", ".png", {22, 22}, "@2X", plainGlyph(g, palette::accent, 0.08)});
}

// One tile row: the name suffix, glyph and fill colour handed to tileIcon.
struct Tile {
    const char* name;
    Glyph glyph;
    QColor colour;
};

} // namespace

// Returns the rows in the order they are pushed; the helper calls near the end add the rows of
// other windows to the same vector.
std::vector<Picture> catalogue() {
    using namespace palette;
    std::vector<P> out;
    // Light fill shared by the outlined secondary buttons below.
    const QColor secondary(0xF1, 0xF3, 0xF6);

    // Buttons with captions drawn over them: primary (white caption) and secondary (dark caption) looks.
    // The size the windows' layouts are drawn for: the DLL-repair header puts two of them side by side
    // between its fixed scan-button place and the list's right edge.
    solidButtons(out, "btnOK", ".png", {103, 33}, "@2X", accent);
    // withDisabled and outlined both true: four rows with a 1-pixel edge that is accent in every
    // state but Disable, where shade gives grey and buttonBody turns the edge grey too.
    solidButtons(out, "btnCancel", ".png", {103, 33}, "@2X", secondary, true, true);
    // An empty twin string: these rows name no double-size twin.
    solidButtons(out, "btnDownCommon", ".png", {100, 32}, "", accent);
    // The same four pictures again under the DownloadFrm/ folder, also without a twin and never
    // outlined.
    for (const char* s : {"btnDownCommon"})
        for (int i = 0; i < 4; ++i)
            out.push_back({QString("DownloadFrm/") + s + "_" + kStateNames[i], ".png", {100, 32}, "", buttonBody(shade(accent, kStates[i]))});
    // The twin spelling is kept per row, lower-case "@2x" here against "@2X" for btnOK, because
    // each row records the exact file name.
    solidButtons(out, "btnCommon78", ".png", {78, 30}, "@2x", secondary, true, true);
    // withDisabled false: only Normal, On and Down; the extension stays in capitals as ".PNG".
    solidButtons(out, "btnNewReg", ".PNG", {140, 40}, "@2X", accent, false);
    solidButtons(out, "btnNext", ".png", {100, 32}, "@2x", accent);
    solidButtons(out, "btnNext1", ".png", {100, 32}, "@2x", accent);
    solidButtons(out, "CancelBtn", ".png", {100, 32}, "@2x", secondary, false, true);
    // Only hover and pressed backgrounds at 72x72; no Normal row is produced for this name.
    out.push_back({"btnCommon_On", ".png", {72, 72}, "@2x", toolButtonBackground(State::On)});
    out.push_back({"btnCommon_Down", ".png", {72, 72}, "@2x", toolButtonBackground(State::Down)});

    // Title-bar and dialog glyph buttons, at the size of the controls that show them (their hover
    // background fills the control, the glyph sits in its middle).
    titleButtons(out, "btnCloseApp1", ".png", {24, 24}, "@2x", Glyph::Close, true);
    titleButtons(out, "btnMinApp", ".png", {24, 24}, "@2x", Glyph::Minimise, false);
    titleButtons(out, "btnShowMore1", ".png", {24, 24}, "@2x", Glyph::More, false, false);
    // Capital extension, no twin and no Disable row; the double-size close pictures are pushed as
    // separate rows just below.
    titleButtons(out, "btnCloseApp", ".PNG", {24, 24}, "", Glyph::Close, true, false);
    for (int i = 0; i < 3; ++i) {
        // These rows name the double-size file directly and pass the extra trailing true that the
        // twin-spelling rows above leave out, still at the 24x24 design size.
        out.push_back({QString("btnCloseApp_") + kStateNames[i] + "@2x", ".png", {24, 24}, "", titleGlyphButton(Glyph::Close, kStates[i], true), true});
        out.push_back({QString("DownloadFrm/btnCloseApp_") + kStateNames[i], ".PNG", {24, 24}, "", titleGlyphButton(Glyph::Close, kStates[i], true)});
        out.push_back({QString("DownloadFrm/btnCloseApp_") + kStateNames[i] + "@2x", ".png", {24, 24}, "", titleGlyphButton(Glyph::Close, kStates[i], true), true});
    }
    // Three states only; homeLink picks the colour per state.
    out.push_back({"btnHomepage_Normal", ".png", {16, 16}, "@2x", homeLink(State::Normal)});
    out.push_back({"btnHomepage_On", ".png", {16, 16}, "@2x", homeLink(State::On)});
    out.push_back({"btnHomepage_Down", ".png", {16, 16}, "@2x", homeLink(State::Down)});
    // Same three colours as homeLink uses for Normal, On and Down, drawn as the Language glyph
    // with a 0.04 inset.
    out.push_back({"imgLang_Normal", ".png", {16, 16}, "@2x", plainGlyph(Glyph::Language, QColor(0xCD, 0xD5, 0xDD), 0.04)});
    out.push_back({"imgLang_On", ".png", {16, 16}, "@2x", plainGlyph(Glyph::Language, Qt::white, 0.04)});
    out.push_back({"imgLang_Down", ".png", {16, 16}, "@2x", plainGlyph(Glyph::Language, QColor(0x61, 0xDE, 0xD0), 0.04)});

    // Check boxes, row states and small icons.
    for (bool checked : {true, false})
        for (int i = 0; i < 4; ++i)
            out.push_back({QString(checked ? "chk_Check_" : "chk_NoCheck_") + kStateNames[i], ".png", {16, 16}, "@2x", checkBox(checked, kStates[i])});
    // Status badges are white glyphs on a filled circle; "StatusSucess" keeps that spelling
    // because the row is the exact file name.
    out.push_back({"StatusError", ".png", {16, 16}, "@2x", roundBadge(Glyph::Exclamation, danger)});
    out.push_back({"StatusSucess", ".png", {16, 16}, "@2x", roundBadge(Glyph::Check, success)});
    out.push_back({"StatusFailure", ".png", {16, 16}, "@2x", roundBadge(Glyph::Cross, warning)});
    out.push_back({"imgInfo", ".png", {16, 16}, "@2x", roundBadge(Glyph::Info, accent)});
    out.push_back({"imgRepair", ".png", {16, 16}, "@2x", roundBadge(Glyph::Wrench, success)});
    out.push_back({"FileList/imgQuestion", ".png", {48, 48}, "", roundBadge(Glyph::Question, accent)});
    out.push_back({"DownloadFrm/downloadIcon", ".png", {16, 16}, "@2x", roundBadge(Glyph::Download, danger)});
    // At 30x16, countBadge's corner radius of height/2 = 8 gives a pill with round ends.
    out.push_back({"imgPop", ".png", {30, 16}, "@2X", countBadge()});
    out.push_back({"imgScanFinish", ".png", {64, 64}, "", scanFinished()});

    // Window furniture.
    out.push_back({"Logo32", ".png", {32, 32}, "", logo()});
    // The same logo recipe at two design sizes; its corner radius and glyph scale with the width.
    out.push_back({"Logo64", ".png", {64, 64}, "", logo()});
    out.push_back({"shadow", ".png", {60, 60}, "", shadow()});
    // 192 = 3 colour states x 4 arrows x 16 pixels; scrollBarStrip places its cells at those fixed
    // positions, so this size must match it.
    out.push_back({"RES_SCROLLBAR", ".png", {192, 16}, "", scrollBarStrip()});
    out.push_back({"imgTabBK", ".png", {190, 44}, "@2X", tabBackground()});
    out.push_back({"imgFunction_Normal", ".png", {200, 96}, "@2x", tileBackground(false)});
    out.push_back({"imgFunction_On", ".png", {200, 96}, "@2x", tileBackground(true)});
    out.push_back({"downloadTipFrmBg", ".png", {480, 218}, "@2x", dialogBackground()});
    // Adds DownloadFrm/downloadTipFrmBg, the dark variant, right after the light dialog
    // background.
    catalogueModuleDownload(out);

    // Busy animations: a scan spinner of 25 frames and a repair gear of 75. One file per frame serves every
    // DPI and is scaled down to the 80 x 80 control, so it is drawn at the control's size at 150 %.
    for (int i = 1; i <= 25; ++i) out.push_back({QString("scan/%1").arg(i), ".png", {120, 120}, "", spinnerFrame(i, 25, accent)});
    // gearFrame turns frame i by 90*i/75 degrees, so frame 75 is turned 90 degrees, which the
    // eight-tooth gear draws the same as unturned, closing the loop.
    for (int i = 1; i <= 75; ++i) out.push_back({QString("repair/%1").arg(i), ".png", {120, 120}, "", gearFrame(i, 75)});

    // Tabs of the DLL-repair window and of the launcher.
    const std::pair<const char*, Glyph> repairTabs[] = {
        {"ScanAll", Glyph::Grid}, {"ScanApp", Glyph::Window}, {"ScanSystem", Glyph::Shield}, {"ScanDLL", Glyph::Puzzle},
        {"ScanGame", Glyph::Game}, {"ScanCPlus", Glyph::Runtime}, {"ScanHand", Glyph::Magnifier}};
    // Each tab name yields imgTab<name>_Normal and imgTab<name>_On.
    for (const auto& [name, g] : repairTabs) tabIcons(out, name, g);
    const std::pair<const char*, Glyph> launcherTabs[] = {
        {"All", Glyph::Grid}, {"SystemRepair", Glyph::Wrench}, {"Quillon", Glyph::Document},
        {"Compress", Glyph::Archive}, {"SystemClear", Glyph::Broom}, {"Restavel", Glyph::Restore}};
    // Restavel is also a tile below; the imgTab and imgFun_ prefixes keep the two files apart.
    for (const auto& [name, g] : launcherTabs) tabIcons(out, name, g);

    // Tool tiles of the launcher: "pair" tiles have a small-x twin, "by DPI" tiles a capital-X twin.
    const Tile pairTiles[] = {
        {"AutoRepairSystem", Glyph::Shield, accent}, {"RepairApp", Glyph::Window, QColor(0x3B, 0x82, 0xF6)},
        {"RepairSys", Glyph::Wrench, QColor(0x0E, 0xA5, 0xE9)}, {"RepairGame", Glyph::Game, QColor(0x8B, 0x5C, 0xF6)},
        {"HandRepair", Glyph::Hand, QColor(0x14, 0xB8, 0xA6)}, {"ASR", Glyph::Mic, QColor(0xF9, 0x73, 0x16)},
        {"Defrag", Glyph::Disk, QColor(0x64, 0x74, 0x8B)}, {"Cutout", Glyph::Image, QColor(0xEC, 0x48, 0x99)},
        {"ChangeSky", Glyph::Sky, QColor(0x06, 0xB6, 0xD4)}, {"SuperResolution", Glyph::Sparkle, QColor(0x63, 0x66, 0xF1)},
        {"RepairFace", Glyph::Face, QColor(0xF4, 0x3F, 0x5E)}, {"PaintColor", Glyph::Palette, QColor(0xEA, 0xB3, 0x08)},
        {"SkinWhite", Glyph::Face, QColor(0xFB, 0x92, 0x3C)}, {"Defog", Glyph::Sky, QColor(0x38, 0xBD, 0xF8)},
        {"Enhancement", Glyph::Sparkle, QColor(0x22, 0xC5, 0x5E)}, {"ChangeStyle", Glyph::Palette, QColor(0xA8, 0x55, 0xF7)},
        {"RepairOld", Glyph::Image, QColor(0xA1, 0x62, 0x07)}, {"VideoAntiShake", Glyph::Video, QColor(0x0F, 0x76, 0x6E)},
        {"Translate", Glyph::Translate, QColor(0x25, 0x63, 0xEB)}};
    // imgFun_<name>.png at 32x32 with the lower-case "@2x" twin.
    for (const Tile& t : pairTiles) out.push_back({QString("imgFun_") + t.name, ".png", {32, 32}, "@2x", tileIcon(t.glyph, t.colour)});
    const Tile dpiTiles[] = {
        {"DownloadTiktok", Glyph::Download, QColor(0x11, 0x18, 0x27)}, {"Vantrel", Glyph::Video, QColor(0xDB, 0x27, 0x77)},
        {"ChangeVideoBK", Glyph::Video, QColor(0x7C, 0x3A, 0xED)}, {"Brevatta", Glyph::Document, QColor(0x05, 0x96, 0x69)},
        {"CompressToExe", Glyph::Archive, QColor(0xD9, 0x77, 0x06)}, {"Decompress", Glyph::Archive, QColor(0xCA, 0x8A, 0x04)},
        {"CompressImage", Glyph::Image, QColor(0x0D, 0x94, 0x88)}, {"RepairVideo", Glyph::Video, QColor(0xE1, 0x1D, 0x48)},
        {"RepairImage", Glyph::Image, QColor(0x16, 0xA3, 0x4A)}, {"RepairOffice", Glyph::Document, QColor(0x25, 0x63, 0xEB)},
        {"RepairAudio", Glyph::Audio, QColor(0x93, 0x33, 0xEA)}, {"Restavel", Glyph::Restore, QColor(0x08, 0x91, 0xB2)},
        {"AIRemoveVideoWatermark", Glyph::Sparkle, QColor(0xBE, 0x18, 0x5D)}, {"MemoryClean", Glyph::Memory, QColor(0x47, 0x55, 0x69)},
        {"CreateRestorePoint", Glyph::Restore, QColor(0x02, 0x84, 0xC7)}, {"Dravick", Glyph::Disk, QColor(0x33, 0x41, 0x55)},
        {"RepairSystemImage", Glyph::Shield, QColor(0x1D, 0x4E, 0xD8)}, {"RepairFileSystem", Glyph::Disk, QColor(0x0F, 0x76, 0x6E)},
        {"ChangeFace", Glyph::Face, QColor(0xC0, 0x26, 0xD3)}};
    // Same row shape as pairTiles; only the "@2X" twin spelling differs.
    for (const Tile& t : dpiTiles) out.push_back({QString("imgFun_") + t.name, ".png", {32, 32}, "@2X", tileIcon(t.glyph, t.colour)});
    out.push_back({"homeDownloader", ".png", {32, 32}, "@2X", tileIcon(Glyph::Download, QColor(0x2F, 0x7C, 0xF6))});

    // The launcher's panel of AI tools.
    const Tile tools[] = {
        {"imgChatbox", Glyph::Chat, accent}, {"imgAIToolTip", Glyph::Sparkle, QColor(0x8B, 0x5C, 0xF6)},
        {"imgOCR", Glyph::Text, QColor(0x0E, 0xA5, 0xE9)}, {"imgTTS", Glyph::Speaker, QColor(0xF9, 0x73, 0x16)},
        {"imgASR", Glyph::Mic, QColor(0x14, 0xB8, 0xA6)}, {"imgWatermarkRemove", Glyph::Sparkle, QColor(0xEC, 0x48, 0x99)},
        {"imgTranslate", Glyph::Translate, QColor(0x25, 0x63, 0xEB)}, {"imgTranslate_Doc", Glyph::Document, QColor(0x25, 0x63, 0xEB)},
        {"imgTranslate_Image", Glyph::Image, QColor(0x25, 0x63, 0xEB)}, {"imgAIXieZhen", Glyph::Face, QColor(0xF4, 0x3F, 0x5E)},
        {"imgAIChangeClothe", Glyph::Cloth, QColor(0xA8, 0x55, 0xF7)}, {"imgAIChangeFace", Glyph::Face, QColor(0xC0, 0x26, 0xD3)},
        {"imgVoiceClone", Glyph::Audio, QColor(0x05, 0x96, 0x69)}, {"imgAIDance", Glyph::Dance, QColor(0xDB, 0x27, 0x77)}};
    // No prefix here: the Tile name is the whole file name, at 40x40.
    for (const Tile& t : tools) out.push_back({t.name, ".png", {40, 40}, "@2x", tileIcon(t.glyph, t.colour)});

    // The rows of the other programs are appended last.
    addDravickPictures(out);
    addKestrumPictures(out);
    return out;
}

} // namespace artwork
