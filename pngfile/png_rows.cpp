#include "pngfile/png_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Distance in bytes between a byte and the same byte of the pixel to its left.
int FilterDistance(const PngHeader& header)
{
    return std::max(1, header.BitsPerPixel() / 8);
}

// Paeth's predictor without branches, so that loops over a row vectorise: a, then b, then c
// wins a tie.
inline int PaethSelect(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int nearer = pb < pa ? b : a;
    const int nearest = pb < pa ? pb : pa;
    return pc < nearest ? c : nearer;
}

// The bytes of one pixel (up to eight) as 16-bit lanes, so that a pixel's bytes are unfiltered
// side by side: Sub, Average and Paeth depend on the pixel to the left, so a row's pixels go
// one after the other, but the bytes of each need not.
using PixelLanes = std::int16_t __attribute__((vector_size(16)));
using PixelBytes = std::uint8_t __attribute__((vector_size(8)));

// The pixel at `at`, of a row that has `room` bytes from there on. Eight bytes are read where
// the row has them (the lanes past the pixel's bytes are never stored), so that no partly
// written word is read back.
template<int Distance> PixelLanes LoadPixel(const std::uint8_t* at, std::size_t room)
{
    PixelBytes bytes {};
    if (room >= sizeof bytes)
        std::memcpy(&bytes, at, sizeof bytes);
    else
        std::memcpy(&bytes, at, Distance);
    return __builtin_convertvector(bytes, PixelLanes);
}

template<int Distance> void StorePixel(std::uint8_t* at, PixelLanes lanes)
{
    const auto bytes = __builtin_convertvector(lanes, PixelBytes);
    std::memcpy(at, &bytes, Distance);
}

PixelLanes Absolute(PixelLanes v)
{
    const PixelLanes sign = v >> 15;
    return (v ^ sign) - sign;
}

// Where `pick` is all ones, `a`; elsewhere `b`.
PixelLanes Pick(PixelLanes pick, PixelLanes a, PixelLanes b)
{
    return (pick & a) | (~pick & b);
}

// PaethSelect in each lane.
PixelLanes PaethLanes(PixelLanes a, PixelLanes b, PixelLanes c)
{
    const PixelLanes pa = Absolute(b - c);
    const PixelLanes pb = Absolute(a - c);
    const PixelLanes pc = Absolute(a + b - c - c);
    const PixelLanes bNearer = pb < pa;
    const PixelLanes nearer = Pick(bNearer, b, a);
    const PixelLanes nearest = Pick(bNearer, pb, pa);
    return Pick(pc < nearest, c, nearer);
}

// Sub, Average and Paeth for rows of whole pixels of three bytes or more: the rule of each
// below, pixel by pixel. The left and upper-left pixels of the first are zero, which makes
// each rule the one the format gives for it.
template<int Distance>
void UnfilterPixels(std::uint8_t type, std::uint8_t* x, const std::uint8_t* above, std::size_t count)
{
    PixelLanes left {};
    PixelLanes upperLeft {};
    for (std::size_t i = 0; i < count; i += Distance) {
        const PixelLanes residual = LoadPixel<Distance>(x + i, count - i);
        const PixelLanes up = LoadPixel<Distance>(above + i, count - i);
        const PixelLanes predicted = type == kAverage ? (left + up) >> 1
            : type == kPaeth                          ? PaethLanes(left, up, upperLeft)
                                                      : left;
        left = (residual + predicted) & 0xFF;
        upperLeft = up;
        StorePixel<Distance>(x + i, left);
    }
}

// `above` is the unfiltered row above, all zeros for a pass's first row.
template<int Distance> bool UnfilterRow(std::uint8_t* row, const std::uint8_t* above, std::size_t count)
{
    std::uint8_t* x = row + 1;
    // Whole pixels of three bytes or more: a row's bytes are a whole number of them.
    if constexpr (Distance >= 3) {
        if (row[0] == kSub || row[0] == kAverage || row[0] == kPaeth) {
            UnfilterPixels<Distance>(row[0], x, above, count);
            return true;
        }
    }
    switch (row[0]) {
    case kNone:
        return true;
    case kSub:
        for (std::size_t i = Distance; i < count; ++i)
            x[i] = static_cast<std::uint8_t>(x[i] + x[i - Distance]);
        return true;
    case kUp:
        for (std::size_t i = 0; i < count; ++i)
            x[i] = static_cast<std::uint8_t>(x[i] + above[i]);
        return true;
    case kAverage:
        for (std::size_t i = 0; i < count && i < Distance; ++i)
            x[i] = static_cast<std::uint8_t>(x[i] + (above[i] >> 1));
        for (std::size_t i = Distance; i < count; ++i)
            x[i] = static_cast<std::uint8_t>(x[i] + ((x[i - Distance] + above[i]) >> 1));
        return true;
    case kPaeth:
        for (std::size_t i = 0; i < count && i < Distance; ++i)
            x[i] = static_cast<std::uint8_t>(x[i] + above[i]);
        for (std::size_t i = Distance; i < count; ++i)
            x[i] = static_cast<std::uint8_t>(
                x[i] + PaethSelect(x[i - Distance], above[i], above[i - Distance]));
        return true;
    default:
        return false;
    }
}

