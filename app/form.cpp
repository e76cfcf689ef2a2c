#include "app/form.h"

#include "app/application.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>

QPoint CenteredOver(const QRect& owner, const QSize& size)
{
    int left = owner.left() + (owner.width() - size.width()) / 2;
    int top = owner.top() + (owner.height() - size.height()) / 2;
    return { std::max(left, 0), std::max(top, 0) };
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
        // The frame's size is known once the platform window exists.
        if (!testAttribute(Qt::WA_WState_Created))
            create();
        move(CenteredOver(around, frameGeometry().size()));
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
    m_borderWidth = std::max(pixels, 0);
    setContentsMargins(m_borderWidth, m_borderWidth, m_borderWidth, m_borderWidth);
}

void TForm::TakeClientSize()
{
    m_sized = true;
    if (!m_clientSize.isValid())
        return;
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
    if (visible && !m_sized)
        TakeClientSize();
    if (visible && !isVisible() && m_position != Designed)
        PlaceForFirstShowing();
    QMainWindow::setVisible(visible);
}

void TForm::closeEvent(QCloseEvent* event)
{
    QMainWindow::closeEvent(event);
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
    m_modalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
}
