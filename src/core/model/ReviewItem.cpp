#include "model/ReviewItem.h"

namespace dornave {

Json toJson(const ReviewItem& item) {
    Json j = Json::object();
    stored::put(j, "file", item.file);
    stored::putUrl(j, "root", item.root, stored::UrlForm::folder);
    stored::putIfPresent(j, "retainedCopy", item.retainedCopy);
    return j;
}

void fromJson(const Json& j, ReviewItem& item) {
    item.file = stored::required<FileRecord>(j, "file");
    item.root = stored::requiredUrl(j, "root");
    item.retainedCopy = stored::optional<FileRecord>(j, "retainedCopy");
}

} // namespace dornave
