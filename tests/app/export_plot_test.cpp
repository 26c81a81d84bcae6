// velarn --export-plot, run as a user runs it.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Runs the built program as a child process and judges an export by what a user could observe:
// exit code, standard error text and the picture file. Velarn() does the launch and packs the
// result into an Outcome. Each test works in its own temporary directory, which also holds the
// settings file, so tests share no state.
struct Outcome {
    int exitCode = -1;
    QString errors;
};

Outcome Velarn(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");  // the export needs no screen
    environment.remove("QT_QPA_PLATFORM");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VELARN_EXE), arguments);
    // False after 60 seconds, and also when the program never started. Both return the default
    // Outcome, with exit code -1 and no text.
    if (!process.waitForFinished(60000)) {
        process.kill();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(ExportPlot, WritesThePictureOfTheDisplayWindow) {
    QTemporaryDir dir;
    const QString out = dir.filePath("plot.png");
    const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out,
                            VELARN_SAMPLES "/oil_gas_well_ft.raw"});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_TRUE(run.errors.isEmpty()) << run.errors.toStdString();
    const QImage image(out);
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 800);
    EXPECT_GE(image.height(), 600);
    // Something is drawn in the series' red.
    int red = 0;
    // Every second pixel in both directions is sampled, a quarter of the picture. Only exact red
    // counts, so blended edge pixels add nothing.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) red += image.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_GT(red, 20);
}

TEST(ExportPlot, FileThatDoesNotOpenExitsWithItsMessage) {
    QTemporaryDir dir;
    const QString out = dir.filePath("plot.png");
    const Outcome run = Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out,
                            dir.filePath("missing.raw")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains("Error opening input file")) << run.errors.toStdString();
    EXPECT_FALSE(QFile::exists(out));

    const QString empty = dir.filePath("empty.raw");
    QFile file(empty);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A header line with no shot records: the file opens, yet holds no data.
    file.write("* Hole ID    : X\n");
    file.close();
    const Outcome second =
        Velarn({"--settings", dir.filePath("velarn.ini"), "--export-plot", out, empty});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.errors.contains("Data file is empty")) << second.errors.toStdString();
}

}  // namespace
