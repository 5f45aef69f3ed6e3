#pragma once

// What a user reads of a tooltip: Qt shows a text that looks like markup as
// markup, and anything else as it stands.

#include <QString>
#include <QTextDocument>

namespace dornave::testing {

inline QString shownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip)) {
        return tip;
    }
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace dornave::testing
