// How a run went wrong: which stream failed and why, carried up to the code that reports it.
#pragma once

#include <string>
#include <system_error>

namespace dropline {

// Failures that the system has no error number for.
enum class Fault {
    file_truncated = 1,   // a regular input ended before bytes that had been planned on
    input_is_output = 2,  // the output would write into input not yet read
};

// The category of Fault, whose messages are the program's own.
inline const std::error_category& fault_category() noexcept {
    class Category final : public std::error_category {
      public:
        const char* name() const noexcept override { return "dropline"; }
        std::string message(int value) const override {
            switch (static_cast<Fault>(value)) {
                case Fault::file_truncated:
                    return "file truncated";
                case Fault::input_is_output:
                    return "input file is output file";
            }
            return "unknown fault";
        }
    };
    static const Category category;
    return category;
}

inline std::error_code make_error_code(Fault fault) noexcept {
    return {static_cast<int>(fault), fault_category()};
}

struct Failure {
    enum class Kind { none, reading, writing, out_of_memory, input_is_output };

    Kind kind = Kind::none;
    std::error_code code;

    static Failure reading(int error) noexcept {
        return {Kind::reading, {error, std::generic_category()}};
    }
    static Failure reading(Fault fault) noexcept { return {Kind::reading, make_error_code(fault)}; }
    static Failure writing(int error) noexcept {
        return {Kind::writing, {error, std::generic_category()}};
    }
    static Failure out_of_memory() noexcept { return {Kind::out_of_memory, {}}; }
    static Failure input_is_output() noexcept {
        return {Kind::input_is_output, make_error_code(Fault::input_is_output)};
    }

    explicit operator bool() const noexcept { return kind != Kind::none; }
};

}  // namespace dropline
