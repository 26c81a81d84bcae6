// What the views print beside their data, on the bundled samples at the sizes
// the views get on usual screens: grid lines that stay apart, and 3-D labels
// and titles that never cover each other.
#include <gtest/gtest.h>

#include <QChart>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QTextItem>
#include <QValueAxis>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/survey/display_form.h"
#include "app/survey/profile_chart.h"
#include "app/survey/view_3d.h"
#include "core/common/prompts.h"
#include "core/probe/probe_file.h"

namespace {

// Reading a sample asks nothing but, for an edited file, a result name that
// keeps it; anything else is a failure.
class ReadPrompts : public velarn::Prompts {
public:
    void ShowWarning(const std::string& text) override { ADD_FAILURE() << text; }
    bool AskYesNo(const std::string& text) override {
        ADD_FAILURE() << text;
        return false;
    }
    velarn::Answer AskYesNoHelp(const std::string& text) override {
        ADD_FAILURE() << text;
        return velarn::Answer::No;
    }
    velarn::Answer AskYesNoCancel(const std::string& text) override {
        ADD_FAILURE() << text;
        return velarn::Answer::Cancel;
    }
    std::optional<std::string> InputText(const std::string&, const std::string&,
                                         const std::string& initial) override {
        return initial + "-view";
    }
    void ShowInformation(const std::string&, const std::string&) override {}
};

// A sample read and plotted with equal scales, as the program opens it.
struct PlottedSample {
    velarn::Workspace ws;
    std::unique_ptr<TDisplayForm> form;

