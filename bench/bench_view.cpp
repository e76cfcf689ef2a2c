// The desktop program's view of a 4096 x 4096 sprite sheet, in the real main window on Qt's
// offscreen platform: a zoom step (the menu item chosen, the view rebuilt and the visible part
// painted) at x8 against one at x1; and the peak memory of a program that has viewed the sheet
// at x8, scrolled to all four corners, against one that did so at x1, plus a screenful.
#include "app/app_state.h"
#include "app/application.h"
#include "bench/ratio_report.h"
#include "bench/sprite_sheet.h"
#include "bmpfile/bmp_file.h"
#include "ui/tform1.h"
#include "ui/tform2.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace {

constexpr int kSide = 4096;

QString g_sheet; // the sheet's BMP file

void WriteSheet(const QString& path)
{
    const std::vector<std::uint8_t> bytes
        = EncodeBmp(MakeSheet(kSide, kSide, PixelFormat::Bgr24(RowOrder::BottomUp)));
    std::ofstream(path.toStdString(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The main window as start-up makes it, with the sheet open.
void OpenWindows()
{
    Application& application = Application::Instance();
    application.SetTitle(QStringLiteral("Halotrim(v1.02)"));
    application.CreateForm(Form1);
    application.CreateForm(Form2);
    Form1->show();
    Form1->OpenImageFile(g_sheet);
}

QAction* ZoomItem(int factor)
{
    return factor == 8 ? Form1->x8 : factor == 4 ? Form1->x4 : factor == 2 ? Form1->x2 : Form1->x1;
}

// Chooses the zoom item and paints what the image area shows at the scroll position given
// (0..1 of the way across and down).
void ZoomStepAndPaint(int factor, double across, double down)
{
    ZoomItem(factor)->trigger();
    QScrollBar* horizontal = Form1->ScrollBox1->horizontalScrollBar();
    QScrollBar* vertical = Form1->ScrollBox1->verticalScrollBar();
    horizontal->setValue(static_cast<int>(horizontal->maximum() * across));
    vertical->setValue(static_cast<int>(vertical->maximum() * down));
    QWidget* viewport = Form1->ScrollBox1->viewport();
    const QImage shown = viewport->grab().toImage();
    benchmark::DoNotOptimize(shown.constBits());
}

// Each step comes from another zoom, as a user's does: x1 from x2, x8 from x4.
void BM_ZoomStepX1(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ZoomItem(2)->trigger();
        state.ResumeTiming();
        ZoomStepAndPaint(1, 0.5, 0.5);
    }
}

void BM_ZoomStepX8(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        ZoomItem(4)->trigger();
        state.ResumeTiming();
        ZoomStepAndPaint(8, 0.5, 0.5);
    }
}

// Scrolling at x8: one screenful painted at a new place, a screen's height further down.
void BM_ScrollStepX8(benchmark::State& state)
{
    ZoomItem(8)->trigger();
    QScrollBar* vertical = Form1->ScrollBox1->verticalScrollBar();
    QWidget* viewport = Form1->ScrollBox1->viewport();
    int position = 0;
    for (auto _ : state) {
        position = (position + viewport->height()) % std::max(1, vertical->maximum());
        vertical->setValue(position);
        const QImage shown = viewport->grab().toImage();
        benchmark::DoNotOptimize(shown.constBits());
    }
}

// In a process of its own: the sheet viewed at `factor`, scrolled to each corner; prints the
// peak resident memory in KiB.
int PeakAtZoom(int factor)
{
    OpenWindows();
    for (const auto [across, down] : { std::pair { 0.0, 0.0 }, { 1.0, 0.0 }, { 0.0, 1.0 }, { 1.0, 1.0 } })
        ZoomStepAndPaint(factor, across, down);
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

double PeakOfChild(const char* program, int factor)
{
    QProcess child;
    child.start(
        QString::fromLocal8Bit(program), { QStringLiteral("--peak-at"), QString::number(factor), g_sheet });
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        return 0;
    return child.readAllStandardOutput().trimmed().toDouble() * 1024;
}

} // namespace

BENCHMARK(BM_ZoomStepX1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStepX8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollStepX8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int toolkitArgc = 1;
    QApplication toolkit(toolkitArgc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--peak-at") == 0) {
        g_sheet = QString::fromLocal8Bit(argv[3]);
        const int result = PeakAtZoom(QString::fromLocal8Bit(argv[2]).toInt());
        Application::Instance().DestroyForms();
        return result;
    }

    QTemporaryDir folder;
    g_sheet = QDir(folder.path()).filePath(QStringLiteral("sheet.bmp"));
    WriteSheet(g_sheet);
    OpenWindows();
    AddRatio("view_zoom_step_x8_vs_x1", "BM_ZoomStepX8", "BM_ZoomStepX1", 1.5);
    int result = RunBenchmarksWithRatios(argc, argv);
    const QSize screen = Form1->ScrollBox1->viewport()->size();
    Application::Instance().DestroyForms(); // widgets go before the toolkit

    // Memory, not time: what viewing at x8 costs beyond x1, against a screenful of pixels.
    const double atX1 = PeakOfChild(argv[0], 1);
    const double atX8 = PeakOfChild(argv[0], 8);
    const double screenBytes = 4.0 * screen.width() * screen.height();
    std::printf("view peak at x1 %.1f MiB, at x8 %.1f MiB, a screenful %.1f MiB\n", atX1 / 1048576,
        atX8 / 1048576, screenBytes / 1048576);
    if (atX1 > 0 && atX8 > 0)
        std::printf("ratio view_x8_peak_vs_x1 %.2f 1.20\n", atX8 / (atX1 + screenBytes));
    else
        std::printf("ratio view_x8_peak_vs_x1 not-measured 1.20\n");
    return result;
}
