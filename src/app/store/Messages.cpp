/*
 * Cleans banner text before it is held: both setters pass it through lines, which applies lineText
 * to each line, and hand the outcome to assignProperty with that banner's signal.
 */
#include "store/Messages.h"

#include "store/StorePart.h"

#include "base/Text.h"

#include <QStringList>

namespace dornave {

QString lineText(std::string_view name) {
    return QString::fromStdString(text::oneLine(name));
}

namespace {

std::optional<QString> lines(std::optional<QString> text) {
    if (!text) {
        return text;
    }
    // Split first, because text::oneLine would also turn the banner's own line feeds into spaces.
    QStringList shown = text->split(QLatin1Char('\n'));
    for (QString& line : shown) {
        line = lineText(line.toStdString());
    }
    return shown.join(QLatin1Char('\n'));
}

} // namespace

void Messages::setError(std::optional<QString> error) {
    assignProperty(*this, error_, lines(std::move(error)), &Messages::errorChanged);
}

void Messages::setNotice(std::optional<QString> notice) {
    assignProperty(*this, notice_, lines(std::move(notice)), &Messages::noticeChanged);
}

} // namespace dornave
