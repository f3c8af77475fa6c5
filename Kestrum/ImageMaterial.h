#pragma once
// One result row: status icon, name and details, status text or links, tick box.
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include "UIStructAndFunction.h"

namespace kestrum {

enum TMouseState { msNormal, msMouseOn, msSelect };

// Pictures, texts and metrics shared by every row; filled by the windows, read while painting.
struct RowShared {
    QPixmap chkNoCheck, chkCheck, statusError, statusSuccess, statusFailure, imgInfo, imgRepair;
    QString statusNormal, statusRepaired, statusAbnormal, errorCountFormat;
    QString infoLinkText, repairLinkText, repairedText;
    QFont font;
    int textHeight = 16;
    int checkBoxX = 0;   // left of the tick box inside a row
};
RowShared& RowImages();
void LoadRowImages();
void FreeRowImages();

class TImageMaterial : public QWidget {
    Q_OBJECT
public:
    explicit TImageMaterial(QWidget* parent);

    TFileInfo FileInfo;

    int32_t nType() const { return FnType; }
    void setMaterialType(int32_t t) { FnType = t; }
    bool Checked() const { return FbChecked; }
    void setChecked(bool v);
    bool Repaired() const { return FbRepaired; }
    void setRepaired(bool v);
    int32_t ErrorCount() const { return FnErrorCount; }
    void setErrorCount(int32_t v);
    bool Selected() const { return FbSelected; }
    void setSelected(bool v);
    QString strErrorCountText() const { return FstrErrorCount; }
    QRect rcCheck() const { return FrcCheck; }
    // Neither found nor repaired.
    bool IsProblem() const { return !FileInfo.bExists && !FbRepaired; }
    void ReDraw();

signals:
    void rowMouseUp(TImageMaterial* row);
    void infoClicked(TImageMaterial* row);
    void repairClicked(TImageMaterial* row);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    int32_t FnType = 0;
    TMouseState FState = msNormal;
    bool FbSelected = false;
    bool FbHover = false;
    QRect FrcInfo, FrcRepair, FrcCheck;
    bool FbChecked = true;
    bool FbRepaired = false;
    bool FbIsMouseDown = false;
    int32_t FnErrorCount = 1;
    QString FstrErrorCount;
};

}  // namespace kestrum
