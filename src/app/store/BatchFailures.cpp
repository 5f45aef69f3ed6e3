/*
 * Collects the failures of a batch and turns them into one message. add() and note() store their
 * entries and record each new one in order_, which text() walks, so groups and notes come out
 * mixed, by first appearance.
 */
#include "store/BatchFailures.h"

#include <algorithm>

namespace dornave {

void BatchFailures::add(const QString& name, const QString& reason) {
    const auto group = std::find_if(groups_.begin(), groups_.end(),
                                    [&](const Group& g) { return g.reason == reason; });
    if (group == groups_.end()) {
        order_.push_back(static_cast<int>(groups_.size()));
        groups_.push_back(Group{reason, {name}});
    } else {
        group->names.push_back(name);
    }
}

void BatchFailures::note(const QString& line) {
    if (!notes_.contains(line)) {
        // Notes count down from -1 so that they never meet a group index: note 0 is -1, note 1 is
        // -2.
        order_.push_back(-1 - static_cast<int>(notes_.size()));
        notes_.push_back(line);
    }
}

QString BatchFailures::text(const QString& failed, const QString& noun) const {
    QStringList lines;
    for (const int entry : order_) {
        if (entry < 0) {
            lines.push_back(notes_[-1 - entry]);
            continue;
        }
        const Group& group = groups_[static_cast<std::size_t>(entry)];
        const auto count = group.names.size();
        if (count == 1) {
            lines.push_back(group.names.front() + QStringLiteral(": ") + group.reason);
            continue;
        }
        QString names = group.names.mid(0, kShownNames).join(QStringLiteral(", "));
        if (count > kShownNames) {
            // Five names become "a, b, c and 2 more".
            names += QStringLiteral(" and %1 more").arg(count - kShownNames);
        }
        // The texts go in through one multi-argument call, so a "%1" inside a file name is not
        // taken for a placeholder.
        lines.push_back(
            QStringLiteral("%1 %2 %3 (%4): %5").arg(count).arg(noun, failed, names, group.reason));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace dornave
