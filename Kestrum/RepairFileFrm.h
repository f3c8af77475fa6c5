#pragma once
// The repair of one search result: the thread that asks the engine for it and the small modal dialog that
// shows the file being fetched and offers to cancel. The dialog stays until the thread has ended.
#include <atomic>
#include <cstdint>
#include <memory>

#include <QLabel>
#include <QPointer>

#include "ImageMaterial.h"
#include "ui/Form.h"
#include "ui/Thread.h"
#include "ui/Timer.h"

class TRdImageButton;

namespace kestrum {

class TThreadRepairSearch : public platform::ui::Thread {
public:
    // Takes what it needs of the row now (on the user-interface thread); `target` receives WM_FINISHREPAIR.
    explicit TThreadRepairSearch(TImageMaterial* imgFile);
    ~TThreadRepairSearch() override {
        Terminate();
        WaitFor();
    }

    void SetTarget(QObject* target) { m_target = target; }
    float Percent() const { return FnPercent.load(); }
    bool IsFinished() const { return FbFinished.load(); }
    // Ends the pause after the engine's answer and makes the engine give the download up.
    void StopRepair();

    // How long the dialog stays after the engine has answered.
    static inline int PauseMs = 1000;

protected:
    void Execute() override;

private:
    std::atomic<float> FnPercent{0.0f};
    std::atomic<bool> FbFinished{false};
    QPointer<TImageMaterial> FimgFile;
    int32_t m_nID = 0;
    QString m_strType;
    QPointer<QObject> m_target;
};

// The repair of one search result in progress, or none; set and cleared on the user-interface thread.
std::unique_ptr<TThreadRepairSearch>& CurrentSearchRepairThread();

class TfrmRepairFile : public platform::ui::ModalDialog {
    Q_OBJECT
public:
    explicit TfrmRepairFile(QWidget* owner);

    bool m_bRet = false;
    TImageMaterial* m_imgRepair = nullptr;

    QLabel* lblTip;
    QLabel* imgpbBottom;
    QLabel* imgpbTop;
    QLabel* lblpbPercent;
    TRdImageButton* btnCancel;
    platform::ui::Timer TimerStart;

    void SetProgress(float nPercent);
    void btnCancelClick();
    void WMFINISHREPAIR();

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;
    void reject() override;
    void mousePressEvent(QMouseEvent*) override;
    void WndProc(unsigned msg, platform::ui::WPARAM wParam, platform::ui::LPARAM lParam) override;

private:
    void FormShow();
    void TimerStartTimer();
};

}  // namespace kestrum
