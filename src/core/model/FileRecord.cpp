/*
 * Derives what is shown about one scanned file, such as its name, age and advice, from the values
 * in its record, and defines how that record is stored. Ages and advice both start from
 * wholeDaysBetween, which keeps the sign; ageDays alone raises negative results to 0. The stored
 * form is described twice, as a field table and as a direct writer, and the two must stay in step.
 */
#include "model/FileRecord.h"

#include "base/FilePath.h"
#include "base/Saturating.h"
#include "model/ProtectedPaths.h"

#include <cmath>

namespace dornave {

std::string FileRecord::name() const {
    return lastPathComponent(url.native());
}

bool FileRecord::isProtected() const {
    return PathRules::isProtected(url);
}

std::int64_t wholeDaysBetween(Date from, Date to) {
    // Truncation drops the part day on either side of zero: 129,600 seconds is 1.5 days and gives
    // 1, and the same span backwards gives -1.
    return clampToInt64(std::trunc(to.secondsSince(from) / 86400.0));
}

std::int64_t FileRecord::ageDays(Date now) const {
    const std::int64_t days = wholeDaysBetween(modified, now);
    return days < 1 ? 0 : days;
}

namespace {
bool hasDownloadsComponent(const CleanPath& url) {
    return hasPathComponent(url.str(), "Downloads");
}
} // namespace

std::optional<std::string> FileRecord::recommendation(Date now) const {
    const std::int64_t days = wholeDaysBetween(modified, now);
    // The first matching rule wins, so a disk image last modified 100 days ago in Downloads gets
    // this sentence, not the one about downloads. A modification date in the future gives zero or
    // negative days and fails both age tests.
    if ((kind == FileKind::installer || kind == FileKind::diskImage) && days >= 30) {
        return "Installer modified 30+ days ago. Keep it if you still need to reinstall.";
    }
    if (days >= 90 && hasDownloadsComponent(url)) {
        return "Download modified 90+ days ago. Check whether you still need it.";
    }
    // Counted size, not logical size: a sparse file of 5 GB that occupies 200 MB gets no advice
    // here.
    if (countedBytes() >= 1'000'000'000) {
        return "Over 1 GB. A good place to start reviewing.";
    }
    return std::nullopt;
}

stored::Fields<FileRecord> storedFields(stored::Of<FileRecord>) {
    static constexpr stored::Field<FileRecord> fields[] = {
        stored::field<&FileRecord::url, stored::CleanUrl<stored::UrlForm::file>>("url"),
        stored::field<&FileRecord::bytes>("bytes"),
        // Every record this program writes holds it; one without it counts its
        // logical size.
        stored::field<&FileRecord::allocatedBytes>("allocatedBytes"),
        stored::field<&FileRecord::modified>("modified"),
        stored::field<&FileRecord::kind>("kind"),
        stored::field<&FileRecord::identity>("identity"),
    };
    return fields;
}

// A field added to or renamed in storedFields must change here too, at its place in name order, or
// the two texts differ.
void appendStoredForm(std::string& out, const FileRecord& record) {
    // Members in the order the JSON object keeps them: by name.
    out += '{';
    // This member comes first by name but may be absent, so it brings its own trailing comma;
    // "bytes" always follows it.
    if (record.allocatedBytes) {
        out += "\"allocatedBytes\":";
        stored::appendInteger(out, *record.allocatedBytes);
        out += ',';
    }
    out += "\"bytes\":";
    stored::appendInteger(out, record.bytes);
    out += ",\"identity\":{\"device\":";
    stored::appendInteger(out, record.identity.device);
    out += ",\"inode\":";
    stored::appendInteger(out, record.identity.inode);
    out += ",\"modified\":";
    stored::appendNumber(out, record.identity.modified.secondsSinceReference);
    out += ",\"size\":";
    stored::appendInteger(out, record.identity.size);
    out += "},\"kind\":";
    stored::appendString(out, enumText(record.kind));
    out += ",\"modified\":";
    stored::appendNumber(out, record.modified.secondsSinceReference);
    out += ",\"url\":";
    stored::appendFileUrl(out, record.url, stored::UrlForm::file);
    out += '}';
}

} // namespace dornave
