/*
 * Shows the program's name, build, memory and system facts over a painted picture. The constructor
 * lays out the widgets but leaves the four fact labels empty; showEvent has FormShow fill them
 * whenever the dialog appears. paintEvent draws the ground and borehole behind the frames, whose
 * translucent backgrounds keep the text readable.
 */
#include "app/dialogs/about_form.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/qt_text.h"
#include "core/common/system_info.h"

namespace {

// The horizontal alignment is the caller's choice; the text is centred vertically in either case.
// The parent owns the label.
QLabel* Text(const QString& text, QWidget* parent, Qt::Alignment align = Qt::AlignLeft) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(align | Qt::AlignVCenter);
    return label;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About Velarn"));
    setModal(true);
    // Set on the dialog itself, so the labels created below inherit the bold font.
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);

    // The product in its rounded frame.
    auto* title = new QFrame(this);
    title->setObjectName(QStringLiteral("TitleFrame"));
    // The selector names this one frame because QLabel is itself a QFrame: a rule for the class
    // would draw the border round the labels inside as well.
    title->setStyleSheet(
        QStringLiteral("#TitleFrame { border: 2px solid #20506e; border-radius: 12px;"
                       " background: rgba(255, 255, 255, 215); }"));
    auto* titleLayout = new QVBoxLayout(title);
    titleLayout->setContentsMargins(28, 12, 28, 12);
    auto* product = Text(QStringLiteral("VELARN"), title, Qt::AlignHCenter);
    QFont big = bold;
    // Scales with the dialog's font: a 10 point font gives a 24 point title.
    big.setPointSizeF(bold.pointSizeF() * 2.4);
    product->setFont(big);
    product->setStyleSheet(QStringLiteral("color: #20506e;"));
    titleLayout->addWidget(product);
    titleLayout->addWidget(Text(tr("Data Processing Software For RX-07"), title, Qt::AlignHCenter));
    titleLayout->addWidget(Text(tr("Digital Borehole Survey Probes"), title, Qt::AlignHCenter));
    layout->addWidget(title);

    auto* build = new QHBoxLayout;
    build->addStretch(1);
    build->addWidget(Text(tr("Build:"), this));
    Version = Text(QString(), this);
    Version->setObjectName(QStringLiteral("Version"));
    build->addWidget(Version);
    build->addStretch(1);
    layout->addLayout(build);

    layout->addWidget(Text(tr("Copyright \u00a9 Halvik Tools Corp."), this, Qt::AlignHCenter));
    layout->addWidget(Text(tr("All rights reserved."), this, Qt::AlignHCenter));

    auto* facts = new QGridLayout;
    facts->setHorizontalSpacing(12);
    facts->addWidget(Text(tr("Physical memory:"), this), 0, 0);
    facts->addWidget(Text(tr("Memory Used:"), this), 1, 0);
    facts->addWidget(Text(tr("System:"), this), 2, 0);
    PhysMem = Text(QString(), this);
    PhysMem->setObjectName(QStringLiteral("PhysMem"));
    FreeRes = Text(QString(), this);
    FreeRes->setObjectName(QStringLiteral("FreeRes"));
    OSVer = Text(QString(), this);
    OSVer->setObjectName(QStringLiteral("OSVer"));
    // A long system text wraps onto more lines instead of stretching the dialog.
    OSVer->setWordWrap(true);
    OSVer->setMinimumWidth(320);
    facts->addWidget(PhysMem, 0, 1);
    facts->addWidget(FreeRes, 1, 1);
    facts->addWidget(OSVer, 2, 1);
    facts->setColumnStretch(1, 1);
    auto* factsFrame = new QFrame(this);
    factsFrame->setObjectName(QStringLiteral("FactsFrame"));
    factsFrame->setStyleSheet(QStringLiteral(
        "#FactsFrame { border-radius: 6px; background: rgba(255, 255, 255, 190); }"));
    // Setting the layout also moves its labels, created as children of the dialog, into the frame,
    // so they appear on its background.
    factsFrame->setLayout(facts);
    layout->addWidget(factsFrame);

    OKButton = new QPushButton(tr("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Holds the dialog at its size hint: the user can't resize it, but it adapts when FormShow
    // fills the labels.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Fills the labels before the base class handles the event, and again on every later show, so the
// memory figures are fresh each time.
void TAboutForm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TAboutForm::FormShow() {
    Version->setText(Q(velarn::BuildVersion()));
    // The digit grouping follows the user's system locale, not a fixed comma.
    const QString separator = QLocale::system().groupSeparator();
    if (const auto memory = velarn::ReadMemoryStatus()) {
        PhysMem->setText(
            Q(velarn::PhysicalMemoryText(memory->totalBytes, separator.toStdString())));
        FreeRes->setText(Q(velarn::MemoryLoadText(velarn::MemoryLoadPercent(*memory))));
    } else {
        // Clears both labels when the memory status can't be read, so figures from an earlier show
        // don't linger.
        PhysMem->clear();
        FreeRes->clear();
    }
    OSVer->setText(Q(velarn::ReadSystemVersionText()));
}

void TAboutForm::paintEvent(QPaintEvent* event) {
    // The picture: a section through layered ground with a curving borehole
    // and its survey stations.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    // The gradient ends at 18% of the height; below that its last colour continues until the
    // layers cover it.
    QLinearGradient sky(r.topLeft(), QPointF(r.left(), r.top() + r.height() * 0.18));
    sky.setColorAt(0, QColor(0xd6, 0xe8, 0xf5));
    sky.setColorAt(1, QColor(0xee, 0xf4, 0xf8));
    p.fillRect(r, sky);
    const QColor strata[] = {QColor(0xe9, 0xdc, 0xc3), QColor(0xdf, 0xcf, 0xb0),
                             QColor(0xe6, 0xd8, 0xbf), QColor(0xd5, 0xc6, 0xa9),
                             QColor(0xdc, 0xd0, 0xb9)};
    // Ground starts where the sky ends, and five equal bands share the rest: a height of 500 gives
    // top 90 and bands of 82.
    const double top = r.height() * 0.18;
    const double band = (r.height() - top) / 5.0;
    for (int i = 0; i < 5; ++i) {
        QPainterPath layer;
        const double y0 = top + band * i;
        // Alternate layers tilt opposite ways: even ones start 4 pixels above their line and end 7
        // below it, odd ones start 6 below and end 5 above.
        layer.moveTo(r.left(), y0 + (i % 2 ? 6 : -4));
        layer.cubicTo(r.width() * 0.35, y0 - 10, r.width() * 0.65, y0 + 14, r.right(),
                      y0 + (i % 2 ? -5 : 7));
        // Each layer reaches down to the bottom edge and the next is painted over it, so the wavy
        // borders leave no gaps. This needs the layers drawn from top to bottom.
        layer.lineTo(r.bottomRight());
        layer.lineTo(r.bottomLeft());
        layer.closeSubpath();
        p.fillPath(layer, strata[i]);
    }
    QPainterPath hole;
    const QPointF collar(r.width() * 0.12, top);
    hole.moveTo(collar);
    hole.cubicTo(QPointF(r.width() * 0.14, r.height() * 0.6),
                 QPointF(r.width() * 0.45, r.height() * 0.95),
                 QPointF(r.width() * 0.92, r.height() * 0.97));
    // The curve is drawn before a brush is set; with one, the open path would be filled as an
    // area.
    p.setPen(QPen(QColor(0x20, 0x50, 0x6e, 150), 3));
    p.drawPath(hole);
    p.setBrush(QColor(0xc0, 0x30, 0x30, 170));
    p.setPen(Qt::NoPen);
    // Nine stations, at 0.1 to 0.9 along the path, leave the collar and the hole's end unmarked.
    for (int i = 1; i < 10; ++i) p.drawEllipse(hole.pointAtPercent(i / 10.0), 3.5, 3.5);
    QDialog::paintEvent(event);
}
