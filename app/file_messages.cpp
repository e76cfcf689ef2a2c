#include "app/file_messages.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include "fileio/file_error.h"
#include "fileio/format_error.h"
#include "imagefile/russian_reasons.h"

namespace {

QString InQuotes(const std::string& path)
{
    return QString::fromUtf8(InGuillemets(QFile::decodeName(path.c_str()).toStdString()).c_str());
}

// "Cannot open / read / create / write / replace the file".
QString Failed(FileOperation operation)
{
    switch (operation) {
    case FileOperation::Open:
        return QStringLiteral("Не удалось открыть файл");
    case FileOperation::Read:
        return QStringLiteral("Не удалось прочитать файл");
    case FileOperation::Create:
        return QStringLiteral("Не удалось создать файл");
    case FileOperation::Write:
    case FileOperation::WriteInPlace:
        return QStringLiteral("Не удалось записать файл");
    case FileOperation::Replace:
        return QStringLiteral("Не удалось заменить файл");
    }
    return QStringLiteral("Ошибка файла");
}

// What became of the file's old content, when something was written.
QString Afterwards(const FileError& failure)
{
    switch (failure.Left()) {
    case FileLeft::Restored:
        return QStringLiteral("; прежнее содержимое файла восстановлено"); // the old content was written back
    case FileLeft::Damaged:
        // "the file is damaged: it was partly rewritten and its old content could not be restored"
        return QStringLiteral(
            "; файл повреждён: он перезаписан частично, и прежнее содержимое восстановить не "
            "удалось");
    case FileLeft::Missing:
        return {}; // there was no file: nothing of it to keep
    case FileLeft::Unchanged:
        break;
    }
    bool writing = false;
    switch (failure.Problem()) {
    case FileProblem::System:
    case FileProblem::OutOfMemory:
    case FileProblem::SizeLimit:
    case FileProblem::ReadOnly:
    case FileProblem::AppendOnly:
    case FileProblem::Immutable:
    case FileProblem::Locked:
    case FileProblem::Interrupted:
    case FileProblem::Unreadable:
    case FileProblem::NoJournalPlace:
        writing = true;
        break;
    case FileProblem::NotRegular:
    case FileProblem::Changed:
    case FileProblem::Vanished:
    case FileProblem::Appeared:
        break;
    }
    const FileOperation operation = failure.Operation();
    if (writing
        && (operation == FileOperation::Write || operation == FileOperation::WriteInPlace
            || operation == FileOperation::Replace))
        return QStringLiteral("; прежнее содержимое файла сохранено"); // the old content is kept
    return {};
}

// The system's refusals users meet, in Russian; the rarer ones in the system's own words.
QString SystemReason(int error, const std::string& systemWords)
{
    switch (error) {
    case ENOENT:
        return QStringLiteral("нет такого файла или папки");
    case EACCES:
    case EPERM:
        return QStringLiteral("доступ запрещён");
    case EISDIR:
        return QStringLiteral("это папка");
    case ENOTDIR:
        return QStringLiteral("часть пути не является папкой");
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EDQUOT:
        return QStringLiteral("превышена дисковая квота");
    case EROFS:
        return QStringLiteral("файловая система доступна только для чтения");
    case EFBIG:
        return QStringLiteral("файл слишком велик");
    case ENAMETOOLONG:
        return QStringLiteral("слишком длинное имя");
    case ELOOP:
        return QStringLiteral("слишком много символических ссылок");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("открыто слишком много файлов");
    case EIO:
        return QStringLiteral("ошибка ввода-вывода");
    case ENOMEM:
        return QStringLiteral("недостаточно памяти");
    case EBUSY:
    case ETXTBSY:
        return QStringLiteral("файл занят");
    default:
        return QString::fromUtf8(systemWords.c_str());
    }
}

QString WhatItIs(FileKind kind)
{
    switch (kind) {
    case FileKind::Folder:
        return QStringLiteral("это папка");
    case FileKind::Fifo:
        return QStringLiteral("это канал (FIFO)");
    case FileKind::Socket:
        return QStringLiteral("это сокет");
    case FileKind::CharacterDevice:
    case FileKind::BlockDevice:
        return QStringLiteral("это устройство");
    case FileKind::Link:
        return QStringLiteral("это символическая ссылка");
    default:
        return QStringLiteral("это не обычный файл");
    }
}

QString Reason(const FileError& failure)
{
    switch (failure.Problem()) {
    case FileProblem::System:
        return SystemReason(failure.SystemError(), failure.Reason());
    case FileProblem::NotRegular:
        // "it is a folder; only regular files are read and written"
        return WhatItIs(failure.Kind()) + QStringLiteral("; читаются и записываются только обычные файлы");
    case FileProblem::Changed:
        // "another program changed it after it was opened; its file is left as it is, and
        // saving again replaces it"
        return QStringLiteral("после открытия его изменила другая программа; её файл оставлен как есть, "
                              "повторное сохранение заменит его");
    case FileProblem::Vanished:
        // "another program removed it after it was opened; saving again makes it anew"
        return QStringLiteral("после открытия его удалила другая программа; повторное сохранение создаст его "
                              "заново");
    case FileProblem::OutOfMemory:
        return QStringLiteral("недостаточно памяти");
    case FileProblem::SizeLimit:
        // "the new content (N bytes) is larger than the file-size limit of the process (M bytes)"
        return QStringLiteral(
            "новое содержимое (%1 байт) больше предела размера файлов для процесса (%2 байт)")
            .arg(failure.Bytes())
            .arg(failure.Limit());
    case FileProblem::ReadOnly:
        return QStringLiteral("файл доступен только для чтения"); // "the file is read-only"
    case FileProblem::AppendOnly:
        // "the file has the append-only attribute (chattr +a): it may only be added to, never rewritten"
        return QStringLiteral("у файла атрибут «только дописывание» (chattr +a): его можно лишь дописывать, "
                              "но не перезаписывать");
    case FileProblem::Immutable:
        // "the file has the immutable attribute (chattr +i): no one may change it"
        return QStringLiteral("у файла атрибут «неизменяемый» (chattr +i): его никто не может изменить");
    case FileProblem::Locked:
        // "another program holds a lock on it; save again later"
        return QStringLiteral("его заблокировала другая программа; сохраните позже");
    case FileProblem::Interrupted:
        // "the wait for another program's lock was interrupted"
        return QStringLiteral("ожидание блокировки другой программы прервано");
    case FileProblem::Unreadable:
        // "it may be written but not read, and a file rewritten in place is read first, to keep its
        // old content until the new one is whole"
        return QStringLiteral(
            "его можно записать, но нельзя прочитать, а файл, перезаписываемый на месте, сначала "
            "читается, чтобы прежнее содержимое сохранилось, пока новое не записано целиком");
    case FileProblem::NoJournalPlace:
        // "its folder is closed for writing, and there is nowhere to keep its old content while
        // it is rewritten (reason)"
        return QStringLiteral("его папка закрыта для записи, и прежнее содержимое негде сохранить на время "
                              "перезаписи (")
            + SystemReason(failure.SystemError(), std::strerror(failure.SystemError())) + u')';
    case FileProblem::Appeared:
        // "another program made a file with this name meanwhile; its file is left as it is"
        return QStringLiteral(
            "тем временем другая программа создала файл с этим именем; её файл оставлен как есть");
    }
    return QString::fromUtf8(failure.Reason().c_str());
}

} // namespace

std::string InGuillemets(const std::string& name)
{
    return "«" + name + "»";
}

QString FileFailureMessage(const FileError& failure)
{
    return Failed(failure.Operation()) + u' ' + InQuotes(failure.Path()) + QStringLiteral(": ")
        + Reason(failure) + Afterwards(failure);
}

QString FileFailureMessage(const ImageFormatError& failure)
{
    // Only reads find a fault in a file's content: the command that failed is an open.
    return Failed(FileOperation::Open) + u' ' + InQuotes(failure.Path()) + QStringLiteral(": ")
        + QString::fromUtf8(RussianReason(failure).c_str());
}

std::optional<QString> FileFailureMessage(const std::exception& failure)
{
    if (const auto* format = dynamic_cast<const ImageFormatError*>(&failure))
        return FileFailureMessage(*format);
    if (const auto* file = dynamic_cast<const FileError*>(&failure))
        return FileFailureMessage(*file);
    return std::nullopt;
}
