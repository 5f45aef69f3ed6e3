#include "MemoryCleanup.h"

#include "model/Cancellation.h"
#include "model/Saturating.h"

#include <array>
#include <string_view>

namespace dornave {

namespace {
// Wide enough for a 64-bit count times a power of ten.
__extension__ typedef unsigned __int128 Wide;

struct Unit {
    std::string_view name;
    unsigned shift;          // log2 of the unit's size
    unsigned fractionDigits; // digits after the point
};

constexpr std::array<Unit, 6> kUnits{{
    {"KB", 10, 0},
    {"MB", 20, 1},
    {"GB", 30, 2},
    {"TB", 40, 2},
    {"PB", 50, 2},
    {"EB", 60, 2},
}};

// magnitude / 2^shift rounded half up to `digits` fraction digits, as an
// integer count of 10^-digits units; 128-bit so no count overflows.
Wide scaled(std::uint64_t magnitude, const Unit& unit, std::uint64_t scale) {
    const Wide numerator = static_cast<Wide>(magnitude) * scale;
    const Wide size = static_cast<Wide>(1) << unit.shift;
    return (numerator + size / 2) / size;
}

std::string magnitudeText(std::uint64_t magnitude) {
    if (magnitude < 1024) {
        return std::to_string(magnitude) + (magnitude == 1 ? " byte" : " bytes");
    }
    std::size_t index = 0;
    while (index + 1 < kUnits.size() && magnitude >= (1ULL << kUnits[index + 1].shift)) {
        ++index;
    }
    std::uint64_t scale = 1;
    for (unsigned d = 0; d < kUnits[index].fractionDigits; ++d) {
        scale *= 10;
    }
    Wide value = scaled(magnitude, kUnits[index], scale);
    // 1,048,575 bytes would read "1024 KB": it belongs to the next unit.
    if (index + 1 < kUnits.size() && value >= 1024 * static_cast<Wide>(scale)) {
        ++index;
        scale = 1;
        for (unsigned d = 0; d < kUnits[index].fractionDigits; ++d) {
            scale *= 10;
        }
        value = scaled(magnitude, kUnits[index], scale);
    }
    std::string text = std::to_string(static_cast<std::uint64_t>(value / scale));
    auto fraction = static_cast<std::uint64_t>(value % scale);
    unsigned digits = kUnits[index].fractionDigits;
    while (digits > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    if (digits > 0) {
        std::string fractionText = std::to_string(fraction);
        fractionText.insert(0, digits - fractionText.size(), '0');
        text += "." + fractionText;
    }
    return text + " " + std::string(kUnits[index].name);
}
} // namespace

std::string memoryBytes(std::int64_t count) {
    const auto raw = static_cast<std::uint64_t>(count);
    const std::uint64_t magnitude = count < 0 ? ~raw + 1 : raw;
    return (count < 0 ? "-" : "") + magnitudeText(magnitude);
}

MemoryCleanup::MemoryCleanup(std::unique_ptr<MemoryHelperController> helper, Clear clear,
                             Sample sample, Start start)
    : helper_(std::move(helper))
    , clear_(std::move(clear))
    , sample_(std::move(sample))
    , start_(std::move(start)) {}

MemoryCleanup::~MemoryCleanup() {
    std::scoped_lock guard(tasksLock_);
    task_ = std::jthread(); // requests stop and joins
}

bool MemoryCleanup::isRunning() const {
    std::scoped_lock guard(lock_);
    return isRunning_;
}

std::optional<std::string> MemoryCleanup::result() const {
    std::scoped_lock guard(lock_);
    return result_;
}

std::optional<std::string> MemoryCleanup::error() const {
    std::scoped_lock guard(lock_);
    return error_;
}

void MemoryCleanup::setOnChange(std::function<void()> onChange) {
    std::scoped_lock guard(lock_);
    onChange_ = std::move(onChange);
}

void MemoryCleanup::set(bool running, std::optional<std::string> result,
                        std::optional<std::string> error) {
    std::function<void()> onChange;
    {
        std::scoped_lock guard(lock_);
        if (isRunning_ == running && result_ == result && error_ == error) {
            return;
        }
        isRunning_ = running;
        result_ = std::move(result);
        error_ = std::move(error);
        onChange = onChange_;
    }
    if (onChange) {
        onChange();
    }
}

void MemoryCleanup::requestCleanup() {
    helper_->refresh();
    if (helper_->state() != MemoryHelperController::State::ready) {
        helper_->setShowSetup(true);
        return;
    }
    if (start_) {
        start_([this] { run(); });
        return;
    }
    std::scoped_lock guard(tasksLock_);
    if (task_.joinable() && !taskDone_->load()) {
        // The run under way (or about to start) is the one the user asked for.
        return;
    }
    task_ = std::jthread(); // joins the finished one
    taskDone_ = std::make_shared<std::atomic<bool>>(false);
    task_ = std::jthread([this, done = taskDone_](std::stop_token stop) {
        run(stop);
        done->store(true);
    });
}

void MemoryCleanup::run(std::stop_token stop) {
    {
        std::function<void()> onChange;
        {
            std::scoped_lock guard(lock_);
            if (isRunning_) {
                return;
            }
            isRunning_ = true;
            result_.reset();
            error_.reset();
            onChange = onChange_;
        }
        if (onChange) {
            onChange();
        }
    }
    const auto before = sample_();
    bool cleared = false;
    try {
        cleared = clear_(stop);
    } catch (const Cancelled&) {
        set(false, HelperText::cleanupCancelled, std::nullopt);
        return;
    } catch (const std::exception& failure) {
        set(false, std::nullopt, std::string(failure.what()));
        return;
    }
    if (!cleared) {
        set(false, HelperText::cleanupCancelled, std::nullopt);
        return;
    }
    const auto after = sample_();
    set(false, summary(before, after), std::nullopt);
}

std::string MemoryCleanup::summary(std::optional<std::int64_t> before,
                                   std::optional<std::int64_t> after) {
    if (!before || !after) {
        return HelperText::readingsUnavailable;
    }
    const std::int64_t decrease = saturatingSub(*before, *after);
    if (decrease <= 0) {
        return HelperText::noNetReduction;
    }
    return "Cached memory decreased by " + memoryBytes(decrease) + " (" + memoryBytes(*before) +
           " \u2192 " + memoryBytes(*after) + ").";
}

} // namespace dornave
