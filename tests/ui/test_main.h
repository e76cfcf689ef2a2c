#pragma once

#include "app/fonts.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTest>

// Like QTEST_MAIN, with the look the program itself sets up: the same style and the same
// font substitutes, so that measurements match what users see.
#define HALOTRIM_TEST_MAIN(TestClass)                                                                        \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        QApplication application(argc, argv);                                                                \
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));                             \
        InstallFontSubstitutes();                                                                            \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
