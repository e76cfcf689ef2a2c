#pragma once

#include "core/color.h"

#include <QStringList>
#include <QWidget>

class QFileDialog;

// The dialogs are components of a window's layout: hidden widgets that keep their
// settings and last results, and build the real dialog each time they are executed.
// Execute() shows it modally and tells whether the user confirmed it.

// Settings both file dialogs share. The filter is written "Description|pattern" (pairs
// separated by "|"), the way the layouts give it.
class TFileDialogBase : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString filter READ filter WRITE setFilter)
    Q_PROPERTY(QString defaultExt READ defaultExt WRITE setDefaultExt)
public:
    explicit TFileDialogBase(QWidget* parent = nullptr);

    QString filter() const { return m_filter; }
    void setFilter(const QString& filter) { m_filter = filter; }
    QString defaultExt() const { return m_defaultExt; }
    void setDefaultExt(const QString& extension) { m_defaultExt = extension; }

    // The name chosen last; the dialog starts on it.
    QString FileName() const { return m_fileName; }
    void SetFileName(const QString& name) { m_fileName = name; }

    // The filter in the toolkit's terms: "Bitmaps (*.bmp)|*.bmp" gives "Bitmaps (*.bmp)".
    QStringList NameFilters() const;

    // A filter and default extension that the next showings use in place of the layout's;
    // empty texts go back to the layout's.
    void SetFormatFilter(const QString& filter, const QString& extension);

protected:
    bool ExecuteDialog(QFileDialog& dialog);

private:
    QString m_filter;
    QString m_defaultExt;
    QString m_formatFilter;
    QString m_formatExt;
    QString m_fileName;
};

// The open dialog with a preview of the selected picture and its size in pixels. It offers
// every format the program reads, the layout's own filter first; a name that names no file
// is returned all the same.
class TOpenPictureDialog : public TFileDialogBase {
    Q_OBJECT
public:
    explicit TOpenPictureDialog(QWidget* parent = nullptr);
    bool Execute();
};

// The save dialog: adds defaultExt to a name typed without an extension and replaces an
// existing file without asking.
class TSaveDialog : public TFileDialogBase {
    Q_OBJECT
public:
    explicit TSaveDialog(QWidget* parent = nullptr);
    bool Execute();
};

// The colour chooser. Qt's has no basic form: its colour editor is always shown beside the
// basic and custom colours. It starts on the colour it returned last (black the first
// time); custom colours are preset from lines "ColorA=FFFFFFFF" .. "ColorP=...", and those
// the user defines stay for the rest of the run.
class TColorDialog : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList customColors READ customColors WRITE setCustomColors)
public:
    explicit TColorDialog(QWidget* parent = nullptr);

    QStringList customColors() const { return m_customColors; }
    void setCustomColors(const QStringList& lines);

    TColor Color() const { return m_color; }
    bool Execute();

private:
    QStringList m_customColors;
    TColor m_color = kBlack;
};
