// Work space of the joined cleaning (halotrim-batch --connected) against the picture it
// cleans. Each case runs in a child process of its own, so that its peak resident size is
// its own: the picture is built and touched first, then the cleaning's growth of the peak is
// its work space. Ends with `ratio <name> <measured> <target>` lines like the other programs.

#include "core/connected_clean.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr TColor kKey = 0x00FF00FF;
constexpr TColor kFringe = 0x00FA03FA;
constexpr TColor kSprite = 0x00302010;

long PeakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Case {
    const char* name;
    int bits;
    int width;
    int height;
    int (*indexAt)(int x, int y); // 0 key, 1 fringe, 2 sprite
    double target; // largest work space allowed, as a share of the picture's store
};

// Sprites with fringe rings on a key background, 64 x 64 cells.
int Sheet(int x, int y)
{
    int dx = (x & 63) - 32, dy = (y & 63) - 32, d = dx * dx + dy * dy;
    return d < 22 * 22 ? 2 : d < 25 * 25 ? 1 : 0;
}

// Fringe joined only at corners: every run is one pixel long, the worst case for a list of
// runs to visit.
int Checkerboard(int x, int y)
{
    return (x == 0 && y == 0) ? 0 : (x + y) % 2 == 0 ? 1 : 2;
}

int AllKey(int, int)
{
    return 0;
}

double WorkSpaceShare(const Case& c)
{
    std::vector<TColor> table { kKey, kFringe, kSprite };
    if (c.bits == 1)
        table = { kKey, kSprite };
    PixelImage image
        = PixelImage::Create(c.width, c.height, PixelFormat::Indexed(c.bits, table, RowOrder::BottomUp));
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            image.SetEncodedPixel(x, y, static_cast<std::uint32_t>(c.indexAt(x, y)));
    const long before = PeakKiB();
    CleanFringeConnected(image, FringeWindow { 255, 0, 255, 12, 12, 12 });
    const long after = PeakKiB();
    return static_cast<double>(after - before) * 1024 / static_cast<double>(image.StoreBytes().size());
}

} // namespace

int main()
{
    const Case cases[] = {
        { "connected_8bit_sheet_workspace_vs_picture", 8, 4096, 4096, Sheet, 0.5 },
        { "connected_8bit_checkerboard_workspace_vs_picture", 8, 4096, 4096, Checkerboard, 0.5 },
        { "connected_1bit_workspace_vs_picture", 1, 16384, 8192, AllKey, 1.5 },
    };
    for (const Case& c : cases) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return 1;
        const pid_t child = fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            close(pipeEnds[0]);
            const double share = WorkSpaceShare(c);
            const bool written
                = write(pipeEnds[1], &share, sizeof share) == static_cast<ssize_t>(sizeof share);
            _exit(written ? 0 : 1);
        }
        close(pipeEnds[1]);
        double share = -1;
        const bool read = ::read(pipeEnds[0], &share, sizeof share) == static_cast<ssize_t>(sizeof share);
        close(pipeEnds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (read)
            std::printf("ratio %s %.2f %.2f\n", c.name, share, c.target);
        else
            std::printf("ratio %s not-measured %.2f\n", c.name, c.target);
    }
    return 0;
}
