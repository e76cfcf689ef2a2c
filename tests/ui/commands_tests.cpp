// The whole job through the window, end to end: the real open, save and colour dialogs
// filled in while they are shown, real clicks and typing, and the files on disk.
#include "app/dialogs.h"
#include "app/picture_preview.h"
#include "bmp_fixtures.h"
#include "core/view.h"
#include "fileio/file_replace.h"
#include "pipes_and_sockets.h"
#include "test_main.h"
#include "tests/fileio/file_size_limit.h"
#include "windows_fixture.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <optional>

#include <functional>
#include <memory>

namespace {

constexpr TColor kKey = 0x00FF00FF; // (255, 0, 255)
constexpr TColor kNear = ComposeColor(250, 6, 250); // inside a deviation of 10
constexpr TColor kFar = ComposeColor(240, 0, 255); // red 15 away: outside it
constexpr TColor kLeaf = ComposeColor(0, 128, 0);
constexpr TColor kBark = ComposeColor(20, 40, 60);
constexpr int kWidth = 6;
constexpr int kHeight = 4;

// The sprite, top row first: key background, a fringe around a little tree.
const std::vector<TColor> kSprite = {
    kKey, kKey, kKey, kKey, kKey, kKey, //
    kKey, kNear, kLeaf, kLeaf, kNear, kKey, //
    kKey, kFar, kLeaf, kBark, kNear, kKey, //
    kKey, kKey, kNear, kKey, kKey, kKey, //
};
// The same after cleaning around the key with a deviation of 10.
std::vector<TColor> Cleaned()
{
    std::vector<TColor> cleaned = kSprite;
    for (TColor& c : cleaned)
        if (c == kNear)
            c = kKey;
    return cleaned;
}

const std::vector<TColor> kPalette = { kKey, kNear, kFar, kLeaf, kBark, 0x00000000 };
std::vector<int> Indices(const std::vector<TColor>& pixels)
{
    std::vector<int> indices;
    for (TColor c : pixels)
        indices.push_back(
            static_cast<int>(std::find(kPalette.begin(), kPalette.end(), c) - kPalette.begin()));
    return indices;
}

QByteArray SpriteFile(int bits, const std::vector<TColor>& pixels)
{
    return bits == 24 ? fixture::Bmp24(kWidth, kHeight, pixels)
                      : fixture::Bmp8(kWidth, kHeight, kPalette, Indices(pixels));
}

// The sprite as RLE8: a file saved before any pixel changed is written back byte for byte.
QByteArray SpriteRle8(const std::vector<TColor>& pixels)
{
    const std::vector<int> indices = Indices(pixels);
    bmptest::FileSpec layout = fixture::BaseLayout(kWidth, kHeight, 8);
    layout.compression = 1;
    layout.table = bmptest::TableOf(kPalette);
    layout.pixels = bmptest::Rle8Rows(kWidth, kHeight, [&](int x, int y) {
        return static_cast<std::uint32_t>(indices[static_cast<std::size_t>(y) * kWidth + x]);
    });
    return fixture::ToByteArray(bmptest::BuildFile(layout));
}

// The sprite after cleaning with a deviation of 20: the far fringe pixel goes too.
std::vector<TColor> CleanedWider()
{
    std::vector<TColor> cleaned = Cleaned();
    for (TColor& c : cleaned)
        if (c == kFar)
            c = kKey;
    return cleaned;
}

} // namespace

class CommandsTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramWindows> m_program;
    std::unique_ptr<QTemporaryDir> m_folder;

    QString Path(const QString& name) const { return m_folder->filePath(name); }

    // Runs `fill` on the modal dialog of type T that the next command shows. Whatever else
    // shows up modally is closed, so a test never blocks.
    template<typename T> void WhenShown(const std::function<void(T*)>& fill)
    {
        QTimer::singleShot(0, this, [fill] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = qobject_cast<T*>(modal);
            if (!dialog) {
                qWarning("expected dialog not shown");
                if (modal)
                    modal->close();
                return;
            }
            fill(dialog);
        });
    }

    void FileDialogAnswers(const QString& typed)
    {
        WhenShown<QFileDialog>([typed](QFileDialog* dialog) {
            dialog->selectFile(typed);
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }
    void FileDialogIsCancelled()
    {
        WhenShown<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
    }

    // Runs a command of the main window. A desktop gives the window back its activation
    // when a dialog closes; the offscreen platform leaves that to us.
    void Run(QAction* command)
    {
        command->trigger();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }
    void Open(const QString& path)
    {
        FileDialogAnswers(path);
        Run(Form1->N2);
    }
    void SaveAs(const QString& typed)
    {
        FileDialogAnswers(typed);
        Run(Form1->N3);
    }
    void ChooseColor(const QColor& color)
    {
        WhenShown<QColorDialog>([color](QColorDialog* dialog) {
            dialog->setCurrentColor(color);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        Run(Form1->N4);
    }

    // Types `text` into a field as the user does: click into it, select all, type.
    void Type(TCSpinEdit* field, const QString& text)
    {
        QTest::mouseClick(field->Editor(), Qt::LeftButton);
        field->Editor()->selectAll();
        QTest::keyClicks(field->Editor(), text);
    }
    // QTest takes (0, 0) for the middle of the widget: the tests click the top-left pixel's
    // neighbour (0, 1) instead.
    void ClickImage(QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mouseClick(Form1->Image1, button, {}, at);
    }

    ChannelValues KeyFields() { return { Form1->RR->Value(), Form1->GG->Value(), Form1->BB->Value() }; }
    const DisplayView& Display() { return Form1->Image1->View(); }

    // The display copy shows `pixels` (a kWidth x kHeight image) enlarged by `scale`, with
    // the pixels equal to `masked` in black.
    void VerifyDisplay(
        const std::vector<TColor>& pixels, int scale, std::optional<TColor> masked = std::nullopt)
    {
        QCOMPARE(Display().Width(), kWidth * scale);
        QCOMPARE(Display().Height(), kHeight * scale);
        QCOMPARE(Form1->Image1->size(), QSize(kWidth * scale, kHeight * scale));
        for (int y = 0; y < kHeight * scale; ++y)
            for (int x = 0; x < kWidth * scale; ++x) {
                TColor c = pixels[static_cast<std::size_t>(y / scale) * kWidth + x / scale];
                TColor expected = masked && c == *masked ? kBlack : c;
                if (Display().GetPixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("display pixel %1, %2 is %3, not %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(Display().GetPixel(x, y), 6, 16, QLatin1Char('0'))
                                         .arg(expected, 6, 16, QLatin1Char('0'))));
            }
    }

    void VerifyMask(bool on)
    {
        QCOMPARE(TheAppState().MaskOn, on);
        QCOMPARE(Form1->Button2->text(), on ? QStringLiteral("Маска(вкл)") : QStringLiteral("Маска(выкл)"));
    }

private slots:
    void init()
    {
        m_program = std::make_unique<ProgramWindows>();
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        QVERIFY(fixture::WriteFile(Path("sprite24.bmp"), SpriteFile(24, kSprite)));
        QVERIFY(fixture::WriteFile(Path("sprite8.bmp"), SpriteFile(8, kSprite)));
    }
    void cleanup()
    {
        m_program.reset();
        m_folder.reset();
        PixelImage::SetStoreLimit(kDefaultStoreCeiling);
    }

    // Open, pick the background, set the deviations, change, check the mask, save as: the
    // saved file differs from the original only in the cleaned pixels.
    void mainRoad_data()
    {
        QTest::addColumn<int>("bits");
        QTest::newRow("24-bit") << 24;
        QTest::newRow("8-bit with a palette") << 8;
    }
    void mainRoad()
    {
        QFETCH(int, bits);
        const QString original = Path(QStringLiteral("sprite%1.bmp").arg(bits));
        Form1->x2->trigger();
        Open(original);
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(TheAppState().ImageWidth, kWidth);
        QCOMPARE(TheAppState().ImageHeight, kHeight);
        VerifyDisplay(kSprite, 2);

        ClickImage({ 1, 1 }); // the background, top left
        QCOMPARE(KeyFields(), (ChannelValues { 255, 0, 255 }));
        QCOMPARE(Form1->Panel6->Color(), kKey);

        Type(Form1->_RR, QStringLiteral("10"));
        Type(Form1->_GG, QStringLiteral("10"));
        Type(Form1->_BB, QStringLiteral("10"));
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        VerifyDisplay(Cleaned(), 2);
        VerifyMask(false);

        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        VerifyMask(true);
        VerifyDisplay(Cleaned(), 2, kKey); // what is left of the fringe stands out
        QCOMPARE(Display().GetPixel(2, 4), kFar);

        SaveAs(Path(QStringLiteral("clean%1").arg(bits))); // no extension typed: ".bmp" is added
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(
            fixture::ReadFile(Path(QStringLiteral("clean%1.bmp").arg(bits))), SpriteFile(bits, Cleaned()));
        VerifyMask(true); // saving changes nothing in the window
        QVERIFY(fixture::ReadFile(original) == SpriteFile(bits, kSprite));
    }

    // What each command does to the mask state and its button.
    void maskStates_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("mask button again") << "Button2";
        QTest::newRow("zoom x1 (already checked)") << "x1";
        QTest::newRow("zoom x4") << "x4";
        QTest::newRow("change") << "Button1";
        QTest::newRow("open") << "open";
    }
    void maskStates()
    {
        QFETCH(QString, command);
        Open(Path("sprite24.bmp"));
        Form1->RR->SetValue(255);
        Form1->BB->SetValue(255);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        VerifyMask(true);
        VerifyDisplay(kSprite, 1, kKey);

        int scale = 1;
        if (command == "Button2")
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        else if (command == "x1")
            Form1->x1->trigger();
        else if (command == "x4")
            Form1->x4->trigger(), scale = 4;
        else if (command == "Button1")
            QTest::mouseClick(Form1->Button1, Qt::LeftButton); // deviations 0: cleans nothing
        else
            Open(Path("sprite24.bmp"));
        VerifyMask(false);
        VerifyDisplay(kSprite, scale);
        QVERIFY(m_program->errorBoxes.isEmpty());
    }

    // The mask is painted with the key of the moment it is switched on.
    void maskFollowsTheKeyOnlyWhenSwitchedOn()
    {
        Open(Path("sprite24.bmp"));
        Form1->GG->SetValue(128);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        VerifyDisplay(kSprite, 1, kLeaf);
        ClickImage({ 0, 1 }); // now the key is the background...
        VerifyDisplay(kSprite, 1, kLeaf); // ...but the mask stays as painted
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        VerifyDisplay(kSprite, 1, kKey);
        ClickImage({ 5, 1 }); // a masked pixel picks black
        QCOMPARE(KeyFields(), (ChannelValues { 0, 0, 0 }));
    }

    void maskAndZoomBeforeAnyOpen()
    {
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        VerifyMask(true);
        QVERIFY(Form1->Image1->HasView());
        QCOMPARE(Display().Width(), 0);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        VerifyMask(false);
        QCOMPARE(Form1->Image1->size(), QSize(0, 0));
        Form1->x4->trigger();
        QCOMPARE(TheAppState().Scale, 4);
        QCOMPARE(Form1->Image1->size(), QSize(0, 0));
        QCOMPARE(Display().Width(), 0);
        QVERIFY(m_program->errorBoxes.isEmpty());
    }

    void changeBeforeAnyOpenShowsAWhiteArea()
    {
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(Display().Width(), 239);
        QCOMPARE(Display().Height(), 189);
        for (QPoint at : { QPoint(0, 0), QPoint(238, 188), QPoint(100, 50) })
            QCOMPARE(Display().GetPixel(at.x(), at.y()), kWhite);
        VerifyMask(false);
    }

    void pickBeforeAnyOpenGivesWhite()
    {
        ClickImage({ 10, 10 });
        QCOMPARE(KeyFields(), (ChannelValues { 255, 255, 255 }));
        QCOMPARE(Form1->Panel6->Color() & 0x00FFFFFF, kWhite);
    }

    // What the window paints is the display copy, colour for colour, whatever the row's
    // length: rows of 13, 26 and 52 pixels cover both the wide and the narrow copying, and
    // no colour is the same with red and blue exchanged.
    void theImageAreaShowsTheExactColours_data()
    {
        QTest::addColumn<int>("scale");
        QTest::newRow("x1") << 1;
        QTest::newRow("x2") << 2;
        QTest::newRow("x4") << 4;
    }
    void theImageAreaShowsTheExactColours()
    {
        QFETCH(int, scale);
        constexpr int kColumns = 13, kRows = 3;
        std::vector<TColor> pixels;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kColumns; ++x)
                pixels.push_back(ComposeColor(10 + 15 * x, 7 * y + 3, 250 - 9 * x - y));
        QVERIFY(fixture::WriteFile(Path("colours.bmp"), fixture::Bmp24(kColumns, kRows, pixels)));
        QAction* zoom = scale == 1 ? Form1->x1 : scale == 2 ? Form1->x2 : Form1->x4;
        zoom->trigger();
        Open(Path("colours.bmp"));
        auto expected = [&](int x, int y) {
            TColor c = pixels[static_cast<std::size_t>(y / scale) * kColumns + x / scale];
            return QColor(RedOf(c), GreenOf(c), BlueOf(c));
        };
        // Painted into a 32-bit image, as into the window's backing store, and into a pixmap.
        auto intoImage = [](const QRect& area) {
            QImage surface(area.size(), QImage::Format_RGB32);
            surface.fill(Qt::gray);
            Form1->Image1->render(&surface, QPoint(), QRegion(area));
            return surface;
        };
        auto intoPixmap = [](const QRect& area) { return Form1->Image1->grab(area).toImage(); };
        for (const auto& paint : { std::function<QImage(const QRect&)>(intoImage),
                 std::function<QImage(const QRect&)>(intoPixmap) }) {
            const QImage shown = paint(Form1->Image1->rect());
            QCOMPARE(shown.size(), QSize(kColumns * scale, kRows * scale));
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    if (shown.pixelColor(x, y) != expected(x, y))
                        QFAIL(qPrintable(QStringLiteral("shown pixel %1, %2").arg(x).arg(y)));
            // A part of it only, as when the window exposes a strip.
            const QRect strip(scale + 1, scale, 9 * scale, scale + 1);
            const QImage part = paint(strip);
            for (int y = 0; y < strip.height(); ++y)
                for (int x = 0; x < strip.width(); ++x)
                    if (part.pixelColor(x, y) != expected(strip.left() + x, strip.top() + y))
                        QFAIL(qPrintable(QStringLiteral("strip pixel %1, %2").arg(x).arg(y)));
        }
        // And in the window itself, at the image area's place in it.
        Form1->repaint();
        const QImage window = Form1->screen()->grabWindow(Form1->winId()).toImage();
        const QPoint origin = Form1->Image1->mapTo(Form1, QPoint(0, 0));
        QVERIFY(!window.isNull());
        for (int y = 0; y < kRows * scale; ++y)
            for (int x = 0; x < kColumns * scale; ++x)
                if (window.pixelColor(origin + QPoint(x, y)) != expected(x, y))
                    QFAIL(qPrintable(QStringLiteral("window pixel %1, %2").arg(x).arg(y)));
        // Small pictures need no scrolling.
        QCOMPARE(Form1->ScrollBox1->horizontalScrollBar()->maximum(), 0);
        QCOMPARE(Form1->ScrollBox1->verticalScrollBar()->maximum(), 0);
    }

    void zoomKeepsItsFactorAcrossOpens()
    {
        Form1->x4->trigger();
        Open(Path("sprite24.bmp"));
        VerifyDisplay(kSprite, 4);
        QVERIFY(Form1->x4->isChecked());
        Open(Path("sprite8.bmp"));
        VerifyDisplay(kSprite, 4);
        Form1->x8->trigger();
        VerifyDisplay(kSprite, 8);
        for (QAction* other : { Form1->x1, Form1->x2, Form1->x4 })
            QVERIFY(!other->isChecked());
    }

    // Any mouse button, anywhere in a zoomed block, picks that working pixel.
    void pickingAtAZoom()
    {
        Form1->x4->trigger();
        Open(Path("sprite24.bmp"));
        for (Qt::MouseButton button : { Qt::LeftButton, Qt::RightButton, Qt::MiddleButton })
            for (QPoint inBlock : { QPoint(12, 8), QPoint(15, 11), QPoint(13, 10) }) {
                Form1->RR->SetValue(1);
                ClickImage(inBlock, button); // working pixel (3, 2): the bark
                QCOMPARE(KeyFields(), (ChannelValues { 20, 40, 60 }));
                QCOMPARE(Form1->Panel6->Color(), kBark);
            }
    }

    void failedOpenLeavesEverythingAsItWas_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("no such file") << "missing.bmp" << QByteArray();
        QTest::newRow("not a bitmap") << "text.bmp" << QByteArray("just some text, no bitmap here");
        QTest::newRow("cut short") << "short.bmp" << SpriteFile(24, kSprite).left(30);
    }
    void failedOpenLeavesEverythingAsItWas()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        if (!content.isEmpty())
            QVERIFY(fixture::WriteFile(Path(name), content));
        Form1->x2->trigger();
        Open(Path("sprite24.bmp"));
        Form1->RR->SetValue(255);
        Form1->BB->SetValue(255);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);

        Open(Path(name));
        QCOMPARE(m_program->errorBoxes.size(), 1);
        QCOMPARE(m_program->errorBoxes[0].caption, QStringLiteral("Halotrim(v1.02)"));
        QVERIFY(m_program->errorBoxes[0].text.contains(name));
        QCOMPARE(TheAppState().ImageWidth, kWidth);
        QCOMPARE(TheAppState().Scale, 2);
        VerifyMask(true);
        VerifyDisplay(kSprite, 2, kKey);
        QVERIFY(Form1->isVisible());

        SaveAs(Path("after.bmp")); // the previous image, unchanged
        QCOMPARE(fixture::ReadFile(Path("after.bmp")), SpriteFile(24, kSprite));
    }

    // A picture is shown at any zoom without an enlarged copy of it: a 62-byte file that claims
    // 9000 x 9000 pixels (its rows read as zero) opens at x8, a view of 72000 x 72000 pixels
    // that a copy would need 20 GB for, and the view's far corner shows the picture's.
    void aPictureOfAnySizeOpensAtX8()
    {
        QByteArray claim = fixture::Headers(9000, 9000, 1, 2);
        claim.append(QByteArray("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8));
        QCOMPARE(claim.size(), 62);
        QVERIFY(fixture::WriteFile(Path("claim.bmp"), claim));
        Form1->x8->trigger();
        Open(Path("sprite8.bmp"));
        Form1->RR->SetValue(255);
        Form1->BB->SetValue(255);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);

        Open(Path("claim.bmp"));
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(TheAppState().ImageWidth, 9000);
        QCOMPARE(TheAppState().ImageHeight, 9000);
        QCOMPARE(TheAppState().Scale, 8);
        QCOMPARE(Form1->Image1->size(), QSize(72000, 72000));
        QCOMPARE(Display().Width(), 72000);
        QCOMPARE(Display().GetPixel(71999, 71999), kBlack);
        VerifyMask(false);
    }

    // A pipe or socket named in the open dialog is refused by name before anything opens it:
    // opening a pipe would wait for a writer. The dialog shown next starts on that name and
    // must not wait either.
    void openRefusesPipesAndSockets_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("pipe") << true;
        QTest::newRow("socket") << false;
    }
    void openRefusesPipesAndSockets()
    {
        QFETCH(bool, pipe);
        const QString name = Path(pipe ? "pipe.bmp" : "socket.bmp");
        QVERIFY(pipe ? special::MakeFifo(name) : special::MakeSocket(name));
        Open(Path("sprite24.bmp"));
        std::optional<special::PipeRescue> rescue;
        if (pipe)
            rescue.emplace(name, std::chrono::seconds(5));

        Open(name);
        QCOMPARE(m_program->errorBoxes.size(), 1);
        QVERIFY2(m_program->errorBoxes[0].text.contains(name), qPrintable(m_program->errorBoxes[0].text));
        QCOMPARE(TheAppState().ImageWidth, kWidth);
        VerifyDisplay(kSprite, 1);

        QString size = QStringLiteral("unseen");
        bool picture = true;
        WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            auto* preview = dialog->findChild<PicturePreview*>();
            QVERIFY(preview);
            // Started on the name, and typed in anew.
            auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            nameField->clear();
            QTest::keyClicks(nameField, name);
            QVERIFY(QTest::qWaitFor([preview] { return !preview->IsDecoding(); }));
            size = preview->SizeText();
            picture = preview->HasPicture();
            dialog->reject();
        });
        Run(Form1->N2);
        QCOMPARE(size, QString());
        QVERIFY(!picture);
        if (rescue)
            QVERIFY2(!rescue->Rescued(), "the program waited on the pipe");
    }

    void cancelledDialogsChangeNothing()
    {
        Open(Path("sprite24.bmp"));
        Form1->GG->SetValue(7);
        const TColor swatch = Form1->Panel6->Color();

        FileDialogIsCancelled();
        Run(Form1->N2);
        FileDialogIsCancelled();
        Run(Form1->N3);
        WhenShown<QColorDialog>([](QColorDialog* dialog) {
            dialog->setCurrentColor(Qt::red);
            dialog->reject();
        });
        Run(Form1->N4);

        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(KeyFields(), (ChannelValues { 0, 7, 0 }));
        QCOMPARE(Form1->Panel6->Color(), swatch);
        QCOMPARE(TheAppState().ImageWidth, kWidth);
        VerifyDisplay(kSprite, 1);
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files).size(), 2); // no file was written
        QCOMPARE(Form1->ColorDialog1->Color(), kBlack);
    }

    void saveBeforeAnyOpenWritesTheEmptyImage()
    {
        SaveAs(Path("empty.bmp"));
        QVERIFY(m_program->errorBoxes.isEmpty());
        QVERIFY(QFileInfo::exists(Path("empty.bmp")));
    }

    void saveReplacesAnExistingFileWithoutAsking()
    {
        QVERIFY(fixture::WriteFile(Path("old.bmp"), QByteArray("old content")));
        Open(Path("sprite8.bmp"));
        Form1->x8->trigger();
        SaveAs(Path("old.bmp"));
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(fixture::ReadFile(Path("old.bmp")), SpriteFile(8, kSprite)); // full size, no zoom
    }

    // A save that cannot be done is shown with the file's name, and changes nothing.
    void saveToAFolderThatDoesNotExistIsShown()
    {
        Open(Path("sprite24.bmp"));
        SaveAs(Path("no/such/folder/out.bmp"));
        QCOMPARE(m_program->errorBoxes.size(), 1);
        QVERIFY2(m_program->errorBoxes[0].text.contains(Path("no/such/folder/out.bmp")),
            qPrintable(m_program->errorBoxes[0].text));
        VerifyDisplay(kSprite, 1);
    }

    // Saving over the file that was opened checks that no other program changed or removed
    // it meanwhile; refused once, a second save replaces it knowingly.
    void saveOverTheOpenedFileKeepsAnotherProgramsNewerFile_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::newRow("replaced by another program") << false;
        QTest::newRow("removed by another program") << true;
    }
    void saveOverTheOpenedFileKeepsAnotherProgramsNewerFile()
    {
        QFETCH(bool, removed);
        Open(Path("sprite24.bmp"));
        SaveAs(Path("sprite24.bmp")); // unchanged since the open: saved
        SaveAs(Path("sprite24.bmp")); // and again: the record follows the save
        QVERIFY(m_program->errorBoxes.isEmpty());

        const QByteArray newer = SpriteFile(8, kSprite);
        QVERIFY(QFile::remove(Path("sprite24.bmp")));
        if (!removed)
            QVERIFY(fixture::WriteFile(Path("sprite24.bmp"), newer));
        SaveAs(Path("sprite24.bmp"));
        QCOMPARE(m_program->errorBoxes.size(), 1);
        QVERIFY(m_program->errorBoxes[0].text.contains(QStringLiteral("sprite24.bmp")));
        QCOMPARE(QFileInfo::exists(Path("sprite24.bmp")), !removed);
        if (!removed)
            QCOMPARE(fixture::ReadFile(Path("sprite24.bmp")), newer);

        SaveAs(Path("sprite24.bmp"));
        QCOMPARE(m_program->errorBoxes.size(), 1);
        QCOMPARE(fixture::ReadFile(Path("sprite24.bmp")), SpriteFile(24, kSprite));
    }

    // A save that fails for another reason keeps the record of the opened file: a change
    // that another program makes after it is still refused by the next save.
    void aFailedSaveStillGuardsTheOpenedFile_data()
    {
        QTest::addColumn<bool>("diskFullPartWay");
        QTest::newRow("file-size limit") << false;
        QTest::newRow("disk full part way") << true;
    }
    void aFailedSaveStillGuardsTheOpenedFile()
    {
        QFETCH(bool, diskFullPartWay);
        Open(Path("sprite24.bmp"));
        const QByteArray opened = fixture::ReadFile(Path("sprite24.bmp"));
        if (diskFullPartWay) {
            ReplaceFaults faults;
            faults.failWriteAfter = 10;
            PlantReplaceFaults(faults);
            SaveAs(Path("sprite24.bmp"));
            PlantReplaceFaults({});
        } else {
            FileSizeLimit limit(10);
            QVERIFY(limit.IsSet());
            SaveAs(Path("sprite24.bmp"));
        }
        QCOMPARE(m_program->errorBoxes.size(), 1);
        QCOMPARE(fixture::ReadFile(Path("sprite24.bmp")), opened);

        const QByteArray newer = SpriteFile(8, kSprite);
        QVERIFY(fixture::WriteFile(Path("sprite24.bmp"), newer)); // another program
        SaveAs(Path("sprite24.bmp"));
        QCOMPARE(m_program->errorBoxes.size(), 2);
        QVERIFY2(m_program->errorBoxes[1].text.contains(QStringLiteral("изменила другая программа")),
            qPrintable(m_program->errorBoxes[1].text));
        QCOMPARE(fixture::ReadFile(Path("sprite24.bmp")), newer);

        SaveAs(Path("sprite24.bmp")); // knowingly now
        QCOMPARE(m_program->errorBoxes.size(), 2);
        QCOMPARE(fixture::ReadFile(Path("sprite24.bmp")), opened);
    }

    void changeTwiceChangesNothingMore()
    {
        Open(Path("sprite24.bmp"));
        ClickImage({ 0, 1 });
        Type(Form1->_RR, QStringLiteral("10"));
        Type(Form1->_GG, QStringLiteral("10"));
        Type(Form1->_BB, QStringLiteral("10"));
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        VerifyDisplay(Cleaned(), 1);
        QCOMPARE(
            fixture::ReadFile(Path("sprite24.bmp")), SpriteFile(24, kSprite)); // the file only with save as
    }

    // Ctrl+Z after a change puts the working image back as the file was read: the image saved
    // then is the original file byte for byte, an RLE file too (still unchanged, so written as
    // read). The view shows it as the change shows its result, mask off. A second Ctrl+Z takes
    // nothing more back: there is no redo and no older step.
    void undoTakesBackTheChange_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("24-bit") << "undo24.bmp" << SpriteFile(24, kSprite);
        QTest::newRow("8-bit with a palette") << "undo8.bmp" << SpriteFile(8, kSprite);
        QTest::newRow("RLE8") << "undo-rle.bmp" << SpriteRle8(kSprite);
    }
    void undoTakesBackTheChange()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QVERIFY(fixture::WriteFile(Path(name), content));
        Form1->x2->trigger();
        Open(Path(name));
        ClickImage({ 1, 1 });
        Type(Form1->_RR, QStringLiteral("10"));
        Type(Form1->_GG, QStringLiteral("10"));
        Type(Form1->_BB, QStringLiteral("10"));
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        VerifyDisplay(Cleaned(), 2);
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        VerifyMask(true);

        QTest::keyClick(Form1->Button2, Qt::Key_Z, Qt::ControlModifier);
        VerifyDisplay(kSprite, 2);
        VerifyMask(false);
        QCOMPARE(KeyFields(), (ChannelValues { 255, 0, 255 })); // the fields stay
        SaveAs(Path("undone.bmp"));
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(fixture::ReadFile(Path("undone.bmp")), content);

        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QTest::keyClick(Form1->Button2, Qt::Key_Z, Qt::ControlModifier);
        VerifyMask(true); // nothing ran: the view was not even redrawn
        VerifyDisplay(kSprite, 2, kKey);
        SaveAs(Path("again.bmp"));
        QCOMPARE(fixture::ReadFile(Path("again.bmp")), content);
        QVERIFY(m_program->errorBoxes.isEmpty());
    }

    // One step: after two changes Ctrl+Z goes back to the first change's result, and no
    // further. What comes between a change and Ctrl+Z decides whether it has anything to take
    // back: a successful open forgets the change, an open that fails changes nothing at all.
    void undoIsOneStepAndOpeningForgetsIt_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<bool>("undone");
        QTest::newRow("a second change") << "change"
                                         << "" << true;
        QTest::newRow("opening another file") << "open"
                                              << "sprite8.bmp" << false;
        QTest::newRow("opening the same file again") << "open"
                                                     << "sprite24.bmp" << false;
        QTest::newRow("an open that fails") << "open"
                                            << "missing.bmp" << true;
        QTest::newRow("zoom, mask, save and the about box") << "others"
                                                            << "" << true;
    }
    void undoIsOneStepAndOpeningForgetsIt()
    {
        QFETCH(QString, between);
        QFETCH(QString, opened);
        QFETCH(bool, undone);
        Open(Path("sprite24.bmp"));
        ClickImage({ 0, 1 });
        for (TCSpinEdit* field : { Form1->_RR, Form1->_GG, Form1->_BB })
            field->SetValue(10);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        std::vector<TColor> before = kSprite, after = Cleaned();
        if (between == "change") {
            for (TCSpinEdit* field : { Form1->_RR, Form1->_GG, Form1->_BB })
                field->SetValue(20);
            QTest::mouseClick(Form1->Button1, Qt::LeftButton);
            before = Cleaned();
            after = CleanedWider();
        } else if (between == "open") {
            Open(Path(opened));
            if (opened != "missing.bmp")
                before = after = kSprite;
        } else {
            Form1->x4->trigger();
            Form1->x1->trigger();
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
            SaveAs(Path("saved.bmp"));
            QTimer::singleShot(0, Form2, [] { Form2->close(); });
            Run(Form1->N8);
            QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        }
        VerifyDisplay(after, 1);
        QTest::keyClick(Form1->Button1, Qt::Key_Z, Qt::ControlModifier);
        VerifyDisplay(undone ? before : after, 1);
        QTest::keyClick(Form1->Button1, Qt::Key_Z, Qt::ControlModifier);
        VerifyDisplay(undone ? before : after, 1);
        SaveAs(Path("result.bmp"));
        QCOMPARE(fixture::ReadFile(Path("result.bmp")),
            SpriteFile(opened == "sprite8.bmp" ? 8 : 24, undone ? before : after));
    }

    // Ctrl+Z reaches the window wherever the focus is, except that a key colour or deviation
    // field keeps it for typing done in it since it took the focus.
    void undoFromTheFields()
    {
        Open(Path("sprite24.bmp"));
        ClickImage({ 0, 1 });
        for (TCSpinEdit* field : { Form1->_RR, Form1->_GG, Form1->_BB })
            field->SetValue(10);
        Type(Form1->_RR, QStringLiteral("7")); // typed, then left for the button
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        VerifyDisplay(Cleaned(), 1);

        // Back in the field: the typing of the earlier visit is not its to take back.
        QTest::mouseClick(Form1->_RR->Editor(), Qt::LeftButton);
        QTest::keyClick(Form1->_RR->Editor(), Qt::Key_Z, Qt::ControlModifier);
        VerifyDisplay(kSprite, 1);
        QCOMPARE(Form1->_RR->Text(), QStringLiteral("7"));

        QTest::mouseClick(Form1->Button1, Qt::LeftButton); // cleans again: 7 still catches kNear
        VerifyDisplay(Cleaned(), 1);
        Type(Form1->GG, QStringLiteral("5"));
        QTest::keyClick(Form1->GG->Editor(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(Form1->GG->Text(), QStringLiteral("0")); // the field's own undo
        VerifyDisplay(Cleaned(), 1);
        QTest::keyClick(Form1->GG->Editor(), Qt::Key_Z, Qt::ControlModifier);
        VerifyDisplay(kSprite, 1); // nothing left to take back in the field: the change
        QCOMPARE(Form1->GG->Text(), QStringLiteral("0"));
        QVERIFY(m_program->errorBoxes.isEmpty());
    }

    // Without memory for the snapshot the change goes ahead as ever, and Ctrl+Z then takes
    // nothing back, not even an earlier change.
    void changeWithoutRoomForUndo()
    {
        Open(Path("sprite24.bmp"));
        ClickImage({ 0, 1 });
        for (TCSpinEdit* field : { Form1->_RR, Form1->_GG, Form1->_BB })
            field->SetValue(10);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton); // with a snapshot
        PixelImage::SetStoreLimit(RowStride(kWidth, 24) * kHeight - 1);
        for (TCSpinEdit* field : { Form1->_RR, Form1->_GG, Form1->_BB })
            field->SetValue(20);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton); // none for this one
        QVERIFY(m_program->errorBoxes.isEmpty());
        VerifyDisplay(CleanedWider(), 1);
        QTest::keyClick(Form1->Button1, Qt::Key_Z, Qt::ControlModifier);
        VerifyDisplay(CleanedWider(), 1);
        SaveAs(Path("wider.bmp"));
        QCOMPARE(fixture::ReadFile(Path("wider.bmp")), SpriteFile(24, CleanedWider()));
    }

    // Ctrl+= and Ctrl++ choose the next zoom item up, Ctrl+- the next one down, as the menu
    // does: the item is checked and the view rebuilt (which turns the mask off). Past x8 or x1
    // nothing runs at all, so the mask stays on. The menu items show no keys.
    void zoomKeys()
    {
        Open(Path("sprite24.bmp"));
        Form1->RR->SetValue(255);
        Form1->BB->SetValue(255);
        struct Step {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int scale;
        };
        const Step steps[] = {
            { Qt::Key_Equal, Qt::ControlModifier, 2 },
            { Qt::Key_Plus, Qt::ControlModifier, 4 },
            { Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier, 8 },
            { Qt::Key_Equal, Qt::ControlModifier, 8 },
            { Qt::Key_Plus, Qt::ControlModifier, 8 },
            { Qt::Key_Minus, Qt::ControlModifier, 4 },
            { Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier, 2 },
            { Qt::Key_Minus, Qt::ControlModifier, 1 },
            { Qt::Key_Minus, Qt::ControlModifier, 1 },
        };
        int scale = 1;
        QWidget* focus = Form1->RR->Editor();
        for (const Step& step : steps) {
            QTest::mouseClick(Form1->Button2, Qt::LeftButton); // mask on
            VerifyMask(true);
            focus = focus == Form1->Button2 ? Form1->RR->Editor() : static_cast<QWidget*>(Form1->Button2);
            focus->setFocus();
            QTest::keyClick(focus, step.key, step.modifiers);
            const QString name = QKeySequence(step.key | step.modifiers).toString();
            QVERIFY2(TheAppState().Scale == step.scale, qPrintable(name));
            QAction* const items[] = { Form1->x1, Form1->x2, Form1->x4, Form1->x8 };
            for (QAction* item : items)
                QCOMPARE(item->isChecked(), item->text() == QStringLiteral("x%1").arg(step.scale));
            VerifyMask(step.scale == scale); // a step that went nowhere ran nothing
            if (step.scale != scale)
                VerifyDisplay(kSprite, step.scale);
            else
                QTest::mouseClick(Form1->Button2, Qt::LeftButton); // mask off again
            scale = step.scale;
        }
        for (QAction* item : { Form1->x1, Form1->x2, Form1->x4, Form1->x8 })
            QVERIFY(item->shortcut().isEmpty());
        QCOMPARE(Form1->RR->Text(), QStringLiteral("255")); // no key reached the field
        QVERIFY(m_program->errorBoxes.isEmpty());
    }

    // A deviation typed out of range is brought into range by leaving the field for the
    // button, before the change reads it.
    void changeReadsTheFieldsAfterLeavingThem()
    {
        Open(Path("sprite24.bmp"));
        ClickImage({ 0, 1 });
        Type(Form1->_RR, QStringLiteral("300"));
        Type(Form1->_GG, QStringLiteral("300"));
        Type(Form1->_BB, QString()); // empty: reads as 0
        QTest::keyClick(Form1->_BB->Editor(), Qt::Key_Backspace);
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        QCOMPARE(Form1->_RR->Text(), QStringLiteral("255"));
        QCOMPARE(Form1->_BB->Text(), QStringLiteral("0"));
        VerifyDisplay(kSprite, 1); // a deviation of 0 in blue: nothing lies strictly inside
    }

    void typingInTheKeyFields()
    {
        Type(Form1->GG, QStringLiteral("300"));
        QCOMPARE(Form1->Panel6->Color(), ComposeColor(0, 44, 0)); // modulo 256 while typing
        // "-" alone is no number and would read as "0" at once: the sign goes in last.
        Type(Form1->BB, QStringLiteral("5")); // leaves GG
        QTest::keyClick(Form1->BB->Editor(), Qt::Key_Home);
        QTest::keyClick(Form1->BB->Editor(), Qt::Key_Minus);
        QCOMPARE(Form1->BB->Text(), QStringLiteral("-5"));
        QCOMPARE(Form1->GG->Text(), QStringLiteral("255"));
        QCOMPARE(Form1->Panel6->Color(), ComposeColor(0, 255, 251));
        QTest::keyClick(Form1->BB->Editor(), Qt::Key_Tab);
        QCOMPARE(Form1->BB->Text(), QStringLiteral("0"));
        QCOMPARE(Form1->Panel6->Color(), ComposeColor(0, 255, 0));

        // Deleting the whole text puts "0" back at once: the swatch handler reads it.
        Type(Form1->RR, QStringLiteral("12"));
        Form1->RR->Editor()->selectAll();
        QTest::keyClick(Form1->RR->Editor(), Qt::Key_Delete);
        QCOMPARE(Form1->RR->Text(), QStringLiteral("0"));
        QCOMPARE(Form1->Panel6->Color(), ComposeColor(0, 255, 0));
    }

    void colourDialog()
    {
        ChooseColor(QColor(255, 0, 0));
        QCOMPARE(KeyFields(), (ChannelValues { 255, 0, 0 }));
        QCOMPARE(Form1->Panel6->Color(), ComposeColor(255, 0, 0));
        // The next showing starts on the colour it returned, not on the fields.
        Form1->RR->SetValue(3);
        QColor startedOn;
        WhenShown<QColorDialog>([&](QColorDialog* dialog) {
            startedOn = dialog->currentColor();
            dialog->reject();
        });
        Run(Form1->N4);
        QCOMPARE(startedOn, QColor(255, 0, 0));
        // The swatch opens it too.
        WhenShown<QColorDialog>([](QColorDialog* dialog) {
            dialog->setCurrentColor(QColor(1, 2, 3));
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        QTest::mouseClick(Form1->Panel6, Qt::LeftButton);
        QCOMPARE(KeyFields(), (ChannelValues { 1, 2, 3 }));
        QCOMPARE(Form1->Panel6->Color(), ComposeColor(1, 2, 3));
        for (int slot = 0; slot < 16; ++slot)
            QCOMPARE(QColorDialog::customColor(slot), QColor(255, 255, 255));
    }

    void openDialogPreviewsThePicture()
    {
        QString size;
        bool picture = false;
        WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            QCOMPARE(dialog->nameFilters().value(0), QStringLiteral("Bitmaps (*.bmp)"));
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(Path("sprite8.bmp"));
            auto* preview = dialog->findChild<PicturePreview*>();
            QVERIFY(preview);
            QVERIFY(QTest::qWaitFor([preview] { return !preview->IsDecoding(); }));
            size = preview->SizeText();
            picture = preview->HasPicture();
            dialog->reject();
        });
        Run(Form1->N2);
        QCOMPARE(size, QStringLiteral("6 x 4"));
        QVERIFY(picture);
    }

    void fileDialogsStartOnTheLastName()
    {
        Open(Path("sprite8.bmp"));
        QString startedWith;
        WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            startedWith = dialog->selectedFiles().value(0);
            dialog->reject();
        });
        Run(Form1->N2);
        QCOMPARE(QFileInfo(startedWith).fileName(), QStringLiteral("sprite8.bmp"));
    }

    // A large sheet at x8 is drawn from the picture itself, part by part as it scrolls into
    // view: with room for no store beyond the picture's own, the screen's pixels at each corner
    // of the scroll area are the picture's at (X div 8, Y div 8), and the mask paints exactly the
    // key's pixels black.
    void aLargeSheetAtX8IsDrawnFromThePictureAtEveryScrollCorner()
    {
        constexpr int kSide = 2048;
        constexpr int kScale = 8;
        constexpr TColor key = ComposeColor(255, 0, 255);
        // Every pixel its own colour, and the key on a diagonal lattice (blue stays below 255).
        auto colorAt = [](int x, int y) {
            return (x + y) % 7 == 0 ? key : ComposeColor(x & 0xFF, y & 0xFF, (x >> 8) * 16 + (y >> 8));
        };
        std::vector<TColor> sheet(static_cast<std::size_t>(kSide) * kSide);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                sheet[static_cast<std::size_t>(y) * kSide + x] = colorAt(x, y);
        QVERIFY(fixture::WriteFile(Path("sheet.bmp"), fixture::Bmp24(kSide, kSide, sheet)));
        Open(Path("sheet.bmp"));
        PixelImage::SetStoreLimit(RowStride(kSide, 24) * kSide);
        Form1->x8->trigger();
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(Form1->Image1->size(), QSize(kSide * kScale, kSide * kScale));

        QScrollBar* across = Form1->ScrollBox1->horizontalScrollBar();
        QScrollBar* down = Form1->ScrollBox1->verticalScrollBar();
        QVERIFY(across->maximum() > 0 && down->maximum() > 0);
        for (const bool masked : { false, true }) {
            if (masked) {
                Form1->RR->SetValue(255);
                Form1->GG->SetValue(0);
                Form1->BB->SetValue(255);
                QTest::mouseClick(Form1->Button2, Qt::LeftButton);
                VerifyMask(true);
            }
            for (const QPoint corner : { QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1) }) {
                across->setValue(corner.x() ? across->maximum() : across->minimum());
                down->setValue(corner.y() ? down->maximum() : down->minimum());
                QWidget* viewport = Form1->ScrollBox1->viewport();
                const QImage shown = viewport->grab().toImage();
                const QPoint origin = -Form1->Image1->mapTo(viewport, QPoint(0, 0)); // view pixel at (0, 0)
                QCOMPARE(origin, QPoint(across->value(), down->value()));
                // The screen's corners, the middle, and a band across a lattice of keys.
                std::vector<QPoint> samples = { { 0, 0 }, { shown.width() - 1, 0 }, { 0, shown.height() - 1 },
                    { shown.width() - 1, shown.height() - 1 }, { shown.width() / 2, shown.height() / 2 } };
                for (int x = 0; x < std::min(shown.width(), 7 * kScale * 3); ++x)
                    samples.push_back({ x, 5 });
                for (const QPoint at : samples) {
                    const QPoint view = origin + at;
                    const TColor picture = colorAt(view.x() / kScale, view.y() / kScale);
                    const TColor expected = masked && picture == key ? kBlack : picture;
                    const QColor pixel = shown.pixelColor(at);
                    QVERIFY2(ComposeColor(pixel.red(), pixel.green(), pixel.blue()) == expected,
                        qPrintable(QStringLiteral("screen pixel %1, %2 (view %3, %4) is %5, not %6")
                                       .arg(at.x())
                                       .arg(at.y())
                                       .arg(view.x())
                                       .arg(view.y())
                                       .arg(pixel.name())
                                       .arg(expected, 6, 16, QLatin1Char('0'))));
                }
            }
        }
    }
};

HALOTRIM_TEST_MAIN(CommandsTests)
#include "commands_tests.moc"
