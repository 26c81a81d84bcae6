#pragma once
// The edit-point dialog: a shot's depth and azimuth in display units. The
// opener reads the two texts after OK and hands them to the point edit.

#include <QDialog>

#include "core/common/prompts.h"
#include "core/survey/survey_model.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TEditPointForm : public QDialog {
    Q_OBJECT
public:
    // `prompts` shows the invalid-number message.
    TEditPointForm(velarn::Prompts& prompts, QWidget* owner = nullptr);

    // Fills caption, edits and unit labels for shot `index`.
    void SetShot(int index, const velarn::ShotRecord& shot, const velarn::SurveySettings& settings);
    int ShotIndex() const { return shotIndex_; }

    QString DepthText() const;
    QString AzimuthText() const;

    QLabel* Label1 = nullptr;
    QLineEdit* DepthEditMemo = nullptr;
    QLabel* EditDepthUnit = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* AzimuthEditMemo = nullptr;
    QLabel* EditAzimuthUnit = nullptr;
    QPushButton* Button1 = nullptr;  // OK
    QPushButton* Button2 = nullptr;  // Cancel

    // The leave checks: false (message shown, focus back) for a text that
    // is not a number.
    bool DepthEditMemoExit();
    bool AzimuthEditMemoExit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool CheckNumber(QLineEdit* edit);
    void OkClick();

    velarn::Prompts& prompts_;
    int shotIndex_ = -1;
    bool checking_ = false;  // the message box takes the focus while it shows
};
