#pragma once
// One skinned window holding every control of the kit, set up as the programs set theirs up.
#include <QImage>

#include "ui/Form.h"

class TfrmHalfTransLayer;
class TfrmShadow;

class GalleryWindow : public platform::ui::Form {
public:
    explicit GalleryWindow(const QString& languageFile);
    ~GalleryWindow() override;

    TfrmHalfTransLayer* Layer() const { return m_layer; }
    TfrmShadow* Shadow() const { return m_shadow; }
    // Shows the message dialog over the dimming layer; `onShown` runs while it is open.
    int ShowDialog(const std::function<void(QWidget* dialog)>& onShown);

protected:
    void mousePressEvent(QMouseEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    QString m_lang;
    TfrmHalfTransLayer* m_layer = nullptr;
    TfrmShadow* m_shadow = nullptr;
};
