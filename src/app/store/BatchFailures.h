#pragma once

// The failures of one batch of moves, said once: the files that failed for
// the same reason are one line with their count, the first few names and
// that reason; other lines of the batch (a history that could not be saved,
// results that could not be refreshed) are said once each.

#include <QString>
#include <QStringList>

#include <vector>

namespace dornave {

class BatchFailures {
public:
    // Names shown per reason before "and N more".
    static constexpr int kShownNames = 3;

    void add(const QString& name, const QString& reason);
    void note(const QString& line);
    bool isEmpty() const { return order_.empty(); }

    // One line per reason, then the notes, joined by line feeds: a file
    // alone as "<name>: <reason>", several as "<count> <noun> <failed>
    // (<names>): <reason>", where `failed` is "couldn’t be moved to the
    // Trash" and `noun` the plural ("files").
    QString text(const QString& failed, const QString& noun) const;

private:
    struct Group {
        QString reason;
        QStringList names;
    };
    std::vector<Group> groups_;
    QStringList notes_;
    // Lines in the order their first cause arrived: a group (its index) or
    // a note (-1 - its index).
    std::vector<int> order_;
};

} // namespace dornave
