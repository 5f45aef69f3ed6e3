#pragma once

#include <functional>
#include <string>

namespace dornave::testing {

// Runs `body` in a forked child that has its own user and mount namespace,
// where it may mount a tmpfs to stand for a second drive. The body returns an
// empty string on success or what went wrong. Returns the child's message, or
// "skip: …" when this machine does not allow such namespaces.
std::string runInMountNamespace(const std::function<std::string()>& body);

// Inside such a child: mounts a fresh tmpfs on `folder`.
std::string mountTmpfs(const std::string& folder);

// Inside such a child: makes `folder` read-only (a read-only bind of
// itself), so that even root gets EROFS there.
std::string mountReadOnly(const std::string& folder);

} // namespace dornave::testing
