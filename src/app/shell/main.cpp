// velarn [--settings FILE] [FILE]             the desktop program, FILE opened at start
// velarn [--settings FILE] --export-plot OUT.png|OUT.pdf FILE
//                                             the display window of FILE as a picture,
//                                             or its printed page as a PDF
// velarn [--settings FILE] --export-report OUT.pdf FILE
//                                             the printout of both windows as a PDF
#include <QCommandLineParser>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <string>

#include "app/printing/print_export.h"
#include "app/shell/fatal_error.h"
#include "app/shell/main_form.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "core/geometry/plot_geometry.h"
#include "core/probe/probe_file.h"
#include "core/settings/settings.h"
#include "core/settings/settings_store.h"
#include "core/survey/workspace.h"

namespace {

// The export has no one to ask: messages go to stderr, the file named is the
// one read, and a result name is only needed to avoid a clash, never used.
class TExportPrompts : public velarn::Prompts {
public:
    void ShowWarning(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    bool AskYesNo(const std::string&) override { return true; }
    velarn::Answer AskYesNoHelp(const std::string&) override { return velarn::Answer::Yes; }
    velarn::Answer AskYesNoCancel(const std::string&) override { return velarn::Answer::No; }
    std::optional<std::string> InputText(const std::string&, const std::string&,
                                         const std::string& initial) override {
        // A fresh name each time the previous one was taken.
        return initial + "-plot" + std::to_string(++attempt_);
    }
    void ShowInformation(const std::string&, const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }

private:
    int attempt_ = 0;
};

// The offscreen platform notes what it cannot do for windows nobody sees;
// the export's stderr is kept for the messages that matter.
void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Reads the survey named for an export; false after its message.
bool ReadForExport(const QString& file, velarn::Workspace& workspace,
                   const std::string& settingsPath, std::vector<velarn::ShotRecord>& shots) {
    qInstallMessageHandler(QuietOffscreen);
    velarn::SettingsStore store(settingsPath);
    velarn::LoadSettings(store, workspace.settings, workspace.header);
    TExportPrompts prompts;
    // The file named is the file drawn, whichever of the pair exists beside it.
    const std::string path = file.toStdString();
    const velarn::PairChoice choice =
        velarn::LowerExtension(path) == ".edt" ? velarn::PairChoice::Edt : velarn::PairChoice::Raw;
    return velarn::ReadSurveyFile(path, workspace, prompts, shots, choice);
}

int CannotWrite(const QString& out) {
    std::fprintf(stderr, "Cannot write %s\n", qPrintable(QDir::toNativeSeparators(out)));
    return 1;
}

bool IsPdf(const QString& out) {
    return out.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

// The window size the exports lay the display out at.
const QSize kExportWindow(1200, 860);

int ExportPlot(const QString& out, const QString& file, const std::string& settingsPath) {
    velarn::Workspace workspace;
    std::vector<velarn::ShotRecord> shots;
    if (!ReadForExport(file, workspace, settingsPath, shots)) return 1;

    // A survey the views cannot draw is no picture: said, and a failure.
    const std::string nothing = velarn::NothingToDrawText(static_cast<int32_t>(shots.size()));
    if (!nothing.empty()) {
        std::fprintf(stderr, "%s\n", nothing.c_str());
        return 1;
    }
    TDisplayForm display(workspace, std::move(shots));
    display.RecomputeAndPlot();
    if (IsPdf(out)) {
        display.SettleOffscreen(kExportWindow);
        return WriteDisplayPdf(display, out) ? 0 : CannotWrite(out);
    }
    const QImage image = RenderPlotImage(display, workspace, kExportWindow);
    if (image.isNull() || !image.save(out, "PNG")) return CannotWrite(out);
    return 0;
}

int ExportReport(const QString& out, const QString& file, const std::string& settingsPath) {
    velarn::Workspace workspace;
    std::vector<velarn::ShotRecord> shots;
    if (!ReadForExport(file, workspace, settingsPath, shots)) return 1;

    TDisplayForm display(workspace, std::move(shots));
    TGridForm grid(workspace, display);
    display.RecomputeAndPlot();
    display.SettleOffscreen(kExportWindow);
    return WriteReportPdf(display, grid, out) ? 0 : CannotWrite(out);
}

}  // namespace

int main(int argc, char** argv) {
    // The export draws without a screen, whether or not one is there.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--export-plot" || std::string(argv[i]) == "--export-report")
            qputenv("QT_QPA_PLATFORM", "offscreen");

    InstallFatalHandlers();
    TVelarnApplication app(argc, argv);
    // Qt takes the user's locale for the C library; survey files are written
    // with printf and must keep "." as the decimal point whatever it is.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Velarn"));
    QApplication::setApplicationVersion(QStringLiteral(VELARN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("RX07 Inclinometer Processing Software"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption settingsOption(QStringLiteral("settings"),
                                            QStringLiteral("Use FILE as the settings file."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption exportOption(
        QStringLiteral("export-plot"),
        QStringLiteral("Draw the display window of the survey into OUT.png (a picture) or "
                       "OUT.pdf (its printed page) and exit."),
        QStringLiteral("OUT"));
    const QCommandLineOption reportOption(
        QStringLiteral("export-report"),
        QStringLiteral("Write the printout of the survey's display and result windows into "
                       "OUT.pdf and exit."),
        QStringLiteral("OUT.pdf"));
    parser.addOption(settingsOption);
    parser.addOption(exportOption);
    parser.addOption(reportOption);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Probe data file (.raw or .edt) to open."));
    parser.process(app);

    const std::string settingsPath =
        velarn::SettingsFilePath(parser.value(settingsOption).toStdString());
    const QStringList files = parser.positionalArguments();

    if (parser.isSet(exportOption)) {
        if (files.size() != 1) {
            std::fprintf(stderr, "velarn: --export-plot needs exactly one FILE\n");
            return 2;
        }
        return ExportPlot(parser.value(exportOption), files.constFirst(), settingsPath);
    }
    if (parser.isSet(reportOption)) {
        if (files.size() != 1) {
            std::fprintf(stderr, "velarn: --export-report needs exactly one FILE\n");
            return 2;
        }
        return ExportReport(parser.value(reportOption), files.constFirst(), settingsPath);
    }

    velarn::Workspace workspace;
    TMainForm window(workspace, settingsPath);
    window.show();
    if (!files.isEmpty()) {
        const QString file = files.constFirst();
        QTimer::singleShot(0, &window, [&window, file] { window.OpenSurvey(file); });
    }
    return app.exec();
}
