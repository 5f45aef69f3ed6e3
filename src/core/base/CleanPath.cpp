#include "base/CleanPath.h"

#include "base/FilePath.h"
#include "base/Text.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <new>
#include <ostream>
#include <stdexcept>

namespace dornave {

CleanPath::Text* CleanPath::begun(void* at, std::size_t size, std::uint32_t flags) noexcept {
    Text* text = new (at) Text{{1}, static_cast<std::uint32_t>(size) | flags};
    chars(text)[size] = '\0';
    return text;
}

CleanPath::Text* CleanPath::allocated(std::size_t size) {
    if (size > kSizeBits) {
        throw std::length_error("path too long");
    }
    return begun(::operator new(sizeof(Text) + size + 1), size, 0);
}

CleanPath::Text* CleanPath::made(std::string_view text) {
    if (text == "/") {
        // "/" is the null text: the records made empty and the roots share it.
        return nullptr;
    }
    Text* made = allocated(text.size());
    std::memcpy(chars(made), text.data(), text.size());
    return made;
}

void CleanPath::destroy(Text* text) noexcept {
    const bool inPages = (text->size & kInPages) != 0;
    text->~Text();
    if (inPages) {
        PathTexts::release(PathTexts::runOf(text), 1);
    } else {
        ::operator delete(text);
    }
}

// A run of pages, aligned to its size so that a text finds its run from its
// own address. It counts what holds it: each text made in it, and the maker
// while it makes more. The maker counts its texts itself and takes a hold of
// every text the run could ever hold at once, giving back what it did not
// make when it moves on: no text made in a run costs an atomic step.
struct PathTexts::Run {
    std::atomic<std::uint64_t> holds;
};

namespace {

constexpr std::size_t kRunBytes = std::size_t{256} << 10;
// More than a run's texts could ever be, each at least a header.
constexpr std::uint64_t kMostTexts = kRunBytes;

} // namespace

PathTexts::Run* PathTexts::runOf(const void* text) noexcept {
    return reinterpret_cast<Run*>(reinterpret_cast<std::uintptr_t>(text) & ~(kRunBytes - 1));
}

void PathTexts::release(Run* run, std::uint64_t count) noexcept {
    if (run->holds.fetch_sub(count, std::memory_order_acq_rel) == count) {
        run->~Run();
        ::munmap(run, kRunBytes);
    }
}

void PathTexts::retire() noexcept {
    if (run_) {
        release(std::exchange(run_, nullptr), kMostTexts + 1 - made_);
        used_ = 0;
        made_ = 0;
    }
}

CleanPath::Text* PathTexts::placed(std::size_t size) {
    using Text = CleanPath::Text;
    constexpr std::size_t kAlign = alignof(Text);
    static_assert(sizeof(Run) % kAlign == 0);
    const std::size_t bytes = (sizeof(Text) + size + 1 + kAlign - 1) & ~(kAlign - 1);
    if (bytes > kRunBytes - sizeof(Run)) {
        return CleanPath::allocated(size);
    }
    if (!run_ || used_ + bytes > kRunBytes) {
        // Twice the size is mapped and cut down to the aligned run inside.
        void* mapped = ::mmap(nullptr, 2 * kRunBytes, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + kRunBytes - 1) & ~(kRunBytes - 1);
        if (aligned > start) {
            ::munmap(mapped, aligned - start);
        }
        if (const std::uintptr_t tail = start + kRunBytes - aligned; tail > 0) {
            ::munmap(reinterpret_cast<void*>(aligned + kRunBytes), tail);
        }
        retire();
        run_ = new (reinterpret_cast<void*>(aligned)) Run{{kMostTexts + 1}};
        used_ = sizeof(Run);
    }
    Text* made = CleanPath::begun(reinterpret_cast<char*>(run_) + used_, size, CleanPath::kInPages);
    used_ += bytes;
    ++made_;
    return made;
}

CleanPath PathTexts::unpacked(std::string_view text) {
    if (text == "/") {
        return CleanPath();
    }
    CleanPath::Text* made = placed(text.size());
    std::memcpy(CleanPath::chars(made), text.data(), text.size());
    return CleanPath(made);
}

CleanPath PathTexts::child(const CleanPath& parent, std::string_view name) {
    return CleanPath::childIn(parent, name, [this](std::size_t size) { return placed(size); });
}

std::optional<CleanPath> CleanPath::from(std::string_view text) {
    if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    return CleanPath(made(standardizedPath(text)));
}

std::string CleanPath::lexical(std::string_view text) {
    return standardizedPath(text);
}

CleanPath CleanPath::child(const CleanPath& parent, std::string_view name) {
    return childIn(parent, name, [](std::size_t size) { return allocated(size); });
}

std::filesystem::path CleanPath::filename() const {
    const std::string_view text = str();
    return std::filesystem::path(text.substr(text.rfind('/') + 1));
}

bool CleanPath::isValidUtf8() const {
    return text::isValidUtf8(str());
}

CleanPath CleanPath::parent() const {
    const std::string_view text = str();
    const std::size_t slash = text.rfind('/');
    return slash == 0 ? CleanPath() : CleanPath(made(text.substr(0, slash)));
}

bool CleanPath::isInside(const CleanPath& root) const {
    return isStrictlyInside(str(), root.str());
}

std::ostream& operator<<(std::ostream& out, const CleanPath& path) {
    return out << std::quoted(path.str());
}

} // namespace dornave
