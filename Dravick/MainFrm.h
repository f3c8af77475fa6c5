#pragma once
// The disk tool's window: the drive list, the state of the chosen drive (solid-state, dirty, TRIM), the
// disk-check options and the TRIM switch. Every disk operation is a start of the tool runner, waited for.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DriveState.h"
#include "disks/Disks.h"
#include "paths/SystemImage.h"
#include "ui/Form.h"

class TRdImageButton;
class TfrmHalfTransLayer;

namespace dravick {

// The TRIM button's tag when the last query could not tell.
inline constexpr int kTrimUnknown = -1;

// How long a runner start may take before it is ended: the runner answers its queries and hands the
// disk check to a console at once, so a runner still busy after this is stuck.
inline constexpr std::chrono::milliseconds kRunnerWaitLimit{15000};

class TfrmMain : public platform::ui::Form {
public:
    // `args`: the command line without the program name. `image`: the serviced PC (none: no drive listed).
    TfrmMain(const QStringList& args, platform::DiskInventory inventory,
             std::optional<platform::SystemImage> image);
    ~TfrmMain() override;

    // Starts `strExeName` (an existing file as it is, else beside the program) with `params` as its
    // argument list and, with bWait, waits for it, at most RunnerWaitLimit (then it is ended). The exit
    // code; none when it could not be started, ended without one (killed, or ended for taking too long),
    // and none without bWait.
    std::optional<uint32_t> StartupSoftware(const QString& strExeName, const std::vector<std::string>& params,
                                            bool bHideSelf, bool bHideDest, bool bWait);
    void GetDiskInfo(const QString& strDriver);
    void ShowHalfTransLayer();
    void CloseHalfTransLayer();
    TfrmHalfTransLayer* HalfTransLayer() const { return m_layer; }

    void cmbDriverSelect();
    void btnRepairClick();
    void btnTrimClick();
    void btnCloseClick();

    QLabel* lblTitle;
    QLabel* lblDriverTip;
    QComboBox* cmbDriver;
    QComboBox* DriveComboBox1;
    QLabel* lblDiskInfo;
    TRdImageButton* btnTrim;
    QLabel* lblOptionTip;
    QCheckBox* chk1;
    QCheckBox* chk2;
    QCheckBox* chk3;
    QCheckBox* chk4;
    TRdImageButton* btnRepair;
    TRdImageButton* btnFrmClose;
    // The TRIM button's tag: the last TRIM query's exit code (1: TRIM off), or kTrimUnknown.
    int TrimTag = kTrimUnknown;
    // The longest wait for one runner start.
    std::chrono::milliseconds RunnerWaitLimit = kRunnerWaitLimit;

protected:
    void FormShow();
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void FormCreate(const QStringList& args);
    std::optional<uint32_t> RunToolRunner(const std::vector<std::string>& params);
    // Tells the user that an action on the chosen drive failed: the text of `key`, "%s" the drive entry.
    void ShowActionFailed(const char* key);
    QChar ChosenLetter() const;

    platform::DiskInventory m_inventory;
    std::optional<platform::SystemImage> m_image;
    std::vector<platform::DriveType> m_driveTypes;   // of DriveComboBox1's entries
    TfrmHalfTransLayer* m_layer = nullptr;
    bool m_shown = false;
};

// Shows the question over the dimmed owner and returns its answer.
int ShowMessageForm(TfrmMain* owner, const QString& title, const QString& tip, int32_t type);

// A text of the current language file ("???" when missing).
QString Lang(const char* section, const char* key);

// The four (or three) state pictures "<stem>_Normal<ext>", "_On", "_Down"[, "_Disable"]; above a DpiFactor
// of 1 each replaced by its twin ("<stem>_<state><mark><ext>") fitted to the button, which then takes
// its pictures' size.
void LoadStatePictures(TRdImageButton* button, const QString& stem, const QString& ext, const QString& mark,
                       bool withDisable);

// A Windows colour value (0x00BBGGRR).
QColor ColorRef(unsigned bgr);

} // namespace dravick
