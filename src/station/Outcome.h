/*
 * Carries either a checked value or the reason it was refused, held in one variant, so a caller
 * tests the object first: value() on a refusal, or why() on a success, throws
 * std::bad_variant_access.
 */
#pragma once

#include <QString>

#include <utility>
#include <variant>

// What a check gives: the value it vouches for, or why it would not.
template <typename T> class [[nodiscard]] Outcome {
public:
    static Outcome ok(T value) { return Outcome(std::in_place_index<0>, std::move(value)); }
    static Outcome refused(QString why) {
        return Outcome(std::in_place_index<1>, Why{std::move(why)});
    }

    explicit operator bool() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    const QString& why() const { return std::get<1>(state_).text; }

private:
    struct Why {
        QString text;
    };
    template <std::size_t I, typename V>
    Outcome(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}

    std::variant<T, Why> state_;
};
