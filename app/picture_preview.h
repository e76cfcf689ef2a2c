#pragma once

#include <QString>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;

// The preview beside the open dialog's list: the selected picture's size, read from its
// headers at once, and the picture itself, scaled down to fit, once it has been decoded off
// the GUI thread. Only regular files are read. A picture whose decoding would take more
// memory than kBudgetBytes shows its size alone; a result for a name that is no longer
// selected is dropped.
class PicturePreview : public QWidget {
    Q_OBJECT
public:
    explicit PicturePreview(QWidget* parent = nullptr);
    ~PicturePreview() override;

    // Selects `path`, a file name or empty for none. Selecting the name selected already does
    // nothing more: each selection is decoded once at most.
    void ShowFile(const QString& path);
    QString SizeText() const;
    bool HasPicture() const;
    // A picture is being decoded or waits to be.
    bool IsDecoding() const;

    // The side of the square the picture is scaled down into.
    static constexpr int kSide = 160;
    // The most memory one selection may take: the pixel store the reader allocates, what it
    // keeps of the file besides, and the scaled picture.
    static constexpr std::int64_t kBudgetBytes = std::int64_t { 256 } << 20;

    // Tests watch the decodes: called on the GUI thread as each one starts.
    using DecodeObserver = std::function<void(const QString& path)>;
    static void SetDecodeObserver(DecodeObserver observer);

private:
    struct Decode;
    void StartWaitingDecode();
    void DecodeFinished(const std::shared_ptr<Decode>& decode);

    QLabel* m_picture;
    QLabel* m_size;
    QString m_selected;
    // One decode runs at a time; of the selections made meanwhile only the last waits.
    std::shared_ptr<Decode> m_running;
    std::shared_ptr<Decode> m_waiting;
    QThreadPool m_pool;
};
