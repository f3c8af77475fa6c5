#pragma once
// The hidden window: receives the end messages of the scan and repair threads and, when destroyed at
// shutdown, closes every engine task the program still holds.
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace kestrum {

class TfrmMain;

class TfrmProcessAIChange : public QWidget {
    Q_OBJECT
public:
    explicit TfrmProcessAIChange(TfrmMain* main);
    ~TfrmProcessAIChange() override;

    // Sample label whose font the result rows use.
    QLabel* lblExample;

    void WMFINISHSCAN();
    void WMFINISHREPAIRALL();

protected:
    bool event(QEvent* e) override;

private:
    QPointer<TfrmMain> m_main;
};

}  // namespace kestrum
