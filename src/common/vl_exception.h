// EVLException: the pack's one exception class. Its message is the plain
// English text the caller or the standard error box shows.
#pragma once

#include <stdexcept>
#include <string>

class EVLException : public std::runtime_error {
public:
    explicit EVLException(const std::string& message) : std::runtime_error(message) {}
};
