/*
 * Exercises a return type that carries either a value or an error, with integers, text, no value
 * at all, an error struct and a move-only pointer. Small producers return a plain value or a
 * Fail(...), and the cases check which side is held before reading it. The last two cases read the
 * wrong side on purpose: value() throws, while the unchecked accessors assert in debug builds.
 */
#include "outcome/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using outcome::Fail;
using outcome::Result;

// Comparing the remainder with 0 also refuses negative odd numbers, since -7 % 2 is -1 in C++.
Result<int> half(int n) {
    if (n % 2 != 0) return Fail(std::to_string(n) + " is odd");
    return n / 2;
}

TEST(Result, HoldsTheValueOrTheError) {
    const Result<int> done = half(8);
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(static_cast<bool>(done));
    EXPECT_EQ(*done, 4);
    EXPECT_EQ(done.value(), 4);

    const Result<int> refused = half(7);
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(static_cast<bool>(refused));
    EXPECT_EQ(refused.error().message, "7 is odd");
    EXPECT_EQ(refused.value_or(-1), -1);
}

// Value and error of one type are still told apart by how they were made.
TEST(Result, ValueAndErrorOfOneTypeStayApart) {
    const Result<std::string, std::string> value = std::string("text");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, "text");

    const Result<std::string, std::string> failed = outcome::Unexpected<std::string>("why");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "why");
}

TEST(Result, VoidIsDoneOrAnError) {
    // With no value to hand over, default construction already means success.
    const Result<void> done;
    EXPECT_TRUE(done.has_value());
    EXPECT_NO_THROW(done.value());

    const Result<void> refused = Fail("no folder");
    ASSERT_FALSE(refused.has_value());
    EXPECT_FALSE(static_cast<bool>(refused));
    EXPECT_EQ(refused.error().message, "no folder");
}

struct Refusal {
    int code = 0;
    std::string message;
};

TEST(Result, CarriesAnErrorTypeOfItsOwn) {
    const Result<double, Refusal> refused = Fail(Refusal{3, "cut short"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, 3);
    EXPECT_EQ(refused.error().message, "cut short");

    const Result<void, Refusal> alsoRefused = Fail(Refusal{4, "not ours"});
    ASSERT_FALSE(alsoRefused);
    EXPECT_EQ(alsoRefused.error().code, 4);
}

Result<std::unique_ptr<int>> boxed(bool ok) {
    if (!ok) return Fail("none");
    return std::make_unique<int>(42);
}

TEST(Result, MovesAMoveOnlyValueOut) {
    Result<std::unique_ptr<int>> made = boxed(true);
    ASSERT_TRUE(made);
    // Dereferencing the moved result yields an rvalue, so the pointer can be moved out; a
    // unique_ptr cannot be copied from an lvalue.
    std::unique_ptr<int> taken = *std::move(made);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 42);

    Result<std::unique_ptr<int>> again = boxed(true);
    std::unique_ptr<int> viaValue = std::move(again).value();
    EXPECT_EQ(*viaValue, 42);

    EXPECT_FALSE(boxed(false));
}

TEST(Result, TheValueOfAFailureThrows) {
    const Result<int> refused = half(3);
    EXPECT_THROW((void)refused.value(), outcome::BadAccess);
    const Result<void> voidRefused = Fail("no");
    EXPECT_THROW(voidRefused.value(), outcome::BadAccess);
}

TEST(ResultDeathTest, UncheckedAccessAssertsInDebugBuilds) {
    const Result<int> refused = half(3);
    // With NDEBUG defined, gtest only runs the statement and expects no death.
    EXPECT_DEBUG_DEATH((void)*refused, "failed outcome::Result");
    const Result<int> done = half(2);
    EXPECT_DEBUG_DEATH((void)done.error(), "successful outcome::Result");
}

}  // namespace
