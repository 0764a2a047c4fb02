#pragma once

#include "common/Result.h"

#include <gtest/gtest.h>

// EXPECT_TRUE(succeeded(step())) shows the failure's reason when the step failed.
template <typename T>::testing::AssertionResult succeeded(const Result<T>& result) {
    if (result)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.why().toStdString();
}
