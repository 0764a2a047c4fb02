#pragma once

#include <QString>

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

// Why a step failed: the text the caller shows or logs, and, where a caller acts on it, what
// kind of failure it was.
class Failure {
public:
    enum class Kind {
        Other,
        // The thing asked for is not there at all (a file that does not exist), which callers
        // often treat as "nothing yet" rather than as an error.
        Missing,
        // The step failed part-way and could not undo what it had done: things are left
        // changed, which the caller must not claim otherwise.
        LeftChanged,
    };

    // A failure without a reason would leave the operator with nothing to go on.
    explicit Failure(QString why, Kind kind = Kind::Other)
        : why_(why.isEmpty() ? QStringLiteral("unknown error") : std::move(why)), kind_(kind) {}
    static Failure missing(QString why) { return Failure(std::move(why), Kind::Missing); }

    const QString& why() const { return why_; }
    Kind kind() const { return kind_; }

private:
    QString why_;
    Kind kind_;
};

// What a step that can fail gives: its value, or the failure. A function returns a `T` or a
// `Failure` and the result takes either; `Result<void>` is a step with no value.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only on success.
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    T value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }
    T valueOr(T fallback) const { return ok() ? std::get<0>(state_) : std::move(fallback); }

    // Only on failure.
    const Failure& failure() const {
        assert(!ok());
        return std::get<1>(state_);
    }
    // Empty when the step did not fail.
    QString why() const { return ok() ? QString() : failure().why(); }
    bool missing() const { return !ok() && failure().kind() == Failure::Kind::Missing; }

private:
    std::variant<T, Failure> state_;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)) {}
    static Result done() { return {}; }

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }

    const Failure& failure() const {
        assert(!ok());
        return failure_.value();
    }
    QString why() const { return ok() ? QString() : failure_->why(); }
    bool missing() const { return !ok() && failure_->kind() == Failure::Kind::Missing; }

private:
    std::optional<Failure> failure_;
};

// Marks a failure that is ignored on purpose; `because` says why that is safe, for the reader.
template <typename T> void ignoreFailure(const Result<T>& result, const char* because) {
    static_cast<void>(result);
    static_cast<void>(because);
}
