// The open dialog's preview: what one selection may cost, how often it is decoded, and that
// nothing selected or typed makes the dialog wait.
#include "app/dialogs.h"
#include "app/picture_preview.h"
#include "bmp_fixtures.h"
#include "core/pixel_image.h"
#include "pipes_and_sockets.h"
#include "test_main.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <malloc.h>

// Every allocation of this test program passes through here, so a test can see how much
// memory the preview takes while it works: the blocks of 1 MiB or more that are live at
// once, and the largest block asked for, granted or not.
// glibc's own allocator, under the names glibc gives it.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace meter {

constexpr std::size_t kCounted = std::size_t { 1 } << 20;
std::atomic<std::int64_t> g_live { 0 };
std::atomic<std::int64_t> g_peak { 0 };
std::atomic<std::size_t> g_largestRequest { 0 };

void Asked(std::size_t size)
{
    std::size_t largest = g_largestRequest.load(std::memory_order_relaxed);
    while (size > largest && !g_largestRequest.compare_exchange_weak(largest, size)) { }
}
void Taken(void* block)
{
    if (!block)
        return;
    const std::size_t size = malloc_usable_size(block);
    if (size < kCounted)
        return;
    const std::int64_t live = g_live += static_cast<std::int64_t>(size);
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) { }
}
void Given(void* block)
{
    if (!block)
        return;
    const std::size_t size = malloc_usable_size(block);
    if (size >= kCounted)
        g_live -= static_cast<std::int64_t>(size);
}

// What one stretch of work took beyond what was live when it started.
struct Measure {
    std::int64_t start = g_live.load();
    Measure()
    {
        g_peak = start;
        g_largestRequest = 0;
    }
    std::int64_t PeakGrowth() const { return g_peak.load() - start; }
    std::size_t LargestRequest() const { return g_largestRequest.load(); }
};

} // namespace meter

extern "C" {
void* malloc(std::size_t size)
{
    meter::Asked(size);
    void* block = __libc_malloc(size);
    meter::Taken(block);
    return block;
}
void* calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count <= SIZE_MAX / size)
        meter::Asked(count * size);
    void* block = __libc_calloc(count, size);
    meter::Taken(block);
    return block;
}
void* realloc(void* block, std::size_t size)
{
    meter::Asked(size);
    meter::Given(block);
    void* moved = __libc_realloc(block, size);
    if (moved || size != 0) // a size of 0 frees the block
        meter::Taken(moved ? moved : block);
    return moved;
}
void free(void* block)
{
    meter::Given(block);
    __libc_free(block);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    meter::Asked(size);
    void* block = __libc_memalign(alignment, size);
    meter::Taken(block);
    return block;
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}
}

namespace {

constexpr TColor kRed = ComposeColor(255, 0, 0);
constexpr TColor kBlue = ComposeColor(0, 0, 255);

// A 1-bit file with a black and a white palette entry whose rows are missing: it claims
// width x height pixels in a few dozen bytes.
QByteArray OneBitClaim(int width, int height)
{
    QByteArray file = fixture::Headers(width, height, 1, 2);
    file.append(QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8));
    return file;
}

// An RLE8 file that ends its bitmap at once: its pixels take 24 bits each once decoded.
QByteArray Rle8Claim(int width, int height)
{
    QByteArray file = fixture::Headers(width, height, 8, 1);
    file[30] = 1; // RLE8
    file.append(QByteArray(4, '\0')); // one black palette entry
    file.append(QByteArray("\x00\x01", 2)); // end of bitmap
    return file;
}

// An uncompressed 24-bit file that claims width x height pixels and holds none.
QByteArray TrueColorClaim(int width, int height)
{
    return fixture::Headers(width, height, 24, 0);
}

QByteArray Sprite(int width, int height, TColor color)
{
    return fixture::Bmp24(
        width, height, std::vector<TColor>(static_cast<std::size_t>(width * height), color));
}

// The largest store the reader makes, and the store limit in force as it makes it.
std::atomic<std::int64_t> g_largestStore { 0 };
std::atomic<std::int64_t> g_limitAtStore { 0 };
void NoteFreshStore(void*, std::size_t bytes)
{
    g_largestStore = std::max<std::int64_t>(g_largestStore, static_cast<std::int64_t>(bytes));
    g_limitAtStore = PixelImage::StoreLimit();
}

} // namespace

