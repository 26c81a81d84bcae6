#pragma once
// "Print Preview": the first page of a window's printout, drawn by the
// window's own RenderPage onto an image shaped like the printable page and
// as large as fits the screen, shown stretched in a scroll box with zoom.

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <functional>

class QScrollArea;
class QToolButton;
class TVelarnForm;

// Draws the page image stretched to its own size; only the exposed part is
// scaled, so a 16-fold zoom costs no more than the screen shows.
class TPreviewImage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void SetPicture(const QImage* image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage* image_ = nullptr;
};

class TPreviewForm : public QDialog {
    Q_OBJECT
public:
    // `printerSetup` runs the main window's printer setup dialog and says
    // whether the user confirmed it.
    TPreviewForm(QWidget* owner, std::function<bool()> printerSetup);

    QPointer<TVelarnForm> SourceWindow;  // set by the preview command after creation
    QImage PageBitmap;
    double ZoomFactor = 1.0;
    int PrinterDpiX = 0;
    int PrinterDpiY = 0;
    int PrinterPageWidth = 0;
    int PrinterPageHeight = 0;

    QToolButton* PreviewPrintButton = nullptr;
    QToolButton* PreviewSetupButton = nullptr;
    QToolButton* PreviewCloseButton = nullptr;
    QToolButton* ZoomInButton = nullptr;
    QToolButton* ZoomOutButton = nullptr;
    QScrollArea* PreviewScroll = nullptr;
    TPreviewImage* PreviewImage = nullptr;

    void PreviewPrintButtonClick();
    void PreviewSetupButtonClick();
    void ZoomInButtonClick();
    void ZoomOutButtonClick();
    // Places the image for the box and the zoom, and scrolls to its middle.
    void LayOutImage();

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ReadPrinterMetrics();
    // A new page image for the page's shape: in inches when the window is
    // made, in printer pixels after a printer setup.
    void CreatePageBitmap(bool shapeInInches);
    void RenderPageBitmap();

    std::function<bool()> printerSetup_;
};
