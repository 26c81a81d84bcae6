#pragma once
// The separation table of File > Compare With: at each depth of the open
// survey, how far the compared survey lies from it (horizontal, vertical,
// 3-D distance, and the direction from the open survey). Closing it ends
// the comparison and takes the overlay off the views.

#include <QAbstractTableModel>
#include <QPointer>
#include <QWidget>

class QLabel;
class QTableView;
class SurveyDocument;

class TCompareModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TCompareModel(const SurveyDocument& document, QString lengthUnit, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void Reload();

private:
    const SurveyDocument& document_;
    QString unit_;
    int rows_ = 0;
};

class TCompareForm : public QWidget {
    Q_OBJECT
public:
    TCompareForm(SurveyDocument& document, QString lengthUnit, QWidget* parent = nullptr);
    ~TCompareForm() override;

    QTableView* Table = nullptr;
    QLabel* Caption = nullptr;
    TCompareModel* model() const { return model_; }

    QSize sizeHint() const override { return {520, 420}; }

private:
    void Refresh();

    QPointer<SurveyDocument> document_;
    TCompareModel* model_ = nullptr;
};