class PreviewTests : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    QMap<QString, int> m_decodes;

    QString Path(const QString& name) const { return m_folder->filePath(name); }

    static bool Settle(PicturePreview& preview)
    {
        return QTest::qWaitFor([&] { return !preview.IsDecoding(); }, 10000);
    }

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_decodes.clear();
        PicturePreview::SetDecodeObserver([this](const QString& path) { ++m_decodes[path]; });
    }
    void cleanup()
    {
        PicturePreview::SetDecodeObserver(nullptr);
        SetFreshStoreAdvice(nullptr);
        m_folder.reset();
    }

    // Tiny files that claim huge pictures: the size line says what the headers claim at once,
    // and what the preview allocates for the picture stays inside its budget, whether it can
    // afford to decode it or not. The process-wide store limit is never lowered for it.
    void aClaimStaysInsideTheBudget_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("size");
        QTest::addColumn<bool>("picture");
        QTest::newRow("1-bit, 112 MiB store, 3.4 GiB as 32-bit pixels")
            << OneBitClaim(30000, 30000) << "30000 x 30000" << true;
        QTest::newRow("RLE8, 1.1 GiB decoded") << Rle8Claim(20000, 20000) << "20000 x 20000" << false;
        QTest::newRow("24-bit, 300 MB store") << TrueColorClaim(10000, 10000) << "10000 x 10000" << false;
        QTest::newRow("24-bit, past the largest store")
            << TrueColorClaim(60000, 60000) << "60000 x 60000" << false;
        QTest::newRow("1-bit, wider than any image") << OneBitClaim(2000000, 1) << "2000000 x 1" << false;
    }
    void aClaimStaysInsideTheBudget()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, size);
        QFETCH(bool, picture);
        QVERIFY(fixture::WriteFile(Path("claim.bmp"), file));
        g_largestStore = 0;
        g_limitAtStore = 0;
        SetFreshStoreAdvice(NoteFreshStore);
        const std::int64_t limit = PixelImage::StoreLimit();

        PicturePreview preview;
        meter::Measure measure;
        preview.ShowFile(Path("claim.bmp"));
        QCOMPARE(preview.SizeText(), size);
        QVERIFY(Settle(preview));
        QCOMPARE(preview.HasPicture(), picture);
        QVERIFY2(measure.PeakGrowth() <= PicturePreview::kBudgetBytes,
            qPrintable(QStringLiteral("%1 bytes live at once").arg(measure.PeakGrowth())));
        QVERIFY2(measure.LargestRequest() <= std::size_t(PicturePreview::kBudgetBytes),
            qPrintable(QStringLiteral("a block of %1 bytes asked for").arg(measure.LargestRequest())));
        QCOMPARE(PixelImage::StoreLimit(), limit);
        if (g_largestStore > 0)
            QCOMPARE(g_limitAtStore.load(), limit);
        QCOMPARE(m_decodes.value(Path("claim.bmp")), picture ? 1 : 0);
    }

    // The picture is the file's, scaled down into the box when larger, and its size line the
    // file's size; an unreadable file shows neither.
    void showsThePictureAndItsSize()
    {
        QVERIFY(fixture::WriteFile(Path("small.bmp"), Sprite(6, 4, kRed)));
        QVERIFY(fixture::WriteFile(Path("wide.bmp"), Sprite(640, 80, kBlue)));
        QVERIFY(fixture::WriteFile(Path("text.bmp"), QByteArray("no bitmap here")));
        PicturePreview preview;

        preview.ShowFile(Path("small.bmp"));
        QVERIFY(Settle(preview));
        QCOMPARE(preview.SizeText(), QStringLiteral("6 x 4"));
        QPixmap shown = preview.findChild<QLabel*>(QStringLiteral("picture"))->pixmap();
        QCOMPARE(shown.size(), QSize(6, 4));
        QCOMPARE(shown.toImage().pixelColor(5, 3), QColor(255, 0, 0));

        preview.ShowFile(Path("wide.bmp"));
        QVERIFY(Settle(preview));
        QCOMPARE(preview.SizeText(), QStringLiteral("640 x 80"));
        shown = preview.findChild<QLabel*>(QStringLiteral("picture"))->pixmap();
        QCOMPARE(shown.size(), QSize(PicturePreview::kSide, 20));
        QCOMPARE(shown.toImage().pixelColor(159, 19), QColor(0, 0, 255));

        preview.ShowFile(Path("text.bmp"));
        QVERIFY(Settle(preview));
        QCOMPARE(preview.SizeText(), QString());
        QVERIFY(!preview.HasPicture());
    }

    // A click in the dialog's list reports the name twice (the list and the name field): each
    // selection is decoded once. A result that arrives for a name no longer selected is
    // dropped: selecting a file that is no picture while another is being decoded leaves the
    // preview empty.
    void eachSelectionIsDecodedOnce()
    {
        const QStringList pictures = { "a.bmp", "b.bmp", "c.bmp" };
        const QList<QSize> sizes = { { 3, 2 }, { 5, 4 }, { 7, 1 } };
        for (int i = 0; i < pictures.size(); ++i)
            QVERIFY(fixture::WriteFile(Path(pictures[i]), Sprite(sizes[i].width(), sizes[i].height(), kRed)));
        QVERIFY(fixture::WriteFile(Path("text.bmp"), QByteArray("no bitmap here")));

        QWidget owner;
        TOpenPictureDialog picker(&owner);
        picker.setFilter(QStringLiteral("Bitmaps (*.bmp)|*.bmp"));
        picker.SetFileName(Path("a.bmp"));
        QList<QSize> shown;
        QString last = QStringLiteral("unseen");
        bool lastPicture = true;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* preview = dialog ? dialog->findChild<PicturePreview*>() : nullptr;
            QAbstractItemView* list = nullptr;
            if (dialog)
                for (auto* view : dialog->findChildren<QAbstractItemView*>())
                    if (view->isVisible()
                        && (view->objectName() == "treeView" || view->objectName() == "listView"))
                        list = view;
            auto indexOf = [&](const QString& name) {
                const QModelIndex root = list->rootIndex();
                for (int row = 0; row < list->model()->rowCount(root); ++row)
                    if (list->model()->index(row, 0, root).data().toString() == name)
                        return list->model()->index(row, 0, root);
                return QModelIndex();
            };
            auto click = [&](const QString& name) {
                const QModelIndex index = indexOf(name);
                list->scrollTo(index);
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            };
            if (preview && list && QTest::qWaitFor([&] { return indexOf("text.bmp").isValid(); }, 10000)) {
                for (const QString& name : pictures) {
                    click(name);
                    Settle(*preview);
                    shown << preview->findChild<QLabel*>(QStringLiteral("picture"))->pixmap().size();
                }
                click(QStringLiteral("b.bmp"));
                click(QStringLiteral("text.bmp"));
                Settle(*preview);
                last = preview->SizeText();
                lastPicture = preview->HasPicture();
            }
            dialog->reject();
        });
        QVERIFY(!picker.Execute());
        QCOMPARE(shown, sizes);
        QCOMPARE(last, QString());
        QVERIFY(!lastPicture);
        QCOMPARE(m_decodes.value(Path("a.bmp")), 1);
        QCOMPARE(m_decodes.value(Path("b.bmp")), 2); // selected twice
        QCOMPARE(m_decodes.value(Path("c.bmp")), 1);
        QCOMPARE(m_decodes.value(Path("text.bmp")), 0);
    }

    // A pipe typed into the name field, or the dialog started on one, is never opened: no
    // size, no picture, and the dialog answers at once.
    void aPipeIsNeitherOpenedNorPreviewed()
    {
        const QString pipe = Path("pipe.bmp");
        QVERIFY(special::MakeFifo(pipe));
        QVERIFY(fixture::WriteFile(Path("sprite.bmp"), Sprite(6, 4, kRed)));
        special::PipeRescue rescue(pipe, std::chrono::seconds(5));

        QWidget owner;
        TOpenPictureDialog picker(&owner);
        picker.SetFileName(pipe);
        QString typedSize = QStringLiteral("unseen");
        bool typedPicture = true;
        QTimer::singleShot(0, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            auto* preview = dialog->findChild<PicturePreview*>();
            auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (preview && nameField) {
                nameField->clear();
                QTest::keyClicks(nameField, Path("sprite.bmp"));
                nameField->clear();
                QTest::keyClicks(nameField, pipe);
                Settle(*preview);
                typedSize = preview->SizeText();
                typedPicture = preview->HasPicture();
            }
            dialog->reject();
        });
        QVERIFY(!picker.Execute());
        QCOMPARE(typedSize, QString());
        QVERIFY(!typedPicture);
        QVERIFY2(!rescue.Rescued(), "the preview waited on the pipe");
        QCOMPARE(m_decodes.value(pipe), 0);
    }
};

HALOTRIM_TEST_MAIN(PreviewTests)
#include "preview_tests.moc"
