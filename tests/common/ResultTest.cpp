/*
 * Checks a result type that holds either a value or a failure with a reason and a kind. Two small
 * helpers produce the results: one halves a number, the other calls it twice and passes failures
 * on, so the tests can follow a reason and its kind from step to step.
 */
#include "common/Result.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

Result<int> half(int n) {
    // Compared with 0 and not 1, since the remainder of a negative odd number is -1.
    if (n % 2 != 0)
        return Failure(QStringLiteral("%1 is odd").arg(n));
    return n / 2;
}

// A failure passes up through a step of another type unchanged, its kind included.
Result<void> quarterIsWhole(int n) {
    const Result<int> h = half(n);
    if (!h)
        return h.failure();
    // Here only the reason is kept and the kind becomes missing: 6 gives 3, which fails with "3 is
    // odd". With 7 the first step fails and its kind stays Other.
    if (const Result<int> q = half(h.value()); !q)
        return Failure::missing(q.why());
    return {};
}

TEST(Result, CarriesTheValueOrTheReason) {
    const Result<int> done = half(8);
    ASSERT_TRUE(done);
    EXPECT_EQ(done.value(), 4);
    EXPECT_EQ(*done, 4);
    EXPECT_EQ(done.why(), QString());
    EXPECT_FALSE(done.missing());

    const Result<int> failed = half(7);
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.why(), QStringLiteral("7 is odd"));
    EXPECT_EQ(failed.failure().kind(), Failure::Kind::Other);
    EXPECT_EQ(failed.valueOr(-1), -1);
    EXPECT_EQ(done.valueOr(-1), 4);
}

TEST(Result, AStepWithoutAValueKeepsTheKindOfItsFailure) {
    EXPECT_TRUE(quarterIsWhole(8));
    const Result<void> odd = quarterIsWhole(7);
    EXPECT_EQ(odd.why(), QStringLiteral("7 is odd"));
    EXPECT_FALSE(odd.missing());
    const Result<void> oddHalf = quarterIsWhole(6);
    EXPECT_EQ(oddHalf.why(), QStringLiteral("3 is odd"));
    EXPECT_TRUE(oddHalf.missing());
    EXPECT_EQ(Result<void>::done().why(), QString());
}

TEST(Result, AFailureAlwaysHasAReasonToShow) {
    // An empty reason is replaced, so a message built from it is not blank.
    EXPECT_EQ(Result<void>(Failure(QString())).why(), QStringLiteral("unknown error"));
}

TEST(Result, TheValueCanBeTakenOut) {
    Result<QStringList> lines = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    lines->append(QStringLiteral("c"));
    // From here on only the taken list is read; what a moved-from result still holds is not relied
    // on.
    const QStringList taken = std::move(lines).value();
    EXPECT_EQ(taken, (QStringList{"a", "b", "c"}));
}

} // namespace
