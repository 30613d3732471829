// How a run went wrong: which stream failed and why, carried up to the code that reports it.
#pragma once

#include <system_error>

namespace dropline {

struct Failure {
    enum class Kind { none, reading, writing, out_of_memory };

    Kind kind = Kind::none;
    std::error_code code;

    static Failure reading(int error) noexcept {
        return {Kind::reading, {error, std::generic_category()}};
    }
    static Failure writing(int error) noexcept {
        return {Kind::writing, {error, std::generic_category()}};
    }
    static Failure out_of_memory() noexcept { return {Kind::out_of_memory, {}}; }

    explicit operator bool() const noexcept { return kind != Kind::none; }
};

}  // namespace dropline
