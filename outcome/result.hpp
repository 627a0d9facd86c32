#pragma once

// How every library below the window says "done, or why not": a Result holds
// either the value asked for or the error that stopped it.
//
// Modelled on C++23 std::expected, names included (has_value, value, error,
// operator*, operator->, and Fail in the place of std::unexpected), so that a
// move to it is a matter of renaming. C++20 has none.
//
// Reading the value of a failure is never silent: value() throws BadAccess,
// and operator* / operator-> (unchecked in std::expected) assert. error() of a
// success asserts too.

#include <cassert>
#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace outcome {

/// The error of most operations: a sentence for the operator or the log.
struct Error {
    std::string message;
};

/// A failure on its way into a Result (std::unexpected).
template <typename E>
class Unexpected {
  public:
    explicit Unexpected(E error) : m_error(std::move(error)) {}
    E& error() & { return m_error; }
    const E& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

  private:
    E m_error;
};

/// A failure with an Error of the given sentence.
inline Unexpected<Error> Fail(std::string message) {
    return Unexpected<Error>(Error{std::move(message)});
}
/// A failure with an error of another type (e.g. exporting::LoadError).
template <typename E>
requires(!std::convertible_to<E, std::string>) Unexpected<std::decay_t<E>> Fail(E&& error) {
    return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

/// Thrown by value() of a failure (std::bad_expected_access).
class BadAccess : public std::exception {
  public:
    const char* what() const noexcept override { return "value() of a failed outcome::Result"; }
};

/// The value T, or the error E that stopped it.
template <typename T, typename E = Error>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    /// A value-initialised success, as std::expected.
    Result() requires std::default_initializable<T> : m_state(std::in_place_index<0>) {}
    /// A success holding value.
    template <typename U = T>
    requires(std::constructible_from<T, U&&> && !std::same_as<std::remove_cvref_t<U>, Result> &&
             !std::same_as<std::remove_cvref_t<U>, std::in_place_t>) Result(U&& value)
        : m_state(std::in_place_index<0>, std::forward<U>(value)) {}
    /// A failure.
    template <typename G>
    requires std::constructible_from<E, const G&> Result(const Unexpected<G>& failure)
        : m_state(std::in_place_index<1>, failure.error()) {}
    template <typename G>
    requires std::constructible_from<E, G&&> Result(Unexpected<G>&& failure)
        : m_state(std::in_place_index<1>, std::move(failure).error()) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    /// The value; throws BadAccess on a failure.
    T& value() & { return checked(*this); }
    const T& value() const& { return checked(*this); }
    T&& value() && { return std::move(checked(*this)); }

    /// The value, which must be there.
    T& operator*() & { return unchecked(*this); }
    const T& operator*() const& { return unchecked(*this); }
    T&& operator*() && { return std::move(unchecked(*this)); }
    T* operator->() { return &unchecked(*this); }
    const T* operator->() const { return &unchecked(*this); }

    /// The value, or fallback on a failure.
    template <typename U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(m_state) : static_cast<T>(std::forward<U>(fallback));
    }
    template <typename U>
    T value_or(U&& fallback) && {
        return has_value() ? std::move(std::get<0>(m_state))
                           : static_cast<T>(std::forward<U>(fallback));
    }

    /// The error, which must be there.
    E& error() & { return failed(*this); }
    const E& error() const& { return failed(*this); }
    E&& error() && { return std::move(failed(*this)); }

  private:
    template <typename Self>
    static auto& checked(Self& self) {
        if (!self.has_value()) throw BadAccess();
        return std::get<0>(self.m_state);
    }
    template <typename Self>
    static auto& unchecked(Self& self) {
        assert(self.has_value() && "the value of a failed outcome::Result");
        return *std::get_if<0>(&self.m_state);
    }
    template <typename Self>
    static auto& failed(Self& self) {
        assert(!self.has_value() && "the error of a successful outcome::Result");
        return *std::get_if<1>(&self.m_state);
    }

    std::variant<T, E> m_state;
};

/// Done, or the error E that stopped it.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    /// A success.
    Result() = default;
    /// A failure.
    template <typename G>
    requires std::constructible_from<E, const G&> Result(const Unexpected<G>& failure)
        : m_error(failure.error()) {}
    template <typename G>
    requires std::constructible_from<E, G&&> Result(Unexpected<G>&& failure)
        : m_error(std::move(failure).error()) {}

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }

    /// Throws BadAccess on a failure.
    void value() const {
        if (m_error) throw BadAccess();
    }
    void operator*() const { assert(has_value() && "the value of a failed outcome::Result"); }

    /// The error, which must be there.
    E& error() & { return failed(*this); }
    const E& error() const& { return failed(*this); }
    E&& error() && { return std::move(failed(*this)); }

  private:
    template <typename Self>
    static auto& failed(Self& self) {
        assert(!self.has_value() && "the error of a successful outcome::Result");
        return *self.m_error;
    }

    std::optional<E> m_error;  ///< none on success
};

}  // namespace outcome
