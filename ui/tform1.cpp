#include "ui/tform1.h"

#include "app/dispatch.h"
#include "app/image_files.h"
#include "ui/tform2.h"

#include <QShortcut>

#include <algorithm>
#include <iterator>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : TForm(parent)
{
    setupUi(this);
    Wire(N2, &QAction::triggered, this, [this] { N2Click(N2); });
    Wire(N3, &QAction::triggered, this, [this] { N3Click(N3); });
    Wire(N4, &QAction::triggered, this, [this] { N4Click(N4); });
    Wire(Panel6, &TPanel::clicked, this, [this] { N4Click(Panel6); });
    Wire(x1, &QAction::triggered, this, [this] { x1Click(x1); });
    Wire(x2, &QAction::triggered, this, [this] { x2Click(x2); });
    Wire(x4, &QAction::triggered, this, [this] { x4Click(x4); });
    Wire(x8, &QAction::triggered, this, [this] { x8Click(x8); });
    Wire(N8, &QAction::triggered, this, [this] { N8Click(N8); });
    Wire(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    Wire(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    Wire(RR, &TCSpinEdit::changed, this, [this] { RRChange(RR); });
    Wire(GG, &TCSpinEdit::changed, this, [this] { RRChange(GG); });
    Wire(BB, &TCSpinEdit::changed, this, [this] { RRChange(BB); });
    Wire(Image1, &TImage::mouseDown, this,
        [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
            Image1MouseDown(Image1, button, shift, x, y);
        });
    // Keys for the two file commands, anywhere in the window; the menu items keep their
    // captions without a shortcut shown.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this, N2, &QAction::trigger);
    new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this, N3, &QAction::trigger);
    // Undo of the last change, also from a key colour or deviation field that has no typing
    // of its own to take back.
    Wire(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), this), &QShortcut::activated, this,
        [this] { UndoChange(this); });
    // Ctrl+= is Ctrl++ without Shift on most keyboards; the keypad's plus and minus work too.
    for (QKeyCombination zoomIn : { Qt::CTRL | Qt::Key_Equal, Qt::CTRL | Qt::Key_Plus })
        Wire(new QShortcut(QKeySequence(zoomIn), this), &QShortcut::activated, this, [this] { StepZoom(1); });
    Wire(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), this), &QShortcut::activated, this,
        [this] { StepZoom(-1); });
    // A file dropped on the window is opened as a chosen one; of several, the first.
    setAcceptDrops(true);
    Wire(
        this, &TForm::FilesDropped, this, [this](const QStringList& files) { OpenImageFile(files.front()); });
}

// Open: the chosen file becomes the working image, shown at the checked zoom.
void TForm1::N2Click(QObject*)
{
    if (!OpenPictureDialog1->Execute())
        return;
    OpenImageFile(OpenPictureDialog1->FileName());
}

// The new picture is read aside first: a read that fails leaves the picture, its recorded
// size and the view as they were. Nothing after the read fails, so the program never shows
// one picture and holds another.
void TForm1::OpenImageFile(const QString& fileName)
{
    StagedOpen staged = StageOpen(fileName);
    AppState& state = TheAppState();
    state.WorkBitmap = std::move(staged.picture);
    state.ImageWidth = state.WorkBitmap.Width();
    state.ImageHeight = state.WorkBitmap.Height();
    state.RememberWorkFile(staged.path, staged.identity);
    state.ForgetChangeSnapshot(); // the last change was made to another picture
    RefreshView(state, *this);
}

// Save as: the working picture at full size, in the format it was read in; never the view.
// The dialog offers the format read: a PNG file is saved as PNG.
void TForm1::N3Click(QObject*)
{
    AppState& state = TheAppState();
    SuitSaveDialog(*SaveDialog1, state.WorkBitmap.Format());
    if (!SaveDialog1->Execute())
        return;
    SaveImageFile(state, SaveDialog1->FileName());
}

// The key colour from the colour dialog. Each field set may recolour the swatch on the
// way; the last step makes it agree with the three fields.
void TForm1::N4Click(QObject*)
{
    if (!ColorDialog1->Execute())
        return;
    TColor chosen = ColorDialog1->Color();
    RR->SetValue(static_cast<int>(chosen & 0xFF));
    GG->SetValue(static_cast<int>((chosen >> 8) & 0xFF));
    BB->SetValue(static_cast<int>((chosen >> 16) & 0xFF));
    int red = RR->Value();
    int green = GG->Value();
    int blue = BB->Value();
    Panel6->SetColor(ComposeColor(red, green, blue));
}

