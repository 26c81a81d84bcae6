/*
 * Previews a printout by keeping one page image that the source window paints and a child widget
 * shows through a pointer. The constructor only makes a blank image from the printer's metrics;
 * the page is drawn when the dialog is shown, so the source window has to be set before that.
 * Zooming and resizing just place the same image anew, while a confirmed printer setup makes and
 * draws a new one. Closing detaches the image and frees it.
 */
#include "app/printing/preview_form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/common/velarn_form.h"
#include "app/printing/print_support.h"
#include "core/common/messages.h"
#include "core/geometry/print_layout.h"

namespace {

constexpr double kInchesPerMetre = 1 / 0.0254;

QToolButton* MakeButton(const char* name, const QString& text, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(false);
    return b;
}

// Shows the hourglass on `widget` while it lives.
class BusyCursor {
public:
    explicit BusyCursor(QWidget* widget) : widget_(widget) { widget_->setCursor(Qt::WaitCursor); }
    ~BusyCursor() { widget_->unsetCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    // Not owned; the widget has to outlive this object, whose destructor still uses it.
    QWidget* widget_;
};

}  // namespace

void TPreviewImage::SetPicture(const QImage* image) {
    // Only the pointer is kept, so the image has to stay alive until another one, or null, is set.
    image_ = image;
    update();
}

void TPreviewImage::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    if (image_ == nullptr || image_->isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setClipRegion(event->region());
    // The target is the whole widget however little is exposed, so partial repaints use the same
    // scale.
    p.drawImage(QRectF(rect()), *image_);
}

TPreviewForm::TPreviewForm(QWidget* owner, std::function<bool()> printerSetup)
    : QDialog(owner), printerSetup_(std::move(printerSetup)) {
    setObjectName(QStringLiteral("PreviewForm"));
    setWindowTitle(QStringLiteral("Print Preview"));
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("PreviewToolBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 4, 4, 4);
    barLayout->setSpacing(4);
    PreviewPrintButton = MakeButton("PreviewPrintButton", QStringLiteral("Print"), bar);
    PreviewSetupButton = MakeButton("PreviewSetupButton", QStringLiteral("Setup"), bar);
    PreviewCloseButton = MakeButton("PreviewCloseButton", QStringLiteral("&Close"), bar);
    ZoomInButton = MakeButton("ZoomInButton", QStringLiteral("Zoom In"), bar);
    ZoomOutButton = MakeButton("ZoomOutButton", QStringLiteral("Zoom Out"), bar);
    for (QToolButton* b :
         {PreviewPrintButton, PreviewSetupButton, PreviewCloseButton, ZoomInButton, ZoomOutButton})
        barLayout->addWidget(b);
    barLayout->addStretch(1);

    PreviewScroll = new QScrollArea(this);
    PreviewScroll->setObjectName(QStringLiteral("PreviewScroll"));
    // LayOutImage sizes the holder itself; with this on, the scroll area would resize it as well.
    PreviewScroll->setWidgetResizable(false);
    PreviewScroll->setBackgroundRole(QPalette::Dark);
    auto* holder = new QWidget;
    holder->setBackgroundRole(QPalette::Dark);
    PreviewImage = new TPreviewImage(holder);
    PreviewImage->setObjectName(QStringLiteral("PreviewImage"));
    // Points at a member that is reassigned but stays in place, so the pointer still holds when a
    // new image is made.
    PreviewImage->SetPicture(&PageBitmap);
    PreviewScroll->setWidget(holder);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(PreviewScroll, 1);

    connect(PreviewPrintButton, &QToolButton::clicked, this, &TPreviewForm::PreviewPrintButtonClick);
    connect(PreviewSetupButton, &QToolButton::clicked, this, &TPreviewForm::PreviewSetupButtonClick);
    connect(PreviewCloseButton, &QToolButton::clicked, this, &TPreviewForm::close);
    connect(ZoomInButton, &QToolButton::clicked, this, &TPreviewForm::ZoomInButtonClick);
    connect(ZoomOutButton, &QToolButton::clicked, this, &TPreviewForm::ZoomOutButtonClick);

    CreatePageBitmap(true);
}

QSize TPreviewForm::sizeHint() const {
    // Most of the screen: the page is meant to be read.
    const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    // Without a screen 1024 x 768 is assumed, which gives a dialog of 870 x 653.
    const QSize room = s != nullptr ? s->availableGeometry().size() : QSize(1024, 768);
    return room * 0.85;
}

void TPreviewForm::ReadPrinterMetrics() {
    // The leading :: picks the free function; without it the name would find this method.
    const PrinterMetrics m = ::ReadPrinterMetrics(CurrentPrinter());
    PrinterDpiX = m.dpiX;
    PrinterDpiY = m.dpiY;
    PrinterPageWidth = m.pageWidth;
    PrinterPageHeight = m.pageHeight;
}

void TPreviewForm::CreatePageBitmap(bool shapeInInches) {
    ReadPrinterMetrics();
    const double shape = velarn::PreviewPageShape(PrinterPageWidth, PrinterPageHeight, PrinterDpiX,
                                                  PrinterDpiY, shapeInInches);
    const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const QSize desktop = s != nullptr ? s->geometry().size() : QSize(1024, 768);
    const velarn::PixelSize size =
        velarn::PreviewBitmapSize(shape, desktop.width(), desktop.height());
    PageBitmap = QImage(size.width, size.height, QImage::Format_RGB32);
    PageBitmap.fill(Qt::white);
    // The image stands for the printable page: its resolution is the page's
    // inches over its pixels, so the page lays out as it will print.
    if (PrinterPageWidth > 0 && PrinterPageHeight > 0 && PrinterDpiX > 0 && PrinterDpiY > 0) {
        // The check above keeps zero metrics out of these divisions; the image then keeps its
        // default resolution.
        const double inchesW = static_cast<double>(PrinterPageWidth) / PrinterDpiX;
        const double inchesH = static_cast<double>(PrinterPageHeight) / PrinterDpiY;
        // A page 4800 printer pixels wide at 600 dots per inch is 8 inches; an 800-pixel image
        // then has 100 dots per inch, set as 3937 per metre.
        PageBitmap.setDotsPerMeterX(qRound(size.width / inchesW * kInchesPerMetre));
        PageBitmap.setDotsPerMeterY(qRound(size.height / inchesH * kInchesPerMetre));
    }
    PreviewImage->SetPicture(&PageBitmap);
}

void TPreviewForm::RenderPageBitmap() {
    PageBitmap.fill(Qt::white);
    // Null once the window is destroyed; the page then stays white.
    if (SourceWindow) {
        QPainter canvas(&PageBitmap);
        // False because the image has room for one page only.
        SourceWindow->RenderPage(canvas, PageBitmap.width(), PageBitmap.height(), false);
    }
    PreviewImage->SetPicture(&PageBitmap);
}

void TPreviewForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    {
        BusyCursor busy(PreviewScroll);
        RenderPageBitmap();
    }
    ZoomFactor = 1.0;
    LayOutImage();
}

void TPreviewForm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayOutImage();
}

