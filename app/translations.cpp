#include "app/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstring>
#include <iterator>

namespace {

// Words of the toolkit's file and colour dialogs that its Russian catalogue has no entry for,
// by the catalogue's context and English text. They are all names of kinds of file, as the
// file lists' type column shows them where no file type names the entry.
struct MissingWord {
    const char* context;
    const char* english;
    const char* russian;
};
constexpr MissingWord kMissingWords[] = {
    { "QAbstractFileIconProvider", "Folder", "Папка" },
    { "QAbstractFileIconProvider", "Drive", "Диск" }, // the file system's root
    { "QAbstractFileIconProvider", "Shortcut", "Ссылка" }, // a symbolic link to nothing
    { "QAbstractFileIconProvider", "Unknown", "Неизвестно" }, // a pipe, socket or device
    { "QAbstractFileIconProvider", "File", "Файл" },
};

// The program's own entries beside the toolkit's catalogue. A handful of words needs no
// catalogue file built with the toolkit's translation tools: they live here, in the code.
class MissingWords : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (!context || !sourceText)
            return {};
        for (const MissingWord& word : kMissingWords)
            if (std::strcmp(context, word.context) == 0 && std::strcmp(sourceText, word.english) == 0)
                return QString::fromUtf8(word.russian);
        return {};
    }
    bool isEmpty() const override { return false; }
};

const QLocale& Russian()
{
    static const QLocale russian(QLocale::Russian, QLocale::Russia);
    return russian;
}

// Of "байт", "байта", "байт": the form of the word that goes with `count`.
const char* BytesWord(qint64 count)
{
    const qint64 lastTwo = count % 100;
    const qint64 last = count % 10;
    if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        return "байта";
    return "байт"; // 1, 21 and 101 take it as 5, 11 and 20 do
}

} // namespace

bool InstallRussianTranslations()
{
    QLocale::setDefault(Russian());
    // Translators are asked last installed first: the toolkit's catalogue answers before our
    // words, which only fill its gaps. Both belong to the application object and go with it.
    QCoreApplication::installTranslator(new MissingWords(QCoreApplication::instance()));
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(Russian(), QStringLiteral("qtbase"), QStringLiteral("_"),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QString FileSizeText(qint64 bytes)
{
    if (bytes < 1024)
        return Russian().toString(bytes) + u' ' + QString::fromUtf8(BytesWord(bytes));
    static const char* const kUnits[] = { "КБ", "МБ", "ГБ", "ТБ", "ПБ", "ЭБ" };
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 1 048 575 bytes are "1,00 МБ", not "1 024,00 КБ": the next unit once the rounded value
    // reaches 1024.
    while (value >= 1024 - 0.005 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    return Russian().toString(value, 'f', 2) + u' ' + QString::fromUtf8(kUnits[unit]);
}
