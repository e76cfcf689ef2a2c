// PNG files in the desktop program: opened, picked from, cleaned and saved as the batch tool
// writes them; and every failure of a picture's content told in Russian, naming the file once.
#include "app/dialogs.h"
#include "app/dispatch.h"
#include "app/file_messages.h"
#include "bmp_fixtures.h"
#include "test_main.h"
#include "tests/pngfile/png_test_support.h"
#include "windows_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

using pngtest::FileSpec;

namespace {

// A 7 x 5 RGBA sprite on magenta: a ring of near-key fringe, half transparent, round a body,
// with text chunks on both sides of the image data and 16-bit samples.
enum Part { Background, Body, Ring };

Part PartAt(int x, int y)
{
    if (x < 1 || x > 5 || y < 1 || y > 3)
        return Background;
    return (x == 1 || x == 5 || y == 1 || y == 3) ? Ring : Body;
}

std::vector<std::uint8_t> SpritePng()
{
    FileSpec layout;
    layout.header = { 7, 5, 16, PngColorType::Rgba, true };
    layout.beforeData.push_back({ "tEXt", { 'T', 'i', 't', 'l', 'e', 0, 'h', 'e', 'r', 'o' } });
    layout.afterData.push_back({ "zzZz", { 1, 2, 3 } });
    layout.samples.assign(5, {});
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            static const std::vector<int> kParts[] = { { 65535, 0, 65535, 65535 },
                { 9000, 30000, 12000, 65535 }, { 64250, 1542, 63736, 32768 } };
            const auto& samples = kParts[PartAt(x, y)];
            layout.samples[static_cast<std::size_t>(y)].insert(
                layout.samples[static_cast<std::size_t>(y)].end(), samples.begin(), samples.end());
        }
    return BuildFile(layout);
}