void TPreviewForm::closeEvent(QCloseEvent* event) {
    // The page's memory goes now rather than with the dialog object; paintEvent leaves plain white
    // for a null picture.
    PreviewImage->SetPicture(nullptr);
    PageBitmap = QImage();
    QDialog::closeEvent(event);
}

void TPreviewForm::LayOutImage() {
    // The viewport's size as if no scroll bars were shown, so their coming and going does not
    // change the placement.
    const QSize box = PreviewScroll->maximumViewportSize();
    const velarn::PreviewPlacement p = velarn::PlacePreviewImage(
        PageBitmap.width(), PageBitmap.height(), box.width(), box.height(), ZoomFactor);
    PreviewImage->setGeometry(p.left, p.top, p.width, p.height);
    QWidget* holder = PreviewScroll->widget();
    // The holder fills the box and reaches the image's far edge: an image at 0 and 1600 wide in a
    // 1000-wide box makes it 1600 wide.
    holder->resize(std::max(box.width(), p.left + p.width), std::max(box.height(), p.top + p.height));
    // Set after the resize, since a scroll bar cuts values to its range, which follows the
    // holder's size.
    PreviewScroll->horizontalScrollBar()->setValue(p.scrollX);
    PreviewScroll->verticalScrollBar()->setValue(p.scrollY);
}

void TPreviewForm::PreviewPrintButtonClick() {
    if (!SourceWindow) return;
    // Kept outside the block so that the hourglass is gone before the message box opens.
    bool printed = false;
    {
        BusyCursor busy(PreviewScroll);
        printed = SourceWindow->PrintWindow();
    }
    if (!printed)
        QMessageBox::warning(this, QString::fromStdString(velarn::Message(velarn::kMsgError)),
                             PrinterFailureText(CurrentPrinter()));
}

void TPreviewForm::PreviewSetupButtonClick() {
    if (printerSetup_ && printerSetup_()) {
        // The new image is blank, so it has to be drawn at once; a cancelled setup leaves the old
        // one.
        CreatePageBitmap(false);
        RenderPageBitmap();
    }
    LayOutImage();
}

void TPreviewForm::ZoomInButtonClick() {
    BusyCursor busy(PreviewScroll);
    // The image is only stretched, not drawn again, so zooming in adds no detail.
    ZoomFactor = velarn::PreviewZoomIn(ZoomFactor);
    LayOutImage();
}

void TPreviewForm::ZoomOutButtonClick() {
    ZoomFactor = velarn::PreviewZoomOut(ZoomFactor);
    LayOutImage();
}
