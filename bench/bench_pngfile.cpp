// The stages of cleaning a PNG sprite sheet in memory: reading (inflate and unfilter),
// cleaning, and writing with each filter choice and deflater, with the size each writes.
// The whole-program comparison with other tools is bench/batch/run.py.
#include "bench/ratio_report.h"
#include "bench/sprite_sheet.h"
#include "core/clean_samples.h"
#include "fileio/large_pages.h"
#include "pngfile/png_file.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

constexpr int kSide = 4096;
const FringeWindow kWindow { 255, 0, 255, 12, 12, 12 };

const std::vector<std::uint8_t>& SheetFile()
{
    static const std::vector<std::uint8_t> file = EncodeRgbPng(kSide, kSide, [](int y, std::uint8_t* out) {
        for (int x = 0; x < kSide; ++x) {
            const TColor c = SheetPixel(x, y);
            out[3 * x] = static_cast<std::uint8_t>(RedOf(c));
            out[3 * x + 1] = static_cast<std::uint8_t>(GreenOf(c));
            out[3 * x + 2] = static_cast<std::uint8_t>(BlueOf(c));
        }
    });
    return file;
}

// The IDAT payload of the sheet (our writer puts it in one chunk after IHDR).
std::span<const std::uint8_t> SheetStream()
{
    const auto& file = SheetFile();
    const std::size_t at = 8 + 25;
    const std::size_t length
        = (std::size_t { file[at] } << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    return { file.data() + at + 8, length };
}

// zlib's deflate, for writers that use it: the library itself uses libdeflate only.
std::size_t ZlibCompress(std::span<const std::uint8_t> data, int level, PixelStore& out, std::size_t head)
{
    z_stream stream {};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    const std::size_t bound = deflateBound(&stream, static_cast<uLong>(data.size()));
    out = PixelStore(head + bound + 4);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data() + head;
    stream.avail_out = static_cast<uInt>(bound);
    const int status = deflate(&stream, Z_FINISH);
    const std::size_t written = bound - stream.avail_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("zlib could not compress the sheet");
    return written;
}

const PngImage& CleanedSheet()
{
    static const PngImage image = [] {
        PngImage read = DecodePng(SheetFile(), "sheet.png");
        CleanSamples(read.samples, kWindow, CleaningRule::Window);
        return read;
    }();
    return image;
}

void BM_DecodePngRgb(benchmark::State& state)
{
    for (auto _ : state) {
        PngImage image = DecodePng(SheetFile(), "sheet.png");
        benchmark::DoNotOptimize(image.samples.rows.data());
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t { kSide } * kSide * 3);
}

void BM_InflateLibdeflateRgb(benchmark::State& state)
{
    // The decoder's inflate alone, for the comparison with zlib's below.
    const std::size_t size = CleanedSheet().samples.rows.size();
    std::vector<std::uint8_t> out(size);
    const auto stream = SheetStream();
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        if (libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), out.data(), size, nullptr)
            != LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate could not inflate the sheet");
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_decompressor(decompressor);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_InflateZlibRgb(benchmark::State& state)
{
    const std::size_t size = CleanedSheet().samples.rows.size();
    std::vector<std::uint8_t> out(size);
    const auto stream = SheetStream();
    for (auto _ : state) {
        uLongf produced = static_cast<uLongf>(size);
        if (uncompress(out.data(), &produced, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
            state.SkipWithError("zlib could not inflate the sheet");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void BM_CleanPngRgb(benchmark::State& state)
{
    const PngImage read = DecodePng(SheetFile(), "sheet.png");
    for (auto _ : state) {
        state.PauseTiming();
        PngImage image = read;
        state.ResumeTiming();
        benchmark::DoNotOptimize(CleanSamples(image.samples, kWindow, CleaningRule::Window).counts.changed);
    }
}

void EncodeSheet(benchmark::State& state, PngWriteOptions options)
{
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PngImage image = CleanedSheet();
        state.ResumeTiming();
        // As the batch tool writes: the rows are not used again.
        bytes = EncodePngImageData(image, options, RowsAfterEncoding::Filtered).size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The argument is the compression level.
void BM_EncodeAdaptiveLibdeflate(benchmark::State& state)
{
    EncodeSheet(state, { PngRowFilter::Adaptive, static_cast<int>(state.range(0)), nullptr });
}
void BM_EncodeAsReadLibdeflate(benchmark::State& state)
{
    EncodeSheet(state, { PngRowFilter::AsRead, static_cast<int>(state.range(0)), nullptr });
}
void BM_EncodeAdaptiveZlib(benchmark::State& state)
{
    EncodeSheet(state, { PngRowFilter::Adaptive, static_cast<int>(state.range(0)), ZlibCompress });
}

// What the batch tool writes, and what a writer at Pillow's defaults does (filters chosen
// again, zlib level 6): the ratio below.
void BM_EncodeAsWritten(benchmark::State& state)
{
    EncodeSheet(state, {});
}
void BM_EncodeAsPillowDefaults(benchmark::State& state)
{
    EncodeSheet(state, { PngRowFilter::Adaptive, 6, ZlibCompress });
}

} // namespace

BENCHMARK(BM_DecodePngRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateLibdeflateRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlibRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanPngRgb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAdaptiveLibdeflate)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAsReadLibdeflate)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAdaptiveZlib)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAsWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeAsPillowDefaults)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Large stores are offered for huge pages, as both programs offer them.
    SetFreshStoreAdvice(AdviseLargePages);
    // The sheet is made once, before any timing.
    CleanedSheet();
    AddRatio("png_write_vs_pillow_defaults", "BM_EncodeAsWritten", "BM_EncodeAsPillowDefaults", 1.0);
    AddRatio("png_inflate_libdeflate_vs_zlib", "BM_InflateLibdeflateRgb", "BM_InflateZlibRgb", 1.0);
    return RunBenchmarksWithRatios(argc, argv);
}