QByteArray Bytes(const std::vector<std::uint8_t>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

class PngDesktopTests : public QObject {
    Q_OBJECT

    std::unique_ptr<ProgramWindows> m_program;
    std::unique_ptr<QTemporaryDir> m_folder;

    QString Path(const QString& name) const { return m_folder->filePath(name); }

    void Answer(const QString& name)
    {
        QTimer::singleShot(0, this, [name] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                qWarning("expected the file dialog");
                return;
            }
            dialog->selectFile(name);
            QMetaObject::invokeMethod(dialog, "accept");
        });
    }
    void Run(QAction* command)
    {
        command->trigger();
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
    }
    void Type(TCSpinEdit* field, const QString& text)
    {
        QTest::mouseClick(field->Editor(), Qt::LeftButton);
        field->Editor()->selectAll();
        QTest::keyClicks(field->Editor(), text);
    }

    // What halotrim-batch writes for `input` with the key and deviation given.
    QByteArray BatchToolWrites(const QString& input, const QString& key, const QString& deviation)
    {
        QProcess tool;
        tool.setWorkingDirectory(m_folder->path());
        tool.start(QStringLiteral(HALOTRIM_BATCH_PROGRAM),
            { QStringLiteral("-k"), key, QStringLiteral("-d"), deviation, QStringLiteral("--output"),
                QStringLiteral("batch.png"), input });
        if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
            qWarning("%s", tool.readAllStandardError().constData());
        QFile written(Path(QStringLiteral("batch.png")));
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        m_program = std::make_unique<ProgramWindows>();
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }
    void cleanup()
    {
        m_program.reset();
        m_folder.reset();
    }

    // Open a fringed PNG, pick the key by a click, clean, save: the bytes are the batch tool's,
    // and the save dialog offered PNG.
    void aPngIsCleanedAndSavedAsTheBatchToolWritesIt()
    {
        QFile sprite(Path(QStringLiteral("sprite.png")));
        QVERIFY(sprite.open(QIODevice::WriteOnly));
        sprite.write(Bytes(SpritePng()));
        sprite.close();
        Form1->x4->trigger();
        Answer(Path(QStringLiteral("sprite.png")));
        Run(Form1->N2);
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(TheAppState().ImageWidth, 7);
        QCOMPARE(Form1->Image1->View().Width(), 28);
        // The view shows the 16-bit colours as round(v / 257), alpha left out.
        QCOMPARE(Form1->Image1->View().GetPixel(4 * 1 + 2, 4 * 1 + 2), ComposeColor(250, 6, 248));

        QTest::mouseClick(Form1->Image1, Qt::LeftButton, {}, QPoint(1, 1)); // the background
        QCOMPARE(Form1->RR->Value(), 255);
        QCOMPARE(Form1->GG->Value(), 0);
        QCOMPARE(Form1->BB->Value(), 255);
        for (TCSpinEdit* field : { Form1->_RR, Form1->_GG, Form1->_BB })
            Type(field, QStringLiteral("12"));
        QTest::mouseClick(Form1->Button1, Qt::LeftButton);
        // The ring took the key; the mask shows it black.
        QCOMPARE(Form1->Image1->View().GetPixel(4 * 1 + 2, 4 * 1 + 2), ComposeColor(255, 0, 255));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(Form1->Image1->View().GetPixel(4 * 1 + 2, 4 * 1 + 2), kBlack);
        QCOMPARE(Form1->Image1->View().GetPixel(4 * 3 + 2, 4 * 2 + 2), ComposeColor(35, 117, 47));

        QStringList offered;
        QTimer::singleShot(0, this, [&offered, this] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            offered = dialog->nameFilters();
            dialog->selectFile(Path(QStringLiteral("clean"))); // no extension typed
            QMetaObject::invokeMethod(dialog, "accept");
        });
        Run(Form1->N3);
        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(offered, QStringList { QStringLiteral("PNG images (*.png)") });
        QFile saved(Path(QStringLiteral("clean.png")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), BatchToolWrites(QStringLiteral("sprite.png"), "255,0,255", "12"));

        // A BMP opened next is saved as BMP again, with the layout's own filter.
        Form1->SaveDialog1->SetFormatFilter({}, {});
        QCOMPARE(Form1->SaveDialog1->NameFilters(), QStringList { QStringLiteral("Bitmaps (*.bmp)") });
    }

    // Each failure of a picture's content, through the open command: one Russian line that
    // names the file once and says what is wrong.
    void brokenFilesAreToldInRussian_data()
    {
        std::vector<std::uint8_t> cutBmp(14 + 20, 0);
        cutBmp[0] = 'B';
        cutBmp[1] = 'M';
        cutBmp[14] = 40;
        std::vector<std::uint8_t> crcPng = SpritePng();
        crcPng[8 + 8 + 4] ^= 1; // inside IHDR's data
        std::vector<std::uint8_t> damaged = SpritePng();
        damaged.erase(damaged.begin() + 4);
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cut BMP")
            << Bytes(cutBmp)
            << QStringLiteral("файл обрывается внутри заголовка изображения: в файле 34 байта, нужно 54");
        QTest::newRow("CRC error") << Bytes(crcPng) << QStringLiteral("ошибка CRC в блоке IHDR на байте 8");
        QTest::newRow("damaged signature")
            << Bytes(damaged)
            << QStringLiteral(
                   "повреждённая подпись PNG (89 50 4E 47 0A 1A 0A 00; файл PNG начинается с 89 50 4E 47 "
                   "0D 0A 1A 0A)");
        QTest::newRow("neither format") << QByteArray(
            "GIF89a\0\0", 8) << QStringLiteral("это не файл BMP и не PNG (он начинается с 47 49 46 38)");
    }
    void brokenFilesAreToldInRussian()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        const QString path = Path(QStringLiteral("bad.bmp"));
        QFile bad(path);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(file);
        bad.close();
        // As the open command and a dropped file open it, through the one exception boundary.
        Dispatch([&] { Form1->OpenImageFile(path); });
        QCOMPARE(m_program->errorBoxes.size(), 1);
        // The error box ends a message with a full stop unless it ends in a mark before it.
        const QString line = QStringLiteral("Не удалось открыть файл «%1»: %2").arg(path, reason);
        QCOMPARE(m_program->errorBoxes[0].text, line.endsWith(u')') ? line : line + u'.');
        QCOMPARE(TheAppState().ImageWidth, 0);
    }

    // Save As follows the picture's format. A name with the other format's extension (any
    // case) is refused with a Russian message naming the file, and nothing is written; any
    // other name gets the picture in its own format, a name without an extension that
    // format's.
    void saveAsFollowsThePicturesFormat_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written"); // empty: refused
        QTest::newRow("BMP as .bmp") << "sprite.bmp"
                                     << "out.bmp"
                                     << "out.bmp";
        QTest::newRow("BMP as .BMP") << "sprite.bmp"
                                     << "out.BMP"
                                     << "out.BMP";
        QTest::newRow("BMP as .png") << "sprite.bmp"
                                     << "out.png"
                                     << "";
        QTest::newRow("BMP as .PNG") << "sprite.bmp"
                                     << "out.PNG"
                                     << "";
        QTest::newRow("BMP with no extension") << "sprite.bmp"
                                               << "out"
                                               << "out.bmp";
        QTest::newRow("BMP as .dat") << "sprite.bmp"
                                     << "out.dat"
                                     << "out.dat";
        QTest::newRow("PNG as .png") << "sprite.png"
                                     << "out.png"
                                     << "out.png";
        QTest::newRow("PNG as .bmp") << "sprite.png"
                                     << "out.bmp"
                                     << "";
        QTest::newRow("PNG as .Bmp") << "sprite.png"
                                     << "out.Bmp"
                                     << "";
        QTest::newRow("PNG with no extension") << "sprite.png"
                                               << "out"
                                               << "out.png";
        QTest::newRow("PNG as .dat") << "sprite.png"
                                     << "out.dat"
                                     << "out.dat";
    }
    void saveAsFollowsThePicturesFormat()
    {
        QFETCH(QString, opened);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        const QByteArray bmp = fixture::Bmp24(2, 2, { kWhite, kBlack, ComposeColor(255, 0, 255), kWhite });
        const QByteArray png = Bytes(SpritePng());
        QVERIFY(fixture::WriteFile(Path(QStringLiteral("sprite.bmp")), bmp));
        QVERIFY(fixture::WriteFile(Path(QStringLiteral("sprite.png")), png));
        Answer(Path(opened));
        Run(Form1->N2);
        QVERIFY(m_program->errorBoxes.isEmpty());

        Answer(Path(typed));
        Run(Form1->N3);

        if (written.isEmpty()) {
            QCOMPARE(m_program->errorBoxes.size(), 1);
            const QString text = m_program->errorBoxes[0].text;
            const QString format
                = opened.endsWith(QStringLiteral(".png")) ? QStringLiteral("PNG") : QStringLiteral("BMP");
            QVERIFY2(text.contains(QStringLiteral("«%1»").arg(Path(typed)))
                    && text.contains(QStringLiteral("не сохранён")) && text.contains(format)
                    && text.contains(QStringLiteral(".") + format.toLower()),
                qPrintable(text));
            QVERIFY(!QFile::exists(Path(typed)));
            return;
        }
        QVERIFY2(m_program->errorBoxes.isEmpty(), qPrintable(m_program->errorBoxes.value(0).text));
        QCOMPARE(fixture::ReadFile(Path(written)), opened.endsWith(QStringLiteral(".png")) ? png : bmp);
    }

    // The save dialog suggests the last name with the extension of the picture now open.
    void saveAsSuggestsTheLastNameWithThisFormatsExtension()
    {
        QVERIFY(fixture::WriteFile(Path(QStringLiteral("a.bmp")), fixture::Bmp24(1, 1, { kWhite })));
        QVERIFY(fixture::WriteFile(Path(QStringLiteral("b.png")), Bytes(SpritePng())));
        QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("out")));
        Answer(Path(QStringLiteral("a.bmp")));
        Run(Form1->N2);
        Answer(Path(QStringLiteral("out/trap.bmp")));
        Run(Form1->N3);
        Answer(Path(QStringLiteral("b.png")));
        Run(Form1->N2);

        // Enter in the save dialog: whatever it suggests.
        QString suggested;
        QTimer::singleShot(0, this, [&suggested] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                qWarning("expected the file dialog");
                return;
            }
            suggested = dialog->selectedFiles().value(0);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        Run(Form1->N3);

        QVERIFY(m_program->errorBoxes.isEmpty());
        QCOMPARE(QFileInfo(suggested).fileName(), QStringLiteral("trap.png"));
        QCOMPARE(fixture::ReadFile(Path(QStringLiteral("out/trap.png"))), Bytes(SpritePng()));
        QCOMPARE(fixture::ReadFile(Path(QStringLiteral("out/trap.bmp"))), fixture::Bmp24(1, 1, { kWhite }));
    }
};

HALOTRIM_TEST_MAIN(PngDesktopTests)
#include "png_desktop_tests.moc"
