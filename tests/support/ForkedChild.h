#pragma once

#include <functional>
#include <string>

namespace dornave::testing {

// Runs `body` in a forked child and returns what it returned: "" on success
// or what went wrong. An exception in the body becomes "exception: …"; a
// child that does not exit normally reads "the child died". For steps that
// must not touch the test process itself (dropping privileges, entering
// namespaces).
std::string runInChild(const std::function<std::string()>& body);

} // namespace dornave::testing
