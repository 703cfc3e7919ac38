/*
 * Pins the engine's reported version string to one exact value.
 */
#include <gtest/gtest.h>

#include "brenvik/core/version.hpp"

TEST(EngineVersion, IsFixed) { EXPECT_EQ(brenvik::core::engine_version_string(), "1.4.0"); }
