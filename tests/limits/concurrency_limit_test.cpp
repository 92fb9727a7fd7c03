#include <gtest/gtest.h>
TEST(ConcurrencyLimit, Placeholder) {}
