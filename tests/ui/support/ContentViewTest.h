#pragma once

// A fixture with the window's content over a harness store, shown at
// 1240×820 before each test and gone after it.

#include "shell/ContentView.h"
#include "ui/support/StoreHarness.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace dornave::testing {

class ContentViewTest : public ::testing::Test {
protected:
    explicit ContentViewTest(HarnessOptions options = {})
        : harness_(std::move(options)) {}

    void SetUp() override {
        view_ = std::make_unique<ui::ContentView>(harness_.context());
        view_->resize(1240, 820);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    }
    void TearDown() override { view_.reset(); }

    AppStore& store() { return harness_.store(); }

    StoreHarness harness_;
    std::unique_ptr<ui::ContentView> view_;
};

} // namespace dornave::testing
