#pragma once

#include "app/view.h"
#include "core/pixel_image.h"

#include <QImage>
#include <QWidget>

#include <optional>

// The image control. It shows its picture at the picture's own size from its top-left
// corner, neither stretched nor centred, and paints only the part that is exposed, pixel
// for pixel. The picture does not exist until it is first asked for. The main window's image
// control shows a view instead (the working picture enlarged, DisplayView), drawn from the
// picture itself, part by part as it is exposed.
class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString pictureFile READ pictureFile WRITE setPictureFile)
    Q_PROPERTY(bool transparent READ transparent WRITE setTransparent)
public:
    explicit TImage(QWidget* parent = nullptr);

    // The picture, created empty (0 x 0) when there is none yet.
    PixelImage& Picture();
    // The picture, created at the control's size, all white, when there is none yet.
    PixelImage& PictureAtControlSize();
    bool HasPicture() const { return m_picture.has_value(); }
    // Takes `picture` in place of the picture; PictureChanged shows it.
    void SetPicture(PixelImage picture) { m_picture = std::move(picture); }
    // The picture's pixels or size changed: show it anew.
    void PictureChanged();

    // The view, created empty (0 x 0) when there is none yet; once it exists it is shown in
    // place of the picture.
    DisplayView& View();
    // The view, created at the control's size, all white, when there is none yet.
    DisplayView& ViewAtControlSize();
    bool HasView() const { return m_view.Exists(); }

    // A BMP file (a resource path) read as the picture when the layout loads.
    QString pictureFile() const { return m_pictureFile; }
    void setPictureFile(const QString& path);
    // Transparent: pixels of the picture's bottom-left colour are not drawn.
    bool transparent() const { return m_transparent; }
    void setTransparent(bool on);

    // Draws the part `area` (control coordinates) of the picture.
    void PaintPicture(QPainter& painter, const QRect& area);

signals:
    // Any button; x, y in picture pixels.
    void mouseDown(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void RebuildConverted();

    void PaintView(QPainter& painter, const QRect& area);

    std::optional<PixelImage> m_picture;
    DisplayView m_view;
    QString m_pictureFile;
    bool m_transparent = false;
    // A copy in the toolkit's terms, for pictures whose store is not true colour or that
    // are drawn transparent; true-colour pictures are drawn straight from their store.
    QImage m_converted;
};

// The store of a true-colour image seen as a toolkit image, without copying: the words
// 0x00BBGGRR lie in memory as R, G, B, unused.
QImage WrapTrueColor(const PixelImage& image);
