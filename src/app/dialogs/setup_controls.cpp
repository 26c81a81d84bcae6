#include "app/dialogs/setup_controls.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace setup_controls {

// "Short|Long": the tool tip and the longer text for the owner's status bar.
void SetHint(QWidget* widget, const char* hint) {
    const QString text = QString::fromUtf8(hint);
    const int bar = text.indexOf('|');
    widget->setToolTip(bar < 0 ? text : text.left(bar));
    widget->setStatusTip(bar < 0 ? text : text.mid(bar + 1));
}

QLineEdit* NumberEdit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaximumWidth(120);
    return edit;
}

QLabel* UnitLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("Gradians/Gons")));
    return label;
}

// A form whose fields keep their own width.
QFormLayout* Form(QWidget* page) {
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    return form;
}

// An edit with its unit label (and a button) beside it, as one row of a form.
QWidget* WithUnit(QWidget* parent, QWidget* edit, QWidget* unit, QWidget* button) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    layout->addWidget(unit);
    if (button != nullptr) layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

QPushButton* FromModelButton(QWidget* parent, const char* name, const char* hint) {
    auto* button = new QPushButton(QStringLiteral("From model"), parent);
    button->setObjectName(QString::fromLatin1(name));
    SetHint(button, hint);
    return button;
}

}  // namespace setup_controls
