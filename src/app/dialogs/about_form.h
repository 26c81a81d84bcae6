#pragma once
// "About Velarn": the product's texts over a picture of its own, the build's
// version, this machine's memory and its system line (core/system_info.h).

#include <QDialog>

class QLabel;
class QPushButton;

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel* Version = nullptr;
    QLabel* PhysMem = nullptr;
    QLabel* FreeRes = nullptr;
    QLabel* OSVer = nullptr;
    QPushButton* OKButton = nullptr;

    // Fills the version, memory and system labels (each time it is shown).
    void FormShow();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
