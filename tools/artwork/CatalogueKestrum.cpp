// Pictures of the DLL-repair program that no other window shares.
#include "Recipes.h"

namespace artwork {

void addKestrumPictures(std::vector<Picture>& out) {
    // The icon of a notice (a message that informs and asks nothing), beside the question icon of the same
    // dialog. One file serves every DPI, so it is drawn large enough for the 72-pixel icon at 150 %.
    out.push_back({"FileList/imgNotice", ".png", {96, 96}, "", roundBadge(Glyph::Info, palette::accent)});
}

} // namespace artwork
