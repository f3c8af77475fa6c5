// Pictures of the disk tool that the shared rows do not already draw: the double-size twins it loads under
// the design file's own capital extension.
#include "Recipes.h"

namespace artwork {

void addDravickPictures(std::vector<Picture>& out) {
    const char* const states[] = {"Normal", "On", "Down"};
    const State kinds[] = {State::Normal, State::On, State::Down};
    for (int i = 0; i < 3; ++i) {
        out.push_back({QString("btnNewReg_") + states[i] + "@2X", ".PNG", {140, 40}, "",
                       buttonBody(shade(palette::accent, kinds[i])), true});
        out.push_back({QString("btnCloseApp_") + states[i] + "@2x", ".PNG", {24, 24}, "",
                       titleGlyphButton(Glyph::Close, kinds[i], true), true});
    }
}

} // namespace artwork
