#pragma once
// The hidden window: receives the end messages of the scan and repair threads and, when destroyed at
// shutdown, closes every engine task the program still holds.
#include <QLabel>
#include <QPointer>

#include "ui/Form.h"

namespace kestrum {

class TfrmMain;

class TfrmProcessAIChange : public platform::ui::Form {
public:
    explicit TfrmProcessAIChange(TfrmMain* main);
    ~TfrmProcessAIChange() override;

    // Sample label whose font the result rows use.
    QLabel* lblExample;

    void WMFINISHSCAN();
    void WMFINISHREPAIRALL();

protected:
    void WndProc(unsigned msg, platform::ui::WPARAM wParam, platform::ui::LPARAM lParam) override;

private:
    QPointer<TfrmMain> m_main;
};

}  // namespace kestrum
