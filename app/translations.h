#pragma once

// The program speaks Russian, whatever language the user's session is set to: the toolkit's
// own texts (the standard dialogs' titles, labels and buttons, the fields' context menus)
// and its number and date formats are made Russian too, so that no dialog switches
// language. Call once the QApplication exists; without the toolkit's translation files the
// dialogs stay in English and nothing fails. Returns whether the translations were found.
bool InstallRussianTranslations();
