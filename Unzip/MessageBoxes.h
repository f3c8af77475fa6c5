#pragma once
// The stub's message boxes: the platform's standard box, its caption the application title and its
// buttons' texts from the language text like every other text of the stub ("???" where the text has
// none), never the toolkit's own English ones.
#include <QMessageBox>
#include <QString>

namespace unzip {

// Shows a modal box named `name` over `parent` with OK, or OK and Cancel; the button that closed it
// (Escape gives Cancel where there is one, else OK).
QMessageBox::StandardButton ShowMessage(QWidget* parent, const char* name, QMessageBox::Icon icon, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

} // namespace unzip
