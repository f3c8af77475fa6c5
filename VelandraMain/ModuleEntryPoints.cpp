// Where the launcher meets its optional modules: the module download that tiles call when a module's
// program is missing, and the clicks of the speech-to-text and translation picture tiles that two
// switched-off tiles share. The download and the picture tiles are built in their own units; until a
// module can be fetched, a missing module stays missing, and every caller then starts nothing.
#include "MainFrm.h"

namespace velandra {

bool TfrmMain::DownloadSubFunction(const QString& strFuncion) {
    // Callers test the module's program file afterwards; the answer itself is always false.
    Q_UNUSED(strFuncion);
    return false;
}

void TfrmMain::imgASRClick() {}

void TfrmMain::imgTranslateClick(QObject* sender) { Q_UNUSED(sender); }

}  // namespace velandra
