#pragma once

#include <QString>
#include <QtGlobal>

// The program speaks Russian, whatever language the user's session is set to: the toolkit's
// own texts (the standard dialogs' titles, labels and buttons, the fields' context menus)
// and its number and date formats are made Russian too, so that no dialog switches
// language. The few words the toolkit's Russian catalogue lacks (the file lists' "Folder")
// are the program's own. Call once the QApplication exists; without the toolkit's
// translation files its dialogs stay in English and nothing fails. Returns whether the
// toolkit's translations were found.
bool InstallRussianTranslations();

// A file's size as the file lists show it: bytes with the Russian plural ("1 байт",
// "3 байта", "70 байт"), and from 1024 bytes on with two decimals in units of 1024:
// "1,50 КБ", "4,66 ГБ".
QString FileSizeText(qint64 bytes);
