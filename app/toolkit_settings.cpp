/*
 * Points every QSettings format and scope at a temporary folder that lives and dies with this
 * object.
 */
#include "app/toolkit_settings.h"

#include <QSettings>

ToolkitSettingsForTheRunOnly::ToolkitSettingsForTheRunOnly()
{
    // Without that folder, settings keep their usual paths.
    if (!m_folder.isValid())
        return;
    for (QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat })
        for (QSettings::Scope scope : { QSettings::UserScope, QSettings::SystemScope })
            QSettings::setPath(format, scope, m_folder.path());
}
