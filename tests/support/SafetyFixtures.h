/*
 * Builds file records from what is on disk now, and reduces the end of a call to one string that a
 * table of cases can hold and compare. outcomeOf runs the call and sends what it throws through
 * unsafeOutcome and platformOutcome, so a test that builds its expected text with the same two
 * functions matches exactly. The constants hold the outcomes without details and the sentences to
 * pass to unsafeOutcome.
 */
#pragma once

#include "base/Cancellation.h"
#include "base/DornaveError.h"
#include "model/FileIdentity.h"
#include "model/FileKind.h"
#include "model/FileRecord.h"
#include "support/CleanPaths.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace dornave::testing {

// A record as the scanner would make it for the file at `path` now.
inline FileRecord recordFor(const std::filesystem::path& path) {
    FileRecord record;
    record.url = cleanPath(path);
    // Read once and then copied from, so size and time in the record agree with its identity even
    // if the file changes meanwhile.
    record.identity = FileIdentity::read(path);
    record.bytes = record.identity.size;
    record.allocatedBytes = record.identity.size;
    record.modified = record.identity.modified;
    record.kind = FileKind::other;
    return record;
}

// How a call ended, as one comparable text, so that tables can list outcomes.
inline std::string platformOutcome(int error) {
    return "platform error: " + std::error_code(error, std::generic_category()).message();
}
inline std::string unsafeOutcome(const std::string& sentence) {
    return "unsafePath: " + sentence;
}
inline const std::string kOk = "ok";
inline const std::string kChanged = "changedFile";
inline const std::string kCancelled = "cancelled";

template <class F>
std::string outcomeOf(F&& call) {
    try {
        call();
        return kOk;
    } catch (const DornaveError& e) {
        if (e.kind() == DornaveError::Kind::unsafePath) {
            return unsafeOutcome(e.message());
        }
        if (e.kind() == DornaveError::Kind::changedFile) {
            return kChanged;
        }
        return std::string("DornaveError: ") + e.what();
    } catch (const Cancelled&) {
        return kCancelled;
    } catch (const std::system_error& e) {
        // Only the number is kept and worded in the generic category, so the text given to the
        // exception does not matter: ENOENT compares equal to platformOutcome(ENOENT).
        return platformOutcome(e.code().value());
    }
}

inline const std::string kSymlinkSentence =
    "Symbolic links and files reached through them are protected. Choose the original folder.";
inline const std::string kScanScopeSentence = "Choose an existing folder to scan.";
inline const std::string kOutsideSentence =
    "This file is outside the scan folder, protected, or reached through a symbolic link.";

} // namespace dornave::testing
