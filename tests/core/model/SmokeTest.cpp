/*
 * Shows that the test program builds and runs, by serializing one string whose slash comes out
 * escaped.
 */
#include "data/StoredForm.h"
#include "model/FileScan.h"

#include <gtest/gtest.h>

TEST(Smoke, Builds) {
    EXPECT_EQ(dornave::stored::serialize(dornave::Json("a/b")), "\"a\\/b\"");
}
