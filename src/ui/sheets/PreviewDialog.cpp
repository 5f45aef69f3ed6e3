#include "sheets/PreviewDialog.h"

#include "kit/RegularFile.h"
#include "kit/SymbolView.h"
#include "kit/Theme.h"
#include "model/Format.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <memory>

namespace dornave::ui {

namespace {

QString fromPath(const std::filesystem::path& path) {
    return QString::fromLocal8Bit(path.native());
}

} // namespace

PreviewDialog::PreviewDialog(QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("preview"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);
}

void PreviewDialog::clear() {
    if (body_ != nullptr) {
        layout()->removeWidget(body_);
        delete body_;
        body_ = nullptr;
    }
}

void PreviewDialog::preview(const std::filesystem::path& file) {
    clear();
    file_ = file;
    setWindowTitle(fromPath(file.filename()));
    struct stat info {};
    const std::unique_ptr<QFile> device = openRegularDevice(file, info);
    const bool opened = device != nullptr;

    if (opened) {
        QImageReader reader(device.get());
        reader.setAllocationLimit(kAllocationLimitMB);
        reader.setAutoTransform(true);
        if (reader.canRead()) {
            QSize size = reader.size();
            if (size.isValid() && (size.width() > kMaximumPicture.width() ||
                                   size.height() > kMaximumPicture.height())) {
                size.scale(kMaximumPicture, Qt::KeepAspectRatio);
                reader.setScaledSize(size);
            }
            const QImage image = reader.read();
            if (!image.isNull()) {
                auto* picture = new QLabel(this);
                picture->setPixmap(
                    QPixmap::fromImage(image.size().boundedTo(kMaximumPicture) == image.size()
                                           ? image
                                           : image.scaled(kMaximumPicture, Qt::KeepAspectRatio,
                                                          Qt::SmoothTransformation)));
                body_ = picture;
                kind_ = Kind::image;
            }
        }
        if (body_ == nullptr && device->seek(0)) {
            const QByteArray head = device->read(kTextLimit);
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(head);
            // A cut in the middle of a character is no reason to call it binary.
            if (!head.isEmpty() && !head.contains('\0') &&
                (!decoder.hasError() || head.size() == kTextLimit)) {
                auto* view = new QPlainTextEdit(this);
                view->setReadOnly(true);
                view->setPlainText(text);
                view->setMinimumSize(640, 420);
                body_ = view;
                kind_ = Kind::text;
            }
        }
    }
    if (body_ == nullptr) {
        auto* facts = new QWidget(this);
        auto* row = new QHBoxLayout(facts);
        row->setSpacing(14);
        auto* icon = new SymbolView(QStringLiteral("doc"), Theme::secondary(), facts);
        icon->setFixedSize(48, 48);
        row->addWidget(icon, 0, Qt::AlignTop);
        QStringList lines{fromPath(file.filename())};
        if (opened) {
            lines << QString::fromStdString(Format::bytes(info.st_size))
                  << QLocale().toString(QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec).date(),
                                        QLocale::ShortFormat);
        } else {
            lines << QStringLiteral("This item can\u2019t be previewed.");
        }
        auto* text = new QLabel(lines.join(QLatin1Char('\n')), facts);
        text->setObjectName(QStringLiteral("facts"));
        text->setTextFormat(Qt::PlainText);
        text->setFont(systemFont(13));
        row->addWidget(text, 1);
        body_ = facts;
        kind_ = Kind::facts;
    }
    layout()->addWidget(body_);
}

QString PreviewDialog::shownText() const {
    if (auto* view = qobject_cast<QPlainTextEdit*>(body_)) {
        return view->toPlainText();
    }
    if (auto* facts =
            body_ != nullptr ? body_->findChild<QLabel*>(QStringLiteral("facts")) : nullptr) {
        return facts->text();
    }
    return {};
}

} // namespace dornave::ui