    explicit PlottedSample(const char* name) {
        ReadPrompts prompts;
        std::vector<velarn::ShotRecord> shots;
        const std::string path = std::string(VELARN_SAMPLES) + "/" + name;
        EXPECT_TRUE(velarn::ReadSurveyFile(path, ws, prompts, shots, velarn::PairChoice::Raw))
            << path;
        ws.settings.EqualScales = true;
        form = std::make_unique<TDisplayForm>(ws, std::move(shots));
        form->resize(1000, 760);
        form->RecomputeAndPlot();
    }
};

struct ViewCase {
    const char* sample;
    QSize size;  // of the view: a panel at 1280x800, at 1920x1080, and a small one
};

std::string CaseName(const ::testing::TestParamInfo<ViewCase>& info) {
    std::string name = info.param.sample;
    name = name.substr(0, name.find('.'));
    std::string out;
    bool upper = true;
    for (char c : name) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out + std::to_string(info.param.size.width()) + "x" +
           std::to_string(info.param.size.height());
}

std::vector<ViewCase> Cases() {
    std::vector<ViewCase> cases;
    for (const char* sample : {"curved_mining_hole.raw", "hand_azimuths.edt", "magnetic_interference.raw",
                               "no_depths.raw", "oil_gas_well_ft.raw", "old_calibration.raw"})
        for (QSize size : {QSize(340, 220), QSize(440, 300), QSize(700, 460)})
            cases.push_back({sample, size});
    return cases;
}

// --- The 2-D views' grid ----------------------------------------------------

class GridLines : public ::testing::TestWithParam<ViewCase> {};

// Pixels between neighbouring grid lines of an axis drawn `pixels` long.
double GridSpacing(const QValueAxis* axis, double pixels) {
    const double lineEvery = axis->tickInterval() / (axis->minorTickCount() + 1);
    return pixels * lineEvery / (axis->max() - axis->min());
}

TEST_P(GridLines, StayApart) {
    // A nearly straight hole widens its narrow axis for equal scales: the
    // label increment of the narrow range drew a grey band of lines 4 pixels
    // apart across the north-south profile.
    PlottedSample s(GetParam().sample);
    for (ProfileChart* view : {s.form->NSChart, s.form->WEChart, s.form->PlanChart}) {
        ProfileChart chart(view->objectName(), view->chart()->title(), view != s.form->PlanChart);
        chart.resize(GetParam().size);
        chart.show();
        chart.SetData(view->EditData());
        for (int i = 0; i < 10; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        const QRectF area = chart.chart()->plotArea();
        ASSERT_GT(area.width(), 50);
        EXPECT_GE(GridSpacing(chart.AxisX(), area.width()), 10)
            << view->objectName().toStdString() << " across, " << chart.AxisX()->tickInterval()
            << " in " << chart.AxisX()->minorTickCount() + 1;
        EXPECT_GE(GridSpacing(chart.AxisY(), area.height()), 10)
            << view->objectName().toStdString() << " up and down";
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, GridLines, ::testing::ValuesIn(Cases()), CaseName);

// --- The 3-D view's texts ---------------------------------------------------

// A paint device that keeps where each text was drawn (its box in device
// pixels, after the painter's transform) and draws nothing else.
class TextRecorder : public QPaintDevice {
public:
    struct Text {
        QString text;
        QRectF box;
    };
    explicit TextRecorder(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<Text>& texts() const { return engine_.texts; }

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
            case PdmWidth:
                return size_.width();
            case PdmHeight:
                return size_.height();
            case PdmDpiX:
            case PdmDpiY:
            case PdmPhysicalDpiX:
            case PdmPhysicalDpiY:
                return 96;
            case PdmDepth:
                return 32;
            case PdmNumColors:
                return 1 << 24;
            case PdmDevicePixelRatio:
                return 1;
            case PdmDevicePixelRatioScaled:
                return static_cast<int>(devicePixelRatioFScale());
            default:
                return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawLines(const QLineF*, int) override {}
        void drawRects(const QRectF*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawTextItem(const QPointF& at, const QTextItem& item) override {
            const QRectF box(at.x(), at.y() - item.ascent(), item.width(),
                             item.ascent() + item.descent());
            texts.push_back({item.text(), painter()->transform().mapRect(box)});
        }
        Type type() const override { return QPaintEngine::User; }
        std::vector<Text> texts;
    };
    QSize size_;
    mutable Engine engine_;
};

// The 3-D view of a sample painted once, every text it drew recorded.
class ThreeDTexts : public ::testing::TestWithParam<ViewCase> {
protected:
    ThreeDTexts() : s(GetParam().sample), recorder(GetParam().size) {
        view.resize(GetParam().size);
        view.SetData(s.form->ThreeDChart->data());
        QPainter painter(&recorder);
        view.Paint(painter, {});
    }

    PlottedSample s;
    View3D view;
    TextRecorder recorder;
};

TEST_P(ThreeDTexts, NeverCoverEachOther) {
    // Where the floor's front edge meets the left wall, the least elevation's
    // label was drawn over the first easting label.
    const std::vector<TextRecorder::Text>& texts = recorder.texts();
    ASSERT_GE(texts.size(), 9u) << "three titles and labels on three axes";
    for (size_t i = 0; i < texts.size(); ++i) {
        for (size_t j = i + 1; j < texts.size(); ++j) {
            // Glyph boxes carry the font's leading; a pixel of it may touch.
            const QRectF a = texts[i].box.adjusted(1, 1, -1, -1);
            EXPECT_FALSE(a.intersects(texts[j].box.adjusted(1, 1, -1, -1)))
                << '"' << texts[i].text.toStdString() << "\" over \""
                << texts[j].text.toStdString() << '"';
        }
        EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(GetParam().size)).contains(texts[i].box))
            << '"' << texts[i].text.toStdString() << "\" outside the view";
    }
}

// Distance from `p` to the segment a-b, in pixels.
double ToSegment(QPointF p, QPointF a, QPointF b) {
    const QPointF d = b - a;
    const double len2 = QPointF::dotProduct(d, d);
    const double t = len2 > 0 ? std::clamp(QPointF::dotProduct(p - a, d) / len2, 0.0, 1.0) : 0;
    const QPointF q = a + t * d - p;
    return std::hypot(q.x(), q.y());
}

TEST_P(ThreeDTexts, EveryAxisCarriesTwoRoundLabelsAtLeast) {
    // Equal scales give the short easting edge the northing's increment: a
    // hole 40 m east and 120 m north had the one label "0" across. Labels
    // thinned for room fall on multiples of their spacing (-60 -40 -20, not
    // -70 -50 -30).
    const View3D::Data& d = view.data();
    const double e0 = d.easting.min, e1 = d.easting.max, n0 = d.northing.min,
                 n1 = d.northing.max, v0 = d.elevation.min, v1 = d.elevation.max;
    struct Edge {
        const char* name;
        QPointF a, b;
        std::vector<double> values;
    } edges[] = {
        {"easting", view.Project({e0, n0, v0}), view.Project({e1, n0, v0}), {}},
        {"northing", view.Project({e1, n0, v0}), view.Project({e1, n1, v0}), {}},
        {"elevation", view.Project({e0, n0, v0}), view.Project({e0, n0, v1}), {}},
    };
    for (const TextRecorder::Text& t : recorder.texts()) {
        bool number = false;
        const double value = t.text.toDouble(&number);
        if (!number) continue;
        // Each label counts for the edge it lies beside.
        Edge* nearest = nullptr;
        double best = 1e300;
        for (Edge& e : edges) {
            const double dist = ToSegment(t.box.center(), e.a, e.b);
            if (dist < best) best = dist, nearest = &e;
        }
        nearest->values.push_back(value);
    }
    for (Edge& e : edges) {
        ASSERT_GE(e.values.size(), 2u) << e.name;
        std::sort(e.values.begin(), e.values.end());
        double gap = e.values[1] - e.values[0];
        for (size_t i = 2; i < e.values.size(); ++i)
            gap = std::min(gap, e.values[i] - e.values[i - 1]);
        for (double v : e.values) {
            const double multiple = v / gap;
            EXPECT_NEAR(multiple, std::round(multiple), 1e-6)
                << e.name << " label " << v << " with labels " << gap << " apart";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, ThreeDTexts, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
