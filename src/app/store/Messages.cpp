#include "store/Messages.h"

#include "store/StorePart.h"

namespace dornave {

void Messages::setError(std::optional<QString> error) {
    assignProperty(*this, error_, std::move(error), &Messages::errorChanged);
}

void Messages::setNotice(std::optional<QString> notice) {
    assignProperty(*this, notice_, std::move(notice), &Messages::noticeChanged);
}

} // namespace dornave
