#pragma once

#include <QMainWindow>
#include <QMargins>

#include <optional>

class QEventLoop;

// Centres a window by its frame, title bar included. A window manager adds the frame only
// after the window is shown, so a window centred by what was known before would sit half
// a title bar too high; once the frame turns out otherwise, the window is centred again,
// once.
class FrameCentring {
public:
    // The frame's top left for a window of `size` with `frame` around it (as far as known).
    QPoint Start(const QRect& around, const QSize& size, const QMargins& frame);
    // The frame's new top left when the frame now known differs from the one centred by;
    // none otherwise, and none after the first correction. Only a window placed before its
    // frame was known (none at all) waits for it.
    std::optional<QPoint> FrameReported(const QSize& size, const QMargins& frame);
    // The window was hidden, maximised or the like: it is no longer centred.
    void Stop() { m_around.reset(); }

private:
    std::optional<QRect> m_around;
    QMargins m_frame;
};

// Base of the program's windows. The layout sets the font in pixels and where the form
// goes when it is first shown; ShowModal shows it over the other windows and returns
// when it is closed.
class TForm : public QMainWindow {
    Q_OBJECT
    Q_PROPERTY(int fontPixelSize READ fontPixelSize WRITE setFontPixelSize)
    Q_PROPERTY(Position position READ position WRITE setPosition)
    Q_PROPERTY(QSize clientSize READ clientSize WRITE setClientSize)
    Q_PROPERTY(BorderStyle borderStyle READ borderStyle WRITE setBorderStyle)
    Q_PROPERTY(int borderWidth READ borderWidth WRITE setBorderWidth)
public:
    enum Position {
        Designed, // where it was put (or left by the user)
        ScreenCenter, // centred on the screen on the first showing
        MainFormCenter, // centred over the main form on the first showing
    };
    Q_ENUM(Position)
    enum BorderStyle {
        Sizeable, // can be made larger, never smaller than its first size
        Dialog, // fixed size, title bar with the close button only
    };
    Q_ENUM(BorderStyle)

    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    int fontPixelSize() const { return font().pixelSize(); }
    void setFontPixelSize(int pixels);
    Position position() const { return m_position; }
    void setPosition(Position position) { m_position = position; }
    // The size of the area below the menu bar; the form takes it when first shown.
    QSize clientSize() const { return m_clientSize; }
    void setClientSize(const QSize& size) { m_clientSize = size; }
    // Pixels of the form's own colour between its frame and its client area.
    int borderWidth() const { return m_borderWidth; }
    void setBorderWidth(int pixels);
    BorderStyle borderStyle() const { return m_borderStyle; }
    void setBorderStyle(BorderStyle style);

    // Shows the form modally; returns once the user has closed it.
    void ShowModal();

    void setVisible(bool visible) override;

signals:
    // Files dropped on a form that accepts drops: their local names, in the order given.
    // Sent once the drop is over, so that whatever it starts (an error box) does not hold up
    // the program the files came from.
    void FilesDropped(const QStringList& files);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void PlaceForFirstShowing();
    void TakeClientSize();
    void MatchMenuFonts();

    Position m_position = Designed;
    QSize m_clientSize;
    BorderStyle m_borderStyle = Sizeable;
    int m_borderWidth = 0;
    bool m_sized = false;
    QEventLoop* m_modalLoop = nullptr;
    FrameCentring m_centring;
};

// Where a form of `size` centred over `owner` goes: truncating division, and no negative
// coordinate.
QPoint CenteredOver(const QRect& owner, const QSize& size);

// The frame around a window, from its frame geometry and its own.
QMargins FrameMargins(const QRect& frameGeometry, const QRect& geometry);
