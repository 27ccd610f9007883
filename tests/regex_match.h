// Patterns for the death tests: a text matched literally, and the line that a failed fatal
// assertion prints (POSIX extended syntax, as GoogleTest's death tests read them).
#pragma once

#include <string>

// A regular expression that matches the text literally.
inline std::string literal_regex(const std::string &text)
{
	std::string re;
	for (char c : text) {
		if (std::string(".[]{}()\\*+?|^$").find(c) != std::string::npos)
			re += '\\';
		re += c;
	}
	return re;
}

// What a failed fatal assertion prints: "file:line: function: Assertion `condition' failed."
inline std::string assertion_regex(const std::string &file, const std::string &func, const std::string &cond)
{
	return literal_regex(file) + ":[0-9]+: " + literal_regex(func) + ": Assertion `" + literal_regex(cond) +
	       "' failed\\.";
}
