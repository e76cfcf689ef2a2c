#pragma once

#include <QTemporaryDir>

// The program keeps no settings, but Qt's own dialogs keep theirs (the colour dialog's
// custom colours, the file dialogs' history and last folder) in the user's configuration,
// and read them back in the next run. While an instance of this class lives, they live in
// a temporary folder instead, which goes with it. Create it before any dialog is made.
class ToolkitSettingsForTheRunOnly {
public:
    ToolkitSettingsForTheRunOnly();

private:
    QTemporaryDir m_folder;
};
