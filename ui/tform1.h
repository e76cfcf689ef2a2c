#pragma once

#include "app/form.h"
#include "app/view.h"
#include "ui_form1.h"

// The main window: the key colour and deviation fields, the change and mask buttons, the
// swatch, the scrolling image area and the menu. Its appearance comes from form1.ui; it
// holds nothing but those controls and its event handlers, which work on the one AppState.
class TForm1 : public TForm, public ViewHost, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    void N2Click(QObject* sender);
    // The open command's work once a name is chosen: the file becomes the working picture,
    // shown at the checked zoom, or on any failure nothing changes.
    void OpenImageFile(const QString& fileName);
    void N3Click(QObject* sender);
    void N4Click(QObject* sender);
    void RRChange(QObject* sender);
    void Image1MouseDown(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void Button2Click(QObject* sender);
    void Button1Click(QObject* sender);
    void x1Click(QObject* sender);
    void x2Click(QObject* sender);
    void x4Click(QObject* sender);
    void x8Click(QObject* sender);
    void N8Click(QObject* sender);

    // Keys that run the commands above or take one back; the menus show none of them.
    // Ctrl+Z: the working image as it was before the last change, once.
    void UndoChange(QObject* sender);
    // Ctrl+= / Ctrl++ (steps 1) and Ctrl+- (steps -1): the neighbouring zoom item, chosen as
    // from the menu; none past x1 or x8.
    void StepZoom(int steps);

    // What the view operations ask of the window.
    bool ZoomItemChecked(int factor) const override;
    void SetImageControlWidth(int width) override;
    void SetImageControlHeight(int height) override;
    DisplayView& DisplayCopy() override;
    DisplayView& DisplayCopyAtControlSize() override;
    void SetMaskButtonCaption(std::string_view utf8Caption) override;
    void DisplayCopyChanged() override;
};

// The one main window, created at start-up.
extern TForm1* Form1;
