#pragma once
// "Survey quality for hole ...": total field, magnetic dip and gravity
// magnitude of every shot against depth, three charts stacked over one depth
// axis, with the tolerance bands of the settings shaded and the flagged
// shots in the flag colour. The numbers are core's (survey_quality.h); a
// shot picked here is the survey's picked shot, shown in the grid too.

#include <QPointer>
#include <array>
#include <vector>

#include "app/common/velarn_form.h"
#include "core/magnetics/survey_quality.h"
#include "core/survey/workspace.h"

class QAreaSeries;
class QChart;
class QChartView;
class QLabel;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class SurveyDocument;

class TQualityForm : public TVelarnForm {
    Q_OBJECT
public:
    TQualityForm(velarn::Workspace& workspace, SurveyDocument& document,
                 QWidget* parent = nullptr);

    enum Quantity { kTotalField = 0, kDip = 1, kGravity = 2 };
    static constexpr int kQuantities = 3;

    // "Survey quality for hole " + the hole identifier.
    QString Caption() const;

    // Rebuilds the charts from the survey (runs whenever it is recomputed).
    void Refresh();
    const velarn::SurveyQuality& quality() const { return quality_; }

    QChartView* Chart(int quantity) const { return panels_[quantity].view; }
    QLineSeries* Values(int quantity) const { return panels_[quantity].line; }
    // The shots inside the bands, the flagged ones, and the picked one (a
    // hidden series: the view rings its point, as the display window's do).
    QScatterSeries* Points(int quantity) const { return panels_[quantity].points; }
    QScatterSeries* Flagged(int quantity) const { return panels_[quantity].flagged; }
    QScatterSeries* Picked(int quantity) const { return panels_[quantity].picked; }
    // The tolerance band (hidden when the settings do not check the quantity).
    QAreaSeries* Band(int quantity) const { return panels_[quantity].band; }
    QValueAxis* DepthAxis(int quantity) const { return panels_[quantity].x; }
    QValueAxis* ValueAxis(int quantity) const { return panels_[quantity].y; }
    QLabel* Summary = nullptr;  // shots, flagged, mean and spread of each

    // The shot drawn nearest `pos` (the chart view's viewport coordinates),
    // within a few pixels; -1 for none.
    int ShotAt(int quantity, const QPoint& pos) const;
    // Where shot `index` is drawn on chart `quantity` (viewport coordinates).
    QPoint PositionOf(int quantity, int index) const;

    // The printout: one portrait page, the three charts one above the other.
    bool PrintOn(QPrinter& printer) override;
    void RenderPage(QPainter& canvas, int width, int height, bool newPagesAllowed) override;
    void FormActivate() override;

    QSize sizeHint() const override { return {760, 720}; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Panel {
        QChartView* view = nullptr;
        QChart* chart = nullptr;
        QLineSeries* line = nullptr;
        QScatterSeries* points = nullptr;
        QScatterSeries* flagged = nullptr;
        QScatterSeries* picked = nullptr;
        QLineSeries* bandLow = nullptr;
        QLineSeries* bandHigh = nullptr;
        QAreaSeries* band = nullptr;
        QLineSeries* normal = nullptr;
        QValueAxis* x = nullptr;
        QValueAxis* y = nullptr;
        std::vector<double> values;  // display units, one per shot
    };

    void CreatePanel(int quantity);
    void ShowPicked(int index);
    // Puts the three plot areas between one left and one right edge, so
    // that a depth lies at one x in all three (each chart alone would leave
    // room for its own value labels). AlignLater waits for the layouts.
    void AlignPlotAreas();
    void AlignLater();
    int QuantityOfViewport(QObject* object) const;

    velarn::Workspace& workspace_;
    QPointer<SurveyDocument> document_;
    velarn::SurveyQuality quality_;
    std::vector<double> depths_;  // display unit
    std::array<Panel, kQuantities> panels_;
    bool alignPending_ = false;
};