// The swatch follows the key colour fields; a number being typed out of range shows
// modulo 256.
void TForm1::RRChange(QObject*)
{
    int red = RR->Value();
    int green = GG->Value();
    int blue = BB->Value();
    Panel6->SetColor(ComposeColor(red, green, blue));
}

// Picks the key colour from the display copy, as shown (a masked pixel is black).
void TForm1::Image1MouseDown(QObject*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)
{
    TColor picked = DisplayCopy().GetPixel(x, y);
    Panel6->SetColor(picked);
    ChannelValues channels = SplitColor(picked);
    RR->SetValue(channels.red);
    GG->SetValue(channels.green);
    BB->SetValue(channels.blue);
}

// Mask: the caption first, then the painting or the plain view again.
void TForm1::Button2Click(QObject*)
{
    AppState& state = TheAppState();
    state.MaskOn = !state.MaskOn;
    if (state.MaskOn) {
        SetMaskButtonCaption(kMaskOnCaption);
        int red = RR->Value();
        int green = GG->Value();
        int blue = BB->Value();
        PaintMask(DisplayCopy(), red, green, blue);
        DisplayCopyChanged();
    } else {
        SetMaskButtonCaption(kMaskOffCaption);
        RefreshView(state, *this);
    }
}

// Change: cleans the working picture with the six fields as they read now, then redraws. A
// picture is cleaned in its own samples, as the batch tool cleans it.
void TForm1::Button1Click(QObject*)
{
    int keyRed = RR->Value();
    int keyGreen = GG->Value();
    int keyBlue = BB->Value();
    int deviationRed = _RR->Value();
    int deviationGreen = _GG->Value();
    int deviationBlue = _BB->Value();
    AppState& state = TheAppState();
    state.TakeChangeSnapshot(); // without it the change goes ahead, and cannot be taken back
    const FringeWindow window { keyRed, keyGreen, keyBlue, deviationRed, deviationGreen, deviationBlue };
    state.WorkBitmap.Clean(window, CleaningRule::Window);
    RedrawView(state, *this);
}

void TForm1::x1Click(QObject*)
{
    x1->setChecked(true);
    RefreshView(TheAppState(), *this);
}

void TForm1::x2Click(QObject*)
{
    x2->setChecked(true);
    RefreshView(TheAppState(), *this);
}

void TForm1::x4Click(QObject*)
{
    x4->setChecked(true);
    RefreshView(TheAppState(), *this);
}

void TForm1::x8Click(QObject*)
{
    x8->setChecked(true);
    RefreshView(TheAppState(), *this);
}

void TForm1::N8Click(QObject*)
{
    Form2->ShowModal();
}

// Undo: the working picture before the last change, shown as the change shows its result.
void TForm1::UndoChange(QObject*)
{
    AppState& state = TheAppState();
    if (!state.RestoreChangeSnapshot())
        return;
    RedrawView(state, *this);
}

void TForm1::StepZoom(int steps)
{
    QAction* const items[] = { x1, x2, x4, x8 };
    const auto checked
        = std::find_if(std::begin(items), std::end(items), [](QAction* item) { return item->isChecked(); });
    const std::ptrdiff_t target = (checked - std::begin(items)) + steps;
    if (checked == std::end(items) || target < 0 || target >= std::ssize(items))
        return;
    // Triggered as a menu choice is: the item's own handler checks it and redraws.
    items[target]->trigger();
}

bool TForm1::ZoomItemChecked(int factor) const
{
    switch (factor) {
    case 1:
        return x1->isChecked();
    case 2:
        return x2->isChecked();
    case 4:
        return x4->isChecked();
    case 8:
        return x8->isChecked();
    default:
        return false;
    }
}

void TForm1::SetImageControlWidth(int width)
{
    Image1->resize(width, Image1->height());
}

void TForm1::SetImageControlHeight(int height)
{
    Image1->resize(Image1->width(), height);
}

DisplayView& TForm1::DisplayCopy()
{
    return Image1->View();
}

DisplayView& TForm1::DisplayCopyAtControlSize()
{
    return Image1->ViewAtControlSize();
}

void TForm1::SetMaskButtonCaption(std::string_view utf8Caption)
{
    Button2->setText(QString::fromUtf8(utf8Caption.data(), static_cast<qsizetype>(utf8Caption.size())));
}

void TForm1::DisplayCopyChanged()
{
    Image1->PictureChanged();
}
