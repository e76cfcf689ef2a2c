// The image control's paint of one screenful of a x8 view, drawn from the picture itself,
// against copying that screenful's pixels out of an enlarged copy held in memory.
#include "app/image.h"
#include "bench/ratio_report.h"
#include "bench/sprite_sheet.h"
#include "bmpfile/bmp_file.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kSourceSide = 512;
constexpr int kScale = 8;
// Somewhere in the middle of the picture, as after scrolling.
constexpr int kScrollX = 1000;
constexpr int kScrollY = 1200;

std::unique_ptr<TImage> g_control;
ImageFile g_picture;
PixelImage g_enlarged; // the reference: the same view held as a copy

// A 4096 x 4096 view: a sprite sheet enlarged 8 times.
TImage& Control()
{
    if (!g_control) {
        PixelImage sheet = MakeSheet(kSourceSide, kSourceSide, PixelFormat::Bgr24(RowOrder::BottomUp));
        g_picture = ImageFile::Decode(EncodeBmp(sheet), "sheet.bmp");
        auto image = std::make_unique<TImage>();
        image->resize(kSourceSide * kScale, kSourceSide * kScale);
        image->View().Show(
            g_picture, kSourceSide, kSourceSide, kScale, kSourceSide * kScale, kSourceSide * kScale);
        image->PictureChanged();
        g_enlarged = PixelImage::Create(kSourceSide * kScale, kSourceSide * kScale, PixelFormat::TrueColor());
        g_enlarged.StretchCopy(
            { 0, 0, kSourceSide * kScale, kSourceSide * kScale }, sheet, { 0, 0, kSourceSide, kSourceSide });
        g_control = std::move(image);
    }
    return *g_control;
}

// Paints the exposed screenful onto a surface like the window's backing store.
void BM_PaintScreenful(benchmark::State& state)
{
    TImage& control = Control();
    QImage screen(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
    const QRect exposed(kScrollX, kScrollY, kScreenWidth, kScreenHeight);
    for (auto _ : state) {
        QPainter painter(&screen);
        painter.translate(-kScrollX, -kScrollY);
        control.PaintPicture(painter, exposed);
        painter.end();
        benchmark::DoNotOptimize(screen.constBits());
        benchmark::ClobberMemory();
    }
}

// The same screenful's pixels copied row by row out of the enlarged copy.
void BM_CopyScreenful(benchmark::State& state)
{
    Control();
    const PixelImage& picture = g_enlarged;
    std::vector<std::uint8_t> screen(std::size_t { kScreenWidth } * kScreenHeight * 4);
    const std::size_t rowBytes = std::size_t { kScreenWidth } * 4;
    for (auto _ : state) {
        for (int y = 0; y < kScreenHeight; ++y)
            std::memcpy(screen.data() + y * rowBytes,
                picture.StorageRowData(picture.StorageRow(kScrollY + y)) + std::size_t { kScrollX } * 4,
                rowBytes);
        benchmark::ClobberMemory();
    }
}

} // namespace

BENCHMARK(BM_PaintScreenful)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyScreenful)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int toolkitArgc = 1;
    QApplication toolkit(toolkitArgc, argv);
    AddRatio("paint_screenful_x8_vs_copy", "BM_PaintScreenful", "BM_CopyScreenful", 2.0);
    int result = RunBenchmarksWithRatios(argc, argv);
    g_control.reset(); // widgets go before the toolkit
    return result;
}
