// A failed run's stack in the diagnostic log shows where the error was thrown, not the handler
// that caught it.
#include "runtime/throw_site.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace mendrake {
namespace {

[[gnu::noinline]] void RefuseTheStatementDeepInside() {
    throw std::runtime_error("refused");
}

[[gnu::noinline]] void CallThrough() {
    RefuseTheStatementDeepInside();
    asm volatile("");  // keeps this frame a real call, not a tail jump
}

struct DerivedTwice : std::logic_error, std::runtime_error {
    DerivedTwice() : std::logic_error("l"), std::runtime_error("r") {}
};

[[gnu::noinline]] void ThrowDerivedTwice() {
    throw DerivedTwice();
}

TEST(ThrowSite, TheStackIsTheThrowersAndSurvivesLaterThrows) {
    try {
        CallThrough();
        FAIL() << "nothing thrown";
    } catch (const std::exception& e) {
        // Another exception thrown and caught while the first is handled (a failing rollback).
        try {
            throw std::logic_error("during handling");
        } catch (const std::exception&) {
        }
        const std::string stack = ThrowSiteStack(e);
        EXPECT_NE(stack.find("RefuseTheStatementDeepInside"), std::string::npos) << stack;
        EXPECT_NE(stack.find("TheStackIsTheThrowersAndSurvivesLaterThrows"), std::string::npos)
            << stack;
        EXPECT_EQ(stack.find("__wrap___cxa_throw"), std::string::npos) << stack;
    }
}

TEST(ThrowSite, FoundWhateverBaseTheHandlerCatchesBy) {
    try {
        ThrowDerivedTwice();
    } catch (const std::runtime_error& e) {  // not at offset 0 of the thrown object
        EXPECT_NE(ThrowSiteStack(e).find("ThrowDerivedTwice"), std::string::npos);
    }
}

TEST(ThrowSite, AnExceptionThatWasNeverThrownHasNoStack) {
    const std::runtime_error never("made, not thrown");
    EXPECT_EQ(ThrowSiteStack(never), "");
}

}  // namespace
}  // namespace mendrake
