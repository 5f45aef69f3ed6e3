/*
 * Pairs the members of a ReviewItem with their stored keys; the root is written as a URL in its
 * folder form.
 */
#include "model/ReviewItem.h"

namespace dornave {

stored::Fields<ReviewItem> storedFields(stored::Of<ReviewItem>) {
    static constexpr stored::Field<ReviewItem> fields[] = {
        stored::field<&ReviewItem::file>("file"),
        stored::field<&ReviewItem::root, stored::Url<stored::UrlForm::folder>>("root"),
        stored::field<&ReviewItem::retainedCopy>("retainedCopy"),
    };
    return fields;
}

} // namespace dornave
