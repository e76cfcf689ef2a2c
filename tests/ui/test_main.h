#pragma once

#include "app/fonts.h"
#include "app/toolkit_settings.h"
#include "app/translations.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTest>

// Like QTEST_MAIN, set up as the program sets itself up: the same style, font substitutes
// and Russian toolkit texts, so that measurements and captions match what users see, and
// Qt's dialogs keeping their settings for the run only, so that no test sees what an
// earlier one left.
#define HALOTRIM_TEST_MAIN(TestClass)                                                                        \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        ToolkitSettingsForTheRunOnly settings;                                                               \
        QApplication application(argc, argv);                                                                \
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));                             \
        InstallFontSubstitutes();                                                                            \
        InstallRussianTranslations();                                                                        \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
