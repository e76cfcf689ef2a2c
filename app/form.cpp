/*
 * Implements the base window, whose layout properties take effect on its first showing, when
 * setVisible sizes the client area and then places the window. Placement goes through
 * FrameCentring: Start centres by the frame known before showing, event() passes each later move
 * or resize to FrameReported to recentre once if the frame differs, and hiding or a state change
 * stops it. Dropped local files are re-sent as FilesDropped from a zero-delay timer, and ShowModal
 * runs a nested event loop that an accepted close quits.
 */
#include "app/form.h"

#include "app/application.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QTimer>

// Example: an owner at (100, 50) sized 800 x 600 and a 301 x 200 window give left 100 + 499 / 2 =
// 349 and top 50 + 200 = 250; a window larger than an owner at the origin is clamped to 0.
QPoint CenteredOver(const QRect& owner, const QSize& size)
{
    int left = owner.left() + (owner.width() - size.width()) / 2;
    int top = owner.top() + (owner.height() - size.height()) / 2;
    return { std::max(left, 0), std::max(top, 0) };
}

namespace {

QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (data)
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
    return files;
}

} // namespace

// Only a still-null frame keeps the area to recentre over; a frame already known makes this
// placement final.
QPoint FrameCentring::Start(const QRect& around, const QSize& size, const QMargins& frame)
{
    if (frame.isNull())
        m_around = around;
    else
        m_around.reset();
    m_frame = frame;
    return CenteredOver(around, size.grownBy(frame));
}

// The first differing frame yields one new position and drops the kept area, so later moves and
// resizes are left alone.
std::optional<QPoint> FrameCentring::FrameReported(const QSize& size, const QMargins& frame)
{
    if (!m_around || frame == m_frame)
        return std::nullopt;
    QPoint at = CenteredOver(*m_around, size.grownBy(frame));
    m_around.reset();
    return at;
}

// Example: frame geometry (10, 20)–(509, 429) around geometry (14, 50)–(505, 425) gives margins 4,
// 30, 4, 4.
QMargins FrameMargins(const QRect& frameGeometry, const QRect& geometry)
{
    return { geometry.left() - frameGeometry.left(), geometry.top() - frameGeometry.top(),
        frameGeometry.right() - geometry.right(), frameGeometry.bottom() - geometry.bottom() };
}

TForm::TForm(QWidget* parent)
    : QMainWindow(parent)
{ }

TForm::~TForm() = default;

void TForm::setFontPixelSize(int pixels)
{
    QFont changed = font();
    changed.setPixelSize(pixels);
    setFont(changed);
}

void TForm::PlaceForFirstShowing()
{
    QRect around;
    if (m_position == ScreenCenter) {
        if (QScreen* screen = this->screen())
            around = screen->availableGeometry();
    } else if (m_position == MainFormCenter) {
        if (QWidget* mainForm = Application::Instance().MainForm(); mainForm && mainForm != this)
            around = mainForm->frameGeometry();
    }
    if (!around.isNull()) {
        // Some platforms know the frame once the platform window exists; a window manager
        // tells it only after the window is shown, and event() centres it again then.
        if (!testAttribute(Qt::WA_WState_Created))
            create();
        move(m_centring.Start(around, size(), FrameMargins(frameGeometry(), geometry())));
    }
    // The centring holds for the first showing only; later showings open where the
    // form was left.
    m_position = Designed;
}

void TForm::setBorderStyle(BorderStyle style)
{
    m_borderStyle = style;
    if (style == Dialog)
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint);
    else
        setWindowFlags(Qt::Window);
}

void TForm::setBorderWidth(int pixels)
{
    // Negative widths become 0; TakeClientSize adds this margin twice to each dimension.
    m_borderWidth = std::max(pixels, 0);
    setContentsMargins(m_borderWidth, m_borderWidth, m_borderWidth, m_borderWidth);
}

// Drop-down menus are windows of their own and take no font from the form; they get the
// menu bar's, so that a menu opens in the face and size of its title.
void TForm::MatchMenuFonts()
{
    auto* bar = qobject_cast<QMenuBar*>(menuWidget());
    if (!bar)
        return;
    for (QMenu* menu : bar->findChildren<QMenu*>())
        menu->setFont(bar->font());
}

void TForm::TakeClientSize()
{
    // Set before the size check, so sizing runs once even for a form without a valid clientSize.
    m_sized = true;
    MatchMenuFonts();
    if (!m_clientSize.isValid())
        return;
    // Example: a 400 x 300 client, border 4 and a 20-pixel menu bar give 408 x 328.
    QSize size = m_clientSize + QSize(2 * m_borderWidth, 2 * m_borderWidth);
    if (QWidget* menu = menuWidget())
        size.rheight() += menu->sizeHint().height();
    resize(size);
    if (m_borderStyle == Dialog)
        setFixedSize(size);
    else
        setMinimumSize(size);
}

void TForm::setVisible(bool visible)
{
    // Sizing must come first, because PlaceForFirstShowing centres by size().
    if (visible && !m_sized)
        TakeClientSize();
    if (visible && !isVisible() && m_position != Designed)
        PlaceForFirstShowing();
    QMainWindow::setVisible(visible);
}

bool TForm::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (auto at = m_centring.FrameReported(size(), FrameMargins(frameGeometry(), geometry())))
            move(*at);
        break;
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        m_centring.Stop();
        break;
    default:
        break;
    }
    return QMainWindow::event(event);
}

void TForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (!LocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void TForm::dropEvent(QDropEvent* event)
{
    QStringList files = LocalFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // The lambda holds its own copy of the list, since the signal is sent after this handler has
    // returned.
    QTimer::singleShot(0, this, [this, files] { emit FilesDropped(files); });
}

void TForm::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
    // A close that a handler ignored leaves the modal loop running.
    if (event->isAccepted() && m_modalLoop)
        m_modalLoop->quit();
}

void TForm::ShowModal()
{
    QEventLoop loop;
    m_modalLoop = &loop;
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    loop.exec(QEventLoop::DialogExec);
    // Cleared before the stack loop is destroyed, so a later close cannot quit a dead loop.
    m_modalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
}
