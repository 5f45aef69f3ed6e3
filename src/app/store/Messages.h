#pragma once

// The store's part that holds the error and notice banners.

#include <QObject> // first: moc needs QtCore set up before the standard headers

#include <QString>

#include <optional>
#include <string_view>

namespace dornave {

// A name or path as a line of a banner shows it (text::oneLine): a line feed
// in a file's name never breaks the sentence it stands in.
QString lineText(std::string_view name);

// The store's two banners. Complete user-facing sentences; a new one
// replaces the last, and the views set none when the banner is dismissed.
// A banner's lines are its own line feeds: within each line every other
// control character is a space (text::oneLine).
class Messages : public QObject {
    Q_OBJECT

public:
    explicit Messages(QObject* parent = nullptr)
        : QObject(parent) {}

    const std::optional<QString>& error() const { return error_; }
    void setError(std::optional<QString> error);
    const std::optional<QString>& notice() const { return notice_; }
    void setNotice(std::optional<QString> notice);

signals:
    void errorChanged();
    void noticeChanged();

private:
    std::optional<QString> error_;
    std::optional<QString> notice_;
};

} // namespace dornave
