/*
 * Shows a modal QMessageBox with a caption from the language text and relabels its OK and Cancel
 * buttons from the language text, returning the button that closed it.
 */
#include "MessageBoxes.h"

#include <QAbstractButton>

#include "Language.h"

namespace unzip {

namespace {

struct ButtonText {
    QMessageBox::StandardButton button;
    const char* key;
};
// The only buttons the stub's boxes have.
constexpr ButtonText kButtonTexts[] = {{QMessageBox::Ok, "02000702"}, {QMessageBox::Cancel, "02000710"}};

} // namespace

QMessageBox::StandardButton ShowMessage(QWidget* parent, const char* name, QMessageBox::Icon icon, const QString& text,
                                        QMessageBox::StandardButtons buttons) {
    Q_ASSERT((buttons & ~(QMessageBox::Ok | QMessageBox::Cancel)) == QMessageBox::NoButton);
    QMessageBox box(icon, Text("01000000"), text, buttons, parent);
    box.setObjectName(name);
    for (const ButtonText& b : kButtonTexts)
        if (QAbstractButton* button = box.button(b.button)) button->setText(Text(b.key));
    // exec returns the clicked button's StandardButton value, so the cast hands it back unchanged.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace unzip