// Writes the residuals of one filter type for a row into `out`; `x` is the unfiltered row and
// `above` the unfiltered row above it (zeros for a pass's first row).
template<int Distance>
void Residuals(int type, const std::uint8_t* __restrict x, const std::uint8_t* __restrict above,
    std::uint8_t* __restrict out, std::size_t count)
{
    const std::size_t head = std::min<std::size_t>(Distance, count);
    switch (type) {
    case kSub:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = x[i];
        for (std::size_t i = Distance; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(x[i] - x[i - Distance]);
        return;
    case kUp:
        for (std::size_t i = 0; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(x[i] - above[i]);
        return;
    case kAverage:
        for (std::size_t i = 0; i < head; ++i)
            out[i] = static_cast<std::uint8_t>(x[i] - (above[i] >> 1));
        for (std::size_t i = Distance; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(x[i] - ((x[i - Distance] + above[i]) >> 1));
        return;
    case kPaeth: {
        for (std::size_t i = 0; i < head; ++i)
            out[i] = static_cast<std::uint8_t>(x[i] - above[i]);
        // Eight bytes at a time: every byte's neighbours are unfiltered bytes of the input.
        std::size_t i = Distance;
        for (; i + 8 <= count; i += 8) {
            const PixelLanes predicted = PaethLanes(LoadPixel<8>(x + i - Distance, 8),
                LoadPixel<8>(above + i, 8), LoadPixel<8>(above + i - Distance, 8));
            StorePixel<8>(out + i, (LoadPixel<8>(x + i, 8) - predicted) & 0xFF);
        }
        for (; i < count; ++i)
            out[i] = static_cast<std::uint8_t>(
                x[i] - PaethSelect(x[i - Distance], above[i], above[i - Distance]));
        return;
    }
    default:
        std::copy(x, x + count, out);
        return;
    }
}

// Sum of the residuals taken as signed bytes, by magnitude.
std::uint64_t MagnitudeSum(const std::uint8_t* __restrict bytes, std::size_t count)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += static_cast<std::uint64_t>(bytes[i] < 128 ? bytes[i] : 256 - bytes[i]);
    return sum;
}

// Work rows for filtering one pass: one per filter type.
struct FilterScratch {
    explicit FilterScratch(std::size_t count)
        : rows(5 * count)
        , count(count)
    { }
    std::uint8_t* Row(int type) { return rows.data() + static_cast<std::size_t>(type) * count; }
    std::vector<std::uint8_t> rows;
    std::size_t count;
};

// Filters one row in place with the type in its first byte, or with the filter whose
// residuals have the smallest sum of magnitudes (the lowest type on a tie) when `choose`.
template<int Distance>
void FilterRow(
    std::uint8_t* row, const std::uint8_t* above, std::size_t count, bool choose, FilterScratch& scratch)
{
    std::uint8_t* x = row + 1;
    if (!choose) {
        if (row[0] == kNone || row[0] > kPaeth)
            return;
        std::uint8_t* out = scratch.Row(0);
        Residuals<Distance>(row[0], x, above, out, count);
        std::copy(out, out + count, x);
        return;
    }
    int best = kNone;
    std::uint64_t bestSum = MagnitudeSum(x, count);
    for (int type = kSub; type <= kPaeth; ++type) {
        Residuals<Distance>(type, x, above, scratch.Row(type), count);
        const std::uint64_t sum = MagnitudeSum(scratch.Row(type), count);
        if (sum < bestSum) {
            bestSum = sum;
            best = type;
        }
    }
    row[0] = static_cast<std::uint8_t>(best);
    if (best != kNone)
        std::copy(scratch.Row(best), scratch.Row(best) + count, x);
}

// The filter type byte of row y of a pass, which its samples follow.
std::uint8_t* FilteredRow(const SamplePass& pass, std::uint8_t* store, int y)
{
    return store + pass.offset - 1 + std::int64_t { y } * pass.stride;
}

template<int Distance>
int UnfilterRows(const SamplePass& pass, std::uint8_t* store, const std::vector<std::uint8_t>& zeros)
{
    const auto count = static_cast<std::size_t>(pass.rowBytes);
    const std::uint8_t* above = zeros.data();
    for (int y = 0; y < pass.height; ++y) {
        std::uint8_t* row = FilteredRow(pass, store, y);
        if (!UnfilterRow<Distance>(row, above, count))
            return y;
        above = row + 1;
    }
    return -1;
}

template<int Distance>
void FilterRows(const SamplePass& pass, std::uint8_t* store, const std::vector<std::uint8_t>& zeros,
    PngRowFilter filter, bool adaptiveAllowed)
{
    const auto count = static_cast<std::size_t>(pass.rowBytes);
    FilterScratch scratch(count);
    for (int y = pass.height - 1; y >= 0; --y) {
        std::uint8_t* row = FilteredRow(pass, store, y);
        const std::uint8_t* above = y == 0 ? zeros.data() : row + 1 - pass.stride;
        if (filter == PngRowFilter::Adaptive && !adaptiveAllowed) {
            row[0] = kNone;
            continue;
        }
        FilterRow<Distance>(row, above, count, filter == PngRowFilter::Adaptive, scratch);
    }
}

} // namespace

std::vector<SamplePass> LayOutPasses(const PngHeader& header)
{
    struct Step {
        int x0, y0, dx, dy;
    };
    static constexpr Step kAdam7[] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 },
        { 0, 2, 2, 4 }, { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    static constexpr Step kWhole[] = { { 0, 0, 1, 1 } };
    std::span<const Step> steps
        = header.interlaced ? std::span<const Step>(kAdam7) : std::span<const Step>(kWhole);
    std::vector<SamplePass> passes;
    std::int64_t offset = 0;
    for (const Step& step : steps) {
        SamplePass pass;
        pass.x0 = step.x0;
        pass.y0 = step.y0;
        pass.dx = step.dx;
        pass.dy = step.dy;
        pass.width = header.width > step.x0 ? (header.width - step.x0 + step.dx - 1) / step.dx : 0;
        pass.height = header.height > step.y0 ? (header.height - step.y0 + step.dy - 1) / step.dy : 0;
        if (pass.width == 0 || pass.height == 0)
            continue;
        pass.rowBytes = header.RowBytes(pass.width);
        pass.stride = pass.rowBytes + 1;
        pass.offset = offset + 1;
        offset += std::int64_t { pass.height } * pass.stride;
        passes.push_back(pass);
    }
    return passes;
}

std::int64_t StoreBytesOf(const std::vector<SamplePass>& passes)
{
    std::int64_t total = 0;
    for (const SamplePass& pass : passes)
        total += std::int64_t { pass.height } * pass.stride;
    return total;
}

namespace {

// Runs `run` with the header's filter distance (bytes per complete pixel, at least 1) as a
// compile-time constant, so that the row loops are specialised for it.
template<class Run> auto WithFilterDistance(const PngHeader& header, Run run)
{
    switch (FilterDistance(header)) {
    case 1:
        return run.template operator()<1>();
    case 2:
        return run.template operator()<2>();
    case 3:
        return run.template operator()<3>();
    case 4:
        return run.template operator()<4>();
    case 6:
        return run.template operator()<6>();
    default:
        return run.template operator()<8>();
    }
}

} // namespace

int UnfilterPass(const PngHeader& header, const SamplePass& pass, std::uint8_t* store)
{
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(pass.rowBytes), 0);
    return WithFilterDistance(
        header, [&]<int Distance>() { return UnfilterRows<Distance>(pass, store, zeros); });
}

void FilterPass(const PngHeader& header, const SamplePass& pass, std::uint8_t* store, PngRowFilter filter)
{
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(pass.rowBytes), 0);
    // Palette indices and packed samples are not quantities a predictor helps with.
    const bool adaptiveAllowed = header.colorType != PngColorType::Indexed && header.bitDepth >= 8;
    WithFilterDistance(
        header, [&]<int Distance>() { FilterRows<Distance>(pass, store, zeros, filter, adaptiveAllowed); });
}
