#pragma once
// The pieces the setup dialog's pages are built from.

#include <QString>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace setup_controls {

// "Short|Long": the tool tip and the longer text for the owner's status bar.
void SetHint(QWidget* widget, const char* hint);

QLineEdit* NumberEdit(QWidget* parent, const char* name);

QLabel* UnitLabel(QWidget* parent, const char* name);

// A form whose fields keep their own width.
QFormLayout* Form(QWidget* page);

// An edit with its unit label (and a button) beside it, as one row of a form.
QWidget* WithUnit(QWidget* parent, QWidget* edit, QWidget* unit, QWidget* button = nullptr);

QPushButton* FromModelButton(QWidget* parent, const char* name, const char* hint);

}  // namespace setup_controls
